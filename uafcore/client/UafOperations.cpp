/*
 * Carries a UAF request from the application to the authenticator as a series of ASM exchanges,
 * and reduces each outcome to a result code. An operation first goes through the policy check,
 * which parses the request into the client object, reads what the authenticator holds and may
 * deregister an old key. The operation's own ASM request is then built from that same client
 * object, so the check must come first. The public functions wrap private step functions and turn
 * a std::exception into a result code.
 */
#include "uafcore/client/UafOperations.h"

#include "uafcore/client/ClientExchange.h"
#include "uafcore/client/ResultCode.h"
#include "uafcore/client/clientFactory.h"
#include "utils/Log.h"

#include <cstdio>
#include <exception>

using namespace ResultErrCode;
using vesk::client::kOpDereg;
using vesk::client::kOpReg;
using vesk::client::LogSpan;

namespace {

// Log labels in Chinese: data received from the application, data returned by the ASM, data
// returned to the application.
constexpr const char *kFromPage = "收到应用的数据:";
constexpr const char *kAsmReturned = "asm返回的数据:";
constexpr const char *kToPage = "返回给应用的数据:";

// Position of the first user name of appRegs entry 0 equal to the request's,
// or -1.
int findRegisteredUser(const clientFactory &client)
{
    const auto &names = client.appRegs[0].userNames;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == client.requestInfo.username)
            return static_cast<int>(i);
    }
    return -1;
}

// Translates the outcome of CheckUserData. 4 becomes 5034, which is no failure: operationSteps
// goes on with it anonymously. An outcome not listed, such as 1, becomes 5003.
int policyResult(int check)
{
    switch (check) {
    case 0:
        return kSuccess;
    case 3:
        return kNoRegisteredKey;
    case 4:
        return kAnonymousAuth;
    default:
        return kPolicyRejected;
    }
}

// Deregisters the key at position i of appRegs entry 0.
int mandatoryDereg(clientFactory &client, int i)
{
    const std::string request = client.Json_CreatMandatoryDereg(i);
    if (request.empty())
        return kProtocolError;  // no key ID at that position: nothing to send
    return vesk::client::loggedAsmOperation(client, request);
}

int checkPolicySteps(clientFactory &client, const std::string &request)
{
    if (client.Json_ParseRequest(request) != 0)
        return kProtocolError;
    // A deregistration needs neither authenticator information nor the list of registrations, so
    // it passes once its request is parsed.
    if (client.requestInfo.op == kOpDereg)
        return kSuccess;

    int r = vesk::client::ensureAuthenticatorInfo(client);
    if (r != kSuccess)
        return r;

    const std::string getReg = client.Json_CreatASMRequestGetRegistration();
    std::string answer;
    if (client.Json_Syna(getReg, answer) != 0)
        return kNoDevice;
    WriteLog("%s", "Json_CreatASMRequestGetRegistration:");
    WriteLog("%s", answer.c_str());
    if (client.Json_ParseASMGetRegResponse(answer) != 0)
        return kProtocolError;

    // Anonymous authentication also returns here because its code is not 0, so the replacement
    // step below runs only after a plain success.
    r = policyResult(client.CheckUserData());
    if (r != kSuccess)
        return r;
    if (client.requestInfo.op != kOpReg)
        return kSuccess;

    // A re-registration of the same user name replaces the old key.
    const int position = findRegisteredUser(client);
    if (position < 0)
        return kSuccess;
    // Runs before the registration request is sent; if the old key cannot be deregistered, that
    // result stops the registration.
    return mandatoryDereg(client, position);
}

int operationSteps(clientFactory &client, const std::string &request, std::string &response)
{
    // Each operation decides anew whether it runs anonymously.
    client.setAuthType(false);
    const int policy = checkPolicy(client, request);
    // The anonymous flag must be set before the ASM request is created below, since both work on
    // the same client object.
    if (policy == kAnonymousAuth)
        client.setAuthType(true);
    else if (policy != kSuccess)
        return policy;

    WriteLog("%s", kFromPage);
    WriteLog("%s", request.c_str());
    const int status = vesk::client::loggedAsmOperation(client, client.Json_CreatClientOptRequest(), kAsmReturned);
    if (status != kSuccess)
        return status;

    // The caller's response is assigned only after the ASM operation succeeded, so each earlier
    // return leaves it as passed.
    const std::string uafResponse = client.Json_CreatResponse();
    response = uafResponse;
    WriteLog("%s", kToPage);
    WriteLog("%s", uafResponse.c_str());
    return kSuccess;
}

}  // namespace

int checkPolicy(clientFactory &client, std::string request)
{
    try {
        WriteLog("%s", "checkMousePolicy:start");
        WriteLog("%s", kFromPage);
        WriteLog("%s", request.c_str());
        const int r = checkPolicySteps(client, request);
        WriteLog("%s", "checkMousePolicy:end");
        return r;
    } catch (const std::exception &e) {
        return vesk::client::reportException(e);
    }
}

int processUAFOperation(clientFactory &client, std::string request, std::string &response)
{
    try {
        LogSpan span("processMouseUAFOperation start:", "processMouseUAFOperation end");
        return operationSteps(client, request, response);
    } catch (const std::exception &e) {
        return vesk::client::reportException(e);
    }
}

int getUAFDeviceID(clientFactory &client, std::string &deviceID, char *versionDigits)
{
    try {
        LogSpan span("getMouseUAFDeviceID start", "getMouseUAFDeviceID end");
        // Information already held by the client object is reused; the device is asked only when
        // it is not valid.
        if (!vesk::client::authenticatorInfoValid(client)) {
            const std::string request = client.Json_CreatASMRequestGetInfo();
            std::string answer;
            WriteLog("%s", " getUAFDeviceID Json_Syna in ");
            if (client.Json_Syna(request, answer) != 0)
                return kNoDevice;
            WriteLog("%s", " getUAFDeviceID Json_Syna out ");
            const int parsed = client.Json_ParseASMGetInfoResponse(answer);
            WriteLog("%s", " getUAFDeviceID Json_ParseASMGetInfoResponse out ");
            if (parsed != 0)
                return kProtocolError;
        }
        deviceID = client.getDeviceID();
        if (deviceID.empty())
            return kNoDevice;
        // Four digits and the terminator that snprintf writes. A version of 0x102 gives "0102";
        // the loop copies the digits alone, so versionDigits needs room for exactly four
        // characters.
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(client.authenticators[0].akVersion));
        for (int i = 0; i < 4; ++i)
            versionDigits[i] = digits[i];
        return kSuccess;
    } catch (const std::exception &e) {
        return vesk::client::reportException(e);
    }
}

int checkState(clientFactory &client)
{
    try {
        LogSpan span("checkMouseState start", "checkMouseState end");
        return client.checkDevices() != 0 ? kNoDevice : kSuccess;
    } catch (const std::exception &e) {
        return vesk::client::reportException(e);
    }
}

namespace {

int clearRegSteps(clientFactory &client)
{
    const std::string getInfo = client.Json_CreatASMRequestGetInfo();
    std::string answer;
    if (client.Json_Syna(getInfo, answer) != 0)
        return kNoDevice;
    if (client.Json_ParseASMGetInfoResponse(answer) != 0)
        return kProtocolError;

    const int listed = vesk::client::readAllRegistrations(client);
    if (listed != kSuccess)
        return listed;

    // The count is taken once, before the first deregistration. The first failure ends the loop,
    // and keys handled before it stay deregistered.
    const std::size_t users = client.appRegs[0].userNames.size();
    for (std::size_t i = 0; i < users; ++i) {
        const int r = mandatoryDereg(client, static_cast<int>(i));
        if (r != kSuccess)
            return r;
    }
    return kSuccess;
}

}  // namespace

int clearReg(clientFactory &client)
{
    try {
        LogSpan span("clearMouseReg:start", "clearMouseReg:end");
        const int r = clearRegSteps(client);
        // Forgets the client's state after a failure too, because a run that stopped halfway
        // leaves a list that no longer matches the authenticator.
        client.clearAll();
        return r;
    } catch (const std::exception &e) {
        client.clearAll();
        return vesk::client::reportException(e);
    }
}

int checkFingerState()
{
    return kSuccess;
}
