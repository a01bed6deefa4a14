// Codec of the authenticator's TLV elements: builds commands into a caller's
// buffer and finds and reads elements of a received answer.
//
// One element on the wire (all numbers little-endian):
//   bytes 0-1  tag
//   bytes 2-3  length, the number of value bytes that follow
//   bytes 4..  value; a composite element holds child elements
//
// A tag up to 0x4FFF is composite when bit 0x1000 is set; a higher tag when
// TLV_TAG_HAS_CERT_CHILD says so. All state lives in the caller's context;
// nothing here allocates, logs or throws.
//
// Reading never passes the bytes given: a search inside an element is bounded
// by the smaller of its declared length and the bytes left, and an element
// needs its four header bytes inside that bound.
#pragma once

#include <cstdint>

enum : int {
  TLV_OK = 0,
  TLV_ERR_ARGUMENT = 1,   // null pointer, or the context is closed / not started
  TLV_ERR_CAPACITY = 2,   // would pass the capacity (or no such element left)
  TLV_ERR_DEPTH = 3,      // current level above 3, or a composite met at level 4
};

constexpr int TLV_MAX_LEVEL = 4;        // level slots 0..4
constexpr int TLV_MAX_OPEN_LEVEL = 3;   // deepest level an operation accepts
constexpr uint32_t TLV_HEADER_SIZE = 4;

struct tlv_level_t {
  uint8_t* position;   // first value byte of the element open or found here
  uint16_t offset;     // value bytes written, skipped or consumed so far
};

struct tlv_context_t {
  uint8_t* start;       // buffer start
  uint32_t capacity;    // bytes usable from the start
  tlv_level_t level[TLV_MAX_LEVEL + 1];
  int32_t current;      // innermost level; -1 once the outermost is closed
};

// Builders.
int TLV_Start(tlv_context_t* ctx, uint16_t tag, uint8_t* buffer, uint32_t capacity);
int TLV_End(tlv_context_t* ctx, uint32_t* totalLength, uint32_t* valueLength);
int TLV_SetByte(tlv_context_t* ctx, uint8_t value);
int TLV_SetWord(tlv_context_t* ctx, uint16_t value);
int TLV_SetDword(tlv_context_t* ctx, uint32_t value);
int TLV_SetByteArray(tlv_context_t* ctx, uint16_t length, const uint8_t* bytes);

// Readers.
int TLV_GetTag(uint16_t* tag, const uint8_t* bytes, uint32_t* length, uint32_t* valueLength);
int TLV_FindTag(tlv_context_t* ctx, uint16_t tag, uint8_t* buffer, uint32_t* length,
                uint32_t* valueLength);
int TLV_GetByte(tlv_context_t* ctx, uint8_t* value);
int TLV_GetWord(tlv_context_t* ctx, uint16_t* value);
int TLV_GetDword(tlv_context_t* ctx, uint32_t* value);
int TLV_GetByteArray(tlv_context_t* ctx, uint8_t* destination, uint16_t length);
int TLV_Skip(tlv_context_t* ctx, uint16_t count);
int TLV_GetCurrentOffset(tlv_context_t* ctx, uint32_t* offset);

// The composite rule for tags above 0x4FFF.
int TLV_TAG_HAS_CERT_CHILD(uint16_t tag);
// The whole composite rule.
bool TLV_IsComposite(uint16_t tag);
