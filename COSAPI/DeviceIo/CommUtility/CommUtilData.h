// Small data helpers shared by the transports, channels and device classes:
// byte order, reversal and XOR, hexadecimal text, sleeping and a clock.
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRet.h"

int CommUtil_IsLittleEndian();
void CommUtil_ReverseData(uint8_t* data, uint64_t len);
CommUtilRet CommUtil_XorData(const uint8_t* a, uint64_t aLen, const uint8_t* b, uint64_t bLen,
                             uint8_t* out, uint64_t* outLen);
CommUtilRet CommUtil_String2Hex(const char* text, uint8_t* out, uint64_t* outLen);
CommUtilRet CommUtil_Hex2String(const uint8_t* data, uint64_t len, char* out, uint64_t* outLen,
                                int upperCase);
CommUtilRet CommUtil_TrimString(char* text);
int CommUtil_Sleep(int32_t ms);
uint64_t CommUtil_GetTickCount();
CommUtilRet CommUtil_Inner_EntryStub(const void* p, int flag);
CommUtilRet CommUtil_Inner_ExitStub(const void* p, int flag);
