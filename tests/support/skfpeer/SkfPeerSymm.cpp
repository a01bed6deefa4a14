// The peer's session keys, ciphers, digests and MACs, straight on OpenSSL
// EVP: SM4 ECB and CBC with or without PKCS#7 padding, SM3 (with the SM2
// signer's Z value when a public key and an ID come with the opening),
// SHA-1 and SHA-256, and the SM4 CBC-MAC. Wrapped session keys are
// unwrapped with the container key a test gives: SM2 for the ECC form of
// the import, RSA PKCS#1 v1.5 for the plain form. One cipher and one MAC
// context per session key, one digest context per key device.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <map>
#include <memory>

#include "skfpeer/SkfPeer.h"

namespace skfpeer {

namespace {

namespace sw {
// Answered when a command is carried out; every other value in this group refuses it, and the
// refusals below are chosen per cause so a test can tell them apart.
constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kWrongLength = 0x6700;
// A data command came with no matching init before it, or in the other direction than the init set
// up.
constexpr uint16_t kConditions = 0x6985;
constexpr uint16_t kBadData = 0x6A80;
constexpr uint16_t kUnsupported = 0x6A81;
constexpr uint16_t kNotFound = 0x6A82;
constexpr uint16_t kBadP1P2 = 0x6A86;
// Covers an unknown application as well as an unknown key handle, because KeyByHandles folds both
// into one null answer. Unwrap uses it too, for a container that was given no wrap key.
constexpr uint16_t kNoKey = 0x6A88;
}  // namespace sw

namespace ins {
constexpr uint8_t kSetSymmKey = 0x8C;
constexpr uint8_t kImportSessionKey = 0xA0;
constexpr uint8_t kImportSymmKey = 0xA2;
constexpr uint8_t kEncryptInit = 0xA4;
constexpr uint8_t kEncrypt = 0xA6;
constexpr uint8_t kEncryptUpdate = 0xA8;
constexpr uint8_t kEncryptFinal = 0xAA;
constexpr uint8_t kDecryptInit = 0xAC;
constexpr uint8_t kDecrypt = 0xAE;
constexpr uint8_t kDecryptUpdate = 0xB0;
constexpr uint8_t kDecryptFinal = 0xB2;
constexpr uint8_t kDigestInit = 0xB4;
constexpr uint8_t kDigest = 0xB6;
constexpr uint8_t kDigestUpdate = 0xB8;
constexpr uint8_t kDigestFinal = 0xBA;
constexpr uint8_t kMacInit = 0xBC;
constexpr uint8_t kMac = 0xBE;
constexpr uint8_t kMacUpdate = 0xC0;
constexpr uint8_t kMacFinal = 0xC2;
constexpr uint8_t kDestroySessionKey = 0xC4;
}  // namespace ins

constexpr uint32_t kSm4Ecb = 0x401;
constexpr uint32_t kSm4Cbc = 0x402;
// The bit both mode identifiers carry: 0x401 & 0x400 and 0x402 & 0x400 are nonzero. Key import and
// MAC init test only this bit, while CipherInit needs one of the two exact values.
constexpr uint32_t kSm4Family = 0x400;
constexpr size_t kBlock = 16;
// Length of the handle prefix on commands for an existing key: application handle at bytes 0 and
// 1, key handle at bytes 4 and 5, both big-endian. Bytes 2 and 3 are skipped by these commands.
constexpr size_t kHandles = 6;
constexpr size_t kEccHash = 32;

// The SM2 curve's a, b and base point, for the signer's Z value.
const uint8_t kSm2Curve[4][32] = {
    {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
     0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC},
    {0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
     0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93},
    {0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
     0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7},
    {0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
     0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0},
};

// The four deleters let unique_ptr release the OpenSSL objects on every early return, so the
// refusal paths below need no cleanup of their own.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct KeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;
using DigestCtx = std::unique_ptr<EVP_MD_CTX, DigestFree>;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// clear() alone would leave the key bytes in the vector's storage, and OPENSSL_cleanse is a write
// the compiler may not drop. The overwrite must come first, since after clear() the size is 0.
void Wipe(Bytes* b) {
  if (!b->empty()) OPENSSL_cleanse(b->data(), b->size());
  b->clear();
}

// Answers null for any other identifier, including one that passed the family test at import;
// CipherInit turns that into kUnsupported.
const EVP_CIPHER* Sm4Mode(uint32_t alg) {
  switch (alg) {
    case kSm4Ecb:
      return EVP_sm4_ecb();
    case kSm4Cbc:
      return EVP_sm4_cbc();
    default:
      return nullptr;
  }
}

// DER pieces of the SM2 cipher text: SEQUENCE { x, y INTEGER, hash, cipher
// OCTET STRING }.
void DerLength(Bytes* out, size_t n) {
  // Short form below 0x80, otherwise 81 or 82 followed by one or two length bytes: 100 gives 64,
  // 200 gives 81 C8, 300 gives 82 01 2C. Lengths must stay within 0xFFFF, as there is no longer
  // form.
  if (n < 0x80) {
    out->push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out->insert(out->end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out->insert(out->end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
}
void DerElement(Bytes* out, uint8_t tag, const Bytes& body) {
  out->push_back(tag);
  DerLength(out, body.size());
  out->insert(out->end(), body.begin(), body.end());
}
// DER wants the shortest form of a positive number. Leading zeros go first, then one zero byte
// returns if the top bit is set, since the value would otherwise read as negative: 00 00 9A
// becomes 02 02 00 9A.
Bytes DerInteger(const uint8_t* p, size_t n) {
  while (n > 1 && *p == 0) ++p, --n;
  Bytes body;
  if (n == 0 || (*p & 0x80) != 0) body.push_back(0);
  body.insert(body.end(), p, p + n);
  Bytes out;
  DerElement(&out, 0x02, body);
  return out;
}

// The signer's Z value: SM3 of the ID's bit length, the ID, the curve and
// the public key.
bool SignerZ(const Bytes& id, const uint8_t* x, const uint8_t* y, uint8_t z[32]) {
  const size_t bits = id.size() * 8;
  // The bit length has only two bytes in the hash input, so the longest ID is 8191 bytes. A
  // 16-byte ID is 128 bits and is written 00 80.
  if (bits > 0xFFFF) return false;
  Bytes in = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  in.insert(in.end(), id.begin(), id.end());
  for (const auto& part : kSm2Curve) in.insert(in.end(), part, part + 32);
  in.insert(in.end(), x, x + 32);
  in.insert(in.end(), y, y + 32);
  unsigned n = 0;
  return EVP_Digest(in.data(), in.size(), z, &n, EVP_sm3(), nullptr) == 1 && n == 32;
}

// Runs the private-key decryption of `key` over `in`.
bool Decrypt(EVP_PKEY* key, const Bytes& in, Bytes* out) {
  std::unique_ptr<EVP_PKEY_CTX, KeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t n = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return false;
  // Only RSA takes a padding mode; an SM2 key goes through with the provider's own cipher text
  // format, the DER sequence Unwrap builds.
  if (EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return false;
  // The first call only asks for an upper bound on the output size. The second one sets n to the
  // true length, which can be smaller, so the buffer is cut to it afterwards.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &n, in.data(), in.size()) != 1) return false;
  out->assign(n, 0);
  if (EVP_PKEY_decrypt(ctx.get(), out->data(), &n, in.data(), in.size()) != 1) return false;
  out->resize(n);
  return true;
}

}  // namespace

// What the symmetric commands keep between two APDUs. Cipher and MAC contexts sit in separate
// maps, so one session key can have a cipher and a MAC running side by side, but not two ciphers.
struct SkfPeer::SymmState {
  // A running CBC-MAC: chain is the last cipher block (the IV at the start) and pending holds
  // bytes that do not fill a block yet. The destructor wipes all three buffers, so erasing the map
  // entry is enough to clear the key copy.
  struct Mac {
    Bytes key, chain, pending;
    bool padding = false;
    ~Mac() {
      Wipe(&key);
      Wipe(&chain);
      Wipe(&pending);
    }
  };
  // Contexts by application and key handle.
  std::map<uint32_t, CipherCtx> ciphers;
  std::map<uint32_t, Mac> macs;
  // A single slot for the whole peer, tied to no application or key: a successful digest init
  // replaces a digest that is still running.
  DigestCtx digest;
  std::map<uint16_t, Bytes> wrapKeys;  // DER private keys by container handle
};

namespace {

// Joins both handles into one map key, since key handles are counted per application and may
// repeat between two of them. Application 1 with key 3 gives 0x00010003. The caller must have
// checked that kHandles bytes are there.
uint32_t ContextId(const Apdu& a) { return (uint32_t{Be16(&a.data[0])} << 16) | Be16(&a.data[4]); }

}  // namespace

uint16_t SkfPeer::SymmCommand(const Apdu& a, Bytes* data) {
  // Created on first use, here or in SetContainerWrapKey, whichever comes first. The helpers below
  // use symm_ without a check and rely on this line.
  if (!symm_) symm_ = std::make_shared<SymmState>();
  switch (a.ins) {
    case ins::kSetSymmKey:
    case ins::kImportSessionKey:
    case ins::kImportSymmKey:
      return ImportKey(a, data);
    case ins::kEncryptInit:
    case ins::kDecryptInit:
    case ins::kMacInit:
      return CipherInit(a);
    case ins::kDigestInit:
    case ins::kDigest:
    case ins::kDigestUpdate:
    case ins::kDigestFinal:
      return DigestCommand(a, data);
    case ins::kMac:
    case ins::kMacUpdate:
    case ins::kMacFinal:
      return MacData(a, data);
    case ins::kDestroySessionKey:
      return DestroyKey(a);
    // One path serves both directions; CipherData works out the direction and whether the
    // operation ends from the instruction byte.
    case ins::kEncrypt:
    case ins::kEncryptUpdate:
    case ins::kEncryptFinal:
    case ins::kDecrypt:
    case ins::kDecryptUpdate:
    case ins::kDecryptFinal:
    default:
      return CipherData(a, data);
  }
}

// The pointer leads into the application's own table and is dead once the entry is erased. A null
// answer stands for a short command, an unknown application or an unknown key.
SkfPeer::SessionKey* SkfPeer::KeyByHandles(const Apdu& a, uint16_t* handle) {
  if (a.data.size() < kHandles) return nullptr;
  App* app = AppByHandle(Be16(&a.data[0]));
  if (app == nullptr) return nullptr;
  *handle = Be16(&a.data[4]);
  auto it = app->sessionKeys.find(*handle);
  return it == app->sessionKeys.end() ? nullptr : &it->second;
}

// ---- session keys ---------------------------------------------------------------

uint16_t SkfPeer::ImportKey(const Apdu& a, Bytes* data) {
  const Bytes& d = a.data;
  if (d.size() < 8) return sw::kWrongLength;
  App* app = AppByHandle(Be16(&d[0]));
  if (app == nullptr) return sw::kNotFound;
  const uint16_t container = Be16(&d[2]);
  bool known = false;
  // Containers are stored by name, so finding one by its handle takes a scan.
  for (const auto& [name, c] : app->containers) known = known || c.handle == container;
  if (!known) return sw::kNotFound;
  const uint32_t alg = Be32(&d[4]);
  if ((alg & kSm4Family) == 0) return sw::kUnsupported;
  Bytes key;
  if (a.ins == ins::kSetSymmKey) {
    key.assign(d.begin() + 8, d.end());
  } else if (a.ins == ins::kImportSymmKey) {
    // Bytes 8 to 11 hold the key length and must account for everything that follows. The size
    // test comes first so that Be32 does not read past a short command.
    if (d.size() < 12 || d.size() - 12 != Be32(&d[8])) return sw::kWrongLength;
    key.assign(d.begin() + 12, d.end());
  } else {
    const uint16_t status = Unwrap(container, d, &key);
    if (status != sw::kOk) return status;
  }
  // An SM4 key is 16 bytes. Checking here, after the three forms have met, also catches an
  // unwrapped value of the wrong length.
  if (key.size() != kBlock) {
    Wipe(&key);
    return sw::kBadData;
  }
  const uint16_t handle = app->nextKeyHandle++;
  SessionKey& stored = app->sessionKeys[handle];
  stored.algId = alg;
  stored.key.swap(key);
  data->push_back(static_cast<uint8_t>(handle >> 8));
  data->push_back(static_cast<uint8_t>(handle));
  return sw::kOk;
}

uint16_t SkfPeer::Unwrap(uint16_t container, const Bytes& d, Bytes* key) {
  // Looked up by container handle alone, without the application; a test must have called
  // SetContainerWrapKey for it before the import.
  auto wrap = symm_->wrapKeys.find(container);
  if (wrap == symm_->wrapKeys.end()) return sw::kNoKey;
  // d2i_AutoPrivateKey advances the pointer it is given, hence the local copy.
  const uint8_t* der = wrap->second.data();
  std::unique_ptr<EVP_PKEY, KeyFree> pkey(d2i_AutoPrivateKey(nullptr, &der, static_cast<long>(wrap->second.size())));
  if (!pkey || d.size() < 12 || d.size() - 12 != Be32(&d[8])) return sw::kWrongLength;
  Bytes cipher;
  if (EVP_PKEY_is_a(pkey.get(), "RSA")) {
    cipher.assign(d.begin() + 12, d.end());
  } else {
    // eccBits | X Y | hash | cipher length | cipher bytes
    if (d.size() < 16) return sw::kWrongLength;
    // The bit count sizes both coordinates: 256 bits give 64 bytes, 32 for each half. With 512
    // bits each half is a 64-byte field, whose leading zeros DerInteger drops.
    const size_t coordinates = Be32(&d[12]) / 4, half = coordinates / 2;
    // Everything before the cipher bytes: for 256 bits 16 + 64 + 32 + 4 = 116, with the cipher
    // length in bytes 112 to 115. A wrapped 16-byte key thus makes a command of 132 bytes.
    const size_t fixed = 16 + coordinates + kEccHash + 4;
    if (half < 32 || d.size() < fixed || d.size() - fixed != Be32(&d[fixed - 4])) return sw::kWrongLength;
    const uint8_t* x = &d[16];
    Bytes body = DerInteger(x, half);
    const Bytes y = DerInteger(x + half, half);
    body.insert(body.end(), y.begin(), y.end());
    DerElement(&body, 0x04, Bytes(x + coordinates, x + coordinates + kEccHash));
    DerElement(&body, 0x04, Bytes(d.begin() + static_cast<long>(fixed), d.end()));
    DerElement(&cipher, 0x30, body);
  }
  return Decrypt(pkey.get(), cipher, key) ? sw::kOk : sw::kBadData;
}

uint16_t SkfPeer::DestroyKey(const Apdu& a) {
  uint16_t handle = 0;
  SessionKey* key = KeyByHandles(a, &handle);
  if (key == nullptr) return sw::kNoKey;
  // Wiping comes before the erase, which would free the buffer with the key still in it.
  Wipe(&key->key);
  AppByHandle(Be16(&a.data[0]))->sessionKeys.erase(handle);
  // The contexts hold their own copy of the key, so they have to go together with it.
  symm_->ciphers.erase(ContextId(a));
  symm_->macs.erase(ContextId(a));
  return sw::kOk;
}

// ---- ciphers and MACs -------------------------------------------------------------

uint16_t SkfPeer::CipherInit(const Apdu& a) {
  const Bytes& d = a.data;
  // handles | algorithm | IV length | IV | padding | feedback bits
  if (d.size() < kHandles + 4 + 2) return sw::kWrongLength;
  const size_t ivLen = Be16(&d[10]);
  // The IV length decides where the last two fields lie, so the total must match exactly: 36 bytes
  // with a 16-byte IV, 20 with none. The padding flag is then at 12 + ivLen; the feedback bits
  // after it are not used.
  if (d.size() != kHandles + 4 + 2 + ivLen + 8) return sw::kWrongLength;
  uint16_t handle = 0;
  SessionKey* key = KeyByHandles(a, &handle);
  if (key == nullptr) return sw::kNoKey;
  const uint32_t alg = Be32(&d[6]);
  const Bytes iv(d.begin() + 12, d.begin() + 12 + static_cast<long>(ivLen));
  const bool padding = Be32(&d[12 + ivLen]) != 0;
  if (a.ins == ins::kMacInit) {
    if ((alg & kSm4Family) == 0) return sw::kUnsupported;
    if (!iv.empty() && iv.size() != kBlock) return sw::kBadData;
    // Creates the context or restarts the one this key already has, so data left pending by an
    // unfinished MAC is dropped.
    SymmState::Mac& mac = symm_->macs[ContextId(a)];
    mac.key = key->key;
    // No IV means a block of zeros. The chain has to be exactly one block, because MacData indexes
    // all 16 bytes of it.
    mac.chain = iv.empty() ? Bytes(kBlock, 0) : iv;
    Wipe(&mac.pending);
    mac.padding = padding;
    return sw::kOk;
  }
  const EVP_CIPHER* mode = Sm4Mode(alg);
  if (mode == nullptr) return sw::kUnsupported;
  // EVP takes the IV as a bare pointer and reads a whole block from it, so a shorter one must be
  // refused before the call.
  if (alg == kSm4Cbc && iv.size() != kBlock) return sw::kBadData;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  const int encrypt = a.ins == ins::kEncryptInit ? 1 : 0;
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), mode, nullptr, key->key.data(), iv.empty() ? nullptr : iv.data(), encrypt) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1) {
    return sw::kBadData;
  }
  // Stored only once it is fully set up, so a refused init leaves an earlier context of the key
  // usable. A successful one replaces it, whichever direction it had.
  symm_->ciphers[ContextId(a)] = std::move(ctx);
  return sw::kOk;
}

uint16_t SkfPeer::CipherData(const Apdu& a, Bytes* data) {
  if (a.data.size() < kHandles) return sw::kWrongLength;
  uint16_t handle = 0;
  if (KeyByHandles(a, &handle) == nullptr) return sw::kNoKey;
  auto it = symm_->ciphers.find(ContextId(a));
  if (it == symm_->ciphers.end()) return sw::kConditions;
  EVP_CIPHER_CTX* ctx = it->second.get();
  const bool encrypting = a.ins == ins::kEncrypt || a.ins == ins::kEncryptUpdate || a.ins == ins::kEncryptFinal;
  // A decrypt command on an encrypting context, or the reverse, is refused, but the context stays
  // and can go on in its own direction.
  if ((EVP_CIPHER_CTX_is_encrypting(ctx) == 1) != encrypting) return sw::kConditions;
  // Single-shot and final commands both end the operation, and both may carry data, which goes
  // through the update first.
  const bool last = a.ins != ins::kEncryptUpdate && a.ins != ins::kDecryptUpdate;
  const Bytes in(a.data.begin() + kHandles, a.data.end());
  // Update can release a block held back earlier and the final step adds at most one more, hence
  // two spare blocks. With padding, encrypting 20 bytes at once writes 16 in the update and 16 in
  // the final step, and the answer is cut to 32.
  data->assign(in.size() + 2 * kBlock, 0);
  int n = 0, tail = 0;
  bool ok = EVP_CipherUpdate(ctx, data->data(), &n, in.data(), static_cast<int>(in.size())) == 1;
  if (ok && last) ok = EVP_CipherFinal_ex(ctx, data->data() + n, &tail) == 1;
  data->resize(ok ? static_cast<size_t>(n + tail) : 0);
  // A finished or failed operation ends the context.
  if (last || !ok) symm_->ciphers.erase(it);
  // Without padding, encryption fails at the end when the total is not whole blocks, for example
  // 20 bytes, so it reports a length error. On decryption wrong padding fails as well, so that
  // reports bad data.
  if (!ok) return encrypting ? sw::kWrongLength : sw::kBadData;
  return sw::kOk;
}

// Updates answer no data; the single-shot and final commands answer the last chain block and drop
// the context.
uint16_t SkfPeer::MacData(const Apdu& a, Bytes* data) {
  if (a.data.size() < kHandles) return sw::kWrongLength;
  uint16_t handle = 0;
  if (KeyByHandles(a, &handle) == nullptr) return sw::kNoKey;
  auto it = symm_->macs.find(ContextId(a));
  if (it == symm_->macs.end()) return sw::kConditions;
  SymmState::Mac& mac = it->second;
  mac.pending.insert(mac.pending.end(), a.data.begin() + kHandles, a.data.end());
  const bool last = a.ins != ins::kMacUpdate;
  if (last) {
    if (mac.padding) {
      // Padding adds 1 to 16 bytes: 20 pending bytes get twelve of 0x0C, and a full last block
      // gets sixteen of 0x10.
      const size_t pad = kBlock - mac.pending.size() % kBlock;
      mac.pending.insert(mac.pending.end(), pad, static_cast<uint8_t>(pad));
    } else if (mac.pending.size() % kBlock != 0) {
      // The MAC cannot be finished on a partial block, so the context ends here and the host has
      // to start again with an init.
      symm_->macs.erase(it);
      return sw::kWrongLength;
    }
  }
  // CBC over every whole block; a partial one waits for more data.
  const size_t whole = mac.pending.size() / kBlock * kBlock;
  // After an update with 20 bytes one block is chained and 4 bytes stay pending. On the last
  // command the padding or the length check above has made sure nothing is left over.
  for (size_t at = 0; at < whole; at += kBlock) {
    for (size_t i = 0; i < kBlock; ++i) mac.chain[i] ^= mac.pending[at + i];
    mac.chain = Sm4Ecb(mac.key, mac.chain, true);
  }
  mac.pending.erase(mac.pending.begin(), mac.pending.begin() + static_cast<long>(whole));
  if (!last) return sw::kOk;
  *data = mac.chain;
  symm_->macs.erase(it);
  return sw::kOk;
}

// ---- digests ------------------------------------------------------------------------

uint16_t SkfPeer::DigestCommand(const Apdu& a, Bytes* data) {
  const Bytes& d = a.data;
  if (a.ins == ins::kDigestInit) {
    // P2 counts only at the init; later digest commands run on the algorithm chosen here.
    const EVP_MD* md = a.p2 == 0x01 ? EVP_sm3() : a.p2 == 0x02 ? EVP_sha1() : a.p2 == 0x03 ? EVP_sha256() : nullptr;
    if (md == nullptr) return sw::kBadP1P2;
    DigestCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return sw::kBadData;
    if (!d.empty()) {
      // bits | X Y | ID length | ID: only SM3 takes a signer.
      if (md != EVP_sm3() || d.size() < 4) return sw::kBadData;
      // The bit count of one coordinate gives the size of both: 256 / 8 * 2 = 64. Nothing else is
      // accepted, so the ID length is at byte 68 and the ID starts at byte 72.
      const size_t keyLen = Be32(&d[0]) / 8 * 2;
      if (keyLen != 64 || d.size() < 4 + keyLen + 4) return sw::kWrongLength;
      const size_t idLen = Be32(&d[4 + keyLen]);
      if (d.size() - (8 + keyLen) != idLen) return sw::kWrongLength;
      uint8_t z[32];
      const Bytes id(d.begin() + static_cast<long>(8 + keyLen), d.end());
      // Z goes in ahead of the message, which makes the result the hash an SM2 signature is
      // computed over.
      if (!SignerZ(id, &d[4], &d[4 + keyLen / 2], z) || EVP_DigestUpdate(ctx.get(), z, sizeof z) != 1) {
        return sw::kBadData;
      }
    }
    // The new context moves in only after every check, so a refused init leaves a running digest
    // as it was.
    symm_->digest = std::move(ctx);
    return sw::kOk;
  }
  if (!symm_->digest) return sw::kConditions;
  // Single-shot, update and final all feed their data here; only the update stops after it.
  if (EVP_DigestUpdate(symm_->digest.get(), d.data(), d.size()) != 1) return sw::kBadData;
  if (a.ins == ins::kDigestUpdate) return sw::kOk;
  data->assign(EVP_MAX_MD_SIZE, 0);
  unsigned n = 0;
  const bool ok = EVP_DigestFinal_ex(symm_->digest.get(), data->data(), &n) == 1;
  // The digest is over even if the final step failed, and the next one needs a new init.
  symm_->digest.reset();
  data->resize(ok ? n : 0);
  return ok ? sw::kOk : sw::kBadData;
}

// ---- test access --------------------------------------------------------------------

void SkfPeer::SetContainerWrapKey(uint16_t container, const Bytes& privateKeyDer) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!symm_) symm_ = std::make_shared<SymmState>();
  symm_->wrapKeys[container] = privateKeyDer;
}

// Answers a copy made under the lock, or an empty value when the application name or the key
// handle is unknown. It lets a test compare the stored key with the one it sent.
Bytes SkfPeer::SessionKeyBytes(const std::string& app, uint16_t handle) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto a = apps_.find(app);
  if (a == apps_.end()) return {};
  auto k = a->second.sessionKeys.find(handle);
  return k == a->second.sessionKeys.end() ? Bytes() : k->second.key;
}

}  // namespace skfpeer
