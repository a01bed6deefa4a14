/*
 * Decides whether a parsed request may go ahead, exchanges texts with the ASM and resets the
 * client's state. The policy check reads requestInfo and entry 0 of appRegs, so both must be
 * filled before it runs; it changes neither. An ASM exchange opens the device, passes one request
 * and closes it again within the same call. The device port, when there is one, is initialised and
 * released with the object itself.
 */
#include "uafcore/client/clientFactory.h"

#include "uafcore/asm/ASMEntry.h"
#include "uafcore/client/ClientDevicePort.h"
#include "uafcore/client/FacetId.h"
#include "utils/Log.h"

#include <algorithm>
#include <cstdio>

using namespace vesk::client;

namespace {

bool contains(const std::vector<std::string> &list, const std::string &value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The policy check's answers.
enum PolicyCheck : int {
    kPolicyProceed = 0,
    kPolicyNoOwnAaid = 1,
    kPolicyDisallowed = 2,
    kPolicyNoRegisteredKey = 3,
    kPolicyAnonymous = 4,
};

}  // namespace

std::string Remove_EndN(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
}

clientFactory::clientFactory()
{
    // The port may be null; construction then goes on without touching a device.
    if (ClientDevicePort *port = clientDevicePort())
        port->deviceInit();
    std::printf("clientFactory init \n");
}

clientFactory::~clientFactory()
{
    if (ClientDevicePort *port = clientDevicePort())
        port->deviceUnInit();
    std::printf("clientFactory Uninit \n");
}

int clientFactory::CheckUserData()
{
    WriteLog("%s", "CheckUserData in:");
    const RequestInfo &req = requestInfo;
    // Only the first registration entry is compared; key IDs in later entries do not influence the
    // answer.
    const std::vector<std::string> &registered = appRegs[0].keyIDs;

    if (req.op == kOpDereg)
        return kPolicyProceed;

    if (req.op == kOpAuth) {
        // Tested before the registrations, so a request naming no key IDs is answered 4 even when
        // nothing is registered.
        if (req.acceptedKeyIDs.empty())
            return kPolicyAnonymous;
        if (registered.empty()) {
            WriteLog("%s", "CheckUserData return 3");
            return kPolicyNoRegisteredKey;
        }
        for (const std::string &accepted : req.acceptedKeyIDs) {
            if (contains(registered, accepted)) {
                WriteLog("%s", "CheckUserData keyID find 1");
                return kPolicyProceed;
            }
        }
        return kPolicyNoRegisteredKey;
    }

    // A disallowed entry pairs the AAID and the key ID at the same position.
    for (std::size_t i = 0; i < req.disallowedAaids.size() && !registered.empty(); ++i) {
        if (req.disallowedAaids[i] != kOwnAaid || i >= req.disallowedKeyIDs.size())
            continue;
        if (contains(registered, req.disallowedKeyIDs[i])) {
            WriteLog("%s", "CheckUserData return 2");
            return kPolicyDisallowed;
        }
    }
    if (contains(req.acceptedAaids, kOwnAaid)) {
        WriteLog("%s", "CheckUserData aaid find 1");
        return kPolicyProceed;
    }
    WriteLog("%s", "CheckUserData return 1");
    return kPolicyNoOwnAaid;
}

std::string clientFactory::getDeviceID() const
{
    return authenticators[0].deviceID;
}

void clientFactory::setAuthType(bool anonymous)
{
    authType = anonymous;
}

std::string clientFactory::Get_RequestType(const std::string &op)
{
    if (op == kOpReg)
        return "Register";
    if (op == kOpAuth)
        return "Authenticate";
    // Any op other than the two above ends here, so the caller must have validated it.
    return "Deregister";
}

std::string clientFactory::Get_FacetID()
{
    return kFacetID;
}

int clientFactory::Json_Syna(const std::string &request, std::string &answer)
{
    if (asmInit() != 0)
        return 1;
    // The 0 returned below says only that the device opened; whether the request succeeded must be
    // read from the answer.
    asmProcess(request, answer);
    asmUninit();
    return 0;
}

int clientFactory::checkDevices()
{
    if (asmInit() != 0)
        return 1;
    asmUninit();
    return 0;
}

void clientFactory::resetRegistrations()
{
    appRegCount = 0;
    appRegs.fill(AppRegistration{});
}

void clientFactory::clearAll()
{
    fcParams.clear();
    description.clear();
    uafRequestText.clear();
    statusCode = 0;
    userInfos.fill(UserInfo{});
    userInfoCount = 0;
    requestInfo = RequestInfo{};
    authenticators.fill(AuthenticatorInfo{});
    resetRegistrations();
    authResponse = AuthenticationResponse{};
    uuid.clear();
    uuidUserName.clear();
    uuidPassword.clear();
    extData.clear();
    authType = false;
}
