/*
 * Writes and reads tag-length-value elements by moving a position through the caller's buffer
 * while a 16-bit count of bytes left shrinks with it. Writers end in ASM_WriteBytes and number
 * reads in ASM_GetBytes, where the count is checked before any copy. A caller passes the returned
 * position and the same count to the next step. After a failure the count may already have moved,
 * so a retry needs a saved position and count.
 */
#include "uafcore/authenticator/TLVFlat.h"

#include <cstdio>
#include <cstring>

#include "utils/Log.h"

namespace {

// Shifting makes the result independent of the machine's byte order: 0x8A01 with n = 2 gives the
// bytes 01 8A.
void le(uint8_t* out, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Starts at the highest byte, so 01 8A becomes 0x8A and then 0x8A01. n must be at most 4.
uint32_t fromLe(const uint8_t* in, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

uint8_t* writeNumber(uint8_t* dst, uint16_t* left, uint32_t v, int n) {
  uint8_t b[4];
  le(b, v, n);
  return ASM_WriteBytes(dst, left, b, static_cast<uint16_t>(n));
}

// The number is assembled in a local buffer first, so *dst keeps its old value when too few bytes
// are left.
template <typename T>
const uint8_t* readNumber(T* dst, const uint8_t* src, uint16_t* left) {
  uint8_t b[sizeof(T)];
  const uint8_t* next = ASM_GetBytes(b, sizeof(T), src, left);
  if (next != nullptr) *dst = static_cast<T>(fromLe(b, sizeof(T)));
  return next;
}

// The element's length must equal sizeof(T): a one-byte element is refused where a word is wanted,
// not widened.
template <typename T>
const uint8_t* readTlvNumber(T* dst, uint16_t tag, const uint8_t* src, uint16_t* left) {
  uint8_t b[sizeof(T)];
  const uint8_t* next = ASM_GetTlvBytes(b, sizeof(T), tag, src, left);
  if (next != nullptr) *dst = static_cast<T>(fromLe(b, sizeof(T)));
  return next;
}

}  // namespace

// A null src is accepted for length 0, so an empty value can be written. On failure *left is
// unchanged.
uint8_t* ASM_WriteBytes(uint8_t* dst, uint16_t* left, const uint8_t* src, uint16_t length) {
  if (dst == nullptr || left == nullptr || (src == nullptr && length != 0) || *left < length) return nullptr;
  if (length != 0) std::memcpy(dst, src, length);
  *left = static_cast<uint16_t>(*left - length);
  return dst + length;
}

uint8_t* ASM_WriteByte(uint8_t* dst, uint16_t* left, uint8_t value) { return writeNumber(dst, left, value, 1); }
uint8_t* ASM_WriteWord(uint8_t* dst, uint16_t* left, uint16_t value) { return writeNumber(dst, left, value, 2); }
uint8_t* ASM_WriteDWord(uint8_t* dst, uint16_t* left, uint32_t value) { return writeNumber(dst, left, value, 4); }

// The three writes are not undone on failure. With 6 bytes left and a 3-byte value, tag and length
// take 4, the value does not fit in the remaining 2, and null comes back with *left at 2.
uint8_t* ASM_WriteTlvBytes(uint8_t* dst, uint16_t* left, uint16_t tag, const uint8_t* src, uint16_t length) {
  uint8_t* p = nullptr;
  if (dst != nullptr && left != nullptr && (src != nullptr || length == 0)) {
    p = ASM_WriteWord(dst, left, tag);
    p = ASM_WriteWord(p, left, length);
    p = ASM_WriteBytes(p, left, src, length);
  }
  if (p == nullptr) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", tag);
    WriteLogData("写tag错误TAG=", std::string(text));
  }
  return p;
}

uint8_t* ASM_WriteTlvByte(uint8_t* dst, uint16_t* left, uint16_t tag, uint8_t value) {
  return ASM_WriteTlvBytes(dst, left, tag, &value, 1);
}

uint8_t* ASM_WriteTlvWord(uint8_t* dst, uint16_t* left, uint16_t tag, uint16_t value) {
  uint8_t b[2];
  le(b, value, 2);
  return ASM_WriteTlvBytes(dst, left, tag, b, 2);
}

uint8_t* ASM_WriteTlvDWord(uint8_t* dst, uint16_t* left, uint16_t tag, uint32_t value) {
  uint8_t b[4];
  le(b, value, 4);
  return ASM_WriteTlvBytes(dst, left, tag, b, 4);
}

const uint8_t* ASM_GetBytes(uint8_t* dst, uint16_t length, const uint8_t* src, uint16_t* left) {
  if (dst == nullptr || src == nullptr || left == nullptr || *left < length) return nullptr;
  if (length != 0) std::memcpy(dst, src, length);
  *left = static_cast<uint16_t>(*left - length);
  return src + length;
}

const uint8_t* ASM_GetByte(uint8_t* dst, const uint8_t* src, uint16_t* left) { return readNumber(dst, src, left); }
const uint8_t* ASM_GetWord(uint16_t* dst, const uint8_t* src, uint16_t* left) { return readNumber(dst, src, left); }
const uint8_t* ASM_GetDWord(uint32_t* dst, const uint8_t* src, uint16_t* left) { return readNumber(dst, src, left); }

const uint8_t* ASM_GetTlv(asm_tlv_t* element, const uint8_t* src, uint16_t* left) {
  if (element == nullptr) return nullptr;
  const uint8_t* p = ASM_GetWord(&element->tag, src, left);
  p = p != nullptr ? ASM_GetWord(&element->length, p, left) : nullptr;
  // p is tested first because a null left also ends up here as a null p, and *left must not be
  // read then.
  if (p == nullptr || *left < element->length) return nullptr;
  // The value is not copied, so it is valid only as long as the source buffer.
  element->value = element->length != 0 ? p : nullptr;
  *left = static_cast<uint16_t>(*left - element->length);
  return p + element->length;
}

// On a tag mismatch *left has already been reduced by the whole element, although null is
// returned.
const uint8_t* ASM_GetTlvTag(asm_tlv_t* element, uint16_t tag, const uint8_t* src, uint16_t* left) {
  const uint8_t* p = ASM_GetTlv(element, src, left);
  return p != nullptr && element->tag == tag ? p : nullptr;
}

const uint8_t* ASM_GetTlvBytes(uint8_t* dst, uint16_t expected, uint16_t tag, const uint8_t* src, uint16_t* left) {
  asm_tlv_t element{};
  const uint8_t* p = ASM_GetTlvTag(&element, tag, src, left);
  if (p == nullptr || dst == nullptr || element.length != expected) return nullptr;
  if (expected != 0) std::memcpy(dst, element.value, expected);
  return p;
}

const uint8_t* ASM_GetTlvByte(uint8_t* dst, uint16_t tag, const uint8_t* src, uint16_t* left) {
  return readTlvNumber(dst, tag, src, left);
}
const uint8_t* ASM_GetTlvWord(uint16_t* dst, uint16_t tag, const uint8_t* src, uint16_t* left) {
  return readTlvNumber(dst, tag, src, left);
}
const uint8_t* ASM_GetTlvDWord(uint32_t* dst, uint16_t tag, const uint8_t* src, uint16_t* left) {
  return readTlvNumber(dst, tag, src, left);
}

const uint8_t* ASM_SkipBytes(const uint8_t* src, uint16_t* left, uint16_t count) {
  if (src == nullptr || left == nullptr || *left < count) return nullptr;
  *left = static_cast<uint16_t>(*left - count);
  return src + count;
}
