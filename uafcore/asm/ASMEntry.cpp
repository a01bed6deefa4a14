// Placeholders until the ASM dispatcher replaces these four functions: the
// device never opens, and a request that arrives all the same is answered
// with status 1 (error).
#include "uafcore/asm/ASMEntry.h"

#include "utils/Json.h"

int asmInit()
{
    return 1;
}

int asmProcess(const std::string &, std::string &answer)
{
    Json::Value response(Json::objectValue);
    response["responseData"] = Json::Value(Json::nullValue);
    response["statusCode"] = 1;
    answer = vesk::json::Write(response);
    return 0;
}

int asmUninit()
{
    return 0;
}

void asmRelease()
{
}
