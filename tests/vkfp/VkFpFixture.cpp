/*
 * Gives each test of the exported API a fresh start by clearing the USB double, the library's
 * globals and the scripted ASM before VkFpFuncInit, and clearing them again once VkFpFuncUnInit
 * has run.
 */
#include "VkFpFixture.h"

#include "client/FakeAsm.h"
#include "uafcore/authenticator/FingerOpt.h"
#include "uafcore/authenticator/LibGlobals.h"
#include "utils/Log.h"

namespace vkfptest {

namespace {

void ResetLibraryState() {
  LOGTAG = 0;  // the tests leave no daily log files behind
  BeginOperation();
  enrollTimeOut = 30;
  verifyTimeOut = 30;
  fingerOpt::fingerProcessStatus = PROCESS_VERIFYING;
  fingerOpt::fingerEnrollStatus = FP_STATUS_STARTED;
  fingerOpt::fingerRetryCount = 0;
  fakeasm::reset();
}

}  // namespace

// `data` is inserted as raw JSON, so a string must bring its own quotes.
std::string AsmAnswer(const std::string& data) { return R"({"responseData":)" + data + R"(,"statusCode":0})" "\n"; }

std::string AsmStatus(int status) {
  return R"({"responseData":null,"statusCode":)" + std::to_string(status) + "}\n";
}

void VkFpTest::SetUp() {
  usbdouble::ResetAll();
  ResetLibraryState();
  VkFpFuncInit();
}

void VkFpTest::TearDown() {
  VkFpFuncUnInit();
  ResetLibraryState();
  usbdouble::ResetAll();
}

void VkFpTest::Plug(const fpsim::ModuleInfo& info) {
  sim_ = std::make_shared<fpsim::Simulator>(fpsim::kBulkModule);
  // The identity is set before attaching, so the library never sees the mouse with another one.
  sim_->SetInfo(info);
  fpsim::AttachToUsbDouble(sim_);
}

const std::vector<std::string>& VkFpTest::AsmRequests() { return fakeasm::state().requests; }

void VkFpTest::ScriptAsm(std::vector<std::string> answers) { fakeasm::script(std::move(answers)); }

}  // namespace vkfptest
