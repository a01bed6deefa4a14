#include "uafcore/asm/ASMVersion.h"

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
