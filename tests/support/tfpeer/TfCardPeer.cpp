/*
 * Plays a TF card's command set in memory behind a fake transport. The responder takes each raw
 * command, checks its framing, runs it against the PIN, key slots, key tables and certificates,
 * and builds the answer with a status word at the end. Ciphering and certificate access span
 * several commands: one with P1 0 opens a transfer, then chunks with P1 1 and a last one with P1 2
 * move the data. All of them share one transfer record, so opening one drops whichever was
 * running. Test settings can refuse a command before it runs or replace its answer afterwards.
 */
#include "support/tfpeer/TfCardPeer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <algorithm>

namespace tfpeer {

namespace {

constexpr size_t kHeader = 7;  // CLA INS P1 P2 00 Lc Lc
constexpr size_t kIdLen = 13;

// Reads n big-endian bytes, at most 4, with no bounds check; callers test the size first.
uint32_t Be(const Bytes& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// Writes the low n bytes, highest first: 0x012345 with n = 3 gives 01 23 45.
void PutBe(Bytes* out, uint32_t v, size_t n) {
  for (size_t i = n; i-- > 0;) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Generating and loading keys, ciphering, and writing or deleting certificates need a verified
// PIN. Public key export, certificate reading and the destroy command 0x54 do not.
bool NeedsPin(uint8_t ins) {
  switch (ins) {
    case 0x48: case 0x4C: case 0x4E: case 0x50: case 0x52: case 0x82: case 0x86:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The responder captures this object's address, so the peer must stay in place, and the transport
// must outlive it because the destructor unhooks the responder there.
TfCardPeer::TfCardPeer(FakeTransport& fake) : fake_(fake) {
  fake_.SetResponder([this](const Bytes& w, FakeTransport::Reply* r) { return Respond(w, r); });
}

TfCardPeer::~TfCardPeer() { fake_.SetResponder(nullptr); }

// Starts a PIN afresh with all tries but unverified, so a verification must follow before guarded
// commands work.
void TfCardPeer::setPin(const Bytes& pin) {
  pin_ = pin;
  pinSet_ = true;
  verified_ = false;
  tries_ = kMaxTries;
}

// The slot keeps ownership: the pointer is dead once the key is regenerated or destroyed.
EVP_PKEY* TfCardPeer::slotKey(int slot) const { return slots_[slot].key.get(); }

// Counts stored certificates only; a write in progress takes no space until its last chunk.
uint32_t TfCardPeer::freeSpace() const {
  uint32_t used = 0;
  for (const auto& c : certs_) used += static_cast<uint32_t>(c.second.size());
  return kCertCapacity - used;
}

bool TfCardPeer::Respond(const Bytes& w, FakeTransport::Reply* r) {
  commands_.push_back(w);
  Bytes data;
  uint16_t sw = SW_WRONG_LENGTH;
  // The size test must come first, as Be reads bytes 5 and 6. The length field has to match the
  // rest exactly, or the command gets SW_WRONG_LENGTH without being run.
  if (w.size() >= kHeader && w[4] == 0x00 && w.size() == kHeader + Be(w, 5, 2)) {
    const Bytes body(w.begin() + kHeader, w.end());
    sw = w[0] != 0x80 ? 0x6E00 : Handle(w[1], w[2], w[3], body, &data);
  }
  if (sw != SW_OK) data.clear();
  // The misbehaviours apply in this order, so a later one wins. The command has already run, and
  // its changes to the card remain even when the answer is replaced or withheld.
  if (misbehave.useOverride) {
    data = misbehave.overrideAnswer;
    sw = SW_OK;
  }
  data.push_back(static_cast<uint8_t>(sw >> 8));
  data.push_back(static_cast<uint8_t>(sw));
  if (misbehave.silent) data.clear();
  if (misbehave.oneByte) data = {0x90};
  r->bytes = std::move(data);
  return true;
}

uint16_t TfCardPeer::Handle(uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data, Bytes* out) {
  // A configured refusal comes before the PIN check and the command itself, so it changes nothing
  // on the card.
  const auto refused = misbehave.refuse.find(ins);
  if (refused != misbehave.refuse.end()) return refused->second;
  if (NeedsPin(ins) && !verified_) return SW_NOT_VERIFIED;
  switch (ins) {
    case 0x20: case 0x8A: case 0x8C: case 0x8E:
      return Pin(ins, p1, data, out);
    case 0x42:
    case 0x46: {
      if (p1 < 1 || p1 > 3 || !data.empty()) return SW_WRONG_P1P2;
      const Slot& s = slots_[p1];
      if (ins == 0x46) {
        const uint8_t type = !s.key ? 0 : EVP_PKEY_is_a(s.key.get(), "RSA") ? 1 : 2;
        *out = {static_cast<uint8_t>(s.key ? 1 : 0), type};
        return SW_OK;
      }
      if (!s.key) return SW_NOT_FOUND;
      *out = s.id;
      return SW_OK;
    }
    case 0x48:
      return Generate(p1, p2, data);
    case 0x4A:
      return Export(p1, out);
    case 0x4C:
      // 13 ID bytes, the byte 0x10, then at least one byte of key, so 15 bytes is the shortest
      // record. The same ID replaces the earlier key.
      if (data.size() <= kIdLen + 1 || data[kIdLen] != 0x10) return SW_WRONG_DATA;
      if (p2 != 1 && p2 != 2) return SW_WRONG_P1P2;
      mainKeys_[Bytes(data.begin(), data.begin() + kIdLen)] = Bytes(data.begin() + kIdLen + 1, data.end());
      return SW_OK;
    case 0x4E:
      // 31 bytes: ID, a 16-byte key and two more that count for the length but are not stored.
      if (data.size() != kIdLen + 16 + 2) return SW_WRONG_LENGTH;
      if (p2 != 1 && p2 != 2) return SW_WRONG_P1P2;
      workKeys_[Bytes(data.begin(), data.begin() + kIdLen)] = Bytes(data.begin() + kIdLen, data.begin() + kIdLen + 16);
      return SW_OK;
    case 0x50: case 0x52:
      return Cipher(ins, p1, data, out);
    case 0x54: {
      if (p1 > 3 || !data.empty()) return SW_WRONG_P1P2;
      const auto no = misbehave.refuseDestroy.find(p1);
      if (no != misbehave.refuseDestroy.end()) return no->second;
      // Counted after the refusal test, so only destroys that were carried out show up. P1 0
      // empties both key tables; 1 to 3 empty that slot, even if it had no key.
      ++destroyed_[p1];
      if (p1 == 0) {
        mainKeys_.clear();
        workKeys_.clear();
      } else {
        slots_[p1].key.reset();
        slots_[p1].id.clear();
      }
      return SW_OK;
    }
    case 0x56:
      *out = identity;
      return SW_OK;
    case 0x92:
      *out = flashId;
      return SW_OK;
    case 0x82:
      return WriteCert(p1, p2, data);
    case 0x84:
      return ReadCert(p1, data, out);
    case 0x86:
      if (p1 == 0x00 && data.empty()) {
        certs_.clear();
        return SW_OK;
      }
      if (p1 != 0x01 || data.size() != 4) return SW_WRONG_P1P2;
      return certs_.erase(Be(data, 0, 4)) != 0 ? SW_OK : SW_NOT_FOUND;
    case 0x88:
      PutBe(out, freeSpace(), 3);
      return SW_OK;
    default:
      return SW_BAD_INS;
  }
}

uint16_t TfCardPeer::CheckPin(const Bytes& pin) {
  if (!pinSet_) return SW_CONDITIONS;
  // Tested before the comparison, so a blocked card refuses the right PIN as well.
  if (tries_ == 0) return SW_PIN_BLOCKED;
  if (pin != pin_) {
    // A wrong PIN also ends an earlier verification. The low digit of the status tells the tries
    // left, so 63C4 means four; the last failure answers blocked instead.
    verified_ = false;
    return --tries_ == 0 ? static_cast<uint16_t>(SW_PIN_BLOCKED) : static_cast<uint16_t>(0x63C0 | tries_);
  }
  tries_ = kMaxTries;
  verified_ = true;
  return SW_OK;
}

uint16_t TfCardPeer::Pin(uint8_t ins, uint8_t p1, const Bytes& data, Bytes* out) {
  switch (ins) {
    case 0x20:
      // Without data the command only asks for the tries left and uses none.
      if (data.empty()) {
        *out = {tries_};
        return SW_OK;
      }
      return CheckPin(data);
    case 0x8A: {
      if (p1 == 0x00) {
        // First PIN: 0A, length, PIN. A 6-byte PIN makes 8 bytes of data with data[1] = 6. It
        // works only while no PIN is set.
        if (data.size() < 3 || data[0] != 0x0A || data[1] != data.size() - 2) return SW_WRONG_DATA;
        if (pinSet_) return SW_CONDITIONS;
        setPin(Bytes(data.begin() + 2, data.end()));
        return SW_OK;
      }
      if (p1 != 0x01 || data.empty()) return SW_WRONG_P1P2;
      const size_t oldLen = data[0];
      // Old length, old PIN, 0A, new length, new PIN. Two 6-byte PINs make 15 bytes, with 0A at
      // index 7 and 15 - 6 - 3 = 6 at index 8.
      if (data.size() < oldLen + 3 || data[oldLen + 1] != 0x0A || data[oldLen + 2] != data.size() - oldLen - 3) {
        return SW_WRONG_DATA;
      }
      const uint16_t sw = CheckPin(Bytes(data.begin() + 1, data.begin() + 1 + static_cast<long>(oldLen)));
      if (sw != SW_OK) return sw;
      // Assigned directly instead of through setPin, which would drop the verification CheckPin
      // has just granted.
      pin_.assign(data.begin() + static_cast<long>(oldLen) + 3, data.end());
      return SW_OK;
    }
    case 0x8C:
      *out = {static_cast<uint8_t>(pinSet_ ? 1 : 0)};
      return SW_OK;
    default:  // 0x8E
      verified_ = false;
      return SW_OK;
  }
}

// P1 picks RSA or EC, P2 the RSA size, and the data byte the slot. The slot is touched only after
// generation succeeds, so a failure keeps the old key.
uint16_t TfCardPeer::Generate(uint8_t p1, uint8_t p2, const Bytes& data) {
  if (data.size() != 1 || data[0] < 1 || data[0] > 3) return SW_WRONG_DATA;
  EVP_PKEY* key = nullptr;
  if (p1 == 1) {
    static const unsigned int kBits[] = {1024, 1152, 2048};
    if (p2 > 2) return SW_WRONG_P1P2;
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(kBits[p2]));
  } else if (p1 == 2 && p2 == 0) {
    key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  } else {
    return SW_WRONG_P1P2;
  }
  if (key == nullptr) return 0x6F00;
  Slot& s = slots_[data[0]];
  s.key.reset(key);
  // Eleven characters, the slot digit and the key kind: 13 bytes, the length of the other key IDs.
  s.id = {'T', 'F', 'K', 'E', 'Y', '-', 'S', 'L', 'O', 'T', '-', static_cast<uint8_t>('0' + data[0]), p1};
  return SW_OK;
}

uint16_t TfCardPeer::Export(uint8_t slot, Bytes* out) {
  if (slot < 1 || slot > 3) return SW_WRONG_P1P2;
  EVP_PKEY* key = slots_[slot].key.get();
  if (key == nullptr) return SW_NOT_FOUND;
  if (EVP_PKEY_is_a(key, "RSA")) {
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) return 0x6F00;
    const int bytes = EVP_PKEY_get_bits(key) / 8;
    out->assign(1 + static_cast<size_t>(bytes), 0);
    (*out)[0] = 1;
    // Padded to the full modulus width so that the length tells the key size: 1024 bits answer 1 +
    // 128 bytes, 2048 bits 1 + 256. The exponent is not sent.
    BN_bn2binpad(n, out->data() + 1, bytes);
    BN_free(n);
    return SW_OK;
  }
  uint8_t point[65];
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &len) != 1 ||
      len != sizeof point) {
    return 0x6F00;
  }
  out->assign(point, point + len);
  (*out)[0] = 2;  // the type byte takes the place of the point's 04
  return SW_OK;
}

// Checks a chunk against the open transfer but does not advance it; the callers add to done
// themselves.
uint16_t TfCardPeer::Chunk(uint8_t ins, uint8_t p1, size_t len) {
  if (transfer_.ins != ins) return SW_CONDITIONS;
  if ((p1 != 1 && p1 != 2) || len == 0 || len > kChunk) return SW_WRONG_P1P2;
  const size_t left = transfer_.total - transfer_.done;
  // A middle chunk must be full and leave something behind, so a remainder of exactly kChunk has
  // to be sent as the last one.
  if (p1 == 1 && (len != kChunk || left <= kChunk)) return SW_WRONG_P1P2;
  if (p1 == 2 && len != left) return SW_WRONG_LENGTH;
  return SW_OK;
}

uint16_t TfCardPeer::Cipher(uint8_t ins, uint8_t p1, const Bytes& data, Bytes* out) {
  if (p1 == 0) {
    // Reset before the checks, so even a refused opening cancels the running transfer.
    transfer_ = Transfer{};
    if (data.size() != kIdLen + 2) return SW_WRONG_LENGTH;
    const auto key = workKeys_.find(Bytes(data.begin(), data.begin() + kIdLen));
    if (key == workKeys_.end()) return SW_NOT_FOUND;
    transfer_.ins = ins;
    transfer_.total = Be(data, kIdLen, 2);
    transfer_.cipher.reset(EVP_CIPHER_CTX_new());
    const uint8_t iv[16] = {};
    // CTR applies the same key stream in both directions, so 0x50 and 0x52 can share the encrypt
    // calls. The context keeps its position between chunks, and output is as long as input.
    EVP_EncryptInit_ex(transfer_.cipher.get(), EVP_aes_128_ctr(), nullptr, key->second.data(), iv);
    return SW_OK;
  }
  const uint16_t sw = Chunk(ins, p1, data.size());
  if (sw != SW_OK) return sw;
  out->resize(data.size());
  int n = 0;
  EVP_EncryptUpdate(transfer_.cipher.get(), out->data(), &n, data.data(), static_cast<int>(data.size()));
  transfer_.done += data.size();
  if (p1 == 2) transfer_ = Transfer{};
  return SW_OK;
}

uint16_t TfCardPeer::WriteCert(uint8_t p1, uint8_t p2, const Bytes& data) {
  if (p1 == 0) {
    transfer_ = Transfer{};
    if (data.size() != 6) return SW_WRONG_LENGTH;
    const uint32_t id = Be(data, 2, 4);
    // P2 must repeat the low byte of the ID: ID 0x00000105 needs P2 05.
    if (p2 != static_cast<uint8_t>(id)) return SW_WRONG_P1P2;
    const size_t total = Be(data, 0, 2);
    const auto old = certs_.find(id);
    // A certificate about to be replaced counts as free space: with 100 bytes free and an old one
    // of 300, a new one of 400 fits.
    if (total > freeSpace() + (old == certs_.end() ? 0 : old->second.size())) return SW_NO_SPACE;
    transfer_.ins = 0x82;
    transfer_.total = total;
    transfer_.certId = id;
    return SW_OK;
  }
  const uint16_t sw = Chunk(0x82, p1, data.size());
  if (sw != SW_OK) return sw;
  transfer_.collected.insert(transfer_.collected.end(), data.begin(), data.end());
  transfer_.done += data.size();
  if (p1 == 2) {
    // Stored only with the last chunk, so an abandoned write leaves the old certificate in place.
    certs_[transfer_.certId] = transfer_.collected;
    transfer_ = Transfer{};
  }
  return SW_OK;
}

uint16_t TfCardPeer::ReadCert(uint8_t p1, const Bytes& data, Bytes* out) {
  if (p1 == 0) {
    transfer_ = Transfer{};
    if (data.size() != 4) return SW_WRONG_LENGTH;
    const auto cert = certs_.find(Be(data, 0, 4));
    if (cert == certs_.end()) return SW_NOT_FOUND;
    transfer_.ins = 0x84;
    transfer_.total = cert->second.size();
    // The chunks are served from a copy, so deleting the certificate midway does not disturb the
    // read.
    transfer_.collected = cert->second;
    PutBe(out, static_cast<uint32_t>(cert->second.size()), 2);
    return SW_OK;
  }
  if (data.size() != 2) return SW_WRONG_LENGTH;
  const size_t asked = Be(data, 0, 2);
  const uint16_t sw = Chunk(0x84, p1, asked);
  if (sw != SW_OK) return sw;
  // With 100 bytes left and a cap of 40, the answer has 40 and done moves by 40, so the transfer
  // stays open for the other 60. The extra 0xEE bytes are not counted.
  const size_t n = std::min(asked, misbehave.readChunkCap);
  const auto from = transfer_.collected.begin() + static_cast<long>(transfer_.done);
  out->assign(from, from + static_cast<long>(n));
  out->insert(out->end(), misbehave.readChunkExtra, 0xEE);
  transfer_.done += n;
  if (transfer_.done == transfer_.total) transfer_ = Transfer{};
  return SW_OK;
}

}  // namespace tfpeer
