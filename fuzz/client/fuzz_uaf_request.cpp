// The UAF request of a page: any bytes in, no crash and no leak. A request
// that reads holds no NUL in the texts the authenticator would not keep as
// sent (app ID, user name, key IDs, transaction content), and gives an
// operation request that parses again and final challenge parameters that
// decode back to the request's application ID and challenge.
#include "uafcore/client/clientFactory.h"
#include "utils/Base64.h"
#include "utils/Json.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool noNul(const std::string &text)
{
    return text.find('\0') == std::string::npos;
}

void keptAsSent(const vesk::client::RequestInfo &req)
{
    check(noNul(req.appID) && noNul(req.username) && noNul(req.content));
    for (const std::string &keyID : req.acceptedKeyIDs)
        check(noNul(keyID));
    for (const std::string &keyID : req.disallowedKeyIDs)
        check(noNul(keyID));
    for (const vesk::client::DeregisterAuthenticator &a : req.deregAuthenticators)
        check(noNul(a.keyID));
}

void roundTrip(clientFactory &client)
{
    keptAsSent(client.requestInfo);
    Json::Value request;
    check(vesk::json::Parse(client.Json_CreatClientOptRequest(), &request));
    check(request.isObject());

    const std::string fc = client.Creat_FinalChallengeParamsStr();
    check(fc.find_first_of("=+/") == std::string::npos);
    Json::Value params;
    check(vesk::json::Parse(CBase64::Decode(CBase64::UrlDecode(fc)), &params));
    std::string appID, challenge;
    check(vesk::json::TextMember(params, "appID", &appID) && appID == client.requestInfo.appID);
    check(vesk::json::TextMember(params, "challenge", &challenge) && challenge == client.requestInfo.challenge);

    Json::Value response;
    check(vesk::json::Parse(client.Json_CreatResponse(), &response));
    check(response.isArray() && response.size() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static clientFactory *client = new clientFactory();
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        if (client->Json_ParseRequest(text) == 0)
            roundTrip(*client);
    } catch (const std::exception &) {
        // A member of the wrong kind: the operation answers 5011.
    }
    return 0;
}
