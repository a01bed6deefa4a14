// Byte-exact commands and answers of the ZAvoz TF card, shared by the
// tests and the fuzz seed corpus. Commands: CLA INS P1 P2 | 00 | Lc (2) |
// data; answers: data | SW1 SW2.
#pragma once

#include "protocol/ProtocolTestUtil.h"

namespace zavozvec {

using prototest::Bytes;
using prototest::H;

inline const Bytes kPin6 = H("313233343536");

// verify, 6-byte PIN: 80 20 00 00 | 00 0006 | PIN
inline const Bytes kVerify6 = H("80200000 00 0006 313233343536");
// tries left: verify without data
inline const Bytes kRetries = H("80200000 00 0000");
// set PIN, 4 bytes: 80 8A 00 00 | 00 0006 | 0A 04 PIN
inline const Bytes kInit4 = H("808A0000 00 0006 0A04 31323334");
// change 4 -> 6: 80 8A 01 00 | 00 000D | 04 old 0A 06 new
inline const Bytes kChange4To6 = H("808A0100 00 000D 04 31323334 0A 06 393837363534");
inline const Bytes kInitState = H("808C0000 00 0000");
inline const Bytes kClearState = H("808E0000 00 0000");

// generate: slot 2 RSA 1152 (P1 01, size code 01) and slot 1 P-256
inline const Bytes kGenRsa1152Slot2 = H("80480101 00 0001 02");
inline const Bytes kGenEccSlot1 = H("80480200 00 0001 01");
// certificate deletes: all, and number 5
inline const Bytes kDeleteAll = H("80860000 00 0000");
inline const Bytes kDelete5 = H("80860100 00 0004 00000005");
// destroy commands, P1 0..3
inline Bytes Destroy(uint8_t p1) { return Bytes{0x80, 0x54, p1, 0x00, 0x00, 0x00, 0x00}; }
// read certificate 0x01020304: opening, then parts of 4000 and 1000
inline const Bytes kReadCertOpen = H("80840000 00 0004 01020304");
inline const Bytes kReadCertMore = H("80840100 00 0002 0FA0");
inline const Bytes kReadCertLast1000 = H("80840200 00 0002 03E8");

// answers
inline const Bytes kOneTryLeft = H("05 9000");           // 5 tries
inline const Bytes kTwoBytes = H("0501 9000");           // one byte too many
inline const Bytes kWrongPin = H("63C2");                // wrong PIN, 2 left
inline const Bytes kFreeSpace64K = H("010000 9000");     // 65536
inline const Bytes kWhoAmI = H("5A41564F5A2D54462D 01020304 9000");
inline const Bytes kCertLength5000 = H("1388 9000");
inline const Bytes kNoStatus = H("90");

}  // namespace zavozvec
