// Transaction data as the authenticator's certificate family carries it:
//   0x8A01 { 0x8A02 text (1-2048 bytes), 0x8A03 flag word,
//            [0x8A04 extra: at most 52 bytes when the flag is set,
//             at most 1024 and ignored when it is 0] }
// Elements are tag and length (16-bit little-endian) and value, read with
// the flat cursor; the inner elements come in any order.
#pragma once

#include <cstdint>

namespace asmcore {

constexpr uint16_t kTransTextMax = 2048;
constexpr uint16_t kTransExtraMax = 52;

// 0 when the data has the form above, else 1. `text` (2048 bytes) and
// `extra` (52 bytes) receive the values when given; `textLength`,
// `flag` and `extraLength` (0 when the flag is 0) their lengths and the
// flag word. Reads at most `length` bytes.
int readTransData(const unsigned char* data, int16_t length, unsigned char* text, uint16_t* textLength,
                  uint16_t* flag, unsigned char* extra, uint16_t* extraLength);

}  // namespace asmcore
