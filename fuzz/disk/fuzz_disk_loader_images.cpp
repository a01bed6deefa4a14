// Image checks of the fingerprint disks' firmware paths: whatever the
// bytes, a check either refuses or what it accepts is sound, checked here
// with the layouts written out again.
//   byte 0 even: the rest is a Lumo module image; every record it accepts
//     lies whole inside the image, fits one stream block, and the records
//     end exactly at the image's end.
//   byte 0 odd: bytes 1-8 an address, 9-16 a length (little-endian); an
//     accepted update part lies inside the sectors an update erases, and
//     accepted addresses fit 32 bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "COSAPI/disk/DevAPI_FPDiskLoader.h"
#include "COSAPI/disk/FPDiskModuleImage.h"

namespace {

void CheckModuleImage(const uint8_t* image, size_t size) {
  uint64_t count = 0;
  if (FPDiskModuleImage_Check(image, size, &count) != VESK_RET_OK) return;
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (size - at < 8) abort();
    const size_t r = 8 + ((static_cast<size_t>(image[at + 6]) << 8) | image[at + 7]);
    if (r > 504 || r > size - at) abort();
    at += r;
  }
  if (at != size) abort();
}

uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void CheckPart(const uint8_t* p, size_t size) {
  if (size < 16) return;
  COSImagePart part;
  part.address = Le64(p);
  part.length = static_cast<size_t>(Le64(p + 8));
  using Wide = unsigned __int128;
  const Wide end = static_cast<Wide>(part.address) + part.length;
  if (FPDiskLoader_InErasedRange(part)) {
    const bool cos = end <= 0x21000;
    const bool config = part.address >= 0x7F000 && end <= 0x80000;
    if (!cos && !config) abort();
  }
  if (FPDiskLoader_AddressesFit(part.address, part.length) && end > (static_cast<Wide>(1) << 32)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* rest = size > 1 ? data + 1 : nullptr;
  if (data[0] % 2 == 0) {
    CheckModuleImage(rest, size - 1);
  } else {
    CheckPart(rest, size - 1);
  }
  return 0;
}
