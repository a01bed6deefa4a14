// The answer of GetInfo: {"Authenticators":[{"Authenticators":[description]},
// ...]}, one outer element per description, each holding a one-element
// inner "Authenticators" array. The UAF client reads this doubly nested
// shape; keep it.
#pragma once

#include <vector>

#include "uafcore/asm/IAuthenticator.h"
#include "uafcore/authenticator/AuthenticatorInfo.h"

namespace vesk::asmapi {

class GetInfoOut : public IAuthenticator {
 public:
  GetInfoOut() = default;

  // 2 (nothing written, so Serialize fails) when the list is empty.
  int CreateJsonObject() override;
  // Reads descriptions one level deep (not the nested form written);
  // 2 when "Authenticators" is absent or null.
  int ParseJsonString() override;

  std::vector<AuthenticatorInfo> authenticators;
};

}  // namespace vesk::asmapi
