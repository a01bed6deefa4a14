// Context-free cursor over the same TLV element format (16-bit little-endian
// tag and length, then the value): each step takes the current position and
// the caller's count of bytes left, and returns the position after what it
// wrote or read, or null when the bytes left do not suffice. Steps chain, so
// a failed step makes every following one fail too.
#pragma once

#include <cstdint>

struct asm_tlv_t {
  uint16_t tag;
  uint16_t length;
  const uint8_t* value;  // inside the read buffer; null when length is 0
};

uint8_t* ASM_WriteBytes(uint8_t* dst, uint16_t* left, const uint8_t* src, uint16_t length);
uint8_t* ASM_WriteByte(uint8_t* dst, uint16_t* left, uint8_t value);
uint8_t* ASM_WriteWord(uint8_t* dst, uint16_t* left, uint16_t value);
uint8_t* ASM_WriteDWord(uint8_t* dst, uint16_t* left, uint32_t value);
uint8_t* ASM_WriteTlvBytes(uint8_t* dst, uint16_t* left, uint16_t tag, const uint8_t* src, uint16_t length);
uint8_t* ASM_WriteTlvByte(uint8_t* dst, uint16_t* left, uint16_t tag, uint8_t value);
uint8_t* ASM_WriteTlvWord(uint8_t* dst, uint16_t* left, uint16_t tag, uint16_t value);
uint8_t* ASM_WriteTlvDWord(uint8_t* dst, uint16_t* left, uint16_t tag, uint32_t value);

const uint8_t* ASM_GetBytes(uint8_t* dst, uint16_t length, const uint8_t* src, uint16_t* left);
const uint8_t* ASM_GetByte(uint8_t* dst, const uint8_t* src, uint16_t* left);
const uint8_t* ASM_GetWord(uint16_t* dst, const uint8_t* src, uint16_t* left);
const uint8_t* ASM_GetDWord(uint32_t* dst, const uint8_t* src, uint16_t* left);
const uint8_t* ASM_GetTlv(asm_tlv_t* element, const uint8_t* src, uint16_t* left);
const uint8_t* ASM_GetTlvTag(asm_tlv_t* element, uint16_t tag, const uint8_t* src, uint16_t* left);
const uint8_t* ASM_GetTlvBytes(uint8_t* dst, uint16_t expected, uint16_t tag, const uint8_t* src, uint16_t* left);
const uint8_t* ASM_GetTlvByte(uint8_t* dst, uint16_t tag, const uint8_t* src, uint16_t* left);
const uint8_t* ASM_GetTlvWord(uint16_t* dst, uint16_t tag, const uint8_t* src, uint16_t* left);
const uint8_t* ASM_GetTlvDWord(uint32_t* dst, uint16_t tag, const uint8_t* src, uint16_t* left);
const uint8_t* ASM_SkipBytes(const uint8_t* src, uint16_t* left, uint16_t count);
