// The command codec of the module's UAF authenticator: turns a command record
// into the TLV bytes of one command and an answer back into the response
// record.
//
// A command is one outer element whose tag is the command code; an answer is
// one outer element tagged command code + 0x200 that holds the status element
// 0x2808 and the command's own elements. Commands are built in a 4096-byte
// buffer; a value that would pass it is refused, never cut.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "uafcore/authenticator/AKCommandRecords.h"
#include "uafcore/authenticator/TLV.h"

namespace asmcore {

class IAKCommandEncoder {
 public:
  virtual void encode(const AKProcessor::AKRequestParams& params, std::vector<unsigned char>& out) = 0;
  virtual void decode(int16_t command, const std::vector<unsigned char>& answer,
                      AKProcessor::AKResponseParams& response) = 0;
  // Takes the place of a destructor.
  virtual void release() = 0;

 protected:
  ~IAKCommandEncoder() = default;
};

class TLVCommandEncoder final : public IAKCommandEncoder {
 public:
  using Params = AKProcessor::AKRequestParams;
  using Response = AKProcessor::AKResponseParams;
  using Bytes = std::vector<unsigned char>;
  // The device serial number text for a GetInfo answer's "deviceID" (at most
  // its first 16 bytes are used); none means an empty identifier.
  using SerialSource = std::function<std::string()>;

  static constexpr uint32_t kCommandBufferSize = 4096;
  // Outer header, the "is pro" element and the feature's own header.
  static constexpr uint32_t kMaxPubFeatureSize = kCommandBufferSize - 4 - 5 - 4;
  // Outer header and the element's own header.
  static constexpr uint32_t kMaxDeviceDataSize = kCommandBufferSize - 4 - 4;
  static constexpr size_t kDeviceIdSize = 16;
  static constexpr size_t kCertWorkSize = 4096;

  explicit TLVCommandEncoder(SerialSource serial = {}) : serial_(std::move(serial)) {}

  void encode(const Params& params, Bytes& out) override;
  void decode(int16_t command, const Bytes& answer, Response& response) override;
  void release() override;

  // Standard commands 0x3402, 0x3403, 0x3404, 0x3409.
  void prepareCommand(uint16_t command, const Params& params, Bytes& out);
  // Writes one element into the element being built; an empty value writes
  // nothing.
  static void appendTag(tlv_context_t& ctx, uint16_t tag, const Bytes& value);

  // Vendor commands.
  void setDeviceUUID(uint16_t command, const Params& params, Bytes& out);
  void setDeviceData(uint16_t command, const Params& params, Bytes& out);
  void genOtpKey(uint16_t command, const Params& params, Bytes& out);
  void otpSign(uint16_t command, const Params& params, Bytes& out);
  void dhkeyOpt(uint16_t command, const Params& params, Bytes& out);
  void pubReg(uint16_t command, const Params& params, Bytes& out);
  void pubDecFeature(uint16_t command, const Params& params, Bytes& out);
  void pubSign(uint16_t command, const Params& params, Bytes& out);
  // Certificate family 0x5401-0x5406.
  void prepareCommand_Cert(uint16_t command, const Params& params, Bytes& out);

  // Standard answers.
  void parseGetInfo(Response& response, const Bytes& answer);
  void parseRegister(Response& response, const Bytes& answer);
  void parseSign(Response& response, const Bytes& answer);
  void parseAppID(Response& response, const Bytes& answer);
  void parseGetReg(Response& response, const Bytes& answer);
  // Vendor answers.
  void parseUUID(Response& response, const Bytes& answer);
  void parseDATA(Response& response, const Bytes& answer);
  void parseOtpGenKey(Response& response, const Bytes& answer);
  void parseOtpSign(Response& response, const Bytes& answer);
  void parseOtpDHKeyOpt(Response& response, const Bytes& answer);
  void parsePubReg(Response& response, const Bytes& answer);
  void parsePubDecFeature(Response& response, const Bytes& answer);
  void parsePubSign(Response& response, const Bytes& answer);
  // Certificate family answers.
  void parseCertRegister(Response& response, const Bytes& answer);
  void parseCertSign(Response& response, const Bytes& answer);
  void parseCertGetInfo(Response& response, const Bytes& answer);
  void getRegAssertionInfo(const unsigned char* assertion, uint32_t assertionLength,
                           const unsigned char* request, uint32_t requestLength);
  Bytes prepareTCToken(const Bytes& first, const Bytes& second);

  // What the certificate family carries from one answer to the next.
  const std::string& regAssertionInfo() const { return regAssertion_; }

 private:
  void emptyCommand(uint16_t command, Bytes& out);
  void parseInfo(Response& response, const Bytes& answer, bool certFamily);
  std::string deviceId() const;

  SerialSource serial_;
  std::string regAssertion_;
  Bytes certUserCert_;
  Bytes certTransContent_;
  Bytes certP7Sign_;
};

}  // namespace asmcore
