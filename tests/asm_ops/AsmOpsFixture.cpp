/*
 * Drives the ASM library in-process against a simulated fingerprint device and gives the tests
 * their request texts and reference values. SetUp clears the library's state, builds the simulator
 * with a scripted tunnel handler and attaches it to the USB double before the device is
 * initialised. Run then puts one request through init, process and uninit, so what later requests
 * see must outlive an uninit. Hashes and Base64 come from the openssl command line, so they do not
 * depend on the library under test.
 */
#include "AsmOpsFixture.h"

#include <cctype>

#include "uafcore/asm/ASMEntry.h"
#include "uafcore/asm/Authenticator.h"
#include "uafcore/authenticator/FingerOpt.h"
#include "uafcore/authenticator/LibGlobals.h"
#include "authcmd/AuthCmdVectors.h"
#include "support/ShellCommand.h"
#include "support/TempFiles.h"
#include "utils/Log.h"

namespace asmops {

namespace {

// The bytes in a file of a scratch directory, for the command line tools.
std::string Put(const vesktest::TempDir& scratch, const Bytes& b) {
  const std::string path = scratch.File("in");
  vesktest::WriteBytes(path, b);
  return path;
}

uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The library keeps its state in process globals, so both SetUp and TearDown run this to stop one
// test from reaching into the next.
void ResetLibraryState() {
  LOGTAG = 0;  // no daily log files from the tests
  asmUninit();
  FPDeviceUnInit();
  BeginOperation();
}

}  // namespace

std::string Req(const std::string& type, const std::string& args) {
  std::string r = "{\"asmVersion\":{\"major\":1,\"minor\":0},\"requestType\":\"" + type + "\"";
  if (!args.empty()) r += ",\"args\":" + args;
  return r + "}";
}

std::string ReqTop(const std::string& type, const std::string& members) {
  // The comma before `members` is unconditional, so an empty text would give invalid JSON; Req
  // drops its member instead.
  return "{\"asmVersion\":{\"major\":1,\"minor\":0},\"requestType\":\"" + type + "\"," + members + "}";
}

uint16_t OuterTag(const Bytes& command) { return command.size() < 4 ? 0 : Le16(command, 0); }

Bytes Field(const Bytes& command, uint16_t tag, bool* found) {
  if (found != nullptr) *found = false;
  if (command.size() < 4) return {};
  // The smaller of real and declared size bounds the walk. For 0F 28 06 00 01 2E 02 00 AA BB the
  // declared length 6 gives end 10, and tag 0x2E01 yields AA BB.
  size_t end = std::min<size_t>(command.size(), 4 + size_t{Le16(command, 2)});
  for (size_t at = 4; at + 4 <= end;) {
    const uint16_t t = Le16(command, at);
    const size_t len = Le16(command, at + 2);
    if (at + 4 + len > end) break;
    if (t == tag) {
      // Tells an element with an empty value from a missing one, as both return no bytes.
      if (found != nullptr) *found = true;
      return Bytes(command.begin() + static_cast<long>(at + 4), command.begin() + static_cast<long>(at + 4 + len));
    }
    at += 4 + len;
  }
  return {};
}

Bytes OpensslSm3(const Bytes& data) {
  vesktest::TempDir s("asmops");
  int status = 0;
  const std::string out = vesktest::RunShell("openssl dgst -sm3 -binary '" + Put(s, data) + "' | od -An -tx1 -v", &status,
                                             vesktest::Stderr::kDropped);
  EXPECT_EQ(status, 0);
  Bytes md;
  for (size_t i = 0; i + 1 < out.size();) {
    if (isxdigit(static_cast<unsigned char>(out[i])) && isxdigit(static_cast<unsigned char>(out[i + 1]))) {
      md.push_back(static_cast<uint8_t>(std::stoi(out.substr(i, 2), nullptr, 16)));
      i += 2;
    } else {
      ++i;
    }
  }
  return md;
}

std::string Base64(const Bytes& data) {
  vesktest::TempDir s("asmops");
  int status = 0;
  std::string out = vesktest::RunShell("openssl base64 -A -in '" + Put(s, data) + "'", &status, vesktest::Stderr::kDropped);
  EXPECT_EQ(status, 0);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string Base64Url(const Bytes& data) {
  std::string b = Base64(data);
  // Bytes FB FF encode as "+/8=" and leave here as "-_8".
  for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b.empty() && b.back() == '=') b.pop_back();
  return b;
}

Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string HexOf(const Bytes& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

void AsmOpsTest::SetUp() {
  usbdouble::ResetAll();
  ResetLibraryState();
  fpsim::ModuleInfo info;
  info.capacity = 64;  // room for the feature slots from 56
  sim_ = std::make_shared<fpsim::Simulator>(fpsim::kBulkModule);
  sim_->SetInfo(info);
  fido_ = std::make_shared<fpsim::ScriptedFidoHandler>();
  sim_->SetFidoHandler(fido_);
  // The simulator has to be attached before FPDeviceInit, which looks for a device on the double.
  fpsim::AttachToUsbDouble(sim_);
  FPDeviceInit();
  ASSERT_TRUE(FPDevice());
}

void AsmOpsTest::TearDown() {
  ResetLibraryState();
  usbdouble::ResetAll();
}

std::string AsmOpsTest::Run(const std::string& request, const std::string& initial) {
  std::string answer = initial;
  EXPECT_EQ(asmInit(), 0);
  // A refused request still returns 0 here; the refusal is in the answer's statusCode.
  EXPECT_EQ(asmProcess(request, answer), 0);
  EXPECT_EQ(asmUninit(), 0);
  return answer;
}

void AsmOpsTest::EnrolledAndTouch() {
  // Templates a test stored itself are kept, but each call queues a new touch.
  if (sim_->Templates().empty()) {
    sim_->StoreTemplate(kFirstFingerIndex, kFinger);
    sim_->SetTemplateName(kFirstFingerIndex, "right index");
  }
  sim_->Press(kFinger);
}

void AsmOpsTest::PrimeDescription() {
  Answer(authcmd_vectors::kGetInfoAnswer);
  const std::string answer = Run(Req("GetInfo"));
  ASSERT_NE(answer.find("\"statusCode\":0"), std::string::npos) << answer;
  // The description is read after Run's asmUninit, so the cache has to survive it.
  ASSERT_EQ(authenticator.cachedInfo().assertionScheme, "UAFV1TLV");
}

bool AsmOpsTest::DeviceOpen() const {
  auto d = FPDevice();
  return d && d->isOpened();
}

}  // namespace asmops
