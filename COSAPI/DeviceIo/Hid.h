// USB HID transport: the fingerprint modules' class-3 interfaces, moved
// with bulk transfers on their interrupt endpoints.
#pragma once

#include "COSAPI/DeviceIo/DeviceIo.h"

DevRet Hid_EnumDevice_ZR204Loader_Ex(void* context, char* names, uint64_t* namesLen, uint64_t* count);
DevRet Hid_EnumDevice_ZR204_Ex(void* context, char* names, uint64_t* namesLen, uint64_t* count);
// One connect per row: each accepts only its row's product at the name.
DevRet Hid_Connect_ZR204Loader_Ex(const char* name, void* context, void** connection);
DevRet Hid_Connect_ZR204_Ex(const char* name, void* context, void** connection);
DevRet Hid_DisConnect_Ex(void* connection, void* context);
DevRet Hid_SendCmd_Ex(void* connection, _deviceContext* ctx, const uint8_t* out, uint64_t outLen, uint8_t* in,
                      uint64_t* inLen);
DevRet Hid_SendCmd_ZR204_Ex(void* connection, _deviceContext* ctx, const uint8_t* out, uint64_t outLen, uint8_t* in,
                            uint64_t* inLen);
DevRet Hid_SendCmd_ZR204Loader_Ex(void* connection, _deviceContext* ctx, const uint8_t* out, uint64_t outLen,
                                  uint8_t* in, uint64_t* inLen);
DevRet Hid_Reset_Ex(void* connection, void* context, uint8_t* answer, uint64_t* answerLen);
