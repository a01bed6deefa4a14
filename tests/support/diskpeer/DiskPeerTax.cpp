// The tax disk's APDUs, carried as the data of code-0 command blocks. The
// answer is the reply data followed by the status word. The disk checks
// each APDU's shape: class 80, P2 00, and Le alone or Lc with exactly Lc
// bytes by instruction (6700 otherwise, 6D00 for an unknown instruction).
#include <algorithm>

#include "support/diskpeer/DiskPeer.h"
#include "disk_channels/DiskVectors.h"

namespace diskpeer {

namespace {

enum class Form { Le, Lc };

struct Ins {
  uint8_t ins;
  Form form;
};

constexpr Ins kInstructions[] = {
    {0x84, Form::Le}, {0xA0, Form::Lc}, {0xA2, Form::Le}, {0xA4, Form::Le}, {0xA6, Form::Lc},
    {0xA8, Form::Lc}, {0xAC, Form::Lc}, {0xAE, Form::Lc}, {0xAF, Form::Lc}, {0xB0, Form::Le},
    {0xB6, Form::Le}, {0xB8, Form::Lc}, {0xBA, Form::Le},
};

Bytes Sw(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }

// The disk's answer to the authentication and open commands: the input
// with every byte inverted, after the instruction.
Bytes Transform(uint8_t ins, const Bytes& in) {
  Bytes out{ins};
  for (uint8_t b : in) out.push_back(static_cast<uint8_t>(~b));
  return out;
}

}  // namespace

Bytes DiskPeer::TaxAnswer(const Bytes& apdu) {
  taxApdus.push_back(apdu);
  if (apdu.size() < 5 || apdu[0] != 0x80 || apdu[3] != 0x00) return Sw(0x6E00);
  const uint8_t ins = apdu[1], p1 = apdu[2];
  const Ins* known = nullptr;
  for (const Ins& k : kInstructions) {
    if (k.ins == ins) known = &k;
  }
  if (known == nullptr) return Sw(0x6D00);
  Bytes data;
  size_t le = 0;
  if (known->form == Form::Le) {
    if (apdu.size() != 5) return Sw(0x6700);
    le = apdu[4] == 0 ? 256 : apdu[4];
  } else {
    if (apdu.size() != 5u + apdu[4]) return Sw(0x6700);
    data.assign(apdu.begin() + 5, apdu.end());
  }
  if (faults.taxStatus != 0x9000) return Sw(faults.taxStatus);

  Bytes out;
  switch (ins) {
    case 0x84: out = diskvec::Pattern(le, 0x31); break;
    case 0xA0:
      if (data.size() != 64) return Sw(0x6700);
      taxKey = data;
      break;
    case 0xA2: out = diskvec::Pattern(65, 0x04); break;
    case 0xA4:
      if (p1 > 3) return Sw(0x6A86);
      out = diskvec::Pattern(48, static_cast<uint8_t>(0x40 + p1));
      break;
    case 0xA6: case 0xA8: case 0xAC: out = Transform(ins, data); break;
    case 0xAE: case 0xAF: ++taxExternalAuths; break;
    case 0xB0: out = taxAuthState; break;
    case 0xB6: taxAuthState.assign(taxAuthState.size(), 0); break;
    case 0xB8:
      if (data.size() != 1) return Sw(0x6700);
      taxWorkMode = data[0];
      break;
    case 0xBA: out = {taxWorkMode}; break;
    default: break;
  }
  if (faults.shortTaxBy > 0) out.resize(out.size() - std::min(out.size(), static_cast<size_t>(faults.shortTaxBy)));
  out.push_back(0x90);
  out.push_back(0x00);
  return out;
}

}  // namespace diskpeer
