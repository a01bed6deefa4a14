// What the UAF client needs of the fingerprint bridge besides the ASM: the
// device object's lifetime, the match of a finger against given fingerprint
// features, and one user verification. The library front end installs the
// bridge's implementation; until one is installed the client answers as if
// no device object existed.
#pragma once

#include <string>
#include <vector>

namespace vesk {
namespace client {

class ClientDevicePort {
public:
    virtual ~ClientDevicePort() = default;

    // Creates the fingerprint device object when there is none.
    virtual void deviceInit() = 0;
    // Releases the fingerprint device object.
    virtual void deviceUnInit() = 0;
    // Matches a finger against the feature texts; 0 with the matched
    // feature's hash, else 5023 or the finger state of the failed match.
    virtual int verifySelfFeature(const std::vector<std::string> &features, std::string &hash) = 0;
    // One user verification against the 32-byte challenge hash; answers a
    // verification result (0 matched).
    virtual int verifyUser(const std::vector<unsigned char> &challengeHash) = 0;
};

// Not owned; null uninstalls.
void setClientDevicePort(ClientDevicePort *port);
ClientDevicePort *clientDevicePort();

}  // namespace client
}  // namespace vesk
