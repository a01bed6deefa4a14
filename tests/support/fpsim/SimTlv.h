// The simulated authenticator's own TLV reader and writer, written apart
// from the production codec so that a test compares two implementations.
//
// Element: tag (2 bytes, little-endian), length (2 bytes, little-endian),
// value. Numbers inside values are little-endian too. Commands are one
// element whose value is a run of plain elements; answers are built here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "support/fpsim/SimCrypto.h"

namespace fpsim {
namespace tlv {

struct Element {
  uint16_t tag = 0;
  Bytes value;
};

// Checked cursor over received bytes: every read fails once the bytes run
// out, and a failed read leaves the cursor where it was.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  explicit Reader(const Bytes& b) : Reader(b.data(), b.size()) {}
  bool AtEnd() const { return left_ == 0; }
  size_t Left() const { return left_; }
  // The next whole element; false when its header or value is cut short.
  bool Next(Element* out);

 private:
  bool Header(uint16_t* tag, size_t* length) const;
  const uint8_t* p_;
  size_t left_;
};

// Reads `bytes` as exactly one element (nothing after it).
bool ReadOne(const Bytes& bytes, Element* out);
// Reads a value as a run of elements back to back (nothing left over).
bool ReadAll(const Bytes& value, std::vector<Element>* out);

// Writer: builds values by concatenation. A value that does not fit the
// 16-bit length field throws std::length_error; it is never cut.
Bytes Put(uint16_t tag, const Bytes& value);
Bytes U8(uint8_t v);
Bytes U16(uint16_t v);
Bytes U32(uint32_t v);
// Concatenates values.
Bytes Cat(std::initializer_list<Bytes> parts);

// Little-endian readers of a whole value of exactly that width.
bool AsU8(const Bytes& v, uint8_t* out);
bool AsU16(const Bytes& v, uint16_t* out);

}  // namespace tlv
}  // namespace fpsim
