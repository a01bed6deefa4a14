// One enrolled finger as the exported API lists it (104 bytes).
#pragma once

#include <cstdint>

struct finger_list_info {
  uint32_t index;    // the finger's record index on the device
  uint32_t nameLen;  // length of the alias in bytes
  char name[96];     // alias, zero-filled; at most 95 bytes so a zero ends it
};
static_assert(sizeof(finger_list_info) == 104, "finger_list_info is 104 bytes");
