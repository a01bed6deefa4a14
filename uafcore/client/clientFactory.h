// The UAF client: reads the UAF request of a page, checks its policy against
// the registrations on the authenticator, writes the JSON requests for the
// ASM, reads its answers and writes the UAF response. One instance per
// process; every call runs under the library lock.
#pragma once

#include "uafcore/client/ClientRecords.h"

#include <json/value.h>

#include <array>
#include <cstdint>
#include <string>

// Every line feed removed; the compact writer ends its text with one.
std::string Remove_EndN(std::string text);

class clientFactory {
public:
    clientFactory();
    ~clientFactory();
    clientFactory(const clientFactory &) = delete;
    clientFactory &operator=(const clientFactory &) = delete;

    // ---- request and policy -------------------------------------------
    // Reads a UAF request into requestInfo, which starts empty. 0 when the
    // text is a non-empty array of objects whose last op is "Reg", "Auth"
    // or "Dereg"; 1 otherwise (nothing of an earlier request is kept).
    // A member of the wrong JSON kind throws.
    int32_t Json_ParseRequest(const std::string &request);
    // 0 proceed, 1 and 2 the policy rejects the own authenticator, 3 no
    // accepted key ID is registered, 4 an authentication without accepted
    // key IDs.
    int CheckUserData();
    std::string getDeviceID() const;
    void setAuthType(bool anonymous);

    // ---- ASM requests of the UAF road ----------------------------------
    std::string Json_CreatASMRequestGetInfo();
    int32_t Json_ParseASMGetInfoResponse(const std::string &answer);
    std::string Json_CreatASMRequestGetRegistration();
    int32_t Json_ParseASMGetRegResponse(const std::string &answer);
    std::string Json_CreatClearGetRegistration();
    // Deregisters the key ID at position i of appRegs entry 0; an empty text
    // when the entry has no key ID there (nothing may be sent then).
    std::string Json_CreatMandatoryDereg(int32_t i);
    std::string Json_CreatAppointDereg(const std::string &appID, const std::string &keyID);
    static std::string Get_RequestType(const std::string &op);
    std::string Json_CreatClientOptRequest();
    int32_t Json_ParseASMResponse(const std::string &answer);
    // 1 when the ASM cannot open the device, else 0 with the ASM's answer
    // (untouched when the ASM wrote none).
    int Json_Syna(const std::string &request, std::string &answer);
    int checkDevices();

    // ---- final challenge and UAF response --------------------------------
    static std::string Get_FacetID();
    std::string Creat_FinalChallengeParamsStr();
    std::string Json_CreatResponse();

    // ---- vendor requests -------------------------------------------------
    std::string Json_CreatASMRequestUUIDOpt(int32_t flag, const std::string &uuidText);
    std::string Json_CreatASMRequestExtDataOpt(int32_t flag, const std::string &data);
    std::string Json_CreatASMRequestResetDevice();
    std::string Json_CreatASMRequestOtpGenKey(const std::string &user);
    std::string Json_CreatASMRequestOtpDhKeyOpt(int32_t op, const std::string &key);
    std::string Json_CreatASMRequestOtpSign(const std::string &data);
    std::string Json_CreatASMRequestPubReg(int32_t isPro, const std::string &user, const std::string &alias);
    std::string Json_CreatASMRequestPubDecFp(const std::string &user, const std::string &encData);
    std::string Json_CreatASMRequestPubSign(const std::string &challenge, const std::string &user,
                                            const std::string &featureHash);

    int32_t Json_ParseASMOtpGenKey(const std::string &answer, std::string &publicKey);
    int32_t Json_ParseASMOtpDhKeyOpt(const std::string &answer, int32_t op, std::string &key);
    int32_t Json_ParseASMOtpSign(const std::string &answer, std::string &signature, std::string &keyID);
    int32_t Json_ParseASMPubDecFp(const std::string &answer, std::string &featureData);
    int32_t Json_ParseASMPubSign(const std::string &answer, std::string &assertion);
    int32_t Json_ParseASMPubReg(const std::string &answer, std::string &assertion);
    int32_t Json_ParseASMExtDataResponse(const std::string &answer);
    int32_t Json_ParseASMUUIDResponse(const std::string &answer);
    int32_t Json_ParseASMSetUUIDResponse(const std::string &answer);

    // ---- server answers (no operation reads them) ------------------------
    // -1 not JSON, 1 no members, else 1 for a "Reg" or "Auth" request, 2 for
    // "Cancel", 0 otherwise.
    int checkOpt(const std::string &answer);
    // 1 not JSON, no members or an empty "uafRequest"; else 0 with the user
    // entries of its elements.
    int Json_ParseUserInfo(const std::string &answer);
    // Entry i from element i (entries i and later reset first): i + 1 when
    // it names a user, else 0; also kept in userInfoCount.
    int Json_ParseRequest_UserInfo(const Json::Value &list, Json::ArrayIndex i);

    // Everything back to its empty value (request, descriptions,
    // registrations, user fields).
    void clearAll();

    // ---- state -------------------------------------------------------------
    std::string fcParams;
    std::string description;     // of a server answer
    std::string uafRequestText;  // of a server answer
    int32_t statusCode = 0;      // of a server answer
    vesk::client::RequestInfo requestInfo;
    std::array<vesk::client::AuthenticatorInfo, vesk::client::kMaxAuthenticators> authenticators{};
    int32_t appRegCount = 0;
    std::array<vesk::client::AppRegistration, vesk::client::kMaxAppRegs> appRegs{};
    vesk::client::AuthenticationResponse authResponse;
    std::string uuid;
    std::string uuidUserName;
    std::string uuidPassword;  // never logged
    std::string extData;
    bool authType = false;
    std::array<vesk::client::UserInfo, vesk::client::kMaxUserInfos> userInfos{};
    uint16_t userInfoCount = 0;

private:
    void resetRegistrations();
};
