/* The public header compiles as C and its functions link from C. */
#include <string.h>

#include "COSAPI/VESK_FingerDev.h"

/* Creates, inspects and releases a record and a range message from C, and returns 0 on success, -1
   if either cannot be created, or else the number of failed checks. */
int vesk_public_header_check_c(void);

int vesk_public_header_check_c(void) {
  VESK_FingerDev_FPRecord* rec = NULL;
  VESK_FingerDev_VerifyFPMessage* msg = NULL;
  uint8_t self[VESK_FINGERDEV_SELFDATA_SIZE];
  int failures = 0;

  if (VESK_FingerDev_NewFPRecord(7, "from C", &rec) != 0) return -1;
  if (rec->index != 7 || strcmp(rec->name, "from C") != 0) ++failures;
  VESK_FingerDev_DeleteFPRecord(rec);

  memset(self, 0xA5, sizeof self);
  if (VESK_FingerDev_NewVerifyFPMessage_Range(10, 5, self, sizeof self, &msg) != 0) return -1;
  if (msg->type != VESK_FINGERDEV_VERIFY_RANGE || msg->u.first.index != 10 || msg->rangeCount != 5)
    ++failures;
  VESK_FingerDev_DeleteVerifyFPMessage(msg);

  /* A null name must be refused; no record is expected, so none is released here. */
  if (VESK_FingerDev_NewFPRecord(0, NULL, &rec) != VESK_FINGERDEV_RET_ARGUMENTBAD) ++failures;
  return failures;
}
