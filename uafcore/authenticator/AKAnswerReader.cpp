/*
 * Walks the elements of a binary answer and reads their values, turning codec failures into
 * ASMException with a text chosen by the caller. A successful find() leaves ctx_ at the value of
 * the element found, and the other reads start from there, so find() must succeed before them.
 * Those reads work on copies or on a separate context, which lets them be repeated and mixed
 * before the next find() moves on.
 */
#include "uafcore/authenticator/AKAnswerReader.h"

#include <algorithm>
#include <limits>

#include "uafcore/authenticator/ASMException.h"
#include "utils/Base64.h"

namespace asmcore {

namespace {

void check(int rc, const char* text) {
  if (rc != TLV_OK) throw ASMException(text);
}

}  // namespace

// The bytes are borrowed, not copied, so they must outlive the search and any Fields taken from
// it. The length is capped at the 32-bit maximum that the codec's counters can hold.
AnswerSearch::AnswerSearch(const unsigned char* data, size_t length)
    // The codec never writes through a search context.
    : data_(const_cast<unsigned char*>(data)),
      length_(static_cast<uint32_t>(std::min<size_t>(length, std::numeric_limits<uint32_t>::max()))) {}

bool AnswerSearch::find(uint16_t tag) {
  uint32_t total = length_;
  uint32_t vlen = 0;
  // A null data pointer tells the codec to continue from ctx_, so a null answer is refused on the
  // first search instead of being passed on. Until a search succeeds, started_ stays false and the
  // next one begins at the first element again.
  int rc = started_ ? TLV_FindTag(&ctx_, tag, nullptr, &total, &vlen)
                    : (data_ == nullptr ? TLV_ERR_ARGUMENT : TLV_FindTag(&ctx_, tag, data_, &total, &vlen));
  if (rc != TLV_OK) return false;
  started_ = true;
  valueLength_ = vlen;
  return true;
}

void AnswerSearch::require(uint16_t tag, const char* absentText) {
  if (!find(tag)) throw ASMException(absentText);
}

AnswerSearch::Bytes AnswerSearch::value(const char* text) {
  Bytes out(valueLength_);
  // Reading advances a context, so a copy is used; moving ctx_ itself would shift valueOffset()
  // and the start of the next find().
  tlv_context_t copy = ctx_;
  check(TLV_GetByteArray(&copy, out.data(), static_cast<uint16_t>(valueLength_)), text);
  return out;
}

std::string AnswerSearch::text(const char* failText) {
  Bytes v = value(failText);
  // Without a zero byte the whole value is kept; the bytes 'a', 'b', 0, 'c' give "ab".
  auto zero = std::find(v.begin(), v.end(), 0);
  return std::string(v.begin(), zero);
}

uint32_t AnswerSearch::valueOffset(const char* failText) {
  uint32_t offset = 0;
  tlv_context_t copy = ctx_;
  check(TLV_GetCurrentOffset(&copy, &offset), failText);
  return offset;
}

AnswerSearch::Bytes AnswerSearch::element(const char* failText) {
  const Bytes v = value(failText);
  const uint32_t at = valueOffset(failText) - TLV_HEADER_SIZE;
  Bytes out(TLV_HEADER_SIZE + v.size());
  out[0] = data_[at];
  out[1] = data_[at + 1];
  // The length goes low byte first: 291 (0x0123) is written as 0x23, 0x01.
  out[2] = static_cast<unsigned char>(valueLength_);
  out[3] = static_cast<unsigned char>(valueLength_ >> 8);
  std::copy(v.begin(), v.end(), out.begin() + TLV_HEADER_SIZE);
  return out;
}

AnswerSearch::Fields AnswerSearch::fields(const char* failText) {
  // A context over the found element alone: found at once as the first
  // element of bytes that end where its value ends (or the answer ends).
  const uint32_t valueAt = valueOffset(failText);
  const uint32_t elementAt = valueAt - TLV_HEADER_SIZE;
  // The smaller bound wins. With a 4-byte header, an element at offset 20 with value length 10
  // needs 14 bytes, but in a 30-byte answer only 10 remain, so the bound is 10.
  uint32_t bound = std::min(valueLength_ + TLV_HEADER_SIZE, length_ - elementAt);
  const uint16_t tag = static_cast<uint16_t>(data_[elementAt] | (data_[elementAt + 1] << 8));
  tlv_context_t scoped{};
  check(TLV_FindTag(&scoped, tag, data_ + elementAt, &bound, nullptr), failText);
  return Fields(scoped);
}

// Unlike value(), the Fields reads advance their own context, so they must be called in the order
// the fields are laid out, with skip() for those not needed.
uint8_t AnswerSearch::Fields::byte(const char* failText) {
  uint8_t v = 0;
  check(TLV_GetByte(&ctx_, &v), failText);
  return v;
}

uint16_t AnswerSearch::Fields::word(const char* failText) {
  uint16_t v = 0;
  check(TLV_GetWord(&ctx_, &v), failText);
  return v;
}

uint32_t AnswerSearch::Fields::dword(const char* failText) {
  uint32_t v = 0;
  check(TLV_GetDword(&ctx_, &v), failText);
  return v;
}

AnswerSearch::Bytes AnswerSearch::Fields::bytes(uint16_t count, const char* failText) {
  Bytes out(count);
  check(TLV_GetByteArray(&ctx_, out.data(), count), failText);
  return out;
}

void AnswerSearch::Fields::skip(uint16_t count, const char* failText) { check(TLV_Skip(&ctx_, count), failText); }

std::string base64Of(const std::vector<unsigned char>& bytes) {
  std::string out;
  CBase64::Encode(bytes.data(), bytes.size(), out);
  return out;
}

std::string base64UrlOf(const std::vector<unsigned char>& bytes) { return CBase64::UrlEncode(base64Of(bytes)); }

}  // namespace asmcore
