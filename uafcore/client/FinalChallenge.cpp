// The final challenge parameters and the UAF response. The ASM hashes the
// final challenge parameters text into the authenticator's final challenge
// and the relying party checks the same text, so every byte counts:
//   fcParams = Base64url, unpadded, of the compact
//     {"appID","challenge","channelbinding":"","facetID"}
//   response = [{"assertions":[{"assertion","assertionScheme"}],
//                "fcParams", "header":{"appID","op","serverData",
//                "upv":{"major","minor"}}}]
#include "uafcore/client/ClientJson.h"
#include "uafcore/client/FacetId.h"
#include "uafcore/client/clientFactory.h"
#include "utils/Base64.h"

using namespace vesk::client;

std::string clientFactory::Creat_FinalChallengeParamsStr()
{
    Json::Value params(Json::objectValue);
    params["appID"] = requestInfo.appID;
    params["challenge"] = requestInfo.challenge;
    params["channelbinding"] = "";
    params["facetID"] = kFacetID;
    const std::string text = writeCompact(params);

    std::string base64;
    CBase64::Encode(reinterpret_cast<const unsigned char *>(text.data()), text.size(), base64);
    fcParams = CBase64::UrlEncode(base64);
    return fcParams;
}

std::string clientFactory::Json_CreatResponse()
{
    Json::Value assertion(Json::objectValue);
    assertion["assertion"] = authResponse.assertion;
    assertion["assertionScheme"] = authResponse.assertionScheme;

    // The header gives the application ID back as the request carried it.
    Json::Value header(Json::objectValue);
    header["appID"] = requestInfo.appIDDefaulted == 1 ? std::string() : requestInfo.appID;
    header["op"] = requestInfo.op;
    header["serverData"] = requestInfo.serverData;
    header["upv"]["major"] = static_cast<Json::Int>(requestInfo.upvMajor);
    header["upv"]["minor"] = static_cast<Json::Int>(requestInfo.upvMinor);

    Json::Value operation(Json::objectValue);
    operation["assertions"].append(assertion);
    operation["fcParams"] = Creat_FinalChallengeParamsStr();
    operation["header"] = header;

    Json::Value response(Json::arrayValue);
    response.append(operation);
    return writeCompact(response);
}
