// Progress of a firmware download: the share of the image already handled,
// in whole percent.
#pragma once

#include <cstdint>

#include "COSAPI/VESK_FingerDev.h"

// done / total * 100 in double precision, truncated, at most 100; 100 for
// an empty image.
inline unsigned long FirmwareProgress_Percent(uint64_t done, uint64_t total) {
  if (total == 0) return 100;
  const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  return percent > 100.0 ? 100UL : static_cast<unsigned long>(percent);
}

// Calls `callback` (when given) with the percent of `done`.
inline void FirmwareProgress_Report(COSAPI_ProgressCallback callback, void* user, uint64_t done,
                                    uint64_t total) {
  if (callback != nullptr) callback(user, FirmwareProgress_Percent(done, total));
}

// The first report of a download: 0, whatever the image's size (the
// percentage of 0 of an empty image would read as finished).
inline void FirmwareProgress_Start(COSAPI_ProgressCallback callback, void* user) {
  if (callback != nullptr) callback(user, 0);
}
