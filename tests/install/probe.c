/* Built against the installed library with pkg-config alone. */
#include <stdio.h>

#include "COSAPI/VESK_FingerDev.h"

/* Creates, checks and frees one record, then expects a NULL out pointer to be refused; exit code 1
   or 2 names the step that failed. */
int main(void) {
  VESK_FingerDev_FPRecord* rec = NULL;
  long ret = VESK_FingerDev_NewFPRecord(7, "thumb", &rec);
  if (ret != VESK_FINGERDEV_RET_OK || rec == NULL || rec->index != 7) return 1;
  VESK_FingerDev_DeleteFPRecord(rec);
  if (VESK_FingerDev_NewFPRecord(7, "thumb", NULL) != VESK_FINGERDEV_RET_ARGUMENTBAD) return 2;
  printf("probe ok\n");
  return 0;
}
