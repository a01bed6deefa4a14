// The daemon's one-time password over the device ID that the OTP
// pre-registration stored in the session state.
#include "daemon/DaemonUtil.h"
#include "daemon/Info.h"
#include "utils/otp/COTP.h"

std::string COTP::generateOTP(int digits) { return generateDeviceOTP(digits, CInfo::GetDeviceID()); }
