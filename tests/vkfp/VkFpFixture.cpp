#include "VkFpFixture.h"

#include <chrono>
#include <thread>

#include "client/FakeAsm.h"
#include "uafcore/authenticator/FingerOpt.h"
#include "uafcore/authenticator/LibGlobals.h"
#include "utils/Log.h"

namespace vkfptest {

namespace {

void ResetLibraryState() {
  LOGTAG = 0;  // the tests leave no daily log files behind
  cancel_flag = 0;
  enrollTimeOut = 30;
  verifyTimeOut = 30;
  fingerOpt::fingerProcessStatus = PROCESS_VERIFYING;
  fingerOpt::fingerEnrollStatus = FP_STATUS_STARTED;
  fingerOpt::fingerRetryCount = 0;
  fakeasm::reset();
}

}  // namespace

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
  sim_->SetInfo(info);
  fpsim::AttachToUsbDouble(sim_);
}

void VkFpTest::Store(uint16_t index, uint32_t finger, const std::string& name) {
  sim_->StoreTemplate(index, finger);
  sim_->SetTemplateName(index, name);
}

void VkFpTest::QueueEnrollment(uint32_t finger) {
  sim_->Touch(finger);  // the duplicate check: no enrolled finger matches
  sim_->Lift();
  for (int i = 0; i < 5; ++i) sim_->Press(finger);
}

std::vector<std::pair<uint16_t, std::string>> VkFpTest::Templates() const {
  std::vector<std::pair<uint16_t, std::string>> out;
  for (const auto& t : sim_->Templates()) {
    if (!t.data.empty()) out.emplace_back(t.index, t.name);
  }
  return out;
}

bool VkFpTest::Sent(int command, size_t from) const {
  if (!sim_) return false;
  const auto log = sim_->CommandLog();
  for (size_t i = from; i < log.size(); ++i) {
    if (log[i].command == command) return true;
  }
  return false;
}

bool VkFpTest::WaitForPoll(size_t from) const {
  for (int i = 0; i < 1000; ++i) {
    if (Sent(kCmdPoll, from)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

const std::vector<std::string>& VkFpTest::AsmRequests() { return fakeasm::state().requests; }

void VkFpTest::ScriptAsm(std::vector<std::string> answers) { fakeasm::script(std::move(answers)); }

}  // namespace vkfptest
