// The ASM request envelope and the answer envelope.
//
// A request is one JSON object:
//   "requestType"        string, one of the request type texts (not
//                        "OpenSettings"); required
//   "asmVersion"         object {"major","minor"}; required but for GetInfo
//   "authenticatorIndex" integer, 16-bit; absent gives 0
//   "args"               object; absent or null gives no arguments
//   "appID", "username"  strings, top level, GetRegistrations only
//   "UUID"               string, top level, SetUUID only
//   "extData"            string, top level, SetExtData only
// GetInfo reads nothing but its type. Other keys are ignored.
//
// An answer is {"responseData": <result object or null>, "statusCode": n}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uafcore/authenticator/ASMVersion.h"
#include "uafcore/authenticator/AuthenticatorInfo.h"

namespace vesk::asmapi {

class ASMRequest {
 public:
  enum RequestType : int32_t {
    GetInfo = 0,
    Register = 1,
    Authenticate = 2,
    Deregister = 3,
    GetRegistrations = 4,
    SetUUID = 5,
    GetUUID = 6,
    SetExtData = 7,
    GetExtData = 8,
    ResetDevice = 9,
    QuerryRegistrations = 10,
    OtpGenKey = 11,
    OtpDhKeyOpt = 12,
    OtpSign = 13,
    PubReg = 14,
    PubDecFp = 15,
    PubSign = 16,
    OpenSettings = 17,  // has a text, but no request carries it
  };

  ASMRequest() = default;

  // 0 when the request is accepted and its fields set; 1 when it is
  // rejected (not JSON, not an object, an unknown type, a bad
  // "asmVersion", "authenticatorIndex" or "args", a top-level text of the
  // wrong type). Fields stored before a rejection keep their new values.
  // Never throws.
  int Initialize(const std::string& in);
  // The request as compact JSON text: "requestType", and for every type
  // but GetInfo "asmVersion", "authenticatorIndex" and "args" (when the
  // args text is not empty and parses). appID, username, UUID and extData
  // are not written.
  void Serialize(std::string& out) const;

  RequestType requestType = GetInfo;
  ASMVersion asmVersion;
  int16_t authenticatorIndex = 0;
  std::string args;  // the "args" object as compact JSON text, or empty
  std::vector<Extension> exts;
  std::string appID;
  std::string username;
  std::string UUID;
  std::string extData;
};

class ASMResponse {
 public:
  ASMResponse() = default;

  // Replaces out with {"responseData":...,"statusCode":...} and a line
  // feed; response data that is empty or not JSON is written as null.
  void Serialize(std::string& out) const;
  // 1 when in is not JSON or its members are of the wrong type; else 0
  // with the status code and the response-data text set. Never throws.
  int Initialize(const std::string& in);

  int16_t statusCode = 0;
  std::string responseData;  // JSON text of the result message, or empty
  std::vector<Extension> exts;
};

// The text of a request type; "unknown" outside 0-17.
std::string requestTypeToString(ASMRequest::RequestType t);
// The type whose text equals s exactly (types 0-16). Throws
// std::runtime_error("Unknown ASM request type") for any other text.
ASMRequest::RequestType requestTypeFromString(const std::string& s);

}  // namespace vesk::asmapi
