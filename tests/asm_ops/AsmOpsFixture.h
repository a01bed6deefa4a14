// Fixture of the ASM tests: the simulated mouse on the USB double with a
// scripted FIDO tunnel, JSON requests through asmInit / asmProcess /
// asmUninit, and the independent checks (openssl command line, a TLV
// reader of the test's own).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/fpsim/FpSim.h"

namespace asmops {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFinger = 7;
constexpr uint16_t kFirstFingerIndex = 10;

// The request envelope around a type and an "args" object text.
std::string Req(const std::string& type, const std::string& args = "");
// The same with extra top-level members ("\"UUID\":\"...\"").
std::string ReqTop(const std::string& type, const std::string& members);

// Value of the first element `tag` inside the outer element of a command
// (one level deep); `found` tells whether it is there.
Bytes Field(const Bytes& command, uint16_t tag, bool* found = nullptr);
uint16_t OuterTag(const Bytes& command);

// Independent oracles: the openssl command line and python3.
Bytes OpensslSm3(const Bytes& data);
std::string Base64(const Bytes& data);
std::string Base64Url(const Bytes& data);
Bytes Hex(const std::string& hex);
std::string HexOf(const Bytes& data);

class AsmOpsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One ASM request as the UAF client sends it; the answer text starts as
  // `initial`.
  std::string Run(const std::string& request, const std::string& initial = "untouched");
  // The authenticator's next answer (tunnel status 0 unless given).
  void Answer(const Bytes& answer, uint8_t tunnelStatus = fpsim::status::kOk) { fido_->Push(answer, tunnelStatus); }
  std::vector<Bytes> Sent() const { return fido_->Received(); }
  // A finger enrolled at index 10 and one matching touch queued.
  void EnrolledAndTouch();
  // Runs a GetInfo so that the ASM caches the vectors' description.
  void PrimeDescription();
  bool DeviceOpen() const;

  std::shared_ptr<fpsim::Simulator> sim_;
  std::shared_ptr<fpsim::ScriptedFidoHandler> fido_;
};

}  // namespace asmops
