// The user-certificate operations of the ASM. No ASM request reaches them;
// they keep the authenticator's certificate commands usable from the
// library. The token read from the authenticator is never logged.
#include <memory>

#include "uafcore/asm/Authenticator.h"
#include "uafcore/authenticator/AKTags.h"
#include "utils/Helpers.h"
#include "utils/Log.h"

namespace asmcore {

namespace {

constexpr size_t kCertKeyIdArea = 64;
constexpr size_t kUserCertArea = 2048;
// The token is the first 16 bytes of the answer's token.
constexpr size_t kAuthenticatorTokenSize = 16;

}  // namespace

int32_t Authenticator::getAsmToken(std::string& token, Request& req, Response& resp) {
  WriteLog("getAsmToken start");
  req.command = static_cast<int16_t>(TAG_CERT_TOKEN_CMD);
  if (!exchange(req, resp)) resp.status = UAF_ASM_STATUS_ERROR;
  int32_t status = resp.status;
  // An answer without a whole token gives no token, never a partial one.
  if (status == UAF_ASM_STATUS_OK && resp.tokenBytes.size() < kAuthenticatorTokenSize) status = UAF_ASM_STATUS_ERROR;
  if (status == UAF_ASM_STATUS_OK) {
    unsigned char text[2 * kAuthenticatorTokenSize] = {};
    int textLength = 0;
    hextoasc(resp.tokenBytes.data(), static_cast<int>(kAuthenticatorTokenSize), text, &textLength);
    token.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(textLength));
  }
  WriteLog("getAsmToken end: status %d", status);
  return status;
}

int32_t Authenticator::storeUserCert(vesk::asmapi::StoreCertIn& in, Request& req, Response& resp) {
  WriteLog("存储证书 -------------------");
  int32_t status = UAF_ASM_STATUS_ERROR;
  Bytes keyID;
  Bytes cert;
  std::string token;
  if (decodeInto(in.keyID, true, kCertKeyIdArea, keyID) && decodeInto(in.certPem, true, kUserCertArea, cert) &&
      getAsmToken(token, req, resp) == UAF_ASM_STATUS_OK) {
    asmToken_ = token;
    getCallerID();
    getPersonaID();
    req.keyID = keyID;
    req.userCert = cert;
    req.appID.assign(in.appID.begin(), in.appID.end());
    req.khAccessToken = getKHAccessToken(in.appID, callerID_, asmToken_, personaID_);
    req.command = static_cast<int16_t>(TAG_CERT_STORE_CERT_CMD);
    if (!req.khAccessToken.empty() && exchange(req, resp)) status = resp.status;
  }
  WriteLog("存储证书 END-------------------");
  finish(status, nullptr);
  return status;
}

Authenticator::Result Authenticator::querryUserCert(vesk::asmapi::QuerryCertIn& in, Request& req, Response& resp) {
  releaseResult();
  WriteLog("查询证书 start-------------------");
  Bytes keyID;
  if (!decodeInto(in.keyID, true, kCertKeyIdArea, keyID)) {
    WriteLog("查询证书 END-------------------");
    return finish(UAF_ASM_STATUS_ERROR, nullptr);
  }
  req.keyID = keyID;
  req.command = static_cast<int16_t>(TAG_CERT_QUERY_CERT_CMD);
  if (!exchange(req, resp)) resp.status = UAF_ASM_STATUS_ERROR;
  auto out = std::make_unique<vesk::asmapi::QuerryCertOut>();
  out->userCert.setCerttoObject(resp.certInfo);
  WriteLog("查询证书 END-------------------");
  return finish(resp.status, out.release());
}

}  // namespace asmcore
