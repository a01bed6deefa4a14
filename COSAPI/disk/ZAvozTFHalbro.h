// Bank key and certificate application of the ZAvoz TF card.
//
// APDUs (CLA 0x80, extended data form of ZAvozTF.h):
//   key id        42 <slot> 00                      -> identifier
//   key loaded    46 <slot> 00                      -> 2 state bytes
//   generate      48 <alg> <size code>  <slot>
//   public key    4A <slot> 00                      -> type byte, key
//   main key      4C 00 <pair>  id(13) 10 key
//   work key      4E 00 <pair>  id(13) key(16) attr1 attr2
//   encrypt       50 / decrypt 52:
//                 00 00  id(13) <total:2>, then chunks of at most 4000
//                 bytes, P1 01 (more follow) or 02 (last)  -> output parts
//   destroy       54 <0..3> 00
//   who am I      56 00 00                          -> identity
//   flash id      92 00 00                          -> identifier
//   write cert    82 00 <cert & FF>  <total:2> <cert:4>, then chunks as above
//   read cert     84 00 00  <cert:4>                -> <total:2>; then
//                 84 <01|02> 00  <asked:2>          -> part
//   delete cert   86 01 00 <cert:4>; all: 86 00 00
//   free space    88 00 00                          -> 3 bytes, big-endian
// Numbers are big-endian. Outputs follow the two-call size rule with the
// caller's length left alone on a short buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "COSAPI/disk/ZAvozTF.h"
#include "COSAPI/interfaces/HalbroAPI.h"

enum : uint8_t {
  HALBRO_INS_KEY_ID = 0x42,
  HALBRO_INS_KEY_LOADED = 0x46,
  HALBRO_INS_GEN_KEY_PAIR = 0x48,
  HALBRO_INS_EXPORT_PUBKEY = 0x4A,
  HALBRO_INS_IMPORT_MAIN_KEY = 0x4C,
  HALBRO_INS_IMPORT_WORK_KEY = 0x4E,
  HALBRO_INS_ENCRYPT = 0x50,
  HALBRO_INS_DECRYPT = 0x52,
  HALBRO_INS_DESTROY_KEY = 0x54,
  HALBRO_INS_WHO_AM_I = 0x56,
  HALBRO_INS_WRITE_CERT = 0x82,
  HALBRO_INS_READ_CERT = 0x84,
  HALBRO_INS_DELETE_CERT = 0x86,
  HALBRO_INS_FREE_SPACE = 0x88,
  HALBRO_INS_FLASH_ID = 0x92,
};

// P1 of the chunked commands.
enum : uint8_t {
  HALBRO_CHUNK_OPEN = 0x00,
  HALBRO_CHUNK_MORE = 0x01,
  HALBRO_CHUNK_LAST = 0x02,
};

constexpr size_t HALBRO_CHUNK = 4000;
constexpr size_t HALBRO_KEY_ID_LEN = 13;
constexpr uint32_t HALBRO_SYM_KEY_LEN = 16;
constexpr uint8_t HALBRO_MAIN_KEY_TAG = 0x10;
constexpr uint32_t HALBRO_SLOT_MIN = 1;
constexpr uint32_t HALBRO_SLOT_MAX = 3;
constexpr uint8_t HALBRO_DESTROY_COMMANDS = 4;
// Public-key types of the export answer.
constexpr uint8_t HALBRO_PUBKEY_RSA = 1;
constexpr uint8_t HALBRO_PUBKEY_ECC = 2;
// whoAmI: these answer bytes come as numbers and go out as digits.
constexpr size_t HALBRO_WHOAMI_DIGITS_FIRST = 9;
constexpr size_t HALBRO_WHOAMI_DIGITS_END = 13;

class HalbroAPI_ZAvozTF : public HalbroAPI {
 public:
  explicit HalbroAPI_ZAvozTF(BaseAPIEx_ZAvoz* channel);
  ~HalbroAPI_ZAvozTF() override;

  VeskRet getKeyID(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t keyIndex, uint8_t* out,
                   uint32_t* outLen) override;
  VeskRet keyLoaded(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t keyIndex, uint8_t* loaded) override;
  // Accepted: (0, 1024), (0, 1152), (0, 2048), (1, 256).
  VeskRet genKeyPair(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t keyIndex, uint32_t keyType,
                     uint32_t keyBits) override;
  VeskRet exportPubKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t keyIndex, uint8_t* out,
                       uint32_t* outLen) override;
  VeskRet importMainKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* keyId, const uint8_t* keyData,
                        uint32_t keyDataLen, uint32_t keyLen, uint32_t pairType) override;
  VeskRet importWorkKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* keyId, const uint8_t* workKey,
                        uint32_t workKeyLen, uint32_t keyLen, uint32_t pairType, uint8_t attr1,
                        uint8_t attr2) override;
  VeskRet encryptWithWorkKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* in, uint32_t inLen,
                             const uint8_t* keyId, uint8_t* out, uint32_t* outLen) override;
  VeskRet decryptWithWorkKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* in, uint32_t inLen,
                             const uint8_t* keyId, uint8_t* out, uint32_t* outLen) override;
  // All four destroy commands go out; the first refusal is the answer.
  VeskRet destroySEKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet whoAmI(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* out, uint32_t* outLen) override;
  VeskRet getFlashID(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* out, uint32_t* outLen) override;
  VeskRet writeCert(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t certId, const uint8_t* data,
                    uint32_t dataLen) override;
  VeskRet deleteCert(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t certId) override;
  VeskRet readCert(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t certId, uint8_t* out,
                   uint32_t* outLen) override;
  VeskRet getFreeSpaceSize(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t* size) override;
  VeskRet deleteAllCerts(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;

  VeskRet innerDeleteCert(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t certId, uint8_t all);

 private:
  VeskRet command(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, uint8_t p1, uint8_t p2,
                  const std::vector<uint8_t>& data, std::vector<uint8_t>* reply);
  // `data` in chunks of HALBRO_CHUNK (P1 more / last); each part's answer
  // is appended to `collected` when given.
  VeskRet sendChunks(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, const uint8_t* data, size_t len,
                     std::vector<uint8_t>* collected);
  VeskRet workKeyCipher(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, const uint8_t* in,
                        uint32_t inLen, const uint8_t* keyId, uint8_t* out, uint32_t* outLen);
  // A command without data whose whole answer is the output.
  VeskRet readAll(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, uint8_t p1,
                  std::vector<uint8_t>* answer, uint32_t* outLen);

  BaseAPIEx_ZAvoz* m_channel;
  KeyMarker m_marker;
};

// Two-call copy-out with a 32-bit length.
VeskRet Halbro_CopyOut(const std::vector<uint8_t>& result, uint8_t* out, uint32_t* outLen);
