// The transaction data reader on any bytes: no read past the input or
// write past the outputs, and what it accepts, written again in a fixed
// order, reads back to the same text, flag and extra value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "uafcore/authenticator/TransData.h"
#include "utils/Log.h"

// The flat cursor reports failed writes on the console; nothing to report
// here.
void WriteLogData(const char*, const std::string&) {}

namespace {

void put(std::vector<uint8_t>& out, uint16_t tag, const uint8_t* value, uint16_t length) {
  out.push_back(static_cast<uint8_t>(tag));
  out.push_back(static_cast<uint8_t>(tag >> 8));
  out.push_back(static_cast<uint8_t>(length));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.insert(out.end(), value, value + length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFF) return 0;
  // A copy of exactly the input's size, so a read past it is caught.
  std::vector<uint8_t> in(data, data + size);
  std::vector<uint8_t> text(asmcore::kTransTextMax), extra(asmcore::kTransExtraMax);
  uint16_t textLength = 0, flag = 0, extraLength = asmcore::kTransExtraMax;
  const int rc = asmcore::readTransData(in.empty() ? nullptr : in.data(), static_cast<int16_t>(in.size()),
                                        text.data(), &textLength, &flag, extra.data(), &extraLength);
  if (rc != 0) return 0;
  if (textLength == 0 || textLength > asmcore::kTransTextMax) std::abort();
  if (extraLength > asmcore::kTransExtraMax || (flag == 0 && extraLength != 0)) std::abort();

  std::vector<uint8_t> inner;
  put(inner, 0x8A02, text.data(), textLength);
  const uint8_t word[2] = {static_cast<uint8_t>(flag), static_cast<uint8_t>(flag >> 8)};
  put(inner, 0x8A03, word, 2);
  if (flag != 0) put(inner, 0x8A04, extra.data(), extraLength);
  std::vector<uint8_t> again;
  put(again, 0x8A01, inner.data(), static_cast<uint16_t>(inner.size()));

  std::vector<uint8_t> text2(asmcore::kTransTextMax), extra2(asmcore::kTransExtraMax);
  uint16_t textLength2 = 0, flag2 = 0, extraLength2 = 0;
  if (asmcore::readTransData(again.data(), static_cast<int16_t>(again.size()), text2.data(), &textLength2, &flag2,
                             extra2.data(), &extraLength2) != 0)
    std::abort();
  if (textLength2 != textLength || flag2 != flag || extraLength2 != extraLength ||
      std::memcmp(text.data(), text2.data(), textLength) != 0 ||
      std::memcmp(extra.data(), extra2.data(), extraLength) != 0)
    std::abort();
  return 0;
}
