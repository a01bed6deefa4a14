/*
 * Runs the vendor commands beside the UAF protocol: user ID and stored data, listing and deleting
 * registrations, device reset, one-time password keys and signatures, and public fingerprint data.
 * Most functions hand a body to vendorOperation, which turns exceptions into result codes and
 * clears the outputs on failure. The body usually builds a request through the client object and
 * lets exchangeAndRead send it and parse the answer. Results come back either through fields of
 * the client object or straight into the caller's strings. Finger checks made by the library
 * itself go through the client device port instead of an ASM request.
 */
#include "uafcore/client/VendorOperations.h"

#include "uafcore/authenticator/IMatcher.h"
#include "uafcore/client/ClientDevicePort.h"
#include "uafcore/client/ClientExchange.h"
#include "uafcore/client/ResultCode.h"
#include "uafcore/client/clientFactory.h"
#include "utils/Base64.h"
#include "utils/Helpers.h"

#include <array>
#include <exception>
#include <functional>

using namespace ResultErrCode;
using vesk::client::LogSpan;
using vesk::client::reportException;

namespace {

using Parser = std::function<int32_t(const std::string &answer)>;

// Sends the request and reads the answer: 0, 5011, or the translated
// status (an unreadable answer counts as status 1).
int exchangeAndRead(clientFactory &client, const std::string &request, const Parser &parse)
{
    std::string answer;
    // A failed exchange returns before the parser runs, so 5011 from here means that no answer was
    // read. A parsed status goes through the table: 18, for example, becomes 5007.
    if (client.Json_Syna(request, answer) != 0)
        return kNoDevice;
    const int32_t status = parse(answer);
    return status == 0 ? kSuccess : getResultErr(status);
}

// Runs one vendor exchange between its log labels; every failure (also an
// exception) calls onFailure so the outputs do not keep stale values.
int vendorOperation(const char *start, const char *end, const std::function<int()> &body,
                    const std::function<void()> &onFailure)
{
    // Declared outside the try block so that a thrown exception and a returned failure meet at the
    // same cleanup below. The cleanup runs after the span has ended and outside the try block, so
    // it should do no more than reset outputs.
    int r;
    try {
        LogSpan span(start, end);
        r = body();
    } catch (const std::exception &e) {
        r = reportException(e);
    }
    if (r != kSuccess && onFailure)
        onFailure();
    return r;
}

}  // namespace

int setUserID(clientFactory &client, const std::string &uuidText)
{
    return vendorOperation("setUserID:start", "setUserID:end", [&] {
        // The first argument selects the direction: 0 stores the text, 1 in getUserID reads it
        // back. There is no output to reset, hence the null cleanup.
        return exchangeAndRead(client, client.Json_CreatASMRequestUUIDOpt(0, uuidText),
                               [&](const std::string &a) { return client.Json_ParseASMSetUUIDResponse(a); });
    }, nullptr);
}

int getUserID(clientFactory &client, std::string &uuidOut)
{
    return vendorOperation("getUserID:start", "getUserID:end", [&] {
        const int r = exchangeAndRead(client, client.Json_CreatASMRequestUUIDOpt(1, std::string()),
                                      [&](const std::string &a) { return client.Json_ParseASMUUIDResponse(a); });
        // The parser leaves the value in the client object; it is copied out only after a status
        // of 0, so an older value kept there is not handed out after a failure.
        if (r == kSuccess)
            uuidOut = client.uuid;
        return r;
    }, [&] { uuidOut.clear(); });
}

int getSysUserInfo(clientFactory &client, std::string &userName, std::string &password)
{
    return vendorOperation("getSysUserInfo:start", "getSysUserInfo:end", [&] {
        // Sends the same read request as getUserID; its answer also supplies the user name and
        // password. Both are cleared together on failure, so the caller does not get half a pair.
        const int r = exchangeAndRead(client, client.Json_CreatASMRequestUUIDOpt(1, std::string()),
                                      [&](const std::string &a) { return client.Json_ParseASMUUIDResponse(a); });
        if (r == kSuccess) {
            userName = client.uuidUserName;
            password = client.uuidPassword;
        }
        return r;
    }, [&] {
        userName.clear();
        password.clear();
    });
}

int setUserData(clientFactory &client, const std::string &data)
{
    // The answer is not read: the stored list is rewritten on the next reset.
    return vendorOperation("setUserID:start", "setUserID:end", [&] {
        std::string answer;
        return vesk::client::exchange(client, client.Json_CreatASMRequestExtDataOpt(0, data), answer);
    }, nullptr);
}

int getUserData(clientFactory &client, std::string &data)
{
    return vendorOperation("getUserData:start", "getUserData:end", [&] {
        const int r = exchangeAndRead(client, client.Json_CreatASMRequestExtDataOpt(1, std::string()),
                                      [&](const std::string &a) { return client.Json_ParseASMExtDataResponse(a); });
        if (r == kSuccess)
            data = client.extData;
        return r;
    }, [&] { data.clear(); });
}

int querryUserInfo(clientFactory &client, std::vector<vesk::client::AppRegistration> &registrations)
{
    return vendorOperation("querryMouseUserInfo:start", "querryMouseUserInfo:end", [&] {
        // Registrations are read only once the authenticator information is in place; a failure of
        // either step is returned with its own code and leaves the caller's list empty.
        int r = vesk::client::ensureAuthenticatorInfo(client);
        if (r != kSuccess)
            return r;
        r = vesk::client::readAllRegistrations(client);
        if (r != kSuccess)
            return r;
        // Only the first appRegCount entries are copied; whatever lies behind them in appRegs is
        // not part of the result.
        registrations.assign(client.appRegs.begin(), client.appRegs.begin() + client.appRegCount);
        return kSuccess;
    }, [&] { registrations.clear(); });
}

int delUserInfo(clientFactory &client, const std::string &appID, const std::string &keyID)
{
    return vendorOperation("delMouseUserInfo:start", "delMouseUserInfo:end", [&] {
        return vesk::client::loggedAsmOperation(client, client.Json_CreatAppointDereg(appID, keyID));
    }, nullptr);
}

int resetDevice(clientFactory &client)
{
    return vendorOperation("restDevice:start", "restDevice:end", [&] {
        return exchangeAndRead(client, client.Json_CreatASMRequestResetDevice(),
                               [&](const std::string &a) { return client.Json_ParseASMResponse(a); });
    }, nullptr);
}

namespace {

// A verification result as the ASM status an authenticator would report.
int verificationToAsmStatus(int result)
{
    using vesk::asmsdk::IMatcher;
    // First half of a double translation; verifyBind passes the status on to getResultErr. Result
    // 4 becomes status 5 and then 5012, 7 becomes 8 and then 5011, and NO_MATCH becomes 9 and then
    // 5014. SUCCESS must be handled before the call, since it would fall into the default and
    // count as an error.
    switch (result) {
    case IMatcher::CANCELED:
        return ASMStatusCode::kUserCancelled;
    case 4:
        return ASMStatusCode::kMatcherResult5;
    case IMatcher::NO_MATCH:
        return ASMStatusCode::kNoMatch;
    case IMatcher::TIMEOUT:
        return ASMStatusCode::kTimeout;
    case 7:
        return ASMStatusCode::kMatcherResult8;
    case IMatcher::BAD_IMAGE:
        return ASMStatusCode::kBadImage;
    default:
        return ASMStatusCode::kError;
    }
}

constexpr std::size_t kChallengeHashLength = 32;
// Size in bytes of the decoded finger list; its Base64 text is 8 characters long.
constexpr std::size_t kFingerListLength = 5;

}  // namespace

int verifyBind()
{
    LogSpan span("verifyBind:start", "verifyBind:end");
    vesk::client::ClientDevicePort *port = vesk::client::clientDevicePort();
    // Without a device port the verification counts as failed and takes the same translation path
    // as a result from the port.
    const int result = port != nullptr
                           ? port->verifyUser(std::vector<unsigned char>(kChallengeHashLength, 0))
                           : static_cast<int>(vesk::asmsdk::IMatcher::FAILURE);
    if (result == vesk::asmsdk::IMatcher::SUCCESS)
        return kSuccess;
    return getResultErr(verificationToAsmStatus(result));
}

// Sets the first entry equal to index to 0 and stores the list again. The other entries keep their
// positions: removing 2 from 1 2 3 0 0 gives 1 0 3 0 0. When no entry matches, nothing is written
// to the device.
int reSetFplistData(clientFactory &client, uint8_t index)
{
    std::string stored;
    const int r = getUserData(client, stored);
    if (r == kNoDevice)
        return r;
    if (r != kSuccess)
        return kSuccess;  // no readable list: treated as the empty list, nothing to clear

    // The zero fill matters because all five bytes are encoded again below, including those that a
    // shorter stored list did not set.
    std::array<unsigned char, kFingerListLength> list{};
    unsigned long length = list.size();
    CBase64::Decode(stored, list.data(), &length);
    for (std::size_t i = 0; i < length; ++i) {
        if (list[i] == index) {
            list[i] = 0;
            std::string text;
            CBase64::Encode(list.data(), list.size(), text);
            return setUserData(client, text);
        }
    }
    return kSuccess;
}

int genOtpKeypare(clientFactory &client, const std::string &user, std::string &publicKey)
{
    return vendorOperation("genOtpKeypare:start", "genOtpKeypare:end", [&] {
        // The parser writes straight into the caller's string, not into a client field, so the
        // cleanup has to empty it after a failure.
        return exchangeAndRead(client, client.Json_CreatASMRequestOtpGenKey(user),
                               [&](const std::string &a) { return client.Json_ParseASMOtpGenKey(a, publicKey); });
    }, [&] { publicKey.clear(); });
}

int otpOptDhKey(clientFactory &client, int32_t op, std::string &key)
{
    return vendorOperation("otpOptDhKey:start", "otpOptDhKey:end", [&] {
        GetRandomStr(true);  // the request carries a fresh random text
        // The key goes both ways: the request is built from it before the parser may replace it
        // with the answer. After a failure with an operation other than 1 the caller keeps the key
        // as input.
        return exchangeAndRead(client, client.Json_CreatASMRequestOtpDhKeyOpt(op, key),
                               [&](const std::string &a) { return client.Json_ParseASMOtpDhKeyOpt(a, op, key); });
    }, [&] {
        if (op == 1)  // the key is an output only when fetched
            key.clear();
    });
}

int genOtpSign(clientFactory &client, const std::string &otp, std::string &signature, std::string &keyID)
{
    return vendorOperation("genOtpSign:start", "genOtpSign:end", [&] {
        return exchangeAndRead(client, client.Json_CreatASMRequestOtpSign(otp), [&](const std::string &a) {
            return client.Json_ParseASMOtpSign(a, signature, keyID);
        });
    }, [&] { signature.clear(); });
}

int getFpPubRegData(clientFactory &client, int32_t mode, const std::string &user, const std::string &alias,
                    std::string &assertion)
{
    return vendorOperation("getFpPubRegData:start", "getFpPubRegData:end", [&] {
        return exchangeAndRead(client, client.Json_CreatASMRequestPubReg(mode, user, alias),
                               [&](const std::string &a) { return client.Json_ParseASMPubReg(a, assertion); });
    }, [&] { assertion.clear(); });
}

int getPubDecFpData(clientFactory &client, const std::string &user, const std::string &encrypted,
                    std::string &feature)
{
    return vendorOperation("getPubDecFpData:start", "getPubDecFpData:end", [&] {
        // Emptied up front as well as on failure, so the caller's earlier text cannot remain in
        // the result.
        feature.clear();
        return exchangeAndRead(client, client.Json_CreatASMRequestPubDecFp(user, encrypted),
                               [&](const std::string &a) { return client.Json_ParseASMPubDecFp(a, feature); });
    }, [&] { feature.clear(); });
}

// Works in two stages. The device port first checks the finger against the given features and
// yields a hash; only then is the signing request sent, carrying that hash with the challenge and
// user.
int getPubSign(clientFactory &client, const std::string &challenge, const std::string &user,
               const std::vector<std::string> &features, std::string &assertion)
{
    return vendorOperation("getPubSign:start", "getPubSign:end", [&] {
        vesk::client::ClientDevicePort *port = vesk::client::clientDevicePort();
        if (port == nullptr)
            return static_cast<int>(kEnrollFailed);  // no device object
        std::string hash;
        const int matched = port->verifySelfFeature(features, hash);
        // Returned without translation, unlike the result in verifyBind, so verifySelfFeature has
        // to deliver result codes and not matcher values. No signing request is sent in this case.
        if (matched != 0)
            return matched;
        return exchangeAndRead(client, client.Json_CreatASMRequestPubSign(challenge, user, hash),
                               [&](const std::string &a) { return client.Json_ParseASMPubSign(a, assertion); });
    }, [&] { assertion.clear(); });
}
