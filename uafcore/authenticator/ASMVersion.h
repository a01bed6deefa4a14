// The version pair of the ASM API: {"major": integer, "minor": integer}.
// Here, below the ASM, because the authenticator's GetInfo decoder fills
// it; its JSON form is written and read in uafcore/asm/ASMVersion.cpp.
#pragma once

#include <json/value.h>

#include <cstdint>

namespace vesk::asmapi {

struct ASMVersion {
  int16_t major = 0;
  int16_t minor = 0;

  ASMVersion() = default;
  ASMVersion(short majorVersion, short minorVersion) : major(majorVersion), minor(minorVersion) {}

  // Sets v["major"] and v["minor"] as integers.
  void Serialize(Json::Value& v) const;
  // Reads "major" and "minor" (absent or null gives 0). Throws a standard
  // exception when one is not an integer or does not fit 16 bits.
  void Deserialize(const Json::Value& v);

  bool operator==(const ASMVersion& o) const { return major == o.major && minor == o.minor; }
};

}  // namespace vesk::asmapi
