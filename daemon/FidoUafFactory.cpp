#include "daemon/FidoUafFactory.h"

#include <json/value.h>

#include <algorithm>

#include "daemon/HostLog.h"
#include "daemon/Info.h"
#include "daemon/ResultText.h"
#include "uafcore/client/VkFp.h"
#include "utils/Cfg.h"
#include "utils/Json.h"
#include "utils/otp/COTP.h"

CFidoUafFactory::CFidoUafFactory() {
  VkFpFuncInit();
  COTP::Init();
  CCfg::CreatCfgFile();
  CCfg::ReadFromCfgFile();
}

CFidoUafFactory::~CFidoUafFactory() { VkFpFuncUnInit(); }

std::string CFidoUafFactory::ParameterErrorAnswer() {
  return jsSendServerResponse(std::string(), uafhost::kResultParameterError);
}

std::string CFidoUafFactory::Run(const std::string&) {
  return jsSendServerResponse(std::string(), uafhost::kResultParameterError);
}

std::string CFidoUafFactory::jsSendServerResponse(const std::string& uafResponse, int status) {
  Json::Value answer(Json::objectValue);
  answer["uafResponse"] = uafResponse;
  answer["statusCode"] = status;
  if (status == uafhost::kProcessRetrying) {
    uaf_printf(" verify finger faild with 5702 \n");
    answer["fpMatchErrCount"] = CInfo::GetFpTryCount();
  }
  answer["description"] = getResultErrEn(status);
  return Remove_EndN(vesk::json::Write(answer));
}

std::string CFidoUafFactory::getResultErrEn(int code) { return uafhost::ResultTextEn(code); }

std::string CFidoUafFactory::Remove_EndN(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}
