/*
 * Reads and builds the tag-length-value elements of the simulated authenticator. Reading goes
 * through one cursor that checks header and announced length before it moves; writing joins byte
 * strings, and Put gives a finished value its four-byte header, so nested elements are built from
 * the inside out.
 */
#include "support/fpsim/SimTlv.h"

namespace fpsim {
namespace tlv {

constexpr size_t kHeader = 4;
constexpr size_t kMaxValue = 0xFFFF;

bool Reader::Header(uint16_t* tag, size_t* length) const {
  if (left_ < kHeader) return false;
  *tag = static_cast<uint16_t>(p_[0] | (p_[1] << 8));
  *length = static_cast<size_t>(p_[2] | (p_[3] << 8));
  // Subtracting is safe from wrapping after the check above. With 5 bytes left, a length of 2
  // fails because just 1 byte follows the header.
  return *length <= left_ - kHeader;
}

bool Reader::Next(Element* out) {
  uint16_t tag = 0;
  size_t length = 0;
  if (!Header(&tag, &length)) return false;
  out->tag = tag;
  out->value.assign(p_ + kHeader, p_ + kHeader + length);
  p_ += kHeader + length;
  left_ -= kHeader + length;
  return true;
}

bool ReadOne(const Bytes& bytes, Element* out) {
  Reader r(bytes);
  return r.Next(out) && r.AtEnd();
}

// An empty value is a valid run of no elements. On failure, out keeps the elements read before the
// bad one.
bool ReadAll(const Bytes& value, std::vector<Element>* out) {
  Reader r(value);
  out->clear();
  while (!r.AtEnd()) {
    Element e;
    if (!r.Next(&e)) return false;
    out->push_back(std::move(e));
  }
  return true;
}

// Put(0x0102, {0xAA}) gives 02 01 01 00 AA.
Bytes Put(uint16_t tag, const Bytes& value) {
  if (value.size() > kMaxValue) throw std::length_error("TLV value longer than its length field");
  Bytes out = U16(tag);
  const Bytes len = U16(static_cast<uint16_t>(value.size()));
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes U8(uint8_t v) { return Bytes{v}; }

Bytes U16(uint16_t v) { return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

Bytes U32(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 24)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

bool AsU8(const Bytes& v, uint8_t* out) {
  if (v.size() != 1) return false;
  *out = v[0];
  return true;
}

bool AsU16(const Bytes& v, uint16_t* out) {
  if (v.size() != 2) return false;
  *out = static_cast<uint16_t>(v[0] | (v[1] << 8));
  return true;
}

}  // namespace tlv
}  // namespace fpsim
