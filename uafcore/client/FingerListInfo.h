/* The public path of the finger record (VkFp.h and outside programs include
 * it here); the record lives with the device layer that fills it. */
#ifndef UAFCORE_CLIENT_FINGER_LIST_INFO_H
#define UAFCORE_CLIENT_FINGER_LIST_INFO_H

#include "uafcore/authenticator/FingerListInfo.h"

#endif /* UAFCORE_CLIENT_FINGER_LIST_INFO_H */
