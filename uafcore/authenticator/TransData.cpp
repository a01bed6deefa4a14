/*
 * Parses transaction data in one pass over the inner elements and judges the combination of text,
 * flag and extra value after the loop. Later elements replace earlier ones of the same tag, except
 * that an empty extra is ignored. Text is copied during the loop, so a return of 1 can leave text
 * and textLength changed. Bytes after the outer element are not examined.
 */
#include "uafcore/authenticator/TransData.h"

#include <cstring>

#include "uafcore/authenticator/TLVFlat.h"

namespace asmcore {

namespace {

enum TransTag : uint16_t {
  kTransOuter = 0x8A01,
  kTransText = 0x8A02,
  kTransFlag = 0x8A03,
  kTransExtra = 0x8A04,
};
// An extra value that the flag does not ask for may be this long.
constexpr uint16_t kTransExtraIgnoredMax = 1024;

}  // namespace

int readTransData(const unsigned char* data, int16_t length, unsigned char* text, uint16_t* textLength,
                  uint16_t* flag, unsigned char* extra, uint16_t* extraLength) {
  if (data == nullptr || length <= 0) return 1;
  uint16_t left = static_cast<uint16_t>(length);
  asm_tlv_t outer{};
  if (ASM_GetTlv(&outer, data, &left) == nullptr) return 1;
  if (outer.tag != kTransOuter || outer.length == 0) return 1;

  bool flagSeen = false;
  bool textSeen = false;
  const uint8_t* extraValue = nullptr;
  uint16_t extraSeenLength = 0;
  uint16_t flagWord = 0;
  const uint8_t* p = outer.value;
  uint16_t inner = outer.length;
  while (inner > 0) {
    asm_tlv_t e{};
    p = ASM_GetTlv(&e, p, &inner);
    if (p == nullptr) return 1;
    switch (e.tag) {
      case kTransFlag: {
        uint16_t valueLeft = e.length;
        // Needs at least 2 bytes; a longer value is accepted and its rest ignored. An empty value
        // has a null pointer and fails.
        if (ASM_GetWord(&flagWord, e.value, &valueLeft) == nullptr) return 1;
        flagSeen = true;
        break;
      }
      case kTransExtra:
        if (e.length != 0) {
          extraValue = e.value;
          extraSeenLength = e.length;
        }
        break;
      case kTransText:
        if (e.length > kTransTextMax) return 1;
        if (e.length == 0) {
          // The last text element is the text: an empty one leaves none.
          textSeen = false;
          if (textLength != nullptr) *textLength = 0;
          break;
        }
        if (text != nullptr) std::memcpy(text, e.value, e.length);
        textSeen = true;
        if (textLength != nullptr) *textLength = e.length;
        break;
      default:
        return 1;
    }
  }
  if (!flagSeen || !textSeen) return 1;
  if (flag != nullptr) *flag = flagWord;
  // Decided only now because the flag may come after the extra value. A 60-byte extra is refused
  // with flag 1, being over 52, but accepted with flag 0, where extraLength becomes 0.
  if (flagWord != 0) {
    if (extraValue == nullptr || extraSeenLength > kTransExtraMax) return 1;
    if (extra != nullptr) std::memcpy(extra, extraValue, extraSeenLength);
    if (extraLength != nullptr) *extraLength = extraSeenLength;
    return 0;
  }
  if (extraSeenLength > kTransExtraIgnoredMax) return 1;
  if (extraLength != nullptr) *extraLength = 0;
  return 0;
}

}  // namespace asmcore
