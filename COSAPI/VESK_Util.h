// Helpers of the exported layer (not exported): type mappings and the
// requests to competing system services.
#pragma once

#include "COSAPI/COSCommon.h"

// COS type to public device type; 0 for a COS type the public API does not
// report.
int VESK_Util_ConvertCOSType(int cosType);
// Public device type to COS type; every value outside 2..6 is a WBF
// match-on-chip module.
int VESK_Util_ConvertDevType(int publicType);

// Asks `service` at `objectPath` on the system bus to close its device
// (method <service>.CloseDevice). Runs dbus-send directly, without a shell,
// and waits a bounded time for it; its outcome is ignored.
VeskRet VESK_Util_StopSystemService(const char* service, const char* objectPath);
// Starts or stops the Kylin biometric service ("service
// biometric-authentication start|stop"), without a shell, bounded.
VeskRet VESK_Util_ControlKylinFingerService(bool start);

// Runs argv[0] (an absolute path) with argv, standard streams on /dev/null,
// and waits at most waitMs for it; an overdue child is killed and reaped.
// True when the program ran and exited with status 0.
bool VESK_Util_RunBounded(const char* const* argv, int waitMs);
