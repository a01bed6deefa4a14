/*
 * Plays the wallet's side of the HID protocol in memory, so that host code can be driven through
 * the USB double. Write joins reports into a message, OnMessage takes it out of its envelope and
 * logs it, Answer chooses the reply, and QueueReply cuts that into reports which Read hands out
 * one by one. The public methods that touch changing state lock mu_, and the private helpers run
 * with it already held, so they must not lock again. The free functions wrap OpenSSL: broken
 * set-up throws, while input that cannot be processed gives an empty result.
 */
#include "walletpeer/WalletPeer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace walletpeer {
namespace {

constexpr uint8_t kTag[4] = {'K', 'D', 'R', 'B'};
constexpr size_t kReport = 64;
constexpr size_t kFirstHeader = 7;    // tag, channel byte, length
constexpr size_t kFurtherHeader = 5;  // tag, sequence byte
// Added to the session byte in the answer to 80 7A: the default 0x54 is answered as 0x94.
constexpr uint8_t kSessionOffset = 0x40;
constexpr uint8_t kBlockFill = 0xBB;
constexpr uint8_t kClaVendor = 0x80;
constexpr uint8_t kInsReadKey = 0x4A;
constexpr uint8_t kInsReadSignature = 0x4E;
constexpr uint8_t kInsSendKey = 0x7A;
constexpr uint8_t kInsEndSession = 0x7B;

// One deleter with an overload per OpenSSL type, so each unique_ptr picks its matching free
// function at compile time.
struct CtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// One wallet key for the whole test program: RSA key generation is slow
// under the sanitizers.
EVP_PKEY* SharedWalletKey() {
  // Built once, on first use, and kept until the program ends. Callers borrow the pointer and need
  // a reference of their own to own it.
  static Pkey key = NewRsaKey();
  return key.get();
}

}  // namespace

Pkey AuthorityKey() {
  std::unique_ptr<BIO, CtxFree> bio(BIO_new_file(WALLETPEER_AUTHORITY_PEM, "r"));
  Check(bio != nullptr, "authority key file");
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  Check(key != nullptr, "authority key");
  return key;
}

Pkey NewRsaKey() {
  // The key size is a variadic argument that OpenSSL reads as size_t, so a plain int literal would
  // be wrong here.
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024}));
  Check(key != nullptr, "RSA key generation");
  return key;
}

Bytes Modulus(EVP_PKEY* key) {
  // Must start null: OpenSSL then allocates the number, and the caller has to free it.
  BIGNUM* raw = nullptr;
  Check(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw) == 1, "modulus");
  std::unique_ptr<BIGNUM, CtxFree> n(raw);
  Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key)));
  // Pads with zeros on the left, so a 1024-bit key gives 128 bytes whatever the number's top bytes
  // are.
  Check(BN_bn2binpad(n.get(), out.data(), static_cast<int>(out.size())) > 0, "modulus bytes");
  return out;
}

Bytes SignSha256(EVP_PKEY* key, const Bytes& msg) {
  std::unique_ptr<EVP_MD_CTX, CtxFree> md(EVP_MD_CTX_new());
  Check(md && EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) == 1, "sign init");
  size_t len = 0;
  // The first call has no buffer and only asks for the largest size; the second one signs and sets
  // the real length.
  Check(EVP_DigestSign(md.get(), nullptr, &len, msg.data(), msg.size()) == 1, "sign size");
  Bytes sig(len);
  Check(EVP_DigestSign(md.get(), sig.data(), &len, msg.data(), msg.size()) == 1, "sign");
  sig.resize(len);
  return sig;
}

// Without padding the input must be as long as the key (128 bytes for RSA-1024) and, as a number,
// below the modulus. Otherwise OpenSSL refuses and the result is empty.
Bytes RawRsa(EVP_PKEY* key, const Bytes& in, bool encrypt) {
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  Check(ctx != nullptr, "RSA context");
  Check((encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) > 0,
        "RSA init");
  Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key)));
  size_t len = out.size();
  const int ok = encrypt ? EVP_PKEY_encrypt(ctx.get(), out.data(), &len, in.data(), in.size())
                         : EVP_PKEY_decrypt(ctx.get(), out.data(), &len, in.data(), in.size());
  if (ok != 1) return {};
  out.resize(len);
  return out;
}

Bytes AesCbc(const Bytes& key, const Bytes& in, bool encrypt) {
  const uint8_t iv[16] = {};
  // A longer key is accepted, but only its first 32 bytes are used.
  if (key.size() < 32 || in.size() % 16 != 0) return {};
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  Check(ctx != nullptr, "cipher context");
  // Cipher padding is off because Seal and Open do their own; left on, decryption would check and
  // strip a PKCS#7 tail.
  Check(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1,
        "cipher init");
  Bytes out(in.size() + 16);
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
    return {};
  }
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

Bytes Seal(const Bytes& key, const Bytes& content) {
  Bytes plain{static_cast<uint8_t>(content.size() >> 8), static_cast<uint8_t>(content.size())};
  plain.insert(plain.end(), content.begin(), content.end());
  // Three bytes of content make 5 with the length, so 11 bytes of 0x0B follow. Fourteen make
  // exactly 16 and get no padding at all.
  const uint8_t pad = static_cast<uint8_t>((16 - plain.size() % 16) % 16);
  plain.insert(plain.end(), pad, pad);
  return AesCbc(key, plain, true);
}

Bytes Open(const Bytes& key, const Bytes& cipher) {
  const Bytes plain = AesCbc(key, cipher, false);
  if (plain.size() < 2) return {};
  const size_t n = (size_t{plain[0]} << 8) | plain[1];
  // The size check above keeps this subtraction from wrapping. A wrong key usually shows here or
  // in the padding.
  if (n > plain.size() - 2) return {};
  const size_t pad = plain.size() - 2 - n;
  for (size_t i = 2 + n; i < plain.size(); ++i) {
    if (plain[i] != pad) return {};
  }
  return Bytes(plain.begin() + 2, plain.begin() + 2 + static_cast<long>(n));
}

WalletPeer::WalletPeer(uint8_t sessionByte) : sessionByte_(sessionByte) {
  EVP_PKEY* shared = SharedWalletKey();
  // The peer's Pkey frees its key on destruction, so it takes a reference first and the shared key
  // survives every peer.
  Check(EVP_PKEY_up_ref(shared) == 1, "key reference");
  walletKey_.reset(shared);
  const Pkey authority = AuthorityKey();
  signature_ = SignSha256(authority.get(), Modulus(walletKey_.get()));
}

usbdouble::DeviceSpec WalletPeer::Spec() const {
  // Fields not set here keep their defaults: bus 1, address 1, interface 0, endpoints 0x01 and
  // 0x81.
  usbdouble::DeviceSpec s;
  s.vendorId = kVendorId;
  s.productId = kProductId;
  s.interfaceClass = 3;
  s.maxPacketSize = kReport;
  return s;
}

int WalletPeer::Attach(const std::shared_ptr<WalletPeer>& peer) { return usbdouble::PlugDevice(peer->Spec(), peer); }

void WalletPeer::Misbehave(const Misbehaviour& m) {
  // Replaces the whole record, so passing a default Misbehaviour ends all faults.
  std::lock_guard<std::mutex> lock(mu_);
  faults_ = m;
}

void WalletPeer::QueueAnswer(Bytes answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_.push_back(std::move(answer));
}

std::vector<Command> WalletPeer::Commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

void WalletPeer::ClearCommands() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

// Needs no lock, as the key is set in the constructor and not changed afterwards.
Bytes WalletPeer::WalletModulus() const { return Modulus(walletKey_.get()); }

Bytes WalletPeer::KeySignature() const {
  std::lock_guard<std::mutex> lock(mu_);
  return signature_;
}

Bytes WalletPeer::SessionKey() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sessionKey_;
}

Bytes WalletPeer::LastKeyBlock() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastBlock_;
}

// ---- reports ------------------------------------------------------------------

int WalletPeer::Write(uint8_t, const uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> lock(mu_);
  const bool tagged = len >= kFurtherHeader && std::equal(kTag, kTag + 4, data);
  if (!tagged) {
    // An untagged report drops a half-built message, yet the host still sees its write succeed.
    assembling_ = false;
    return 0;
  }
  if (!assembling_) {
    if (len < kFirstHeader) return 0;
    // A new command discards what the host left unread of the last reply, such as its trailing
    // report.
    out_.clear();
    rxChannel_ = data[4];
    expected_ = (size_t{data[5]} << 8) | data[6];
    // The smaller count leaves out the zero fill: a 10-byte message takes 10 of the 57 bytes.
    rx_.assign(data + kFirstHeader, data + kFirstHeader + std::min(expected_, len - kFirstHeader));
    assembling_ = true;
  } else {
    // Cannot wrap, because assembling_ stays set only while rx_ is shorter than expected_.
    const size_t n = std::min(expected_ - rx_.size(), len - kFurtherHeader);
    rx_.insert(rx_.end(), data + kFurtherHeader, data + kFurtherHeader + n);
  }
  // An 80 7A command of 133 bytes completes on its third report (57 + 59 + 17). A length of zero
  // completes on the first.
  if (rx_.size() >= expected_) {
    assembling_ = false;
    Bytes message;
    message.swap(rx_);
    OnMessage(rxChannel_, message);
  }
  return 0;
}

int WalletPeer::Read(uint8_t, size_t maxLen, Bytes* out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (out_.empty()) return 0;
  Bytes next = std::move(out_.front());
  out_.pop_front();
  // The report has already left the queue, so bytes beyond maxLen are lost.
  if (next.size() > maxLen) next.resize(maxLen);
  *out = std::move(next);
  return 1;
}

void WalletPeer::QueueReply(uint8_t channel, const Bytes& message) {
  Bytes report(kTag, kTag + 4);
  report.push_back(channel);
  report.push_back(static_cast<uint8_t>(message.size() >> 8));
  report.push_back(static_cast<uint8_t>(message.size()));
  size_t done = std::min(message.size(), kReport - kFirstHeader);
  report.insert(report.end(), message.begin(), message.begin() + static_cast<long>(done));
  report.resize(kReport, 0);
  out_.push_back(report);
  // The first further report has number 0. A 130-byte modulus answer goes out as 57 + 59 + 14
  // bytes, plus the trailing report.
  for (uint8_t seq = 0; done < message.size(); ++seq) {
    const size_t take = std::min(message.size() - done, kReport - kFurtherHeader);
    report.assign(kTag, kTag + 4);
    report.push_back(seq);
    report.insert(report.end(), message.begin() + static_cast<long>(done),
                  message.begin() + static_cast<long>(done + take));
    report.resize(kReport, 0);
    out_.push_back(report);
    done += take;
  }
  report.assign(kTag, kTag + 4);  // the trailing report
  report.push_back(channel);
  report.resize(kReport, 0);
  out_.push_back(report);
}

// ---- commands -----------------------------------------------------------------

void WalletPeer::OnMessage(uint8_t channel, const Bytes& message) {
  Command c;
  c.channel = channel;
  c.wire = message;
  // Needs both an open session and its channel byte; commands on other channels stay plain during
  // a session.
  const bool session = !sessionKey_.empty() && channel == sessionByte_;
  if (session) {
    c.enveloped = true;
    c.content = Open(sessionKey_, message);
  } else {
    c.content = message;
  }
  log_.push_back(c);
  // Keep the key the command came under: 80 7B may drop it.
  const Bytes key = sessionKey_;
  Bytes answer;
  if (session && c.content.empty()) {
    answer = {static_cast<uint8_t>(kSwWrongData >> 8), static_cast<uint8_t>(kSwWrongData & 0xFF)};
  } else {
    answer = Answer(c.content);
  }
  // The choice was made before Answer ran, so the reply to 80 7A does not yet use the key it
  // brought.
  QueueReply(channel, session ? Seal(key, answer) : answer);
}

Bytes WalletPeer::Answer(const Bytes& apdu) {
  auto status = [](Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
  };
  const bool vendor = apdu.size() >= 4 && apdu[0] == kClaVendor;
  const uint8_t ins = apdu.size() >= 2 ? apdu[1] : 0;
  // Comes first and ignores the class byte, so a fault also overrides the vendor commands and
  // queued answers.
  if (faults_.failIns != 0 && ins == faults_.failIns) return status({}, faults_.failStatus);
  if (vendor && ins == kInsReadKey) return status(faults_.modulus ? *faults_.modulus : Modulus(walletKey_.get()), kSwOk);
  if (vendor && ins == kInsReadSignature) return status(faults_.signature ? *faults_.signature : signature_, kSwOk);
  if (vendor && ins == kInsSendKey) return KeyBlock(apdu);
  if (vendor && ins == kInsEndSession) {
    std::fill(sessionKey_.begin(), sessionKey_.end(), 0);
    // An empty key is what marks "no session", so later messages on the session byte are read as
    // plain.
    sessionKey_.clear();
    return status({}, kSwOk);
  }
  if (!answers_.empty()) {
    Bytes a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }
  return status(apdu, kSwOk);
}

// 80 7A 00 00 Lc block: a raw-RSA block under the wallet's key.
Bytes WalletPeer::KeyBlock(const Bytes& apdu) {
  const Bytes refused{static_cast<uint8_t>(kSwWrongData >> 8), static_cast<uint8_t>(kSwWrongData & 0xFF)};
  const size_t m = static_cast<size_t>(EVP_PKEY_get_size(walletKey_.get()));
  if (apdu.size() != 5 + m || apdu[4] != m) return refused;
  const Bytes block = RawRsa(walletKey_.get(), Bytes(apdu.begin() + 5, apdu.end()), false);
  if (block.size() != m) return refused;
  // Kept before the format checks, so a test can inspect a block that is then refused.
  lastBlock_ = block;
  const size_t l = block[1];
  // With 128 bytes L may be 1 to 126. For L = 32 the key is bytes 2 to 33 and the fill runs from
  // 34 to 127.
  if (block[0] != 0 || l == 0 || l + 2 > m) return refused;
  for (size_t i = 2 + l; i < m; ++i) {
    if (block[i] != kBlockFill) return refused;
  }
  // Reached only after all checks, so a refused block leaves an earlier session as it was. The
  // session opens even when emptySessionReply shortens the answer.
  sessionKey_.assign(block.begin() + 2, block.begin() + 2 + static_cast<long>(l));
  if (faults_.emptySessionReply) return {static_cast<uint8_t>(kSwOk >> 8), static_cast<uint8_t>(kSwOk)};
  return {static_cast<uint8_t>(sessionByte_ + kSessionOffset), static_cast<uint8_t>(kSwOk >> 8),
          static_cast<uint8_t>(kSwOk)};
}

}  // namespace walletpeer
