/*
 * Writes and reads nested elements in a caller's buffer, with a context that keeps one position
 * and offset per nesting level. To build, TLV_Start writes a header with length zero, the setters
 * add value bytes through setBytes, and TLV_End fills in the length and counts the element into
 * its parent, so elements are closed innermost first. To read, TLV_FindTag puts the context on an
 * element, the getters copy from its current point through getBytes, and TLV_Skip moves that
 * point. TLV_GetTag decodes a single header without a context.
 */
#include "uafcore/authenticator/TLV.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxValueLength = 0xFFFF;  // the 16-bit length field

uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// 1 for a null context, one that is closed, or a zeroed one that no start
// or search has given a buffer; 3 above level 3; else 0.
int checkOpen(const tlv_context_t* ctx) {
  if (ctx == nullptr || ctx->current < 0 || ctx->start == nullptr) return TLV_ERR_ARGUMENT;
  if (ctx->current > TLV_MAX_OPEN_LEVEL) return TLV_ERR_DEPTH;
  return TLV_OK;
}

// Indexes the level array unchecked, so callers run checkOpen first or set the level themselves.
tlv_level_t& cur(tlv_context_t* ctx) { return ctx->level[ctx->current]; }

// Distance of the current read or write point from the buffer start.
uint64_t pointOffset(const tlv_context_t* ctx) {
  const tlv_level_t& l = ctx->level[ctx->current];
  return static_cast<uint64_t>(l.position - ctx->start) + l.offset;
}

// n more bytes at the current point stay inside the capacity and inside what
// one length field can count.
bool fits(const tlv_context_t* ctx, uint32_t n) {
  return pointOffset(ctx) + n <= ctx->capacity && ctx->level[ctx->current].offset + uint64_t{n} <= kMaxValueLength;
}

// Shared path of the setters. After TLV_FindTag on an element with a non-zero length the offset
// stays put, so two sets in a row hit the same bytes unless TLV_Skip comes between them.
int setBytes(tlv_context_t* ctx, const uint8_t* bytes, uint32_t n) {
  int rc = checkOpen(ctx);
  if (rc != TLV_OK) return rc;
  if (n != 0 && bytes == nullptr) return TLV_ERR_ARGUMENT;
  if (!fits(ctx, n)) return TLV_ERR_CAPACITY;
  tlv_level_t& l = cur(ctx);
  if (n != 0) std::memcpy(l.position + l.offset, bytes, n);
  // A zero length field marks an element being built; a found or closed
  // element is overwritten in place.
  if (load16(l.position - 2) == 0) l.offset = static_cast<uint16_t>(l.offset + n);
  return TLV_OK;
}

// Does not move the offset: repeated reads return the same bytes until TLV_Skip is called. The
// bound is the buffer's capacity, not the element's length, so the caller limits n by the
// valueLength it got from the search.
int getBytes(tlv_context_t* ctx, uint8_t* out, uint32_t n) {
  if (out == nullptr && n != 0) return TLV_ERR_ARGUMENT;
  int rc = checkOpen(ctx);
  if (rc != TLV_OK) return rc;
  if (pointOffset(ctx) + n > ctx->capacity) return TLV_ERR_CAPACITY;
  const tlv_level_t& l = cur(ctx);
  if (n != 0) std::memcpy(out, l.position + l.offset, n);
  return TLV_OK;
}

// Offsets into the searched buffer, so that nothing points past it.
uint64_t valueOffset(const tlv_context_t& c, int level) {
  return static_cast<uint64_t>(c.level[level].position - c.start);
}
uint16_t headerTag(const tlv_context_t& c, int level) { return load16(c.level[level].position - 4); }
uint16_t headerLength(const tlv_context_t& c, int level) { return load16(c.level[level].position - 2); }

// End of the element at a level: its declared end, or the end of the bytes
// when it claims more than there are.
uint64_t elementEnd(const tlv_context_t& c, int level) {
  uint64_t end = valueOffset(c, level) + headerLength(c, level);
  return end < c.capacity ? end : c.capacity;
}

// Commits a successful search to the caller's context. The lengths reported are the declared ones,
// which can exceed the bytes present.
int found(tlv_context_t* ctx, const tlv_context_t& c, uint32_t* length, uint32_t* valueLength) {
  uint16_t vlen = headerLength(c, c.current);
  if (length != nullptr) *length = uint32_t{vlen} + TLV_HEADER_SIZE;
  if (valueLength != nullptr) *valueLength = vlen;
  *ctx = c;
  return TLV_OK;
}

}  // namespace

// Both bits of 0x0600 must be set: 0x5601 passes by the mask, while 0x5502 leaves only 0x0400 and
// passes because it is listed.
int TLV_TAG_HAS_CERT_CHILD(uint16_t tag) {
  if ((tag & 0x0600) == 0x0600) return 1;
  switch (tag) {
    case 0x3811:
    case 0x5302:
    case 0x5502:
    case 0x5507:
    case 0x5509:
      return 1;
    default:
      return 0;
  }
}

bool TLV_IsComposite(uint16_t tag) {
  if (tag <= 0x4FFF) return (tag & 0x1000) != 0;
  return TLV_TAG_HAS_CERT_CHILD(tag) != 0;
}

// With a buffer the context starts afresh at level 0; with null a child opens at the parent's
// write point. For a parent value at 4 with offset 6, the child's header goes to 10 and needs a
// capacity of 14.
int TLV_Start(tlv_context_t* ctx, uint16_t tag, uint8_t* buffer, uint32_t capacity) {
  if (ctx == nullptr) return TLV_ERR_ARGUMENT;
  uint64_t needed = TLV_HEADER_SIZE;
  if (buffer != nullptr) {
    ctx->start = buffer;
    ctx->capacity = capacity;
    ctx->current = 0;
    ctx->level[0].position = buffer;
  } else {
    int rc = checkOpen(ctx);
    if (rc != TLV_OK) return rc;
    // The child's header counts against its parent's length field.
    if (cur(ctx).offset + uint64_t{TLV_HEADER_SIZE} > kMaxValueLength) return TLV_ERR_CAPACITY;
    int n = ctx->current;
    ctx->current = n + 1;
    ctx->level[n + 1].position = ctx->level[n].position + ctx->level[n].offset;
    needed = static_cast<uint64_t>(ctx->level[n + 1].position - ctx->start) + TLV_HEADER_SIZE;
  }
  if (ctx->capacity < needed) return TLV_ERR_CAPACITY;
  tlv_level_t& l = cur(ctx);
  store16(l.position, tag);
  // The length stays zero until TLV_End; setBytes relies on that to advance the offset.
  store16(l.position + 2, 0);
  l.position += TLV_HEADER_SIZE;
  l.offset = 0;
  return TLV_OK;
}

// Both checks come before the first write, so a refused close changes nothing. Closing a child
// with 2 value bytes reports a total of 6 and moves the parent's offset on by 6.
int TLV_End(tlv_context_t* ctx, uint32_t* totalLength, uint32_t* valueLength) {
  int rc = checkOpen(ctx);
  if (rc != TLV_OK) return rc;
  const uint16_t closed = cur(ctx).offset;
  if (ctx->current > 0 &&
      ctx->level[ctx->current - 1].offset + uint64_t{closed} + TLV_HEADER_SIZE > kMaxValueLength)
    return TLV_ERR_CAPACITY;
  store16(cur(ctx).position - 2, closed);
  if (totalLength != nullptr) *totalLength = uint32_t{closed} + TLV_HEADER_SIZE;
  if (valueLength != nullptr) *valueLength = closed;
  // Closing the outermost element gives -1, which checkOpen refuses from then on; there is no
  // parent to update.
  ctx->current -= 1;
  if (ctx->current >= 0) cur(ctx).offset = static_cast<uint16_t>(cur(ctx).offset + closed + TLV_HEADER_SIZE);
  return TLV_OK;
}

int TLV_SetByte(tlv_context_t* ctx, uint8_t value) { return setBytes(ctx, &value, 1); }

int TLV_SetWord(tlv_context_t* ctx, uint16_t value) {
  uint8_t b[2];
  store16(b, value);
  return setBytes(ctx, b, 2);
}

int TLV_SetDword(tlv_context_t* ctx, uint32_t value) {
  uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return setBytes(ctx, b, 4);
}

int TLV_SetByteArray(tlv_context_t* ctx, uint16_t length, const uint8_t* bytes) {
  return setBytes(ctx, bytes, length);
}

// On entry *length is the number of bytes available, on success the declared element size, which
// is not compared with the former. Bytes 01 10 05 00 give tag 0x1001, value length 5 and length 9.
int TLV_GetTag(uint16_t* tag, const uint8_t* bytes, uint32_t* length, uint32_t* valueLength) {
  if (tag == nullptr || bytes == nullptr || length == nullptr || *length < TLV_HEADER_SIZE)
    return TLV_ERR_ARGUMENT;
  *tag = load16(bytes);
  uint16_t vlen = load16(bytes + 2);
  *length = uint32_t{vlen} + TLV_HEADER_SIZE;
  if (valueLength != nullptr) *valueLength = vlen;
  return TLV_OK;
}

// Searches depth first, parents before their children. With a buffer it starts at the first
// element and *length gives the capacity; with null it goes on after the current element's header,
// so repeating a tag finds its next occurrence, even outside the current parent.
int TLV_FindTag(tlv_context_t* ctx, uint16_t tag, uint8_t* buffer, uint32_t* length,
                uint32_t* valueLength) {
  if (ctx == nullptr) return TLV_ERR_ARGUMENT;
  // A private copy: a failed search leaves the caller's context as it was.
  tlv_context_t c{};
  if (buffer != nullptr) {
    if (length == nullptr) return TLV_ERR_ARGUMENT;
    c.start = buffer;
    c.capacity = *length;
    c.current = 0;
    if (c.capacity < TLV_HEADER_SIZE) return TLV_ERR_CAPACITY;
    c.level[0].position = buffer + TLV_HEADER_SIZE;
    c.level[0].offset = 0;
    // The loop below tests only the elements after the current one, so the first is tested here.
    if (headerTag(c, 0) == tag) return found(ctx, c, length, valueLength);
  } else {
    int rc = checkOpen(ctx);
    if (rc != TLV_OK) return rc;
    c = *ctx;
  }

  for (;;) {
    int l = c.current;
    uint64_t next;
    if (TLV_IsComposite(headerTag(c, l))) {
      // A child of level 4 would need a slot past the end of the level array.
      if (l > TLV_MAX_OPEN_LEVEL) return TLV_ERR_DEPTH;
      next = valueOffset(c, l);  // its first child
      l += 1;
    } else {
      next = valueOffset(c, l) + headerLength(c, l);
    }
    // Leave every enclosing element that has no room for another header.
    while (l > 0 && next + TLV_HEADER_SIZE > elementEnd(c, l - 1)) {
      // With a parent ending at 14 and next at 12, a header would reach 16, so the search resumes
      // at 14, one level up. A child claiming to pass its parent's end is cut back the same way,
      // and an empty composite is left at once.
      next = elementEnd(c, l - 1);
      l -= 1;
    }
    if (next + TLV_HEADER_SIZE > c.capacity) return TLV_ERR_CAPACITY;
    c.current = l;
    c.level[l].position = c.start + next + TLV_HEADER_SIZE;
    c.level[l].offset = 0;
    if (headerTag(c, l) == tag) return found(ctx, c, length, valueLength);
  }
}

int TLV_GetByte(tlv_context_t* ctx, uint8_t* value) { return getBytes(ctx, value, 1); }

int TLV_GetWord(tlv_context_t* ctx, uint16_t* value) {
  uint8_t b[2];
  if (value == nullptr) return TLV_ERR_ARGUMENT;
  int rc = getBytes(ctx, b, 2);
  if (rc == TLV_OK) *value = load16(b);
  return rc;
}

int TLV_GetDword(tlv_context_t* ctx, uint32_t* value) {
  uint8_t b[4];
  if (value == nullptr) return TLV_ERR_ARGUMENT;
  int rc = getBytes(ctx, b, 4);
  // The top byte is widened first because shifting a value of 0x80 or more by 24 would overflow a
  // signed int. Bytes 78 56 34 12 give 0x12345678.
  if (rc == TLV_OK) *value = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24);
  return rc;
}

int TLV_GetByteArray(tlv_context_t* ctx, uint8_t* destination, uint16_t length) {
  return getBytes(ctx, destination, length);
}

// While building, skipped bytes count towards the element's length but keep whatever the buffer
// held.
int TLV_Skip(tlv_context_t* ctx, uint16_t count) {
  int rc = checkOpen(ctx);
  if (rc != TLV_OK) return rc;
  if (!fits(ctx, count)) return TLV_ERR_CAPACITY;
  cur(ctx).offset = static_cast<uint16_t>(cur(ctx).offset + count);
  return TLV_OK;
}

// Counts from the buffer start, headers included: 4 right after the outermost TLV_Start, 6 after a
// following TLV_SetWord.
int TLV_GetCurrentOffset(tlv_context_t* ctx, uint32_t* offset) {
  if (offset == nullptr) return TLV_ERR_ARGUMENT;
  int rc = checkOpen(ctx);
  if (rc != TLV_OK) return rc;
  *offset = static_cast<uint32_t>(pointOffset(ctx));
  return TLV_OK;
}
