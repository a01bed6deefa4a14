// Vendor extension of the fingerprint modules: template names, hashes and
// bytes, the self data of a verification, the FIDO tunnel.
#pragma once

#include "COSAPI/interfaces/InterfaceTypes.h"

// Nothing here has a default, unlike the fingerprint interface, so a module with this extension
// must implement every operation. Template, hash and name calls pick their finger through a const
// record, which the call may read but not change.
class VESKAPI {
 public:
  VESKAPI() = default;
  VESKAPI(const VESKAPI&) = delete;
  VESKAPI& operator=(const VESKAPI&) = delete;
  virtual ~VESKAPI();

  // No record is passed, so the data is not tied to one stored finger.
  virtual VeskRet setSelfData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                              size_t length) = 0;
  virtual VeskRet setTemplate(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                              const _COSAPI_FPRecord* index, const uint8_t* data,
                              size_t length) = 0;
  // Each getter takes its length by pointer while the matching setter takes it by value, so a
  // getter can report the size.
  virtual VeskRet getTemplate(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                              const _COSAPI_FPRecord* index, uint8_t* buffer, size_t* length) = 0;
  virtual VeskRet setHash(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                          const _COSAPI_FPRecord* index, const uint8_t* hash, size_t length) = 0;
  virtual VeskRet getHash(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                          const _COSAPI_FPRecord* index, uint8_t* buffer, size_t* length) = 0;
  // The name comes without a length, so it must end with a null character.
  virtual VeskRet setFingerName(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                const _COSAPI_FPRecord* index, const char* name) = 0;
  virtual VeskRet getFingerName(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                const _COSAPI_FPRecord* index, char* buffer, size_t* length) = 0;
  // Command and reply are plain bytes with separate lengths, and no finger record is involved.
  virtual VeskRet sendFidoCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                  const uint8_t* command, size_t length, uint8_t* reply,
                                  size_t* replyLength) = 0;
  virtual VeskRet setMultiFingerFlag(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                     uint8_t flag) = 0;
  virtual VeskRet getMultiFingerFlag(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                     uint8_t* flag) = 0;
};
