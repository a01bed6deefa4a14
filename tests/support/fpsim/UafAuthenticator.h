// The UAF authenticator inside the simulated mouse, behind the FIDO tunnel
// (module command 0x5F). It keeps registrations and signs like the module:
// a fresh SM2 key pair per registration, assertions in the UAF 1.1 TLV
// format signed with SM2/SM3, and the vendor commands (UUID, extension
// data, OTP, fingerprint features). Test only. See README.md.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/fpsim/FpSim.h"

namespace fpsim {

// Misbehaviour record: one line of a test states the fault it injects.
// Everything off by default; it applies to every answer until changed.
struct UafConfig {
  uint16_t onlyCommand = 0;      // misbehave only on this command (0: on all)
  int forcedStatus = -1;         // 0..0xFFFF: answer this status, run nothing
  bool wrongOuterTag = false;    // outer tag one above command + 0x200
  bool missingStatus = false;    // leave the status element out
  size_t truncateBy = 0;         // cut this many bytes off the answer's end
  size_t padTo = 0;              // pad the answer with a filler element to this size
  bool corruptSignature = false; // flip a bit of every signature
  bool counterBackwards = false; // a signature's counter goes down, not up
  // Register, Sign and fingerprint-feature signing need a matching
  // verification whose self data equals their final challenge hash.
  bool requireVerifiedChallenge = false;
};

struct UafRegistration {
  Bytes appId;
  Bytes keyId;
  Bytes khAccessToken;
  Bytes userName;
  Bytes fingerIndex;  // index of the finger matched before the registration
  Bytes privateKey;
  Bytes publicKey;    // X||Y
  uint32_t signCounter = 0;
};

// One command the authenticator answered.
struct UafLogEntry {
  uint16_t command = 0;       // 0 when the command could not be read
  uint16_t status = 0;
  Bytes finalChallengeHash;   // as the command carried it (empty when none)
  FidoContext context;        // the module's last match at that moment
};

class UafAuthenticator : public FidoHandler {
 public:
  UafAuthenticator();

  Bytes Handle(const Bytes& command, uint8_t* statusByte) override;
  Bytes Handle(const Bytes& command, const FidoContext& context, uint8_t* statusByte) override;
  // "uaf ..." control lines without the "uaf" (see README.md).
  std::string Control(const std::string& line) override;

  void SetConfig(const UafConfig& config);
  UafConfig Config() const;

  std::vector<UafRegistration> Registrations() const;
  std::vector<UafLogEntry> Log() const;
  void ClearLog();
  Bytes Uuid() const;
  // Forgets everything, like the reset command.
  void Reset();

 private:
  struct PubRecord {
    Bytes userName;
    Bytes alias;
    Bytes featureHash;  // SM3 of the feature; empty for a verified-finger record
    Bytes keyId;
    Bytes privateKey;
    Bytes publicKey;
    uint32_t signCounter = 0;
  };
  struct OtpKey {
    Bytes userName;
    Bytes keyId;
    Bytes privateKey;
    Bytes publicKey;
  };
  struct Fields;  // the command's elements by tag

  // Each returns the status and appends the answer's elements to `body`.
  uint16_t Run(uint16_t command, const Fields& f, const FidoContext& ctx, Bytes* body);
  uint16_t GetInfo(Bytes* body);
  uint16_t Register(const Fields& f, const FidoContext& ctx, Bytes* body);
  uint16_t Sign(const Fields& f, const FidoContext& ctx, Bytes* body);
  uint16_t Deregister(const Fields& f);
  uint16_t AppIds(Bytes* body);
  uint16_t GetRegistrations(const Fields& f, Bytes* body);
  uint16_t StoreData(const Fields& f, uint16_t tag, Bytes* store, bool* has);
  uint16_t OtpGenKey(const Fields& f, Bytes* body);
  uint16_t OtpSign(const Fields& f, Bytes* body);
  uint16_t OtpDhKey(const Fields& f, Bytes* body);
  uint16_t PubRegister(const Fields& f, const FidoContext& ctx, Bytes* body);
  uint16_t PubDecrypt(const Fields& f, Bytes* body);
  uint16_t PubSign(const Fields& f, const FidoContext& ctx, Bytes* body);

  // Assertions, signed with `privateKey`.
  Bytes RegAssertion(const Bytes& finalChallenge, const Bytes& keyId, uint32_t signCounter,
                     const Bytes& privateKey, const Bytes& publicKey);
  Bytes AuthAssertion(const Bytes& finalChallenge, const Bytes& transaction, const Bytes& keyId,
                      uint32_t signCounter, const Bytes& privateKey);
  Bytes SignOrFail(const Bytes& privateKey, const Bytes& data);
  uint32_t NextCounter(uint32_t* counter) const;
  bool ChallengeVerified(const Bytes& finalChallenge, const FidoContext& ctx) const;
  Bytes Frame(uint16_t command, uint16_t statusWord, const Bytes& body) const;
  void ResetLocked();

  mutable std::mutex mu_;
  UafConfig config_;
  bool active_ = false;  // the misbehaviour applies to the command being run
  std::vector<UafRegistration> registrations_;
  std::vector<PubRecord> pubRecords_;
  std::vector<OtpKey> otpKeys_;  // the newest signs
  uint32_t regCounter_ = 0;
  Bytes uuid_;
  bool hasUuid_ = false;
  Bytes extData_;
  bool hasExtData_ = false;
  Bytes dhKey_;       // the OTP key text as handed over (never logged)
  Bytes featureKey_;  // seals exported fingerprint features
  std::vector<UafLogEntry> log_;
};

}  // namespace fpsim
