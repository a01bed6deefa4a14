// What every device interface shares: the transport handle, the per-call
// device context and the records its operations carry. Each operation
// takes the handle and the context (null allowed) first and answers a
// device result code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/COSAPI_Records.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/DeviceIo.h"

struct _cosDeviceContext;
class BaseAPIEx;

// How DevAPI::sendCommandEx hands the caller's bytes to the channel.
enum _COSAPI_CMDSET_TYPE : int32_t {
  COSAPI_CMDSET_MODULE_FRAME = 1,  // a module frame without its check value
  COSAPI_CMDSET_STREAM = 2,        // a raw byte stream
  COSAPI_CMDSET_APDU = 3,          // a ready APDU
};
