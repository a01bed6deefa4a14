// Firmware image walkers of the serial boot loaders: whatever the bytes,
// a walker either refuses the image or every record it counts lies whole
// inside it (checked here by walking again with the record layouts).
//
// Input: byte 0 picks the image kind; the rest is the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "COSAPI/fpmodule/DevAPI_SerialLoader.h"

namespace {

void CheckK815Records(const uint8_t* image, size_t size) {
  uint64_t count = 0;
  if (K815Image_CheckRecords(image, size, &count) != VESK_RET_OK) return;
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (size - at < 10) abort();
    const size_t l = (static_cast<size_t>(image[at + 6]) << 8) | image[at + 7];
    if (l == 0 || l + 10 > size - at) abort();
    at += l + 10;
  }
  if (at != size) abort();
}

void CheckK815Text(const uint8_t* image, size_t size) {
  uint64_t count = 0;
  if (K815Image_CheckText(image, size, &count) != VESK_RET_OK) return;
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (at >= size || image[at] != 'U') abort();
    const void* lf = std::memchr(image + at + 1, '\n', size - at - 1);
    if (lf == nullptr) abort();
    at = static_cast<size_t>(static_cast<const uint8_t*>(lf) - image) + 1;
  }
  if (at < size && image[at] == 'U') abort();
}

void CheckFPLoaderRecords(const uint8_t* image, size_t size) {
  uint64_t count = 0;
  if (SerialFPLoaderImage_CheckRecords(image, size, &count) != VESK_RET_OK) return;
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (size - at < 7) abort();
    const size_t d = image[at + 5] | (static_cast<size_t>(image[at + 6]) << 8);
    if (d + 7 > size - at) abort();
    at += d + 7;
  }
  if (at != size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* image = size > 1 ? data + 1 : nullptr;
  const size_t len = size - 1;
  switch (data[0] % 3) {
    case 0: CheckK815Records(image, len); break;
    case 1: CheckK815Text(image, len); break;
    default: CheckFPLoaderRecords(image, len); break;
  }
  return 0;
}
