// The records of one exchange with the module's authenticator: the command
// record that the ASM operations fill and the encoders copy unchanged, the
// response record that the decoders fill, one registration entry of a
// GetRegistrations answer and the names of the two hash algorithms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uafcore/authenticator/ASMVersion.h"
#include "uafcore/authenticator/AuthenticatorInfo.h"

namespace asmcore {

class IAKCommandEncoder;

// Runs one authenticator command end to end: encode, exchange over the
// device's FIDO tunnel, decode, map the authenticator's status to an ASM
// status. One processor serves one ASM request.
class AKProcessor {
 public:
  using Bytes = std::vector<unsigned char>;

  struct AKRequestParams;
  struct AKResponseParams;

  AKProcessor();
  ~AKProcessor();
  AKProcessor(const AKProcessor&) = delete;
  AKProcessor& operator=(const AKProcessor&) = delete;

  // The response record's status ends as the ASM status of the exchange;
  // codec exceptions (ASMException) pass through with the record as the
  // decoder left it.
  void processAK(const AKRequestParams& request, AKResponseParams& response);
  // Transaction data helpers without callers in the library. 0 or 1.
  int GetTransData(AKRequestParams& request);
  int checkTransDataFormat(const unsigned char* data, int16_t length, unsigned char* text, uint16_t* textLength,
                           uint16_t* flag, unsigned char* extra, uint16_t* extraLength);

  // Every number 0, every byte string and text empty until an operation
  // fills what its command needs. A byte string that a command writes only
  // when filled is left out while it is empty.
  struct AKRequestParams {
    int16_t command = 0;
    uint16_t attestationType = 0;
    uint8_t authenticatorIndex = 0;
    Bytes appID;
    Bytes finalChallengeHash;
    Bytes transactionContent;
    Bytes username;
    Bytes khAccessToken;
    Bytes userVerifyToken;
    Bytes keyID;
    Bytes extraField;
    Bytes uuid;
    Bytes extData;
    Bytes dhKey;
    Bytes otpRandom;
    Bytes otpData;
    uint8_t dhKeyOpt = 0;
    uint8_t isPro = 0;
    Bytes fpFeature;
    Bytes aliasName;
    Bytes encFpData;
    Bytes fpHash;
    Bytes transData;
    Bytes userCert;
    Bytes certField;
    std::string transExtra;
    uint32_t transExtraFlag = 0;
    uint16_t certOption = 0;
  };

  // One registration held by the authenticator.
  struct getRegInfo {
    std::string userName;  // up to its first zero byte
    std::string keyID;     // Base64url
    std::string fpIndex;   // standard Base64
  };

  static constexpr size_t kCertFieldSize = 64;

  struct AKResponseParams {
    // Starts with one default description; GetInfo appends the parsed ones.
    AKResponseParams() : authenticators(1) {}

    int16_t status = 0;
    std::string certSubject;
    vesk::asmapi::ASMVersion apiVersion;
    std::vector<vesk::asmapi::AuthenticatorInfo> authenticators;
    std::string keyIDText;
    std::string regAppID;
    std::string assertion;
    std::string uuidText;
    std::string extDataText;
    std::vector<getRegInfo> regInfos;
    std::vector<std::string> appIDs;
    std::string otpPubKey;
    std::string otpDhKey;
    std::string otpKeyID;
    std::string otpSign;
    std::string fpData;
    std::string certInfo;
    Bytes tokenBytes;
    unsigned char certPubKey[kCertFieldSize] = {};
    unsigned char certSignData[kCertFieldSize] = {};
  };

  struct HashAlgorithms {
    static const std::string SHA256;
    static const std::string SM3;
  };

 private:
  IAKCommandEncoder* codec_;
};

}  // namespace asmcore
