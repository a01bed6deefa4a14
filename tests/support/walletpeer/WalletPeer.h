// A wire-level HID e-wallet for tests, written apart from the library's
// codecs. Commands arrive in 64-byte "KDRB" reports:
//   first:   "KDRB" | channel byte | length (2, big-endian) | part (57) | zeros
//   further: "KDRB" | sequence byte                       | part (59) | zeros
// and every reply goes back the same way on the command's channel byte,
// followed by one trailing report.
//
// The wallet holds an RSA-1024 key whose modulus the test authority signs
// (PKCS#1 v1.5, SHA-256). It answers 80 4A with the modulus, 80 4E with the
// signature, opens a raw-RSA key block of 80 7A (00 | L | key | BB fill)
// and answers the session's channel byte plus 0x40; from then on messages
// on the session's channel byte travel in the AES-256-CBC envelope
//   n (2, big-endian) | content | p bytes of value p, zero IV,
// both ways. 80 7B ends the session. Every other command is answered with
// the command bytes followed by 90 00, or with a queued answer.
// A misbehaviour record states the faults.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "usbdouble/UsbDouble.h"

namespace walletpeer {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kVendorId = 0x4B7D;
constexpr uint16_t kProductId = 0x0F23;
constexpr uint8_t kPlainChannel = 0xD0;
constexpr uint8_t kDefaultSessionByte = 0x54;
constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwWrongData = 0x6A80;
constexpr uint16_t kSwConditions = 0x6985;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Faults of the wallet.
struct Misbehaviour {
  std::optional<Bytes> modulus;    // 80 4A answers this instead
  std::optional<Bytes> signature;  // 80 4E answers this instead
  bool emptySessionReply = false;  // 80 7A answers its status word alone
  uint8_t failIns = 0;             // a command with this INS ...
  uint16_t failStatus = 0;         // ... answers only this status word
};

// One command message as it arrived.
struct Command {
  uint8_t channel = 0;  // channel byte of its first report
  Bytes wire;           // the message as it travelled
  Bytes content;        // the command, out of its envelope when it had one
  bool enveloped = false;
};

// The test authority's private key (tests/support/walletpeer).
Pkey AuthorityKey();
// A fresh RSA-1024 key with exponent 65537.
Pkey NewRsaKey();
// The modulus of `key`, big-endian, as many bytes as the key is long.
Bytes Modulus(EVP_PKEY* key);
// PKCS#1 v1.5 signature over SHA-256 of `msg`.
Bytes SignSha256(EVP_PKEY* key, const Bytes& msg);
// Raw RSA (no padding) with the public or the private half.
Bytes RawRsa(EVP_PKEY* key, const Bytes& in, bool encrypt);
// AES-256-CBC without cipher padding, zero IV.
Bytes AesCbc(const Bytes& key, const Bytes& in, bool encrypt);
// The envelope of `content` under `key`, and back (empty when it does not open).
Bytes Seal(const Bytes& key, const Bytes& content);
Bytes Open(const Bytes& key, const Bytes& cipher);

class WalletPeer : public usbdouble::DeviceModel {
 public:
  explicit WalletPeer(uint8_t sessionByte = kDefaultSessionByte);

  usbdouble::DeviceSpec Spec() const;
  // Plugs the peer into the double (the caller keeps it alive).
  static int Attach(const std::shared_ptr<WalletPeer>& peer);

  int Write(uint8_t endpoint, const uint8_t* data, size_t len) override;
  int Read(uint8_t endpoint, size_t maxLen, Bytes* out) override;

  void Misbehave(const Misbehaviour& m);
  // Answer (data and status word) of the next ordinary command.
  void QueueAnswer(Bytes answer);

  std::vector<Command> Commands() const;
  void ClearCommands();

  EVP_PKEY* WalletKey() const { return walletKey_.get(); }
  Bytes WalletModulus() const;
  Bytes KeySignature() const;
  Bytes SessionKey() const;  // empty without a session
  Bytes LastKeyBlock() const;  // the last 80 7A block, opened
  uint8_t SessionByte() const { return sessionByte_; }

 private:
  // The answer to one command: data and status word.
  Bytes Answer(const Bytes& apdu);
  Bytes KeyBlock(const Bytes& apdu);
  void OnMessage(uint8_t channel, const Bytes& message);
  void QueueReply(uint8_t channel, const Bytes& message);

  mutable std::mutex mu_;
  const uint8_t sessionByte_;
  Pkey walletKey_;
  Bytes signature_;
  Misbehaviour faults_;
  std::deque<Bytes> answers_;
  Bytes sessionKey_;
  Bytes lastBlock_;
  std::vector<Command> log_;

  Bytes rx_;
  uint8_t rxChannel_ = 0;
  size_t expected_ = 0;
  bool assembling_ = false;
  std::deque<Bytes> out_;
};

}  // namespace walletpeer
