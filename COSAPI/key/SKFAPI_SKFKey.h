// The SKF command set over either key channel. SKFAPI_SKFKey (HID reports,
// channel byte D0) and SKFAPI_SKFUKey (WBF packets) differ only in their
// link; every operation is written once here, as rows of the command table
// (SKFApdu.h) sent through the link. The objects keep no state between
// calls: handles, PIN states and open applications live in the key.
//
// Secure messaging: PINs never leave the host. A PIN becomes an SM4 key
// (SHA-1 of the PIN zero-filled to 16 bytes, first 16 bytes); commands
// that change a secret carry it encrypted under that key (or the current
// device key) and end in a 4-byte SM4-CBC MAC over the command, chained
// from an 8-byte challenge of the key.
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/interfaces/SKFAPI.h"
#include "COSAPI/key/SKFLink.h"
#include "COSAPI/key/SKFRecords.h"

// Algorithm identifiers.
enum : uint32_t {
  SKF_ALG_SM1_ECB = 0x101,
  SKF_ALG_SSF33_ECB = 0x201,
  SKF_ALG_SM4_ECB = 0x401,
  SKF_ALG_SM4_CBC = 0x402,
  SKF_ALG_SM4_CFB = 0x404,
  SKF_ALG_SM4_OFB = 0x408,
  SKF_ALG_SM4_MAC = 0x410,
  SKF_ALG_SM3 = 1,
  SKF_ALG_SHA1 = 2,
  SKF_ALG_SHA256 = 4,
  // Family bits.
  SKF_ALG_FAMILY_SM1 = 0x100,
  SKF_ALG_FAMILY_SSF33 = 0x200,
  SKF_ALG_FAMILY_SM4 = 0x400,
};

constexpr uint64_t SKF_SYMM_KEY_LEN = 16;
constexpr uint64_t SKF_PIN_MAX = 16;
constexpr uint64_t SKF_LABEL_MAX = 32;
constexpr uint64_t SKF_CONTAINER_NAME_MAX = 64;
constexpr uint64_t SKF_MAC_LEN = 4;
constexpr uint64_t SKF_CHALLENGE_LEN = 8;
constexpr uint64_t SKF_READ_CHUNK = 4096;
// A write command's data field: handle, offset, name length, name, chunk
// length and chunk.
constexpr uint64_t SKF_WRITE_FIELD = 4094;
constexpr uint64_t SKF_WRITE_OVERHEAD = 8;
// File offsets travel in 16 bits.
constexpr uint64_t SKF_FILE_SPAN = 0x10000;

class SKFAPI_Common : public SKFAPI {
 public:
  ~SKFAPI_Common() override;

  // Algorithm and type checks, command encryption and MAC.
  VeskRet checkSignType(u8 type) override;
  VeskRet checkPinType(u8 type) override;
  VeskRet checkPaddingType(u8 type) override;
  VeskRet checkHashAlg(u32 alg) override;
  VeskRet getAlgBlockLen(u32 alg, size_t* length) override;
  VeskRet getAlgKeyLen(u32 alg, size_t* length) override;
  VeskRet encryptCmd(Dev, Ctx, u32 alg, cbytes, size_t, cbytes, size_t, cbytes, size_t, u8*, size_t*, bool) override;
  VeskRet doCmdMAC(Dev, Ctx, u32 alg, cbytes, size_t, cbytes, size_t, u8*, size_t*) override;

  // Device, device authentication and PINs.
  VeskRet setLabel(Dev, Ctx, cbytes, size_t) override;
  VeskRet getDevInfo(Dev, Ctx, _COSAPI_SKF_DevInfo*) override;
  VeskRet devAuth(Dev, Ctx, u32, cbytes, size_t) override;
  VeskRet changeDevAuthKey(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t) override;
  VeskRet changeDevAuthKey_Plain(Dev, Ctx, cbytes, size_t) override;
  VeskRet genRandom(Dev, Ctx, u8*, size_t) override;
  VeskRet verifyPin(Dev, Ctx, u8, u16, cbytes, size_t) override;
  VeskRet changePin(Dev, Ctx, u8, u16, cbytes, size_t, cbytes, size_t) override;
  VeskRet unlockPin(Dev, Ctx, u16, cbytes, size_t, cbytes, size_t) override;
  VeskRet getPinInfo(Dev, Ctx, u8, u16, _COSAPI_SKF_PinInfo*) override;
  VeskRet clearSecureState(Dev, Ctx, u16) override;

  // Applications and files. File transfers go in chunks; offsets travel in
  // 16 bits, so a transfer past 0x10000 is refused before it starts.
  VeskRet createApplication(Dev, Ctx, const Struct_cosAPPLICATIONINFO*) override;
  VeskRet enumApplication(Dev, Ctx, u8*, size_t*) override;
  VeskRet deleteApplication(Dev, Ctx, cbytes, size_t) override;
  VeskRet openApplication(Dev, Ctx, cbytes, size_t, _COSAPI_SKF_AppOpenInfo*) override;
  VeskRet closeApplication(Dev, Ctx, u16) override;
  VeskRet createFile(Dev, Ctx, u16, const _COSAPI_SKF_FileAttr*) override;
  VeskRet deleteFile(Dev, Ctx, u16, cbytes, size_t) override;
  VeskRet enumFiles(Dev, Ctx, u16, u8*, size_t*) override;
  VeskRet getFileInfo(Dev, Ctx, u16, cbytes, size_t, _COSAPI_SKF_FileInfo*) override;
  VeskRet readFile(Dev, Ctx, u16, size_t offset, size_t length, cbytes, size_t, u8*, size_t*) override;
  VeskRet writeFile(Dev, Ctx, u16, size_t offset, cbytes, size_t, cbytes, size_t) override;

  // Containers and certificates.
  VeskRet createContainer(Dev, Ctx, u16, cbytes, size_t, u16*) override;
  VeskRet openContainer(Dev, Ctx, u16, cbytes, size_t, u16*) override;
  VeskRet closeContainer(Dev, Ctx, u16, u16) override;
  VeskRet enumContainer(Dev, Ctx, u16, u8*, size_t*) override;
  VeskRet deleteContainer(Dev, Ctx, u16, cbytes, size_t) override;
  VeskRet getContainerInfo(Dev, Ctx, u16, cbytes, size_t, _COSAPI_SKF_ContainerInfo*) override;
  VeskRet importCertificate(Dev, Ctx, u16, u16, u8, cbytes, size_t) override;
  VeskRet exportCertificate(Dev, Ctx, u16, u16, u8, u8*, size_t*) override;

  // ECC and RSA keys (SKFAPI_Asym.cpp); the symmetric operations are not in
  // this build yet (NOT_SUPPORTED).
  VeskRet genECCKeyPair(Dev, Ctx, u16, u16, u32, u8*, size_t*) override;
  VeskRet importECCKeyPair(Dev, Ctx, u16, u16, u32, u32, u32, cbytes, size_t, u32, cbytes, size_t, cbytes,
                           size_t) override;
  VeskRet eccSignData(Dev, Ctx, u16, u16, u8, cbytes, size_t, cbytes, size_t, u32*, u8*, size_t*) override;
  VeskRet eccVerify(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, cbytes, size_t) override;
  VeskRet eccExportSessionKey(Dev, Ctx, u16, u16, u32, cbytes, size_t, u32, u32*, u8*, size_t*, u16*) override;
  VeskRet eccExportSessionKeyEx(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u32*, u8*, size_t*) override;
  VeskRet extECCEncrypt(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, u32*, u8*, size_t*) override;
  VeskRet extECCDecrypt(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, u8*, size_t*) override;
  VeskRet extECCSign(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, u8*, size_t*) override;
  VeskRet generateAgreementDataWithECC(Dev, Ctx, u16, u16, u32, cbytes, size_t, u32*, u8*, size_t*, u32*) override;
  VeskRet generateAgreementDataAndKeyWithECC(Dev, Ctx, u16, u16, u32, u32, cbytes, size_t, u32, cbytes, size_t, cbytes,
                                             size_t, cbytes, size_t, u32*, u8*, size_t*, u16*) override;
  VeskRet generateKeyWithECC(Dev, Ctx, u16, u16, u32, u32, cbytes, size_t, u32, cbytes, size_t, cbytes, size_t,
                             u16*) override;
  VeskRet exportPublicKey(Dev, Ctx, u16, u16, u8, u8*, u32*, u8*, size_t*) override;
  VeskRet importSessionKey(Dev, Ctx, u16, u16, u32, u8, u32, cbytes, size_t, u16*) override;
  VeskRet importSymmKey(Dev, Ctx, u16, u16, u32, cbytes, size_t, u16*) override;
  VeskRet setSymmKey(Dev, Ctx, u16, u16, u32, cbytes, size_t, u16*) override;
  VeskRet encryptInit(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u32, u32) override;
  VeskRet encrypt(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) override;
  VeskRet encryptUpdate(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) override;
  VeskRet encryptFinal(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) override;
  VeskRet decryptInit(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u32, u32) override;
  VeskRet decrypt(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) override;
  VeskRet decryptUpdate(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) override;
  VeskRet decryptFinal(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) override;
  VeskRet digestInit(Dev, Ctx, u32, u32, cbytes, size_t, cbytes, size_t) override;
  VeskRet digest(Dev, Ctx, u32, cbytes, size_t, u8*, size_t*) override;
  VeskRet digestUpdate(Dev, Ctx, cbytes, size_t) override;
  VeskRet digestFinal(Dev, Ctx, u32, cbytes, size_t, u8*, size_t*) override;
  VeskRet macInit(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u32, u32) override;
  VeskRet mac(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) override;
  VeskRet macUpdate(Dev, Ctx, u16, u16, u16, cbytes, size_t) override;
  VeskRet macFinal(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) override;
  VeskRet destroySessionKey(Dev, Ctx, u16, u16, u16) override;
  VeskRet genExtRSAKey(Dev, Ctx, u16, _COSAPI_SKF_RSAPRIVATEKEYBLOB*) override;
  VeskRet genRSAKeyPair(Dev, Ctx, u16, u16, u16, u8*, size_t*) override;
  VeskRet importRSAKeyPair(Dev, Ctx, u16, u16, u32, cbytes, u32, u32, cbytes, u32) override;
  VeskRet RSASignData(Dev, Ctx, u16, u16, u8, u32, cbytes, size_t, u8*, size_t*) override;
  VeskRet RSAVerify(Dev, Ctx, u8, u32, u32, cbytes, size_t, cbytes, size_t, cbytes, size_t) override;
  VeskRet RSAExportSessionKey(Dev, Ctx, u16, u16, u32, u32, cbytes, size_t, u8*, size_t*, u16*) override;
  VeskRet RSAExportSessionKeyEx(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u8*, size_t*) override;
  VeskRet extRSAPubKeyOperation(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, u8*, size_t*) override;
  VeskRet extRSAPriKeyOperation(Dev, Ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB*, cbytes, size_t, u8*, size_t*) override;

  // Raw bytes in, the whole reply (status word included) out.
  VeskRet sendCommand(Dev, Ctx, cbytes, size_t, u8*, size_t*) override;

  // The family code a device-key command carries as P2: SM1 2, else SM4 0,
  // else SSF33 1; ARGUMENTBAD without any of the three bits.
  static VeskRet algFamilyCode(uint32_t alg, uint8_t* code);
  // The SM4 key that protects a PIN's commands; a PIN over 16 bytes is
  // DATA_LEN_ERROR.
  static VeskRet derivePinKey(const uint8_t* pin, uint64_t pinLen, uint8_t key[SKF_SYMM_KEY_LEN]);

 protected:
  SKFAPI_Common();
  virtual const SKFLink& link() const = 0;

  // The checks before every device operation: channel, then marker.
  VeskRet ready() const;
  // ready(), then ARGUMENTBAD unless the caller's arguments are `given`.
  VeskRet ready(bool given) const;
  // Composes `row` and exchanges it; `reply` receives what the row reads.
  VeskRet run(Dev dev, Ctx ctx, const SKFCommand& row, uint8_t p1, uint8_t p2, const SKFField* data,
              CmdSet_UKeyEx* reply, uint64_t callerLe = 0) const;
  // run() for a field that must fit one command: a longer one is
  // DATA_LEN_ERROR and nothing is sent.
  VeskRet runFitting(Dev dev, Ctx ctx, const SKFCommand& row, uint8_t p1, uint8_t p2, const SKFField& data,
                     CmdSet_UKeyEx* reply, uint64_t callerLe = 0) const;
  // run(), then the reply's list by copyList().
  VeskRet runList(Dev dev, Ctx ctx, const SKFCommand& row, uint8_t p1, uint8_t p2, const SKFField* data, uint8_t* out,
                  size_t* outLen) const;
  // run(), then the reply decoded into a record by `read`; a reply `read`
  // refuses is RECEIVE_DATA_INVALID and leaves `*out` as it was.
  template <typename Record, typename Read>
  VeskRet runRecord(Dev dev, Ctx ctx, const SKFCommand& row, uint8_t p1, uint8_t p2, const SKFField* data,
                    Record* out, Read read) const {
    CmdSet_UKeyEx reply;
    const VeskRet ret = run(dev, ctx, row, p1, p2, data, &reply);
    if (ret != VESK_RET_OK) return ret;
    SKFReplyReader received = SKF_ReplyData(reply);
    Record record{};
    if (!read(received, record)) return VESK_RET_RECEIVE_DATA_INVALID;
    *out = record;
    return VESK_RET_OK;
  }
  // run(), then the new handle the reply carries (SKF_ReadKeyHandle).
  VeskRet runForHandle(Dev dev, Ctx ctx, const SKFCommand& row, const SKFField& data, uint16_t* handle) const;
  // The container commands that name a container: ready and `given`, the
  // name checked, then the application handle and the name sent.
  VeskRet runNamedContainer(Dev dev, Ctx ctx, const SKFCommand& row, u16 app, cbytes name, size_t length,
                            bool given, CmdSet_UKeyEx* reply) const;
  // Sends `row` with `field` under a command MAC by `alg` and `key`: the
  // MAC is computed over the serialised command and appended to `field`.
  VeskRet runWithMac(Dev dev, Ctx ctx, const SKFCommand& row, uint8_t p1, uint8_t p2, SKFField* field, uint32_t alg,
                     const uint8_t* key, uint64_t keyLen, bool askMacLength);
  // changePin and unlockPin: the new PIN encrypted under the PIN key, MAC'd.
  VeskRet sendNewPin(Dev dev, Ctx ctx, const SKFCommand& row, uint8_t p2, uint16_t app, const uint8_t* keyPin,
                     uint64_t keyPinLen, const uint8_t* newPin, uint64_t newPinLen);
  // A device list by the size rule; an empty list is one zero byte.
  static VeskRet copyList(const CmdSet& reply, uint8_t* out, size_t* outLen);
  // Refuses a name the container commands do not take.
  static VeskRet checkContainerName(const uint8_t* name, uint64_t len);

  // The marker every device operation checks (the status-word parser).
  std::unique_ptr<RecvParser_SKF> m_parser;

  // Session keys, ciphers, digests and MACs (SKFAPI_Symm.cpp).
  // The cipher parameters of an Init command; an IV length without an IV
  // is ARGUMENTBAD, one over 16 bits DATA_LEN_ERROR.
  static VeskRet buildCipherParams(SKFField* field, uint16_t app, uint16_t container, uint16_t key, uint32_t alg,
                                   const uint8_t* iv, uint64_t ivLen, uint32_t padding, uint32_t feedBits);
  VeskRet runContextInit(Dev dev, Ctx ctx, const SKFCommand& row, uint16_t app, uint16_t container, uint16_t key,
                         uint32_t alg, const uint8_t* iv, uint64_t ivLen, uint32_t padding, uint32_t feedBits);
  // Three handles and the data (when given); the reply by the output copy.
  VeskRet runKeyData(Dev dev, Ctx ctx, const SKFCommand& row, uint16_t app, uint16_t container, uint16_t key,
                     const uint8_t* data, uint64_t dataLen, uint8_t* out, size_t* outLen);
  VeskRet runCipherData(Dev dev, Ctx ctx, const SKFCommand& row, bool dataRequired, u16 app, u16 container, u16 key,
                        cbytes data, size_t dataLen, u8* out, size_t* outLen);
  VeskRet runDigestData(Dev dev, Ctx ctx, const SKFCommand& row, cbytes data, size_t dataLen, u8* out,
                        size_t* outLen);
};

class SKFAPI_SKFKey : public SKFAPI_Common {
 public:
  explicit SKFAPI_SKFKey(BaseAPIEx_HIDKey* channel) : m_link(channel) {}

 protected:
  const SKFLink& link() const override { return m_link; }

 private:
  SKFLink_HID m_link;
};

class SKFAPI_SKFUKey : public SKFAPI_Common {
 public:
  explicit SKFAPI_SKFUKey(BaseAPIEx_WBFKey* channel) : m_link(channel) {}

 protected:
  const SKFLink& link() const override { return m_link; }

 private:
  SKFLink_WBF m_link;
};
