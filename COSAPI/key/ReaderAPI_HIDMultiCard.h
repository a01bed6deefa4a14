// The HID multi-slot card reader: power a slot's card on (answer to
// reset), exchange APDUs with it, power it off. Each is one reader command
// 80 <cmd> <slot> 00 <len> [data] on the HID key channel, answered with
// data and a status word.
#pragma once

#include "COSAPI/interfaces/COSFeature.h"
#include "COSAPI/interfaces/ReaderAPI.h"
#include "COSAPI/key/DevAPI_HIDKeyBase.h"

// Reader commands (second frame byte).
enum : uint8_t {
  READER_CMD_POWER_ON = 0x20,
  READER_CMD_APDU = 0x22,
  READER_CMD_POWER_OFF = 0x24,
};
// The slot travels in one byte; a larger number is refused, never sent as
// another slot.
constexpr uint64_t READER_MAX_SLOT = 0xFF;

class ReaderAPI_HIDMultiCard : public ReaderAPI {
 public:
  explicit ReaderAPI_HIDMultiCard(BaseAPIEx_HIDKey* channel) : m_channel(channel), m_marker(Key_NewMarker()) {}

  VeskRet powerOn(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t slot, uint8_t* atr, size_t* length) override;
  VeskRet powerOff(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t slot) override;
  VeskRet sendAPDU(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t slot, const uint8_t* command, size_t length,
                   uint8_t* reply, size_t* replyLength) override;

 private:
  VeskRet exchange(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t command, uint64_t slot,
                   const uint8_t* data, size_t length, CmdSet_Reader* reply, bool readsData);

  BaseAPIEx_HIDKey* m_channel;
  KeyMarker m_marker;
};

// The reader's feature decoding: it keeps nothing and only checks that a
// version block came.
class COSFeature_USBMultiCard : public COSFeature {
 public:
  using COSFeature::setFeatures;
  VeskRet setFeatures(const uint8_t* version, size_t versionLen, const uint8_t* info, size_t infoLen) override;
};

class DevAPI_HIDMultiCard : public DevAPI_HIDKeyBase {
 public:
  explicit DevAPI_HIDMultiCard(BaseAPIEx_HIDKey* channel);
  ~DevAPI_HIDMultiCard() override;

  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  // The COS version only, always 0; nothing is sent.
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;

  COSFeature* feature() const { return m_feature.get(); }

 private:
  std::unique_ptr<COSFeature> m_feature;
};
