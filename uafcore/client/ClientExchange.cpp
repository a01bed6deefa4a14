/*
 * Runs single request and answer steps against the ASM and turns their outcome into result codes.
 * Each step builds or receives a request, sends it through Json_Syna and lets a clientFactory
 * parser store the answer in the client's tables. A failed send becomes kNoDevice; an unusable
 * answer becomes kProtocolError, except in loggedAsmOperation, which translates the status.
 * Exceptions from the parsers pass through to the caller.
 */
#include "uafcore/client/ClientExchange.h"

#include "uafcore/client/ResultCode.h"
#include "uafcore/client/clientFactory.h"
#include "utils/Log.h"

namespace vesk {
namespace client {

bool authenticatorInfoValid(const clientFactory &client)
{
    return client.authenticators[0].aaid == kOwnAaid;
}

// Once entry 0 holds kOwnAaid, later calls send nothing. A fresh answer's AAID is not compared
// here, so with another AAID this succeeds but asks again next time.
int ensureAuthenticatorInfo(clientFactory &client)
{
    if (authenticatorInfoValid(client))
        return ResultErrCode::kSuccess;
    std::string answer;
    if (client.Json_Syna(client.Json_CreatASMRequestGetInfo(), answer) != 0)
        return ResultErrCode::kNoDevice;
    if (client.Json_ParseASMGetInfoResponse(answer) != 0)
        return ResultErrCode::kProtocolError;
    return ResultErrCode::kSuccess;
}

int exchange(clientFactory &client, const std::string &request, std::string &answer)
{
    return client.Json_Syna(request, answer) != 0 ? ResultErrCode::kNoDevice : ResultErrCode::kSuccess;
}

int loggedAsmOperation(clientFactory &client, const std::string &request, const char *answerLabel)
{
    WriteLog("%s", kToAsm);
    WriteLog("%s", request.c_str());
    std::string answer;
    if (client.Json_Syna(request, answer) != 0)
        return ResultErrCode::kNoDevice;
    WriteLog("%s", answerLabel);
    WriteLog("%s", answer.c_str());
    // An unreadable answer arrives here as status 1 and is translated like any other.
    return getResultErr(client.Json_ParseASMResponse(answer));
}

int readAllRegistrations(clientFactory &client)
{
    const std::string request = client.Json_CreatClearGetRegistration();
    WriteLog("%s", "Json_CreatClearGetRegistration:");
    WriteLog("%s", request.c_str());
    std::string answer;
    if (client.Json_Syna(request, answer) != 0)
        return ResultErrCode::kNoDevice;
    if (client.Json_ParseASMGetRegResponse(answer) != 0)
        return ResultErrCode::kProtocolError;
    return ResultErrCode::kSuccess;
}

// Only the end label's pointer is kept, so the text must outlive the span, as a string literal
// does.
LogSpan::LogSpan(const char *start, const char *end) : end_(end) { WriteLog("%s", start); }

LogSpan::~LogSpan() { WriteLog("%s", end_); }

int reportException(const std::exception &e)
{
    WriteLogData("exception", std::string(e.what()));
    return ResultErrCode::kNoDevice;
}

}  // namespace client
}  // namespace vesk
