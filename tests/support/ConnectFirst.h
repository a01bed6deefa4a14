// Connecting a test's device through the registry's enumeration, as an
// application finds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace vesktest {

// Connects the first enumerated device of `devType`; null when there is
// none or its connect fails. Its name in *name when asked.
inline DeviceIo_Handle* ConnectFirst(int32_t devType, std::string* name = nullptr) {
  std::vector<DeviceIo_DevRecord> recs(64);
  uint64_t count = recs.size();
  if (DeviceIo_EnumDevice_Ex(nullptr, recs.data(), &count) != DEV_RET_OK) return nullptr;
  for (uint64_t i = 0; i < count && i < recs.size(); ++i) {
    if (recs[i].devType != devType) continue;
    DeviceIo_Handle* handle = nullptr;
    if (DeviceIo_Connect_Ex(&recs[i], nullptr, &handle) != DEV_RET_OK) return nullptr;
    if (name != nullptr) *name = recs[i].name;
    return handle;
  }
  return nullptr;
}

}  // namespace vesktest
