/* One enrolled finger as the library lists it for the daemon (104 bytes).
 * The layout crosses the library boundary and is pinned below. */
#ifndef UAFCORE_FINGER_LIST_INFO_H
#define UAFCORE_FINGER_LIST_INFO_H

#include <stddef.h>
#include <stdint.h>

#define FINGER_LIST_NAME_SIZE 96
/* At most this many name bytes, so that a zero always ends the name. */
#define FINGER_LIST_NAME_MAX 95

typedef struct finger_list_info {
  uint32_t index;   /* the finger's record index on the device */
  uint32_t nameLen; /* alias length in bytes */
  char name[FINGER_LIST_NAME_SIZE];
} finger_list_info;

#ifdef __cplusplus
static_assert(sizeof(finger_list_info) == 104, "finger_list_info layout");
static_assert(offsetof(finger_list_info, nameLen) == 4, "finger_list_info name length");
static_assert(offsetof(finger_list_info, name) == 8, "finger_list_info name");
#else
_Static_assert(sizeof(finger_list_info) == 104, "finger_list_info layout");
_Static_assert(offsetof(finger_list_info, nameLen) == 4, "finger_list_info name length");
_Static_assert(offsetof(finger_list_info, name) == 8, "finger_list_info name");
#endif

#endif /* UAFCORE_FINGER_LIST_INFO_H */
