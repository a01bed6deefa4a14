// USB vendor-class transport: the fingerprint modules' class-0xFF
// interfaces, moved with bulk transfers.
#pragma once

#include "COSAPI/DeviceIo/DeviceIo.h"

DevRet USBWBF_EnumDevice_MOCH_ZR204_Ex(void* context, char* names, uint64_t* namesLen, uint64_t* count);
DevRet USBWBF_EnumDevice_MOCH_Fido_Ostrel_Ex(void* context, char* names, uint64_t* namesLen, uint64_t* count);
DevRet USBWBF_EnumDevice_Ex(void* context, char* names, uint64_t* namesLen, uint64_t* count);
// One connect per function list: each accepts only its product at the name.
DevRet USBWBF_Connect_MOCH_ZR204_Ex(const char* name, void* context, void** connection);
DevRet USBWBF_Connect_MOCH_Fido_Ostrel_Ex(const char* name, void* context, void** connection);
DevRet USBWBF_Connect_Ex(const char* name, void* context, void** connection);
DevRet USBWBF_DisConnect_Ex(void* connection, void* context);
DevRet USBWBF_SendCmd_Ex(void* connection, _deviceContext* ctx, const uint8_t* out, uint64_t outLen, uint8_t* in,
                         uint64_t* inLen);
DevRet USBWBF_Reset_Ex(void* connection, void* context, uint8_t* answer, uint64_t* answerLen);
