// TLV search and reads over arbitrary bytes: the first two input bytes name
// the tag sought (little-endian), the rest is the buffer. Every element found
// is read whole and with the fixed-width getters, the flat cursor walks the
// same bytes, and an element built from the input reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "uafcore/authenticator/TLV.h"
#include "uafcore/authenticator/TLVFlat.h"

namespace {

void searchAll(uint16_t tag, std::vector<uint8_t>& buf) {
  tlv_context_t ctx{};
  uint32_t len = static_cast<uint32_t>(buf.size()), vlen = 0;
  if (TLV_FindTag(&ctx, tag, buf.empty() ? nullptr : buf.data(), &len, &vlen) != TLV_OK) return;
  for (int found = 0; found < 4096; ++found) {
    std::vector<uint8_t> value(vlen);
    TLV_GetByteArray(&ctx, value.data(), static_cast<uint16_t>(vlen));
    uint8_t b;
    uint16_t w;
    uint32_t d, offset;
    tlv_context_t reader = ctx;
    for (;;) {
      TLV_GetWord(&reader, &w);
      TLV_GetDword(&reader, &d);
      if (TLV_GetByte(&reader, &b) != TLV_OK || TLV_Skip(&reader, 1) != TLV_OK) break;
    }
    if (TLV_GetCurrentOffset(&ctx, &offset) == TLV_OK && offset > buf.size()) abort();
    if (TLV_FindTag(&ctx, tag, nullptr, nullptr, &vlen) != TLV_OK) return;
  }
}

void flatWalk(const std::vector<uint8_t>& buf) {
  uint16_t left = static_cast<uint16_t>(buf.size() > 0xFFFF ? 0xFFFF : buf.size());
  const uint8_t* p = buf.empty() ? nullptr : buf.data();
  asm_tlv_t el{};
  while (p != nullptr && left > 0) {
    p = ASM_GetTlv(&el, p, &left);
    if (p != nullptr && el.length != 0 && (el.value < buf.data() || el.value + el.length > buf.data() + buf.size()))
      abort();
  }
}

// Whatever value is built reads back the same.
void roundTrip(uint16_t tag, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> out(4096);
  tlv_context_t ctx{};
  if (TLV_Start(&ctx, 0x3601, out.data(), static_cast<uint32_t>(out.size())) != TLV_OK) abort();
  if (TLV_Start(&ctx, tag, nullptr, 0) != TLV_OK) abort();
  const bool fits = TLV_SetByteArray(&ctx, static_cast<uint16_t>(value.size()), value.data()) == TLV_OK;
  if (!fits) return;
  uint32_t total = 0;
  if (TLV_End(&ctx, nullptr, nullptr) != TLV_OK || TLV_End(&ctx, &total, nullptr) != TLV_OK) abort();
  if (total != value.size() + 8) abort();
  out.resize(total);
  tlv_context_t rd{};
  uint32_t len = total, vlen = 0;
  if (TLV_FindTag(&rd, tag, out.data(), &len, &vlen) != TLV_OK) abort();
  if (tag == 0x3601) return;  // the outer element itself
  std::vector<uint8_t> back(vlen);
  if (vlen != value.size() || TLV_GetByteArray(&rd, back.data(), static_cast<uint16_t>(vlen)) != TLV_OK) abort();
  if (back != value) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t tag = static_cast<uint16_t>(data[0] | (data[1] << 8));
  std::vector<uint8_t> buf(data + 2, data + size);  // exact size
  searchAll(tag, buf);
  flatWalk(buf);
  roundTrip(tag, buf);
  return 0;
}
