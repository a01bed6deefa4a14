// Disk command blocks and reply blocks assembled by hand (bitwise CRC,
// AES straight through OpenSSL EVP), for the disk channel tests, the disk
// peer and the fuzz seeds. Nothing here calls the production codecs.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ByteVectors.h"

namespace diskvec {

using bytevec::Be16;
using bytevec::Bytes;
using bytevec::Cat;
using bytevec::H;

inline Bytes Pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

inline uint16_t Crc16(const uint8_t* d, size_t n) { return bytevec::Crc16Kermit(d, n); }
inline uint16_t Crc16(const Bytes& d) { return bytevec::Crc16Kermit(d); }

// The vendor CDBs: WRITE BUFFER (3B) and READ BUFFER (3C), mode 02/01,
// buffer id 05, parameter list length 0x014F... as the disks take them.
inline const Bytes kWriteCdb = H("3B 02 05 00 00 00 00 00 00 00 00 00 00 01 4F 00");
inline const Bytes kReadCdb = H("3C 01 05 00 00 00 00 00 00 00 00 00 00 01 4F 00");

constexpr size_t kBlock = 512;
constexpr size_t kGuardAt = 508;

// Zeros to offset 508, then the guard word.
inline Bytes Close(Bytes b, const Bytes& guard) {
  if (b.size() > kGuardAt) throw std::length_error("block overflow");
  b.resize(kGuardAt, 0);
  b.insert(b.end(), guard.begin(), guard.end());
  return b;
}

// Command block of a disk command byte with data.
inline Bytes CommandBlock(uint8_t command, const Bytes& data, const Bytes& guard) {
  Bytes b = Cat({Be16(data.size() + 10),   // total length n + 10
                 H("55 AA 00"),            // block marker
                 Bytes{command},           // command byte (00 for APDUs)
                 H("00 00"),               //
                 Be16(data.size()),        // n
                 data});
  const uint16_t crc = Crc16(b.data() + 2, b.size() - 2);  // from offset 2
  b = Cat({b, Be16(crc)});
  return Close(b, guard);
}

// Command block of a byte stream.
inline Bytes StreamBlock(const Bytes& data, const Bytes& guard) {
  return Close(Cat({Be16(data.size() + 2), data, Be16(Crc16(data))}), guard);
}

// Reply block: 3 unread bytes, detail, 1 unread byte, status, L, data,
// CRC from offset 0; zero-filled to `size`.
inline Bytes ReplyBlock(uint8_t detail, uint8_t status, const Bytes& data, size_t size = kBlock) {
  Bytes b = Cat({H("00 00 00"), Bytes{detail}, H("00"), Bytes{status}, Be16(data.size()), data});
  b = Cat({b, Be16(Crc16(b))});
  if (b.size() < size) b.resize(size, 0);
  return b;
}

inline Bytes BusyBlock(size_t size = kBlock) {
  Bytes b = H("00 D0 00 01");
  b.resize(size, 0);
  return b;
}

// AES-256-ECB without padding, through EVP.
inline Bytes Aes256Ecb(const Bytes& key, const Bytes& in, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1) {
    throw std::runtime_error("aes init");
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Bytes out(in.size() + 16);
  int n1 = 0, n2 = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
    throw std::runtime_error("aes");
  }
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace diskvec
