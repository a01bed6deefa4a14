// The ASM's operations object: one instance, `authenticator`, answers every
// ASM request. An operation checks its arguments, has the user verified
// where the request needs it, fills the command record, lets the command
// processor exchange one command with the module's authenticator and leaves
// (ASM status, result message) in the object.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "uafcore/asm/IAuthenticator.h"
#include "uafcore/asm/OperationMessages.h"
#include "uafcore/asm/VendorMessages.h"
#include "uafcore/authenticator/AKCommandRecords.h"
#include "uafcore/authenticator/AuthenticatorInfo.h"
#include "uafcore/authenticator/IMatcher.h"

// The library's ASM token: 32 bytes as 64 hexadecimal digits, mixed into
// every KHAccessToken. Every registration on every authenticator depends on
// it: never change it.
extern const char* const asm_token;

namespace asmcore {

// The "statusCode" of every ASM answer.
enum ASMStatusCode : int32_t {
  UAF_ASM_STATUS_OK = 0,
  UAF_ASM_STATUS_ERROR = 1,
  UAF_ASM_STATUS_ACCESS_DENIED_NO_KEYS = 2,
  UAF_ASM_STATUS_USER_CANCELLED = 3,
  UAF_ASM_STATUS_MATCHER_4 = 5,
  UAF_ASM_STATUS_TIMEOUT = 6,
  UAF_ASM_STATUS_AUTHENTICATOR_ACCESS_DENIED = 7,
  UAF_ASM_STATUS_MATCHER_7 = 8,
  UAF_ASM_STATUS_NO_MATCH = 9,
  UAF_ASM_STATUS_NOT_ENROLLED = 18,
  UAF_ASM_STATUS_BAD_IMAGE = 21,
  UAF_ASM_STATUS_KEY_DISAPPEARED = 22,
};

class Authenticator {
 public:
  using Request = AKProcessor::AKRequestParams;
  using Response = AKProcessor::AKResponseParams;
  using Bytes = AKProcessor::Bytes;
  using Result = std::pair<int32_t, vesk::asmapi::IAuthenticator*>;

  Authenticator() = default;
  virtual ~Authenticator();
  Authenticator(const Authenticator&) = delete;
  Authenticator& operator=(const Authenticator&) = delete;
  virtual void release();

  void getCallerID();
  void getPersonaID();
  void getASMToken();
  // SM3 of the text itself; throws ASMException("Not supported hash
  // algorithm.") when the digest cannot be produced.
  void prepareFinalChallenge(const std::string& finalChallenge, Bytes& out);
  // SM3(appID || callerID || token bytes || personaID), the token given as
  // hexadecimal text of at most 64 digits. Empty when the concatenation does
  // not fit its work area.
  Bytes getKHAccessToken(const std::string& appID, const std::string& callerID, const std::string& asmToken,
                         const std::string& personaID);

  Result getInfo(Request& req, Response& resp);
  Result registr(vesk::asmapi::RegisterIn& in, Request& req, Response& resp);
  Result authenticate(vesk::asmapi::AuthenticateIn& in, Request& req, Response& resp);
  Result deregister(vesk::asmapi::DeregisterIn& in, Request& req, Response& resp);
  Result getRegistrations(Request& req, Response& resp);

  Result setUUIDOpt(Request& req, Response& resp);
  Result getUUIDOpt(Request& req, Response& resp);
  Result setDataOpt(Request& req, Response& resp);
  Result getDataOpt(Request& req, Response& resp);
  Result resetDevice(Request& req, Response& resp);
  Result querryRegistrations(Request& req, Response& resp);
  Result otpGenOpt(vesk::asmapi::OTPGenKey& in, Request& req, Response& resp);
  Result otpDhKeyOpt(vesk::asmapi::OTPGetDhKey& in, Request& req, Response& resp);
  Result otpGetSign(vesk::asmapi::OTPSign& in, Request& req, Response& resp);
  Result pubFpRegister(vesk::asmapi::PubFpReg& in, Request& req, Response& resp);
  Result pubFpDec(vesk::asmapi::PubDecFpData& in, Request& req, Response& resp);
  Result pubFpSign(vesk::asmapi::PubSignData& in, Request& req, Response& resp);

  // Certificate operations that no request reaches. getAsmToken reads the
  // authenticator's token as 32 hexadecimal digits; storeUserCert uses it
  // in place of the library's token.
  int32_t getAsmToken(std::string& token, Request& req, Response& resp);
  int32_t storeUserCert(vesk::asmapi::StoreCertIn& in, Request& req, Response& resp);
  Result querryUserCert(vesk::asmapi::QuerryCertIn& in, Request& req, Response& resp);

  // Request lifecycle (the entry points own the processor and the result).
  AKProcessor* processor() const { return processor_; }
  void setProcessor(AKProcessor* p) { processor_ = p; }
  vesk::asmapi::IAuthenticator* result() const { return result_; }
  // Frees the result message and clears the pointer.
  void releaseResult();
  int32_t status() const { return status_; }
  const vesk::asmapi::AuthenticatorInfo& cachedInfo() const { return info_; }

 private:
  Result finish(int32_t status, vesk::asmapi::IAuthenticator* result);
  Result finishWith(int32_t status, vesk::asmapi::IAuthenticator* result, Response& resp);
  // False (and nothing sent) without a processor.
  bool exchange(const Request& req, Response& resp);
  // One GetRegistrations exchange for req's application; its entries join
  // out as one more application record (the error status when nothing
  // was sent).
  void appendRegistrations(Request& req, Response& resp, vesk::asmapi::GetRegistrationsOut& out);
  // 0 when the user was verified, else the ASM status of the matcher result.
  int32_t verifyUser(const Bytes& challenge);
  // Fills khAccessToken; false when the application ID does not fit.
  bool setAccessToken(const std::string& appID, Request& req);

  std::string callerID_;
  std::string personaID_;
  std::string asmToken_;
  vesk::asmapi::AuthenticatorInfo info_;
  AKProcessor* processor_ = nullptr;
  vesk::asmsdk::IMatcher matcher_;
  int32_t status_ = 0;
  vesk::asmapi::IAuthenticator* result_ = nullptr;
};

// Maps a matcher result (other than success) to an ASM status.
int32_t matcherStatus(int result);

// Decodes Base64 (Base64url first when `url`) into at most `capacity` bytes.
// False when the decoded bytes would not fit: nothing is cut.
bool decodeInto(const std::string& text, bool url, size_t capacity, std::vector<unsigned char>& out);

}  // namespace asmcore

extern asmcore::Authenticator authenticator;
