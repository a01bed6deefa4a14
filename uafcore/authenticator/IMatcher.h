// User verification before the authenticator signs: a fingerprint
// verification bound to the 32-byte final challenge, up to five touches, run
// on a thread of its own and joined at once.
#pragma once

#include <vector>

namespace vesk {
namespace asmsdk {

class IMatcher {
public:
    enum RESULT {
        SUCCESS = 0,
        CANCELED = 1,
        NO_MATCH = 5,
        TIMEOUT = 6,
        DEVICE_FAILED = 7,  // the mouse stopped answering: "no device" (5011)
        BAD_IMAGE = 8,
        FAILURE = 9,
    };

    static constexpr int kTries = 5;

    IMatcher() = default;

    // Blocks until the verification has ended; the vector holds the 32-byte
    // final-challenge hash (32 zero bytes when there is none).
    RESULT verify(const std::vector<unsigned char> &finalChallengeHash);
    int isUserEnrolled();
    int pubEnroll();
};

// Body of the verification thread: up to kTries verifications bound to the
// 32 bytes, a new one after each touch that matched no finger. Always 0.
int verifyFpFuc(const unsigned char *finalChallengeHash);

}  // namespace asmsdk
}  // namespace vesk
