// Base of the device objects of the HID keys, the module key and the card
// reader: the family's channel (owned by the connection holder), the
// marker, the channel's command lock set up at initialisation, and the
// raw pass-through that some of them offer.
#pragma once

#include <cstdint>

#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/key/KeyExchange.h"
#include "COSAPI/protocol/HIDKey.h"

class DevAPI_HIDKeyBase : public DevAPI {
 public:
  explicit DevAPI_HIDKeyBase(BaseAPIEx_HIDKey* channel) : m_channel(channel), m_marker(Key_NewMarker()) {}

  // Sets up the channel's named command lock.
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length) override;

  BaseAPIEx_HIDKey* channel() const { return m_channel; }

 protected:
  VeskRet checkObject() const { return Key_CheckObject(m_channel, m_marker); }
  // getDeviceInfo's opening checks: object, record, requested bits.
  VeskRet checkInfoRequest(uint32_t mask, const _COSAPI_DevInfo* info);

  // The command bytes unchanged in a stream with `Param`'s framing; the
  // reply, status word included, copied out as it came.
  template <class Param>
  VeskRet passThrough(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command, size_t length,
                      uint8_t* reply, size_t* replyLength);

  // One APDU with `Param`'s framing, no link cipher.
  template <class Param>
  VeskRet apdu(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdSet& request, CmdSet_StatusWordReply* reply,
               bool readsData) {
    return Key_Exchange<Param>(m_channel, dev, ctx, nullptr, request, reply, readsData);
  }

 private:
  BaseAPIEx_HIDKey* m_channel;
  KeyMarker m_marker;
};

template <class Param>
VeskRet DevAPI_HIDKeyBase::passThrough(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command,
                                       size_t length, uint8_t* reply, size_t* replyLength) {
  return Key_PassThrough<Param>(m_channel, dev, ctx, nullptr, command, length, reply, replyLength);
}
