// The SKF command table, the data-field writer and the bounded reply
// reader. Every SKF operation is one row of the table: class and
// instruction bytes, whether a data field and an Le go out, whether the
// reply data is read and what length it must have. P1, P2, the data field
// and a caller's Le come with each call. Commands go out as extended
// ISO 7816-4 APDUs:
//   case 1: CLA INS P1 P2
//   case 2: CLA INS P1 P2 00 Le(2)
//   case 3: CLA INS P1 P2 00 Lc(2) data
//   case 4: CLA INS P1 P2 00 Lc(2) data Le(2)
// and the reply is data | SW1 SW2. Values inside data fields are
// big-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/protocol/CmdSet_UKey.h"

enum class SKFLe : uint8_t { None, Fixed, Caller };
enum class SKFReplyUse : uint8_t { StatusOnly, Data };
enum class SKFReplyLength : uint8_t { Any, Exactly, AtLeast, NonEmpty };

struct SKFCommand {
  uint8_t cla;
  uint8_t ins;
  bool hasData;
  SKFLe le;
  uint16_t leValue;  // SKFLe::Fixed
  SKFReplyUse reply;
  SKFReplyLength check;
  uint32_t replyLength;  // Exactly / AtLeast
};

namespace skf {

constexpr uint8_t CLA_PLAIN = 0x80;
constexpr uint8_t CLA_SECURE = 0x84;

using L = SKFLe;
using R = SKFReplyUse;
using N = SKFReplyLength;

// Device, authentication and PINs.
constexpr SKFCommand kSetLabel{CLA_PLAIN, 0x02, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kGetDevInfo{CLA_PLAIN, 0x04, false, L::Fixed, 0, R::Data, N::AtLeast, 234};
constexpr SKFCommand kDevAuth{CLA_PLAIN, 0x10, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kChangeDevAuthKey{CLA_SECURE, 0x12, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kChangeDevAuthKeyPlain{CLA_PLAIN, 0x12, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kGetPinInfo{CLA_PLAIN, 0x14, true, L::Fixed, 3, R::Data, N::Exactly, 3};
constexpr SKFCommand kChangePin{CLA_SECURE, 0x16, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kVerifyPin{CLA_PLAIN, 0x18, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kUnlockPin{CLA_SECURE, 0x1A, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kClearSecureState{CLA_PLAIN, 0x1C, true, L::None, 0, R::StatusOnly, N::Any, 0};
// The reply must hold the caller's count; the operation checks it.
constexpr SKFCommand kGenRandom{CLA_PLAIN, 0x50, false, L::Caller, 0, R::Data, N::Any, 0};

// Applications and files.
constexpr SKFCommand kCreateApplication{CLA_PLAIN, 0x20, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kEnumApplication{CLA_PLAIN, 0x22, false, L::Fixed, 0, R::Data, N::Any, 0};
constexpr SKFCommand kDeleteApplication{CLA_PLAIN, 0x24, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kOpenApplication{CLA_PLAIN, 0x26, true, L::Fixed, 10, R::Data, N::Exactly, 10};
constexpr SKFCommand kCloseApplication{CLA_PLAIN, 0x28, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kCreateFile{CLA_PLAIN, 0x30, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kDeleteFile{CLA_PLAIN, 0x32, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kEnumFiles{CLA_PLAIN, 0x34, false, L::Fixed, 0, R::Data, N::Any, 0};
constexpr SKFCommand kGetFileInfo{CLA_PLAIN, 0x36, true, L::Fixed, 12, R::Data, N::Exactly, 12};
constexpr SKFCommand kReadFile{CLA_PLAIN, 0x38, true, L::Caller, 0, R::Data, N::Any, 0};
constexpr SKFCommand kWriteFile{CLA_PLAIN, 0x3A, true, L::None, 0, R::StatusOnly, N::Any, 0};

// Containers and certificates.
constexpr SKFCommand kCreateContainer{CLA_PLAIN, 0x40, true, L::Fixed, 2, R::Data, N::AtLeast, 2};
constexpr SKFCommand kOpenContainer{CLA_PLAIN, 0x42, true, L::Fixed, 2, R::Data, N::AtLeast, 2};
constexpr SKFCommand kCloseContainer{CLA_PLAIN, 0x44, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kEnumContainer{CLA_PLAIN, 0x46, true, L::None, 0, R::Data, N::NonEmpty, 0};
constexpr SKFCommand kDeleteContainer{CLA_PLAIN, 0x48, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kGetContainerInfo{CLA_PLAIN, 0x4A, true, L::Fixed, 11, R::Data, N::AtLeast, 11};
constexpr SKFCommand kImportCertificate{CLA_PLAIN, 0x4C, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kExportCertificate{CLA_PLAIN, 0x4E, true, L::Fixed, 0, R::Data, N::AtLeast, 4};

// Session keys, symmetric ciphers, digests and MACs.
constexpr SKFCommand kImportSessionKey{CLA_PLAIN, 0xA0, true, L::None, 0, R::Data, N::AtLeast, 2};
constexpr SKFCommand kImportSymmKey{CLA_PLAIN, 0xA2, true, L::Fixed, 2, R::Data, N::AtLeast, 2};
constexpr SKFCommand kSetSymmKey{CLA_PLAIN, 0x8C, true, L::Fixed, 2, R::Data, N::AtLeast, 2};
constexpr SKFCommand kEncryptInit{CLA_PLAIN, 0xA4, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kEncrypt{CLA_PLAIN, 0xA6, true, L::Fixed, 0, R::Data, N::Any, 0};
constexpr SKFCommand kEncryptUpdate{CLA_PLAIN, 0xA8, true, L::None, 0, R::Data, N::Any, 0};
constexpr SKFCommand kEncryptFinal{CLA_PLAIN, 0xAA, true, L::None, 0, R::Data, N::Any, 0};
constexpr SKFCommand kDecryptInit{CLA_PLAIN, 0xAC, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kDecrypt{CLA_PLAIN, 0xAE, true, L::None, 0, R::Data, N::Any, 0};
constexpr SKFCommand kDecryptUpdate{CLA_PLAIN, 0xB0, true, L::None, 0, R::Data, N::Any, 0};
constexpr SKFCommand kDecryptFinal{CLA_PLAIN, 0xB2, true, L::None, 0, R::Data, N::Any, 0};
constexpr SKFCommand kDigestInit{CLA_PLAIN, 0xB4, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kDigest{CLA_PLAIN, 0xB6, true, L::None, 0, R::Data, N::Any, 0};
constexpr SKFCommand kDigestUpdate{CLA_PLAIN, 0xB8, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kDigestFinal{CLA_PLAIN, 0xBA, true, L::None, 0, R::Data, N::Any, 0};
constexpr SKFCommand kMacInit{CLA_PLAIN, 0xBC, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kMac{CLA_PLAIN, 0xBE, true, L::Fixed, 16, R::Data, N::Any, 0};
constexpr SKFCommand kMacUpdate{CLA_PLAIN, 0xC0, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kMacFinal{CLA_PLAIN, 0xC2, true, L::Fixed, 16, R::Data, N::Any, 0};
constexpr SKFCommand kDestroySessionKey{CLA_PLAIN, 0xC4, true, L::Fixed, 0, R::StatusOnly, N::Any, 0};
// ECC keys, signatures, agreement and session-key export; RSA keys.
constexpr SKFCommand kGenECCKeyPair{CLA_PLAIN, 0x70, true, L::Fixed, 0, R::Data, N::Any, 0};
constexpr SKFCommand kImportECCKeyPair{CLA_PLAIN, 0x72, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kECCSignData{CLA_PLAIN, 0x74, true, L::Fixed, 0, R::Data, N::AtLeast, 4};
constexpr SKFCommand kECCVerify{CLA_PLAIN, 0x76, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kECCExportSessionKey{CLA_PLAIN, 0x78, true, L::Fixed, 0, R::Data, N::Any, 0};
constexpr SKFCommand kExtECCEncrypt{CLA_PLAIN, 0x7A, true, L::Fixed, 0, R::Data, N::Any, 0};
constexpr SKFCommand kExtECCDecrypt{CLA_PLAIN, 0x7C, true, L::Fixed, 0, R::Data, N::Any, 0};
constexpr SKFCommand kExtECCSign{CLA_PLAIN, 0x7E, true, L::Fixed, 0, R::Data, N::Any, 0};
constexpr SKFCommand kECCExportSessionKeyEx{CLA_PLAIN, 0x80, true, L::Fixed, 0, R::Data, N::Any, 0};
constexpr SKFCommand kGenerateAgreementData{CLA_PLAIN, 0x82, true, L::Fixed, 0, R::Data, N::Any, 0};
constexpr SKFCommand kGenerateAgreementDataAndKey{CLA_PLAIN, 0x84, true, L::Fixed, 0, R::Data, N::Any, 0};
constexpr SKFCommand kGenerateKey{CLA_PLAIN, 0x86, true, L::Fixed, 4, R::Data, N::AtLeast, 4};
constexpr SKFCommand kExportPublicKey{CLA_PLAIN, 0x88, true, L::Fixed, 0, R::Data, N::AtLeast, 4};
constexpr SKFCommand kGenExtRSAKey{CLA_PLAIN, 0x52, true, L::Caller, 0, R::Data, N::Any, 0};
constexpr SKFCommand kGenRSAKeyPair{CLA_PLAIN, 0x54, true, L::Fixed, 0, R::Data, N::Any, 0};
constexpr SKFCommand kImportRSAKeyPair{CLA_PLAIN, 0x56, true, L::None, 0, R::StatusOnly, N::Any, 0};
// Sent without Le; the reply data is read all the same.
constexpr SKFCommand kRSASignData{CLA_PLAIN, 0x58, true, L::None, 0, R::Data, N::Any, 0};
constexpr SKFCommand kRSAExportSessionKey{CLA_PLAIN, 0x5A, true, L::None, 0, R::Data, N::AtLeast, 2};
constexpr SKFCommand kRSAExportSessionKeyEx{CLA_PLAIN, 0x5C, true, L::Caller, 0, R::Data, N::Any, 0};
constexpr SKFCommand kRSAVerify{CLA_PLAIN, 0x5E, true, L::None, 0, R::StatusOnly, N::Any, 0};
constexpr SKFCommand kExtRSAPubKeyOperation{CLA_PLAIN, 0x60, true, L::None, 0, R::Data, N::Any, 0};
constexpr SKFCommand kExtRSAPriKeyOperation{CLA_PLAIN, 0x62, true, L::None, 0, R::Data, N::Any, 0};

}  // namespace skf

// A command's data field, built field by field. The bytes are wiped when
// the field goes, since PIN blocks and keys pass through it.
class SKFField {
 public:
  SKFField() = default;
  ~SKFField();
  SKFField(const SKFField&) = delete;
  SKFField& operator=(const SKFField&) = delete;

  SKFField& u8(uint8_t v);
  SKFField& be16(uint16_t v);
  SKFField& be32(uint32_t v);
  SKFField& bytes(const uint8_t* p, uint64_t n);
  // Drops the bytes (wiped) so the field can be built again.
  void clear();

  const uint8_t* data() const { return m_bytes.data(); }
  uint64_t size() const { return m_bytes.size(); }
  uint8_t* mutableData() { return m_bytes.data(); }
  // Grows the field by n zero bytes and answers where they start.
  uint8_t* append(uint64_t n);

 private:
  std::vector<uint8_t> m_bytes;
};

// Composes `row` into `request`. `callerLe` is the Le of a SKFLe::Caller
// row. Lengths are left to the serialiser, which refuses an Lc or Le its
// two-byte field cannot hold.
VeskRet SKF_ComposeRequest(const SKFCommand& row, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t len,
                           uint64_t callerLe, CmdSet_UKeyEx* request);

// The reply length rule of `row`: 0, or 0x8000000F.
VeskRet SKF_CheckReplyLength(const SKFCommand& row, uint64_t received);

// A checked cursor over received reply bytes: every read fails (false)
// when fewer bytes are left than it needs, and then reads nothing.
class SKFReplyReader {
 public:
  SKFReplyReader(const uint8_t* data, uint64_t len) : m_data(data), m_len(data != nullptr ? len : 0) {}

  bool u8(uint8_t* v);
  bool be16(uint16_t* v);
  bool be32(uint32_t* v);
  bool bytes(uint8_t* out, uint64_t n);
  bool skip(uint64_t n);
  // A reader of the next n bytes (at most what is left); this one moves
  // past them.
  SKFReplyReader sub(uint64_t n);
  // Where the cursor stands, n bytes readable from it; null when fewer.
  const uint8_t* view(uint64_t n) const;

  uint64_t remaining() const { return m_len - m_pos; }

 private:
  const uint8_t* m_data;
  uint64_t m_len;
  uint64_t m_pos = 0;
};
