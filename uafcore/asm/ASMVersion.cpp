// The JSON form of the version pair, by the ASM message rules.
#include "uafcore/authenticator/ASMVersion.h"

#include "uafcore/asm/MessageRead.h"

namespace vesk::asmapi {

void ASMVersion::Serialize(Json::Value& v) const {
  v["major"] = major;
  v["minor"] = minor;
}

void ASMVersion::Deserialize(const Json::Value& v) {
  major = msgread::Narrow<int16_t>(msgread::IntOrZero(v, "major"), "major");
  minor = msgread::Narrow<int16_t>(msgread::IntOrZero(v, "minor"), "minor");
}

}  // namespace vesk::asmapi
