// SKF command vectors, worked out by hand from the command layout: one
// byte group per field. Used by the tests and the reply fuzzer's seeds.
#pragma once

#include <cstdint>
#include <vector>

namespace skfvec {

using Bytes = std::vector<uint8_t>;

// Application handle 0x0102, container handle 0x0A0B.
constexpr uint16_t kApp = 0x0102;
constexpr uint16_t kContainer = 0x0A0B;

// 80 02 00 00 | 00 00 04 | "lab1"
inline const Bytes kSetLabel = {0x80, 0x02, 0x00, 0x00, 0x00, 0x00, 0x04, 'l', 'a', 'b', '1'};
// 80 04 00 00 | 00 Le 00 00
inline const Bytes kGetDevInfo = {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
// 80 50 00 00 | 00 Le 00 10
inline const Bytes kGenRandom16 = {0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x10};
// 80 12 00 00 | 00 00 10 | 16 key bytes 0x22
inline Bytes ChangeDevAuthKeyPlain() {
  Bytes b = {0x80, 0x12, 0x00, 0x00, 0x00, 0x00, 0x10};
  b.insert(b.end(), 16, 0x22);
  return b;
}
// 80 14 00 01 | 00 00 02 | 01 02 | 00 03
inline const Bytes kGetPinInfoUser = {0x80, 0x14, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00, 0x03};
// 80 1C 00 00 | 00 00 02 | 01 02
inline const Bytes kClearSecureState = {0x80, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02};
// 80 22 00 00 | 00 00 00
inline const Bytes kEnumApplication = {0x80, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00};
// 80 24 00 00 | 00 00 03 | "APP"
inline const Bytes kDeleteApplication = {0x80, 0x24, 0x00, 0x00, 0x00, 0x00, 0x03, 'A', 'P', 'P'};
// 80 26 00 00 | 00 00 03 | "APP" | 00 0A
inline const Bytes kOpenApplication = {0x80, 0x26, 0x00, 0x00, 0x00, 0x00, 0x03, 'A', 'P', 'P', 0x00, 0x0A};
// 80 28 00 00 | 00 00 02 | 01 02
inline const Bytes kCloseApplication = {0x80, 0x28, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02};
// 80 32 01 02 | 00 00 02 | "f1"
inline const Bytes kDeleteFile = {0x80, 0x32, 0x01, 0x02, 0x00, 0x00, 0x02, 'f', '1'};
// 80 34 01 02 | 00 00 00
inline const Bytes kEnumFiles = {0x80, 0x34, 0x01, 0x02, 0x00, 0x00, 0x00};
// 80 36 01 02 | 00 00 02 | "f1" | 00 0C
inline const Bytes kGetFileInfo = {0x80, 0x36, 0x01, 0x02, 0x00, 0x00, 0x02, 'f', '1', 0x00, 0x0C};
// 80 40 00 00 | 00 00 04 | 01 02 | "c1" | 00 02
inline const Bytes kCreateContainer = {0x80, 0x40, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 'c', '1', 0x00, 0x02};
// 80 42 00 00 | 00 00 04 | 01 02 | "c1" | 00 02
inline const Bytes kOpenContainer = {0x80, 0x42, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 'c', '1', 0x00, 0x02};
// 80 44 00 00 | 00 00 04 | 01 02 | 0A 0B
inline const Bytes kCloseContainer = {0x80, 0x44, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x0A, 0x0B};
// 80 46 00 00 | 00 00 02 | 01 02           (no Le, reply data read)
inline const Bytes kEnumContainer = {0x80, 0x46, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02};
// 80 48 00 00 | 00 00 04 | 01 02 | "c1"
inline const Bytes kDeleteContainer = {0x80, 0x48, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 'c', '1'};
// 80 4A 00 00 | 00 00 04 | 01 02 | "c1" | 00 0B
inline const Bytes kGetContainerInfo = {0x80, 0x4A, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 'c', '1', 0x00, 0x0B};
// 80 4C 00 00 | 00 00 0C | 01 02 | 0A 0B | kind 01 | length 00 00 00 03 | AA BB CC
inline const Bytes kImportCertificate = {0x80, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x01, 0x02, 0x0A,
                                         0x0B, 0x01, 0x00, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC};
// 80 4E kind 01, 00 | 00 00 04 | 01 02 | 0A 0B | 00 00
inline const Bytes kExportCertificate = {0x80, 0x4E, 0x01, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x0A, 0x0B, 0x00, 0x00};

// createFile for application 0x0A0B: 80 30 0A 0B | 00 00 2C | name (32,
// zero-filled "f1") | size 00 00 27 10 | read 00 00 00 10 | write 00 00 00 11
inline Bytes CreateFile() {
  Bytes b = {0x80, 0x30, 0x0A, 0x0B, 0x00, 0x00, 0x2C, 'f', '1'};
  b.insert(b.end(), 30, 0);
  for (uint8_t v : {0x00, 0x00, 0x27, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x11}) b.push_back(v);
  return b;
}

// createApplication: 80 20 00 00 | 00 00 50 | name "APP" (32) | admin PIN
// "admin" (16) | retry 00 00 00 06 | user PIN "user" (16) | retry 00 00 00 05
// | rights 00 00 00 FF | 01 | 02 | 03 04
inline Bytes CreateApplication() {
  Bytes b = {0x80, 0x20, 0x00, 0x00, 0x00, 0x00, 0x50};
  auto text = [&](const char* s, size_t width) {
    size_t n = 0;
    for (; s[n] != 0; ++n) b.push_back(static_cast<uint8_t>(s[n]));
    b.insert(b.end(), width - n, 0);
  };
  text("APP", 32);
  text("admin", 16);
  for (uint8_t v : {0, 0, 0, 6}) b.push_back(v);
  text("user", 16);
  for (uint8_t v : {0, 0, 0, 5, 0, 0, 0, 0xFF, 1, 2, 3, 4}) b.push_back(v);
  return b;
}

// A readFile chunk: 80 38 00 00 | 00 00 Lc | 01 02 | offset | chunk length |
// name length 00 02 | "f1" | Le (the whole size)
inline Bytes ReadFileChunk(uint16_t offset, uint16_t chunk, uint16_t le) {
  return {0x80, 0x38, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x02, static_cast<uint8_t>(offset >> 8),
          static_cast<uint8_t>(offset), static_cast<uint8_t>(chunk >> 8), static_cast<uint8_t>(chunk), 0x00,
          0x02, 'f', '1', static_cast<uint8_t>(le >> 8), static_cast<uint8_t>(le)};
}

// A writeFile chunk header: 80 3A 00 00 | 00 Lc(2) | 01 02 | offset | name
// length 00 02 | "f1" | chunk length; the chunk's bytes follow.
inline Bytes WriteFileHeader(uint16_t offset, uint16_t chunk) {
  const uint16_t lc = static_cast<uint16_t>(8 + 2 + chunk);
  return {0x80, 0x3A, 0x00, 0x00, 0x00, static_cast<uint8_t>(lc >> 8), static_cast<uint8_t>(lc), 0x01, 0x02,
          static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset), 0x00, 0x02, 'f', '1',
          static_cast<uint8_t>(chunk >> 8), static_cast<uint8_t>(chunk)};
}

// Reply of openApplication (10 bytes): 00 00 01 02 | 05 | 04 | 00 07 | 00 08
inline const Bytes kOpenReply = {0x00, 0x00, 0x01, 0x02, 0x05, 0x04, 0x00, 0x07, 0x00, 0x08};
// Reply of getContainerInfo (12 bytes, one extra): 09 | 01 02 03 04 | 05 06 07 08 | 0A | 0B | FF
inline const Bytes kContainerInfoReply = {0x09, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0B, 0xFF};
// Reply of exportCertificate: length 00 00 00 03 | AA BB CC
inline const Bytes kCertificateReply = {0x00, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC};

}  // namespace skfvec
