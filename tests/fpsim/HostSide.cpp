/*
 * Plays the host for the simulator's tests. Frame wraps a command, encrypted if the link has a
 * key; Packet or Reports adds the transport header, a Port moves the bytes, and the reply is
 * unwrapped in reverse until ParseFrame fills a Reply. Failures come back as empty byte strings,
 * false or a reason in `why`, not as exceptions of this code's own. The other functions use
 * OpenSSL, as a library or as a child process, to give independent SM2 and SM4 results, and build
 * or search tag-length-value data. The CRC table is shared state filled on first use.
 */
#include "HostSide.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

// POSIX leaves this declaration to the program. Run hands it to the child, which so inherits the
// environment.
extern char** environ;

namespace hostside {
namespace {

// Appends [first, last). vector::insert at the end after a short initial
// list trips GCC 12's array-bounds check at -O3; resize and copy do not.
template <typename It>
void Append(Bytes* out, It first, It last) {
  const size_t old = out->size();
  out->resize(old + static_cast<size_t>(std::distance(first, last)));
  std::copy(first, last, out->begin() + static_cast<long>(old));
}

// All zero until InitTable has run. Entry 0 stays 0 even then, so Crc tests entry 1, which becomes
// 0x1189.
uint16_t g_table[256];

void InitTable() {
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    // Bits are taken lowest first, so the CCITT polynomial 0x1021 appears bit-reversed as 0x8408.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x8408 : c >> 1;
    g_table[i] = static_cast<uint16_t>(c);
  }
}

// Turns X||Y into an OpenSSL key. The caller frees the result; null means the point or the setup
// was refused.
EVP_PKEY* PublicKey(const Bytes& pub) {
  // 0x04 marks an uncompressed point, so `pub` has to come without that byte.
  Bytes point(1, 0x04);
  Append(&point, pub.begin(), pub.end());
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  // The builder keeps only a pointer to the point's bytes until OSSL_PARAM_BLD_to_param runs, so
  // `point` must live that long.
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* key = nullptr;
  if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return key;
}

// Minimal DER reader for the SM2 ciphertext sequence.
bool DerItem(const Bytes& d, size_t* pos, uint8_t tag, Bytes* value) {
  if (*pos + 2 > d.size() || d[*pos] != tag) return false;
  size_t len = d[*pos + 1];
  size_t hdr = 2;
  // Handles lengths below 0x80 in one byte and up to 255 as 0x81 plus one byte. Longer forms are
  // refused.
  if (len == 0x81) {
    if (*pos + 3 > d.size()) return false;
    len = d[*pos + 2];
    hdr = 3;
  } else if (len >= 0x80) {
    return false;
  }
  if (*pos + hdr + len > d.size()) return false;
  if (tag == 0x30) {
    *pos += hdr;  // step into the sequence
    return true;
  }
  value->assign(d.begin() + static_cast<long>(*pos + hdr),
                d.begin() + static_cast<long>(*pos + hdr + len));
  *pos += hdr + len;
  return true;
}

// DER integers vary in size: a set top bit adds a zero byte (33 bytes) and leading zeros are
// dropped (31 or fewer). This trims or left-pads to exactly 32 and returns empty if the number is
// larger.
Bytes Fixed32(Bytes v) {
  while (v.size() > 32 && v.front() == 0) v.erase(v.begin());
  if (v.size() > 32) return {};
  Bytes out(32 - v.size(), 0);
  Append(&out, v.begin(), v.end());
  return out;
}

// A file that can't be opened gives an empty result, which the DER reader then rejects.
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

// Starts from 0 with no final inversion, so empty data gives 0 and the single byte 0x01 gives
// 0x1189.
uint16_t Crc(const Bytes& data) {
  if (g_table[1] == 0) InitTable();
  uint16_t crc = 0;
  for (uint8_t b : data) crc = static_cast<uint16_t>((crc >> 8) ^ g_table[(crc ^ b) & 0xFF]);
  return crc;
}

// Key and IV must be 16 bytes each, as OpenSSL reads them by pointer. Padding is on: 16 bytes
// encrypt to 32, hence the extra block in `out`. Bad padding on decryption gives an empty result.
Bytes Sm4(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0;
  int tail = 0;
  const bool ok = ctx != nullptr &&
                  EVP_CipherInit_ex(ctx, EVP_sm4_cbc(), nullptr, key.data(), iv.data(),
                                    encrypt ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {};
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// The length field counts the payload alone, command byte included. Command 0xA6 with data 0x55 on
// a plain link has length 2 and makes a frame of 8 + 2 + 2 = 12 bytes. The payload must stay below
// 65536 bytes to fit the field.
Bytes Frame(uint8_t cmd, const Bytes& data, const Link& link) {
  Bytes payload(1, cmd);
  Append(&payload, data.begin(), data.end());
  const bool enc = !link.key.empty();
  if (enc) payload = Sm4(true, link.key, link.iv, payload);
  Bytes f = {0xEF, 0x01, 0xFF, 0xFF, 0x00, static_cast<uint8_t>(enc ? 1 : 0),
             static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  Append(&f, payload.begin(), payload.end());
  // Taken over the payload as sent, after encryption, so the receiver can check it without the
  // key.
  const uint16_t crc = Crc(payload);
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

bool ParseFrame(const Bytes& frame, const Link& link, uint8_t* status, Bytes* data,
                bool* encrypted, std::string* why) {
  // The shortest frame has 8 header bytes, one status byte and 2 CRC bytes. The comma expressions
  // here set the reason and return false in one statement.
  if (frame.size() < 11) return *why = "short frame", false;
  const size_t l = (size_t{frame[6]} << 8) | frame[7];
  if (l == 0 || l + 10 != frame.size()) return *why = "frame length", false;
  Bytes payload(frame.begin() + 8, frame.begin() + static_cast<long>(8 + l));
  const uint16_t crc = static_cast<uint16_t>((frame[8 + l] << 8) | frame[9 + l]);
  // Checked before decryption, so transfer damage is reported as "CRC" and not as a decryption
  // failure.
  if (crc != Crc(payload)) return *why = "CRC", false;
  *encrypted = (frame[5] & 1) != 0;
  if (*encrypted) {
    if (link.key.empty()) return *why = "encrypted reply without key", false;
    payload = Sm4(false, link.key, link.iv, payload);
    // Also keeps payload[0] below valid, since an empty payload has no status byte.
    if (payload.empty()) return *why = "decrypt", false;
  }
  *status = payload[0];
  data->assign(payload.begin() + 1, payload.end());
  return true;
}

Bytes Packet(const Bytes& body) {
  Bytes p = {'K', 'D', 'R', 'B', 0xC0, static_cast<uint8_t>(body.size() >> 8),
             static_cast<uint8_t>(body.size())};
  Append(&p, body.begin(), body.end());
  return p;
}

// The first report holds 7 header and 57 message bytes, later ones 5 and 59. A 200-byte message
// takes four: 57 + 59 + 59 + 25, with sequence numbers 0 to 2 after the first. The zero fill isn't
// marked; the receiver finds the end from the total length in the first report.
std::vector<Bytes> Reports(const Bytes& message) {
  std::vector<Bytes> out;
  Bytes r = {'K', 'D', 'R', 'B', 0xC0, static_cast<uint8_t>(message.size() >> 8),
             static_cast<uint8_t>(message.size())};
  size_t pos = std::min<size_t>(57, message.size());
  Append(&r, message.begin(), message.begin() + static_cast<long>(pos));
  r.resize(64, 0);
  out.push_back(r);
  for (uint8_t seq = 0; pos < message.size(); ++seq) {
    r = {'K', 'D', 'R', 'B', seq};
    const size_t n = std::min<size_t>(59, message.size() - pos);
    Append(&r, message.begin() + static_cast<long>(pos),
             message.begin() + static_cast<long>(pos + n));
    r.resize(64, 0);
    out.push_back(r);
    pos += n;
  }
  return out;
}

// Sends one packet and expects the whole reply in a single read. `ok` stays false on every early
// return, with `why` naming the step that failed.
Reply Bulk(Port& port, uint8_t cmd, const Bytes& data, const Link& link) {
  Reply r;
  const Bytes packet = Packet(Frame(cmd, data, link));
  if (port.Write(packet) != 0) return r.why = "write", r;
  Bytes in;
  if (port.Read(102400, &in) != 1) return r.why = "read", r;
  if (in.size() < 7 || Bytes(in.begin(), in.begin() + 5) != Bytes{'K', 'D', 'R', 'B', 0xC0}) {
    return r.why = "prefix", r;
  }
  const size_t m = (size_t{in[5]} << 8) | in[6];
  // The announced length must match exactly; both missing and surplus bytes are refused.
  if (7 + m != in.size()) return r.why = "packet length", r;
  r.ok = ParseFrame(Bytes(in.begin() + 7, in.end()), link, &r.status, &r.data, &r.encrypted,
                    &r.why);
  return r;
}

Bytes HidExchange(Port& port, const Bytes& message, bool readTrailing) {
  for (const Bytes& rep : Reports(message)) {
    if (port.Write(rep) != 0) return {};
  }
  Bytes first;
  if (port.Read(64, &first) != 1 || first.size() != 64 ||
      Bytes(first.begin(), first.begin() + 5) != Bytes{'K', 'D', 'R', 'B', 0xC0}) {
    return {};
  }
  const size_t total = (size_t{first[5]} << 8) | first[6];
  Bytes msg(first.begin() + 7, first.begin() + 7 + static_cast<long>(std::min<size_t>(57, total)));
  // Continuation reports must arrive numbered 0, 1, 2 and so on. The last one is cut to what is
  // still missing, which drops its fill bytes.
  for (uint8_t seq = 0; msg.size() < total; ++seq) {
    Bytes next;
    if (port.Read(64, &next) != 1 || next[4] != seq) return {};
    const size_t n = std::min<size_t>(59, total - msg.size());
    Append(&msg, next.begin() + 5, next.begin() + 5 + static_cast<long>(n));
  }
  // The trailing report's content is ignored, but it has to be read: left in place, it would be
  // taken for the first report of the next exchange.
  if (readTrailing) {
    Bytes trailing;
    if (port.Read(64, &trailing) != 1) return {};
  }
  return msg;
}

// Needs no Packet, because Reports writes the same header into the first report itself.
Reply Hid(Port& port, uint8_t cmd, const Bytes& data, const Link& link) {
  Reply r;
  const Bytes msg = HidExchange(port, Frame(cmd, data, link));
  if (msg.empty()) return r.why = "reports", r;
  r.ok = ParseFrame(msg, link, &r.status, &r.data, &r.encrypted, &r.why);
  return r;
}

// argv must not be empty and argv[0] must be a path, since posix_spawn doesn't search PATH.
int Run(const std::vector<std::string>& argv, int timeoutMs) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    // Polls every 10 ms instead of blocking, so that the deadline can be enforced.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child; without this wait it would remain as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Uses fixed file names in `dir`, so calls running at the same time need separate directories.
Bytes OpensslSm2Encrypt(const Bytes& publicKey, const Bytes& plain, const std::string& dir) {
  const std::string pem = dir + "/pub.pem";
  const std::string in = dir + "/plain.bin";
  const std::string out = dir + "/cipher.der";
  EVP_PKEY* key = PublicKey(publicKey);
  if (key == nullptr) return {};
  FILE* f = std::fopen(pem.c_str(), "w");
  const bool written = f != nullptr && PEM_write_PUBKEY(f, key) == 1;
  if (f) std::fclose(f);
  EVP_PKEY_free(key);
  if (!written) return {};
  // The temporary stream is closed at the end of the statement, so the plaintext is on file before
  // the program starts.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(plain.data()), static_cast<long>(plain.size()));
  if (Run({OPENSSL_CLI_PATH, "pkeyutl", "-encrypt", "-pubin", "-inkey", pem, "-in", in, "-out",
           out}) != 0) {
    return {};
  }
  const Bytes der = ReadFile(out);
  size_t pos = 0;
  Bytes x, y, c3, c2, none;
  // The sequence holds x, y, the hash and then the ciphertext. Each call continues where the one
  // before stopped, so this order can't change.
  if (!DerItem(der, &pos, 0x30, &none) || !DerItem(der, &pos, 0x02, &x) ||
      !DerItem(der, &pos, 0x02, &y) || !DerItem(der, &pos, 0x04, &c3) ||
      !DerItem(der, &pos, 0x04, &c2)) {
    return {};
  }
  // Fixed widths keep the raw form's offsets constant: a 5-byte plaintext gives 32 + 32 + 32 + 5 =
  // 101 bytes.
  x = Fixed32(x);
  y = Fixed32(y);
  if (x.empty() || y.empty() || c3.size() != 32) return {};
  Bytes raw = x;
  Append(&raw, y.begin(), y.end());
  Append(&raw, c3.begin(), c3.end());
  Append(&raw, c2.begin(), c2.end());
  return raw;
}

namespace {

// r||s to DER.
Bytes RsToDer(const Bytes& rs) {
  Bytes inner;
  // DER wants the shortest positive integer: leading zeros go, then one zero returns if the top
  // bit is set. A value starting 00 80 loses its zero and gets it back, while 00 7F becomes 7F.
  for (int i = 0; i < 2; ++i) {
    Bytes v(rs.begin() + 32 * i, rs.begin() + 32 * (i + 1));
    while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
    if (v[0] & 0x80) v.insert(v.begin(), 0);
    inner.push_back(0x02);
    inner.push_back(static_cast<uint8_t>(v.size()));
    Append(&inner, v.begin(), v.end());
  }
  // One length byte is enough: two integers take at most 2 * (2 + 33) = 70 bytes, below 0x80.
  Bytes der = {0x30, static_cast<uint8_t>(inner.size())};
  Append(&der, inner.begin(), inner.end());
  return der;
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
}

}  // namespace

// Hands `e` to OpenSSL as the finished digest, so neither message nor user ID is hashed here.
// OpensslSm2Verify is the counterpart that starts from the message.
bool Sm2VerifyDigest(const Bytes& publicKey, const Bytes& e, const Bytes& rs) {
  // RsToDer slices 64 bytes without checking, so its callers test the size first.
  if (rs.size() != 64) return false;
  const Bytes der = RsToDer(rs);
  EVP_PKEY* key = PublicKey(publicKey);
  EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr;
  const bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
                  EVP_PKEY_verify(ctx, der.data(), der.size(), e.data(), e.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

bool OpensslSm2Verify(const Bytes& publicKey, const Bytes& message, const Bytes& rs,
                      const std::string& dir) {
  if (rs.size() != 64) return false;
  Bytes xy = publicKey;
  // PublicKey adds the 0x04 itself, so one already present is removed.
  if (xy.size() == 65 && xy[0] == 0x04) xy.erase(xy.begin());
  if (xy.size() != 64) return false;
  const std::string pem = dir + "/verify.pem";
  const std::string data = dir + "/signed.bin";
  const std::string sig = dir + "/signature.der";
  EVP_PKEY* key = PublicKey(xy);
  if (key == nullptr) return false;
  FILE* f = std::fopen(pem.c_str(), "w");
  const bool written = f != nullptr && PEM_write_PUBKEY(f, key) == 1;
  if (f) std::fclose(f);
  EVP_PKEY_free(key);
  if (!written) return false;
  WriteFile(data, message);
  WriteFile(sig, RsToDer(rs));
  // The program exits with 0 only when the signature holds. A failed start or a timeout gives -1
  // and thus also counts as false.
  return Run({OPENSSL_CLI_PATH, "dgst", "-sm3", "-verify", pem, "-signature", sig, "-sigopt",
              "distid:1234567812345678", data}) == 0;
}

Bytes Sm4Ecb(bool encrypt, const Bytes& key, const Bytes& in) {
  if (key.size() != 16 || in.size() % 16 != 0) return {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0;
  int tail = 0;
  const bool ok = ctx != nullptr &&
                  EVP_CipherInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr,
                                    encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {};
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

Bytes Le16(uint16_t v) { return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// The length field has 16 bits, so the value must stay below 65536 bytes. Tag 0x1234 with value AA
// BB becomes 34 12 02 00 AA BB.
Bytes Tlv(uint16_t tag, const Bytes& value) {
  Bytes out = Le16(tag);
  const Bytes len = Le16(static_cast<uint16_t>(value.size()));
  Append(&out, len.begin(), len.end());
  Append(&out, value.begin(), value.end());
  return out;
}

namespace {

void Walk(const uint8_t* p, size_t n, uint16_t tag, std::vector<TlvNode>* found) {
  while (n >= 4) {
    const uint16_t t = static_cast<uint16_t>(p[0] | (p[1] << 8));
    const size_t len = static_cast<size_t>(p[2] | (p[3] << 8));
    // Ends this level only. Elements already found stay, and the caller goes on after the
    // composite element that held the bad one.
    if (len > n - 4) return;
    // Stored before descending, so a parent comes ahead of its children. The bytes are copied and
    // don't depend on the input afterwards.
    if (t == tag) found->push_back(TlvNode{t, Bytes(p + 4, p + 4 + len), Bytes(p, p + 4 + len)});
    // Both conditions count: 0x3E01 is entered, 0x2E01 lacks the bit, and 0x5001 has it but lies
    // above 0x4FFF.
    if (t <= 0x4FFF && (t & 0x1000) != 0) Walk(p + 4, len, tag, found);
    p += 4 + len;
    n -= 4 + len;
  }
}

}  // namespace

std::vector<TlvNode> TlvFindAll(const Bytes& in, uint16_t tag) {
  std::vector<TlvNode> found;
  Walk(in.data(), in.size(), tag, &found);
  return found;
}

// `out` is left unchanged when nothing is found.
bool TlvFind(const Bytes& in, uint16_t tag, TlvNode* out) {
  const std::vector<TlvNode> all = TlvFindAll(in, tag);
  if (all.empty()) return false;
  *out = all.front();
  return true;
}

// Returns 0xFFFFFFFF when fewer than four bytes remain at `pos`; a stored value of all ones looks
// the same.
uint32_t Le32At(const Bytes& b, size_t pos) {
  if (pos + 4 > b.size()) return 0xFFFFFFFFu;
  // The top byte is widened to unsigned first, because shifting it by 24 as a signed int could run
  // into the sign bit.
  return b[pos] | (b[pos + 1] << 8) | (b[pos + 2] << 16) | (static_cast<uint32_t>(b[pos + 3]) << 24);
}

// libusb takes a non-const buffer, hence the copy. A short transfer counts as failure and gives
// -1; libusb's own error codes pass through.
int UsbPort::Write(const Bytes& data) {
  Bytes copy = data;
  int n = 0;
  const int r = Transfer(0x01, copy.data(), static_cast<int>(copy.size()), &n);
  return r == 0 && n == static_cast<int>(copy.size()) ? 0 : (r != 0 ? r : -1);
}

// Returns 1 on success, as Port requires, with `out` cut to the bytes received. On an error `out`
// keeps its full `maxLen` size.
int UsbPort::Read(size_t maxLen, Bytes* out) {
  out->assign(maxLen, 0);
  int n = 0;
  const int r = Transfer(0x81, out->data(), static_cast<int>(maxLen), &n);
  if (r != 0) return r;
  out->resize(static_cast<size_t>(n));
  return 1;
}

// Bit 0x80 of the endpoint gives the direction, so 0x01 sends and 0x81 receives. Either kind of
// transfer gives up after 2000 ms.
int UsbPort::Transfer(uint8_t ep, uint8_t* data, int len, int* n) {
  return interrupt_ ? libusb_interrupt_transfer(h_, ep, data, len, n, 2000)
                    : libusb_bulk_transfer(h_, ep, data, len, n, 2000);
}

}  // namespace hostside
