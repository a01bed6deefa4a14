#include "uafcore/client/ResultCode.h"

#include <array>

namespace {

using namespace ResultErrCode;

// Indexed by ASM status 0-22.
constexpr std::array<int32_t, 23> kAsmStatusToResult = {
    kSuccess,           // 0
    kOperationFailed,   // 1 error or bad input
    kAccessDenied,      // 2 authentication without key IDs
    kUserCancel,        // 3 cancelled
    kFacetMismatch,     // 4
    kFingerMismatch,    // 5
    kTimeout,           // 6
    kIllegalAppId,      // 7
    kNoDevice,          // 8
    kTooManyAttempts,   // 9 no match after all tries
    kOperationFailed,   // 10
    kOperationFailed,   // 11
    kOperationFailed,   // 12
    kOperationFailed,   // 13
    kOperationFailed,   // 14
    kOperationFailed,   // 15
    kOperationFailed,   // 16
    kFingerLocked,      // 17
    kNoFingerEnrolled,  // 18 no enrolled finger
    kIllegalAppId,      // 19
    kUnknown5010,       // 20
    kBadImage,          // 21 bad fingerprint image
    kStorageFull,       // 22
};

static_assert(kAsmStatusToResult[ASMStatusCode::kAuthenticatorFailure22] == kStorageFull,
              "the table runs up to status 22");

}  // namespace

int getResultErr(int asmStatus)
{
    const auto index = static_cast<unsigned int>(asmStatus);
    if (index >= kAsmStatusToResult.size())
        return kOperationFailed;
    return kAsmStatusToResult[index];
}
