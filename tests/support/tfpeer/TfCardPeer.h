// A ZAvoz TF card behind the scripted user-row transport, written apart
// from the library: its own APDU reading (CLA INS P1 P2 00 Lc:2 data), PIN
// state with a try counter, three key slots (RSA and P-256 key pairs made
// with OpenSSL), main and work keys, the 4000-byte chunk state machines of
// the work-key cipher and of certificate writes and reads, and a
// certificate store with a fixed capacity. Faults come from one
// misbehaviour record.
//
// The work-key cipher is AES-128-CTR with a zero counter block, run over
// the whole message across its chunks, so a test can check the result with
// OpenSSL directly.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "support/FakeTransport.h"

namespace tfpeer {

using Bytes = std::vector<uint8_t>;
using vesktest::FakeTransport;

// Status words the card answers with.
enum : uint16_t {
  SW_OK = 0x9000,
  SW_WRONG_LENGTH = 0x6700,
  SW_NOT_VERIFIED = 0x6982,
  SW_PIN_BLOCKED = 0x6983,
  SW_CONDITIONS = 0x6985,
  SW_WRONG_DATA = 0x6A80,
  SW_NOT_FOUND = 0x6A88,
  SW_WRONG_P1P2 = 0x6A86,
  SW_NO_SPACE = 0x6A84,
  SW_BAD_INS = 0x6D00,
};

struct TfMisbehaviour {
  bool silent = false;               // every answer empty
  bool oneByte = false;              // every answer a single byte
  std::map<uint8_t, uint16_t> refuse;  // INS -> status word, before any work
  std::map<uint8_t, uint16_t> refuseDestroy;  // destroy P1 -> status word
  bool useOverride = false;          // every command answers overrideAnswer and 9000
  Bytes overrideAnswer;
  size_t readChunkCap = SIZE_MAX;    // certificate parts carry at most this many bytes
  size_t readChunkExtra = 0;         // certificate parts carry this many bytes more than asked
};

class TfCardPeer {
 public:
  static constexpr size_t kChunk = 4000;
  static constexpr uint8_t kMaxTries = 3;
  static constexpr uint32_t kCertCapacity = 0x010000;

  explicit TfCardPeer(FakeTransport& fake);
  ~TfCardPeer();
  TfCardPeer(const TfCardPeer&) = delete;
  TfCardPeer& operator=(const TfCardPeer&) = delete;

  TfMisbehaviour misbehave;

  // Every command the card received, as bytes.
  const std::vector<Bytes>& commands() const { return commands_; }
  void clearCommands() { commands_.clear(); }

  // PIN state.
  bool pinSet() const { return pinSet_; }
  bool verified() const { return verified_; }
  uint8_t tries() const { return tries_; }
  void setPin(const Bytes& pin);  // initialised, tries full, not verified

  // Key slots 1..3: the key pair (null when empty) and its identifier.
  EVP_PKEY* slotKey(int slot) const;
  const Bytes& slotId(int slot) const { return slots_[slot].id; }
  // Main and work keys by identifier.
  const std::map<Bytes, Bytes>& workKeys() const { return workKeys_; }
  const std::map<Bytes, Bytes>& mainKeys() const { return mainKeys_; }
  std::array<int, 4> destroyed() const { return destroyed_; }

  std::map<uint32_t, Bytes>& certs() { return certs_; }
  uint32_t freeSpace() const;

  Bytes identity = {'Z', 'A', 'V', 'O', 'Z', '-', 'T', 'F', '-', 0x01, 0x02, 0x03, 0x04};
  Bytes flashId = {0xEF, 0x40, 0x18, 0x00, 0x12, 0x34, 0x56, 0x78};

 private:
  struct Slot {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    Bytes id;
  };
  struct Transfer {  // one chunked operation under way
    uint8_t ins = 0;
    size_t total = 0;
    size_t done = 0;
    uint32_t certId = 0;
    Bytes collected;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher{nullptr, EVP_CIPHER_CTX_free};
  };

  bool Respond(const Bytes& written, FakeTransport::Reply* r);
  uint16_t Handle(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data, Bytes* out);
  uint16_t Pin(uint8_t ins, uint8_t p1, const Bytes& data, Bytes* out);
  uint16_t CheckPin(const Bytes& pin);
  uint16_t Generate(uint8_t p1, uint8_t p2, const Bytes& data);
  uint16_t Export(uint8_t slot, Bytes* out);
  uint16_t Cipher(uint8_t ins, uint8_t p1, const Bytes& data, Bytes* out);
  uint16_t WriteCert(uint8_t p1, uint8_t p2, const Bytes& data);
  uint16_t ReadCert(uint8_t p1, const Bytes& data, Bytes* out);
  uint16_t Chunk(uint8_t ins, uint8_t p1, size_t len);

  FakeTransport& fake_;
  std::vector<Bytes> commands_;
  bool pinSet_ = false, verified_ = false;
  Bytes pin_;
  uint8_t tries_ = kMaxTries;
  Slot slots_[4];
  std::map<Bytes, Bytes> mainKeys_, workKeys_;
  std::array<int, 4> destroyed_{};
  std::map<uint32_t, Bytes> certs_;
  Transfer transfer_;
};

}  // namespace tfpeer
