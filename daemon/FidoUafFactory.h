// The operation dispatcher behind "/fidoUaf". Building it starts
// libuafcore and the utility state (configuration file, one-time-password
// parameters); destroying it stops libuafcore.
//
// The operations themselves are not here yet: every request document is
// answered with the parameter error until they are.
#pragma once

#include <string>

#include "daemon/EndpointHandler.h"

class CFidoUafFactory : public uafhost::IOperationDispatcher {
 public:
  CFidoUafFactory();
  ~CFidoUafFactory() override;
  CFidoUafFactory(const CFidoUafFactory&) = delete;
  CFidoUafFactory& operator=(const CFidoUafFactory&) = delete;

  std::string ParameterErrorAnswer() override;
  std::string Run(const std::string& document) override;

  // The common answer: {"description","fpMatchErrCount" (5702 only),
  // "statusCode","uafResponse"} written compactly, without line feeds.
  static std::string jsSendServerResponse(const std::string& uafResponse, int status);
  static std::string getResultErrEn(int code);
  static std::string Remove_EndN(std::string text);
};
