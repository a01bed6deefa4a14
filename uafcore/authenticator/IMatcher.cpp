#include "uafcore/authenticator/IMatcher.h"

#include <array>
#include <string>
#include <system_error>
#include <thread>

#include "uafcore/authenticator/FingerOpt.h"
#include "uafcore/authenticator/LibGlobals.h"
#include "utils/Helpers.h"
#include "utils/Log.h"

namespace vesk {
namespace asmsdk {

namespace {
constexpr size_t kChallengeSize = 32;
constexpr char kLabel[] = "IMatcher:";
}  // namespace

// The cancel flag is cleared where the operation starts, under the library
// lock, never here: a cancel that came while the operation was still
// talking to the authenticator ends the wait at once.
int verifyFpFuc(const unsigned char *finalChallengeHash) {
    WriteLogData(kLabel, std::string("verifyFpFuc in"));
    unsigned char hex[kChallengeSize * 2 + 1] = {};
    int hexLen = 0;
    if (hextoasc(finalChallengeHash, static_cast<int>(kChallengeSize), hex, &hexLen) == 1) {
        WriteLog("final_challenge:%.*s", hexLen, reinterpret_cast<const char *>(hex));
    }
    int tries = 0;
    while (tries < IMatcher::kTries) {
        fingerOpt::fidoCertVerify(finalChallengeHash);  // the outcome is read from the device state
        const int s = getUserEnrollStatus();
        WriteLogData(kLabel, std::string("getUserEnrollStatus out"));
        if (s != FP_STATUS_NO_MATCH) break;
        ++tries;
        fingerOpt::SetProcessStatus(PROCESS_RETRYING);
        fingerOpt::fingerRetryCount = tries;
    }
    WriteLogData(kLabel, std::string("verifyFpFuc out"));
    return 0;
}

IMatcher::RESULT IMatcher::verify(const std::vector<unsigned char> &finalChallengeHash) {
    WriteLogData(kLabel, std::string("pthread_creat verify in"));
    if (finalChallengeHash.size() != kChallengeSize) return FAILURE;  // never read past the bytes given
    fingerOpt::SetProcessStatus(PROCESS_VERIFYING);

    std::array<unsigned char, kChallengeSize> challenge{};
    std::copy(finalChallengeHash.begin(), finalChallengeHash.end(), challenge.begin());
    try {
        std::thread worker(verifyFpFuc, challenge.data());
        WriteLogData(kLabel, std::string("pthread_create pthread_join in \n "));
        worker.join();
        WriteLogData(kLabel, std::string("pthread_create pthread_join out \n "));
    } catch (const std::system_error &) {
        return FAILURE;
    }

    const int s = getUserEnrollStatus();
    RESULT result = FAILURE;
    // A cancel that came with the match wins: nothing is signed after it,
    // and the polls read the cancel.
    if (OperationCancelled() || s == FP_STATUS_CANCELED) {
        if (s == FP_STATUS_OK) {
            if (auto dev = FPDevice()) dev->KeepFingerState(fpcode::kUserCancel);
        }
        result = CANCELED;
    } else if (s == FP_STATUS_OK) {
        fingerOpt::SetProcessStatus(PROCESS_DONE);
        result = SUCCESS;
    } else if (fingerOpt::DeviceFailed()) {
        result = DEVICE_FAILED;  // never the user's time-out
    } else if (s == FP_STATUS_NO_MATCH) {
        CancelOperation();
        result = NO_MATCH;
    } else if (s == FP_STATUS_TIMEOUT) {
        result = TIMEOUT;
    } else if (s == FP_STATUS_BAD_IMAGE) {
        result = BAD_IMAGE;
    }
    WriteLogData(kLabel, std::string("IMatcher::verify out"));
    return result;
}

int IMatcher::isUserEnrolled() { return fingerOpt::isFingerEnrolled(); }

int IMatcher::pubEnroll() { return fingerOpt::fingerPubEnroll(); }

}  // namespace asmsdk
}  // namespace vesk
