// Finger operations and progress polls: enrolment on its own thread, the
// finger list, deletes, status polls and cancel; polls and cancel answer
// while another operation holds the dispatch lock waiting for a finger.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "OpsTestSupport.h"
#include "ThreadCreation.h"
#include "daemon/FingerOperations.h"
#include "daemon/RequestArrival.h"

namespace {

using namespace opstest;
using fakevkfp::Args;

// "Answered at once": a request that had to wait in line would answer busy,
// which its answer shows; the time only catches one that hangs on, so it is
// the queue's long bound and a slow machine never fails it.
constexpr auto kAtOnce = uafhost::kDispatchQueueWait;

std::string Enroll(const char* kind, const std::string& alias) {
  return Doc("fpEnroll", kind, ("{\"aliasName\":\"" + alias + "\"}").c_str());
}

TEST_F(OpsTest, FpEnroll) {
  const std::string ok = Common(5000, kOk);
  const std::string err = Common(5099, kParamErr);
  const std::vector<Case> cases = {
      {"enrols on its thread", Enroll("00", "thumb"), {}, ok, {{"VkFpEnroll", 1}}},
      {"kind 04", Enroll("04", "thumb"), {}, ok, {{"VkFpEnroll", 1}}},
      {"alias of 99 bytes", Enroll("00", std::string(99, 'a')), {}, ok, {{"VkFpEnroll", 1}}},
      {"alias of 100 bytes", Enroll("00", std::string(100, 'a')), {}, err, {{"VkFpEnroll", 0}}},
      {"kind 24: thread calls nothing", Enroll("24", "thumb"), {}, ok, {{"VkFpEnroll", 0}}},
      {"kind 15: thread calls nothing", Enroll("15", "thumb"), {}, ok, {{"VkFpEnroll", 0}}},
      {"kind 10", Enroll("10", "thumb"), {}, err, {{"VkFpEnroll", 0}}},
      {"alias a number", Doc("fpEnroll", "00", R"({"aliasName":5})"), {}, err, {{"VkFpEnroll", 0}}},
      {"optValue a text", Doc("fpEnroll", "00", R"("thumb")"), {}, err, {{"VkFpEnroll", 0}}},
      {"enrolment outcome is not the answer", Enroll("00", "thumb"),
       [] { fakevkfp::SetResult("VkFpEnroll", 5121); }, ok, {{"VkFpEnroll", 1}}},
  };
  RunTable(factory, cases);
  fakevkfp::Reset();
  factory.Run(Enroll("00", "index"));
  ASSERT_TRUE(WaitEnrollIdle());
  EXPECT_EQ(Args("VkFpEnroll"), (std::vector<std::string>{"index", "5", "5"}));
}

TEST_F(OpsTest, SecondEnrollLeavesRunningOneAlone) {
  fakevkfp::Hold("VkFpEnroll");
  EXPECT_EQ(factory.Run(Enroll("00", "first")), Common(5000, kOk));
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpEnroll"));
  EXPECT_TRUE(CInfo::GetEnrollStart());
  EXPECT_EQ(factory.Run(Enroll("00", "second")), Common(5000, kOk));
  // A feature registration is refused the same way while it runs.
  EXPECT_EQ(factory.Run(Doc("fpPubReg", "00", R"({"userName":"u","aliasName":"pubReg1"})")), Own(5000, kOk));
  EXPECT_EQ(fakevkfp::Calls("VkFpPubRegister"), 0);
  // Status polls and cancel reach the library meanwhile.
  fakevkfp::SetEnrollStatus(5113);
  EXPECT_EQ(factory.Run(Doc("fpGetStatus", "00")), Common(5113, "Fingerprint enroll progress 50%!"));
  EXPECT_EQ(factory.Run(Doc("fpCancel", "04")), Common(5000, kOk));
  EXPECT_TRUE(WaitCalls(fakevkfp::kTokenMarked, 1));
  fakevkfp::Release("VkFpEnroll");
  ASSERT_TRUE(WaitEnrollIdle());
  EXPECT_EQ(fakevkfp::Calls("VkFpEnroll"), 1);
  EXPECT_EQ(Args("VkFpEnroll")[0], "first");
  // Idle again: the next enrolment starts.
  EXPECT_EQ(factory.Run(Enroll("00", "third")), Common(5000, kOk));
  ASSERT_TRUE(WaitEnrollIdle());
  EXPECT_EQ(fakevkfp::Calls("VkFpEnroll"), 2);
}

TEST_F(OpsTest, FpGetStatusAndCancel) {
  auto state = [](int s) { return [s] { fakevkfp::SetEnrollStatus(s); }; };
  const std::vector<Case> cases = {
      {"ended successfully", Doc("fpGetStatus", "00"), state(0), Common(5000, kOk), {{"VkFpEnrollStatus", 1}}},
      {"starting", Doc("fpGetStatus", "04"), state(5111), Common(5111, "Start fingerprint enroll!"), {}},
      {"time-out", Doc("fpGetStatus", "00"), state(5110), Common(5110, "Fingerprint enroll timeout!"), {}},
      {"kind 24 reads too", Doc("fpGetStatus", "24"), state(5112), Common(5112, "Fingerprint enroll progress 25%!"),
       {{"VkFpEnrollStatus", 1}}},
      {"kind 15 reads too", Doc("fpGetStatus", "15"), state(5101), Common(5101, "User cancel operation!"), {}},
      {"kind 10", Doc("fpGetStatus", "10"), state(0), Common(5099, kParamErr), {{"VkFpEnrollStatus", 0}}},
      {"no device object", Doc("fpGetStatus", "00"), state(5023), Common(5023, "Enroll failed!"), {}},
      // Nothing runs or waits: the cancel reaches nothing (the device would
      // record it as the last finger state).
      {"cancel with nothing running", Doc("fpCancel", "00"), {}, Common(5000, kOk), {{"VkFpCancel", 0}, {fakevkfp::kTokenMarked, 0}}},
      {"cancel kind 24", Doc("fpCancel", "24"), {}, Common(5000, kOk), {{"VkFpCancel", 0}, {fakevkfp::kTokenMarked, 0}}},
      {"cancel kind 15", Doc("fpCancel", "15"), {}, Common(5000, kOk), {{"VkFpCancel", 0}, {fakevkfp::kTokenMarked, 0}}},
      {"cancel kind 10", Doc("fpCancel", "10"), {}, Common(5099, kParamErr), {{"VkFpCancel", 0}, {fakevkfp::kTokenMarked, 0}}},
  };
  RunTable(factory, cases);
}

TEST_F(OpsTest, FpGetVerifyStatus) {
  auto status = [](int s, int tries) { return [s, tries] { fakevkfp::SetVerifyStatus(s, tries); }; };
  const std::vector<Case> cases = {
      {"verifying", Doc("fpGetVerifyStatus", "00"), status(5701, 0),
       Common(5701, "Please press your finger for fingerprint authentication!"),
       {{"VkFpGetVerifystatus", 1}, {"VkFpEnrollStatus", 1}}},
      {"retrying", Doc("fpGetVerifyStatus", "10"), status(5702, 2),
       R"({"description":"Fingerprint matching failed, please press your finger again!","fpMatchErrCount":2,)"
       R"("statusCode":5702,"uafResponse":""})",
       {{"VkFpGetVerifystatus", 2}}},
      {"matched", Doc("fpGetVerifyStatus", "15"), status(5703, 1), Common(5703, "Fingerprint matching successfully!"),
       {}},
  };
  RunTable(factory, cases);
}

TEST_F(OpsTest, FpQuery) {
  auto fingers = [] { fakevkfp::SetFingers({{10, "left"}, {11, "right \"x\""}, {12, ""}}, 3); };
  const std::vector<Case> cases = {
      {"three fingers", Doc("fpQuery", "00"), fingers,
       R"({"description":"Success!","statusCode":5000,"uafResponse":[{"aliasName":"left","fpIndex":"10"},)"
       R"({"aliasName":"right \"x\"","fpIndex":"11"},{"aliasName":"","fpIndex":"12"}]})",
       {{"VkFpGetFpInfo", 1}}},
      {"none", Doc("fpQuery", "04"), {}, Own(5021, "No fingerprints!"), {{"VkFpGetFpInfo", 1}}},
      {"library failure", Doc("fpQuery", "00"), [] { fakevkfp::SetResult("VkFpGetFpInfo", 5011); },
       Own(5011, kNoDevice), {}},
      {"kind 24", Doc("fpQuery", "24"), fingers, Own(5099, kParamErr), {{"VkFpGetFpInfo", 0}}},
      {"kind 15", Doc("fpQuery", "15"), fingers, Own(5099, kParamErr), {{"VkFpGetFpInfo", 0}}},
      {"kind 10", Doc("fpQuery", "10"), fingers, Own(5099, kParamErr), {{"VkFpGetFpInfo", 0}}},
  };
  RunTable(factory, cases);
}

// At most 50 fingers are reported whatever count the library gives; a
// name of 95 bytes is read up to the end of its field.
TEST_F(OpsTest, FpQueryBoundsTheList) {
  std::vector<fakevkfp::Finger> list;
  for (uint32_t i = 0; i < 50; ++i) list.push_back({i, std::string(95, 'n')});
  fakevkfp::SetFingers(list, 80);
  const std::string answer = factory.Run(Doc("fpQuery", "00"));
  size_t entries = 0;
  for (size_t at = answer.find("fpIndex"); at != std::string::npos; at = answer.find("fpIndex", at + 1)) ++entries;
  EXPECT_EQ(entries, 50u);
  EXPECT_NE(answer.find("\"aliasName\":\"" + std::string(95, 'n') + "\",\"fpIndex\":\"49\"}]}"), std::string::npos);
}

TEST_F(OpsTest, FpDel) {
  auto del = [](const char* kind, const char* optValue) { return Doc("fpDel", kind, optValue); };
  auto fail = [](const char* fn, int code) { return [fn, code] { fakevkfp::SetResult(fn, code); }; };
  const std::string ok = Common(5000, kOk);
  const std::string err = Common(5099, kParamErr);
  const char* one = R"({"fpIndex":11,"aliasName":"right"})";
  const std::vector<Case> cases = {
      {"one finger", del("00", one), {}, ok, {{"VkFpRemove", 1}, {"VkFpRemoveAll", 0}}},
      {"isAll 0 is one finger", del("04", R"({"isAll":0,"fpIndex":3})"), {}, ok, {{"VkFpRemove", 1}}},
      {"isAll 2 is one finger", del("04", R"({"isAll":2,"fpIndex":3})"), {}, ok, {{"VkFpRemove", 1}}},
      {"single failure", del("00", one), fail("VkFpRemove", 5011), err, {{"VkFpRemove", 1}}},
      {"single busy", del("00", one), fail("VkFpRemove", 5015), Common(5015, kBusy), {}},
      {"all", del("00", R"({"isAll":1})"), {}, ok, {{"VkFpRemoveAll", 1}, {"VkFpRemove", 0}}},
      {"all failure", del("00", R"({"isAll":1})"), fail("VkFpRemoveAll", 5011),
       Common(5020, "Failed to delete fingerprint!"), {{"VkFpRemoveAll", 1}}},
      {"all busy", del("04", R"({"isAll":1})"), fail("VkFpRemoveAll", 5015), Common(5015, kBusy), {}},
      {"isAll a text", del("00", R"({"isAll":"1"})"), {}, err, {{"VkFpRemoveAll", 0}, {"VkFpRemove", 0}}},
      {"fpIndex a text", del("00", R"({"fpIndex":"11"})"), {}, err, {{"VkFpRemove", 0}}},
      {"alias a number", del("00", R"({"fpIndex":11,"aliasName":7})"), {}, err, {{"VkFpRemove", 0}}},
      {"optValue an array", del("00", "[1]"), {}, err, {{"VkFpRemove", 0}}},
      {"kind 24", del("24", one), {}, err, {{"VkFpRemove", 0}}},
      {"kind 15 all", del("15", R"({"isAll":1})"), {}, err, {{"VkFpRemoveAll", 0}}},
      {"kind 10", del("10", one), {}, err, {{"VkFpRemove", 0}}},
      // The module names a template by one byte: 300 cut to it would be 44.
      {"index 255", del("00", R"({"fpIndex":255})"), {}, ok, {{"VkFpRemove", 1}}},
      {"index 256", del("00", R"({"fpIndex":256})"), {}, err, {{"VkFpRemove", 0}}},
      {"index 300", del("00", R"({"fpIndex":300,"aliasName":"right"})"), {}, err, {{"VkFpRemove", 0}}},
      {"index 0", del("00", R"({"fpIndex":0})"), {}, err, {{"VkFpRemove", 0}}},
      {"no index", del("00", R"({"aliasName":"right"})"), {}, err, {{"VkFpRemove", 0}}},
      {"index -1", del("00", R"({"fpIndex":-1})"), {}, err, {{"VkFpRemove", 0}}},
  };
  RunTable(factory, cases);
  // Without an alias the one finger at the index goes, never every finger.
  fakevkfp::Reset();
  EXPECT_EQ(factory.Run(del("00", R"({"fpIndex":12})")), ok);
  EXPECT_EQ(Args("VkFpRemove"), (std::vector<std::string>{"", "0", "12"}));
  EXPECT_EQ(fakevkfp::Calls("VkFpRemoveAll"), 0);
  factory.Run(del("00", one));
  EXPECT_EQ(Args("VkFpRemove"), (std::vector<std::string>{"right", "5", "11"}));
}

// While a UAF operation holds the dispatch lock waiting for a finger, the
// polls and cancel answer at once; a locked operation waits, and runs once
// the holder lets go (on a patient line: the short bound behind a finger
// wait would otherwise end the wait if the host is slow to get there).
TEST_F(OpsPatientLineTest, PollsAndCancelDuringBlockedUafOperation) {
  fakevkfp::Hold("VkFpCoreProcess");
  fakevkfp::SetOutput("VkFpCoreProcess", "[]");
  std::string uafAnswer;
  std::thread uaf([&] {
    uafAnswer = factory.Run(Doc("protocolProcess", "00", R"("{\"uafRequest\":\"[]\"}")"));
  });
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpCoreProcess"));
  std::string queryAnswer;
  std::thread query([&] { queryAnswer = factory.Run(Doc("fpQuery", "00")); });

  fakevkfp::SetVerifyStatus(5701, 0);
  EXPECT_EQ(factory.Run(Doc("fpGetVerifyStatus", "00")),
            Common(5701, "Please press your finger for fingerprint authentication!"));
  fakevkfp::SetVerifyStatus(5702, 1);
  EXPECT_EQ(factory.Run(Doc("fpGetVerifyStatus", "00")),
            R"({"description":"Fingerprint matching failed, please press your finger again!","fpMatchErrCount":1,)"
            R"("statusCode":5702,"uafResponse":""})");
  EXPECT_EQ(factory.Run(Doc("fpGetStatus", "04")), Common(5111, "Start fingerprint enroll!"));
  EXPECT_EQ(factory.Run(Doc("fpCancel", "00")), Common(5000, kOk));
  // Its token marked as the cancel is handled, once; no cancel is sent.
  EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked), 1);
  EXPECT_EQ(fakevkfp::Calls("VkFpCancel"), 0);
  EXPECT_EQ(fakevkfp::Calls("VkFpGetFpInfo"), 0);

  fakevkfp::Release("VkFpCoreProcess");
  uaf.join();
  query.join();
  // Its cancel was taken: the cancel code, never the result the call reached.
  EXPECT_EQ(uafAnswer, Common(5002, "User cancel operation!"));
  EXPECT_EQ(queryAnswer, Own(5021, "No fingerprints!"));
  EXPECT_EQ(fakevkfp::Calls("VkFpGetFpInfo"), 1);
}

// ---- enrolment holds the device; cancels reach what was accepted ------------

// While an enrolment waits for a finger, device operations answer busy
// within the short bound instead of waiting for the library; a second
// enrolment or feature registration is refused as ever; after the cancel
// the enrolment ends and the device is free again.
TEST_F(OpsTest, EnrolmentHoldsTheDeviceUntilTheLibraryReturns) {
  fakevkfp::HoldUntilCancel("VkFpEnroll", 5101);
  fakevkfp::SetFingers({{10, "left"}}, 1);
  EXPECT_EQ(factory.Run(Enroll("00", "first")), Common(5000, kOk));
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpEnroll"));
  struct Row {
    std::string doc;
    std::string answer;
  };
  const std::vector<Row> rows = {
      {Doc("fpQuery", "00"), Own(5015, kBusy)},
      {UafDoc("Reg"), Common(5015, kBusy)},
      {Doc("getDevicesState", "00"), Own(5015, kBusy)},
      {Enroll("00", "second"), Common(5000, kOk)},
      {Doc("fpPubReg", "00", R"({"userName":"u","aliasName":"a"})"), Own(5000, kOk)},
      {Doc("fpPubReg", "00", R"({"userName":"u"})"), Own(5099, kParamErr)},
  };
  for (const Row& row : rows) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(factory.Run(row.doc), row.answer) << row.doc;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, uafhost::kDispatchQueueWait) << row.doc;
  }
  for (const char* fn : {"VkFpGetFpInfo", "VkFpCoreProcess", "VkFpCheckState", "VkFpPubRegister"}) {
    EXPECT_EQ(fakevkfp::Calls(fn), 0) << fn;
  }
  EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked), 0);
  EXPECT_EQ(factory.Run(Doc("fpCancel", "00")), Common(5000, kOk));
  ASSERT_TRUE(WaitEnrollIdle());
  EXPECT_EQ(fakevkfp::Calls("VkFpEnroll"), 1);
  EXPECT_EQ(Args("VkFpEnroll")[0], "first");
  EXPECT_EQ(factory.Run(Doc("fpQuery", "00")),
            R"({"description":"Success!","statusCode":5000,"uafResponse":[{"aliasName":"left","fpIndex":"10"}]})");
}

// An enrolment is answered at once and runs on: a page may close the
// connection right after that answer, and the enrolment is not taken as
// left (its page cancels it, or its own time-out ends it).
TEST_F(OpsTest, EnrolmentIsNotStoppedByItsClosedConnection) {
  fakevkfp::HoldUntilCancel("VkFpEnroll", 5101);
  fakevkfp::SetFingers({{10, "left"}}, 1);
  std::atomic<bool> answered{false};
  std::atomic<int> asksAfter{0};
  const std::thread::id requester = std::this_thread::get_id();
  uafhost::RequestContext closed;
  // Closed once answered. The enrolment's own thread runs on past the
  // answer, so an ask from it is taken as one after the close: had its run
  // been handed the probe, it would stop as its call would start (the
  // first ask), and the call would never be held.
  closed.gone = [&answered, &asksAfter, requester] {
    const bool after = answered.load() || std::this_thread::get_id() != requester;
    if (after) ++asksAfter;
    return after;
  };
  EXPECT_EQ(factory.Run(Enroll("00", "first"), closed), Common(5000, kOk));
  answered = true;
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpEnroll"));
  EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked), 0);
  EXPECT_EQ(factory.Run(Doc("fpCancel", "00")), Common(5000, kOk));
  ASSERT_TRUE(WaitEnrollIdle());
  EXPECT_EQ(asksAfter.load(), 0);
}

// A cancel that arrives while a Reg still waits for the lock behind an
// ordinary operation reaches no device then; once the Reg has the lock it
// ends as a cancelled one does without its library call ever starting (a
// cancel sent before the start would be dropped, and the device opened
// for a flow that is over). The next one is not affected.
TEST_F(OpsTest, CancelReachesAnOperationStillWaitingForTheLock) {
  fakevkfp::Hold("VkFpCheckState");
  std::thread ordinary([&] { factory.Run(Doc("getDevicesState", "00")); });
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpCheckState"));
  fakevkfp::HoldUntilCancel("VkFpCoreProcess", 5002);
  std::string reg;
  std::thread page([&] { reg = factory.Run(UafDoc("Reg")); });
  ASSERT_TRUE(WaitUntil([&] { return factory.LockWaiting() == 1; }));  // in line
  EXPECT_EQ(factory.Run(Doc("fpCancel", "00")), Common(5000, kOk));
  EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked), 0);
  fakevkfp::Release("VkFpCheckState");
  ordinary.join();
  page.join();
  EXPECT_EQ(reg, Common(5002, "User cancel operation!"));
  EXPECT_EQ(fakevkfp::Calls("VkFpCoreProcess"), 0);
  EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked), 0);  // no call had a token to mark
  EXPECT_EQ(fakevkfp::Calls("VkFpCancel"), 0);
  fakevkfp::Release("VkFpCoreProcess");
  fakevkfp::SetOutput("VkFpCoreProcess", "[]");
  EXPECT_EQ(factory.Run(UafDoc("Auth")), R"({"description":"Success!","statusCode":5000,"uafResponse":"[]"})");
}

// A request whose cancel was taken answers its cancel code, never a
// result: here the library ignores the cancel (its mouse was silent) and
// then succeeds once the fault clears.
TEST_F(OpsTest, ACancelledRequestNeverAnswersTheResultItsLibraryCallReachedLater) {
  struct Row {
    const char* name;
    std::string request;
    const char* held;
    std::string cancelled;
  };
  const std::vector<Row> rows = {
      {"Reg", UafDoc("Reg"), "VkFpCoreProcess", Common(5002, "User cancel operation!")},
      {"Auth", UafDoc("Auth"), "VkFpCoreProcess", Common(5002, "User cancel operation!")},
      {"fpPubAuth", Doc("fpPubAuth", "00", R"({"userName":"a","uafRequest":{"challenge":"Y2g","fpData":["e"]}})"),
       "VkFpPubSign", Own(5101, "User cancel operation!")},
      {"fpPubReg", Doc("fpPubReg", "00", R"({"userName":"a","aliasName":"b","isFido":1})"), "VkFpPubRegister",
       Own(5002, "User cancel operation!")},
  };
  for (const Row& row : rows) {
    fakevkfp::Reset();
    fakevkfp::SetOutput("VkFpCoreProcess", "[]");
    fakevkfp::SetOutput("VkFpPubDecData", "F:");
    fakevkfp::SetOutput("VkFpPubSign", "SIGNED");
    fakevkfp::SetOutput("VkFpPubRegister", "ASSERTION");
    fakevkfp::Hold(row.held);
    std::string answer;
    std::thread page([&] { answer = factory.Run(row.request); });
    ASSERT_TRUE(fakevkfp::WaitUntilHeld(row.held)) << row.name;
    EXPECT_EQ(factory.Run(Doc("fpCancel", "00")), Common(5000, kOk)) << row.name;
    ASSERT_TRUE(WaitCalls(fakevkfp::kTokenMarked, 1)) << row.name;
    fakevkfp::Release(row.held);  // the call succeeds after all
    page.join();
    EXPECT_EQ(answer, row.cancelled) << row.name;
  }
}

// An fpPubAuth cancelled while it decodes its features (before its finger
// operation starts) answers its cancel code, also when the decoding then
// fails because the device did.
TEST_F(OpsTest, FpPubAuthCancelledWhileDecodingAnswersItsCancelCode) {
  fakevkfp::Hold("VkFpPubDecData");
  fakevkfp::SetResult("VkFpPubDecData", 5011);
  std::string answer;
  std::thread page([&] {
    answer = factory.Run(Doc("fpPubAuth", "00", R"({"userName":"a","uafRequest":{"challenge":"Y2g","fpData":["e"]}})"));
  });
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpPubDecData"));
  EXPECT_EQ(factory.Run(Doc("fpCancel", "00")), Common(5000, kOk));
  fakevkfp::Release("VkFpPubDecData");
  page.join();
  EXPECT_EQ(answer, Own(5101, "User cancel operation!"));
  EXPECT_EQ(fakevkfp::Calls("VkFpPubSign"), 0);
}

// A finger request waiting in line when a cancel comes answers its cancel
// code, also when the holder takes longer than the line's bound to let go.
TEST_F(OpsTest, ACancelledWaiterAnswersItsCancelCodeWhenTheHolderIsSlowToLetGo) {
  struct Row {
    const char* name;
    std::string request;
    std::string cancelled;
  };
  const std::vector<Row> rows = {
      {"Reg", UafDoc("Reg"), Common(5002, "User cancel operation!")},
      {"fpPubAuth", Doc("fpPubAuth", "00", R"({"userName":"a","uafRequest":{"challenge":"Y2g","fpData":["e"]}})"),
       Own(5101, "User cancel operation!")},
      {"fpPubReg", Doc("fpPubReg", "00", R"({"userName":"a","aliasName":"b","isFido":1})"),
       Own(5002, "User cancel operation!")},
  };
  for (const Row& row : rows) {
    fakevkfp::Reset();
    fakevkfp::SetOutput("VkFpPubDecData", "F:");
    fakevkfp::Hold("VkFpCoreProcess");  // the holder ignores the cancel for now
    std::string held;
    std::thread holder([&] { held = factory.Run(UafDoc("Auth")); });
    ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpCoreProcess")) << row.name;
    std::string waiter;
    std::atomic<bool> answered{false};
    // The waiter asks whether its client has gone as it joins the line,
    // before it looks at its bound: held there until the cancel was
    // handled, it meets its bound after the cancel however slow the host.
    std::atomic<bool> cancelled{false};
    uafhost::RequestContext inLine;
    inLine.gone = [&cancelled] {
      WaitUntil([&cancelled] { return cancelled.load(); });
      return false;
    };
    std::thread page([&] {
      waiter = factory.Run(row.request, inLine);
      answered = true;
    });
    // Checked, not asserted: the threads are let go and joined whatever comes.
    EXPECT_TRUE(WaitUntil([&] { return factory.LockWaiting() == 1 || answered.load(); })) << row.name;
    EXPECT_EQ(factory.Run(Doc("fpCancel", "00")), Common(5000, kOk)) << row.name;
    cancelled = true;
    // The waiter's bound behind a finger operation passes; the holder still holds.
    EXPECT_TRUE(WaitUntil([&] { return answered.load(); })) << row.name;
    EXPECT_EQ(waiter, row.cancelled) << row.name;
    fakevkfp::Release("VkFpCoreProcess");
    page.join();
    holder.join();
    EXPECT_EQ(held, Common(5002, "User cancel operation!")) << row.name;
  }
}

// The front numbers requests as they arrive whole; their workers may reach
// the dispatcher in another order. A cancel that arrived just after a Reg
// but was handled before the Reg was accepted still ends that Reg; a Reg
// that arrived after the cancel runs on.
TEST_F(OpsTest, CancelStopsTheRegThatArrivedBeforeItWhenHandledFirst) {
  const uint64_t regArrival = uafhost::TakeArrival();
  const uint64_t cancelArrival = uafhost::TakeArrival();
  EXPECT_EQ(factory.Run(Doc("fpCancel", "00"), {cancelArrival, {}, {}}), Common(5000, kOk));
  EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked), 0);  // nothing runs yet
  fakevkfp::HoldUntilCancel("VkFpCoreProcess", 5002);
  std::string reg;
  std::atomic<bool> answered{false};
  std::thread page([&] {
    reg = factory.Run(UafDoc("Reg"), {regArrival, {}, {}});
    answered = true;
  });
  // Without the cancel it would wait for a finger: released if it has not
  // answered within the bound.
  WaitUntil([&] { return answered.load(); });
  fakevkfp::Release("VkFpCoreProcess");
  page.join();
  EXPECT_EQ(reg, Common(5002, "User cancel operation!"));

  fakevkfp::Reset();
  fakevkfp::Hold("VkFpCoreProcess");
  std::thread later([&] { reg = factory.Run(UafDoc("Reg")); });
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpCoreProcess"));
  EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked), 0);  // marks are made as a cancel is handled
  fakevkfp::Release("VkFpCoreProcess");
  later.join();
  EXPECT_EQ(reg, Common(5000, kOk));
}

// A cancel of a Reg that then ends by itself (the finger came) does not
// reach the operation after it, which arrived after the cancel and has a
// token of its own; a second cancel of the Reg answers at once too.
TEST_F(OpsTest, LateCancelDoesNotReachTheNextOperation) {
  fakevkfp::Hold("VkFpCoreProcess");  // the first ignores its cancel for now
  std::string first;
  std::thread firstPage([&] { first = factory.Run(UafDoc("Reg")); });
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpCoreProcess"));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(factory.Run(Doc("fpCancel", "00")), Common(5000, kOk));
  EXPECT_EQ(factory.Run(Doc("fpCancel", "00")), Common(5000, kOk));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kAtOnce);
  EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked), 1);
  fakevkfp::Release("VkFpCoreProcess");
  firstPage.join();
  fakevkfp::HoldUntilCancel("VkFpCoreProcess", 5002);
  std::string next;
  std::thread nextPage([&] { next = factory.Run(UafDoc("Auth")); });
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpCoreProcess"));
  // Held until its own token is marked, which no cancel did.
  EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked), 1);
  EXPECT_EQ(fakevkfp::Calls("VkFpCoreProcess"), 1);
  fakevkfp::Release("VkFpCoreProcess");
  nextPage.join();
  EXPECT_EQ(first, Common(5002, "User cancel operation!"));  // its cancel was taken
  EXPECT_EQ(next, Common(5000, kOk));
}

// ---- what the polls read of a starting and an ending enrolment -------------

// The library holds the previous enrolment's final state until its call
// starts, and this one's final state a moment before its call returns:
// the polls read 5111 and the progress until the enrolment ended, so a
// page that read a final state finds the next enrolment free to start.
TEST_F(OpsTest, PollsReadTheRunningEnrolmentOnly) {
  const std::string poll = Doc("fpGetStatus", "00");
  const std::string started = Common(5111, "Start fingerprint enroll!");
  const std::string half = Common(5113, "Fingerprint enroll progress 50%!");
  const std::string timedOut = Common(5110, "Fingerprint enroll timeout!");
  fakevkfp::ModelEnrollState(true);
  fakevkfp::SetEnrollStatus(5101);  // the last one was cancelled
  fakevkfp::Hold("VkFpEnroll");
  fakevkfp::HoldReturn("VkFpEnroll");
  fakevkfp::SetResult("VkFpEnroll", 5110);
  EXPECT_EQ(factory.Run(Enroll("00", "next")), Common(5000, kOk));
  EXPECT_EQ(factory.Run(poll), started);
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpEnroll"));
  EXPECT_EQ(factory.Run(poll), started);  // entered, not started yet
  fakevkfp::SetEnrollStatus(5113);
  EXPECT_EQ(factory.Run(poll), half);
  fakevkfp::Release("VkFpEnroll");
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpEnroll.return"));
  EXPECT_EQ(factory.Run(poll), half);  // final in the library, not yet returned
  EXPECT_TRUE(CInfo::GetEnrollStart());
  fakevkfp::Release("VkFpEnroll.return");
  ASSERT_TRUE(WaitEnrollIdle());
  EXPECT_EQ(factory.Run(poll), timedOut);
  EXPECT_EQ(factory.Run(poll), timedOut);
  EXPECT_EQ(factory.Run(Enroll("00", "again")), Common(5000, kOk));
  ASSERT_TRUE(WaitEnrollIdle());
  EXPECT_EQ(fakevkfp::Calls("VkFpEnroll"), 2);
  EXPECT_EQ(Args("VkFpEnroll")[0], "again");
}

// Enrol, cancel, and enrol again as soon as a poll read the end, many
// times: the first poll never reads the cancelled enrolment's state, and
// each fpEnroll starts an enrolment.
TEST_F(OpsTest, EnrolCancelEnrolAgain) {
  const std::string poll = Doc("fpGetStatus", "00");
  const std::string started = Common(5111, "Start fingerprint enroll!");
  fakevkfp::ModelEnrollState(true);
  fakevkfp::HoldUntilCancel("VkFpEnroll", 5101);
  for (int round = 1; round <= 40; ++round) {
    ASSERT_EQ(factory.Run(Enroll("00", "round")), Common(5000, kOk)) << round;
    ASSERT_EQ(factory.Run(poll), started) << round;
    // Cancelled once its library call runs (one cancelled before never
    // starts it).
    ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpEnroll")) << round;
    ASSERT_EQ(factory.Run(Doc("fpCancel", "00")), Common(5000, kOk)) << round;
    std::string state = started;
    for (int i = 0; i < 5000 && state == started; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      state = factory.Run(poll);
    }
    ASSERT_EQ(state, Common(5101, "User cancel operation!")) << round;
    ASSERT_EQ(fakevkfp::Calls("VkFpEnroll"), round);
  }
  ASSERT_TRUE(WaitEnrollIdle());
}

// ---- a new enrolment after a cancel ------------------------------------------

// An fpEnroll or fpPubReg while an enrolment runs joins it (5000, nothing
// started) only when no cancel came between the two requests. After a
// cancel that stopped it, the new request waits for the stopped enrolment
// to end, within the busy bound, and starts its own, or answers busy.
namespace joinrows {
enum class End { kAfterAnswer, kDuringWait };
struct Row {
  const char* name;
  bool cancel;
  std::string doc;
  End end;
  std::string answer;
  Calls calls;
};
std::vector<Row> Rows() {
  const std::string pubReg = Doc("fpPubReg", "00", R"({"userName":"u","aliasName":"second","isFido":0})");
  return {
      {"fpEnroll joins without a cancel", false, Enroll("00", "second"), End::kAfterAnswer, Common(5000, kOk),
       {{"VkFpEnroll", 1}}},
      {"fpPubReg joins without a cancel", false, pubReg, End::kAfterAnswer, Own(5000, kOk),
       {{"VkFpEnroll", 1}, {"VkFpPubRegister", 0}}},
      {"cancel, then fpEnroll: waits and starts", true, Enroll("00", "second"), End::kDuringWait, Common(5000, kOk),
       {{"VkFpEnroll", 2}}},
      {"cancel, then fpPubReg: waits and registers", true, pubReg, End::kDuringWait,
       R"({"description":"Success!","statusCode":5000,"uafResponse":"assertion"})",
       {{"VkFpEnroll", 1}, {"VkFpPubRegister", 1}}},
      {"cancel, then fpEnroll: not ended within the bound", true, Enroll("00", "second"), End::kAfterAnswer,
       Common(5015, kBusy), {{"VkFpEnroll", 1}}},
      {"cancel, then fpPubReg: not ended within the bound", true, pubReg, End::kAfterAnswer, Own(5015, kBusy),
       {{"VkFpEnroll", 1}, {"VkFpPubRegister", 0}}},
  };
}
// The rows that end as `end`: those that wait for the stopped enrolment's
// end run with a patient line, so the host's speed never decides them.
void RunRows(CFidoUafFactory& factory, End end) {
  for (const Row& row : Rows()) {
    if (row.end != end) continue;
    fakevkfp::Reset();
    fakevkfp::SetOutput("VkFpPubRegister", "assertion");
    // The running enrolment ends only when released, cancel or not.
    fakevkfp::Hold("VkFpEnroll");
    ASSERT_EQ(factory.Run(Enroll("00", "first")), Common(5000, kOk)) << row.name;
    ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpEnroll")) << row.name;
    if (row.cancel) {
      EXPECT_EQ(factory.Run(Doc("fpCancel", "00")), Common(5000, kOk)) << row.name;
    }
    std::string answer;
    std::atomic<bool> answered{false};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread page([&] {
      answer = factory.Run(row.doc);
      answered = true;
    });
    if (row.end == End::kDuringWait) {
      EXPECT_TRUE(WaitUntil([&] { return factory.LockWaiting() == 1 || answered; })) << row.name;
      EXPECT_FALSE(answered) << row.name << ": answered before the stopped enrolment ended";
      fakevkfp::Release("VkFpEnroll");
    }
    page.join();
    const auto took = std::chrono::steady_clock::now() - t0;
    fakevkfp::Release("VkFpEnroll");
    ASSERT_TRUE(WaitEnrollIdle()) << row.name;
    EXPECT_EQ(answer, row.answer) << row.name;
    if (AnsweredBusy(answer)) {
      EXPECT_GE(took, uafhost::kDispatchLockWait - std::chrono::milliseconds(20)) << row.name;
    } else if (!row.cancel) {
      EXPECT_LT(took, kAtOnce) << row.name;
    }
    for (const auto& [fn, count] : row.calls) EXPECT_EQ(fakevkfp::Calls(fn), count) << row.name << ": " << fn;
    if (row.calls.at("VkFpEnroll") == 2) {
      EXPECT_EQ(Args("VkFpEnroll")[0], "second") << row.name;
    }
  }
}
}  // namespace joinrows

TEST_F(OpsTest, NewEnrolmentNeverJoinsOneACancelStopped) { joinrows::RunRows(factory, joinrows::End::kAfterAnswer); }

TEST_F(OpsPatientLineTest, NewEnrolmentNeverJoinsOneACancelStoppedButWaitsForItsEnd) {
  joinrows::RunRows(factory, joinrows::End::kDuringWait);
}

// ---- a thread that cannot start ---------------------------------------------

// A thread that cannot start fails its one operation, never the daemon: a
// request answers 5099 (the dispatcher's rule), an enrolment that already
// answered ends in 5023 "Enroll failed!", which the polls read. The flag
// and the lock are free after each.
TEST_F(OpsTest, ThreadThatCannotStartFailsItsOperation) {
  const std::string poll = Doc("fpGetStatus", "00");
  const std::string cancelled = Common(5101, "User cancel operation!");
  struct Row {
    const char* name;
    std::string document;
    int skip;  // thread creations that succeed first
    std::string answer;
    std::string polled;  // what fpGetStatus reads after it; empty: not read
  };
  const std::vector<Row> rows = {
      {"the enrolment thread", Enroll("00", "a"), 0, Common(5099, kParamErr), cancelled},
      {"the enrolment's library call", Enroll("04", "a"), 1, Common(5000, kOk), Common(5023, "Enroll failed!")},
      {"fpPubReg's library call", Doc("fpPubReg", "00", R"({"userName":"u","aliasName":"a"})"), 0,
       Common(5099, kParamErr), cancelled},
      {"fpPubAuth's library call",
       Doc("fpPubAuth", "00", R"({"userName":"u","uafRequest":{"challenge":"Y2g","serverData":"s","fpData":["e"]}})"),
       0, Common(5099, kParamErr), ""},
      {"a Reg's library call", UafDoc("Reg"), 0, Common(5099, kParamErr), ""},
  };
  for (const Row& row : rows) {
    fakevkfp::Reset();
    fakevkfp::ModelEnrollState(true);
    fakevkfp::SetEnrollStatus(5101);
    threadcreation::FailCreations(row.skip, 1);
    EXPECT_EQ(factory.Run(row.document), row.answer) << row.name;
    ASSERT_TRUE(WaitEnrollIdle()) << row.name;
    EXPECT_EQ(threadcreation::Disarm(), 1) << row.name;
    if (!row.polled.empty()) {
      EXPECT_EQ(factory.Run(poll), row.polled) << row.name;
    }
    for (const char* fn : {"VkFpEnroll", "VkFpPubRegister", "VkFpPubSign", "VkFpCoreProcess"}) {
      EXPECT_EQ(fakevkfp::Calls(fn), 0) << row.name << ": " << fn;
    }
    // The device is free at once.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(factory.Run(Doc("fpQuery", "00")), Own(5021, "No fingerprints!")) << row.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kAtOnce) << row.name;
  }
  // The failed enrolment's state lasts until the library's moves (an
  // operation opened the device), then the library's is read again.
  fakevkfp::Reset();
  fakevkfp::SetEnrollStatus(5101);
  threadcreation::FailCreations(1, 1);
  EXPECT_EQ(factory.Run(Enroll("00", "a")), Common(5000, kOk));
  ASSERT_TRUE(WaitEnrollIdle());
  EXPECT_EQ(threadcreation::Disarm(), 1);
  EXPECT_EQ(factory.Run(poll), Common(5023, "Enroll failed!"));
  fakevkfp::SetEnrollStatus(5111);
  EXPECT_EQ(factory.Run(poll), Common(5111, "Start fingerprint enroll!"));
  fakevkfp::SetEnrollStatus(5101);
  EXPECT_EQ(factory.Run(poll), cancelled);
  // The next enrolment runs, and the polls read its state again.
  fakevkfp::Reset();
  fakevkfp::ModelEnrollState(true);
  EXPECT_EQ(factory.Run(Enroll("00", "b")), Common(5000, kOk));
  ASSERT_TRUE(WaitEnrollIdle());
  EXPECT_EQ(fakevkfp::Calls("VkFpEnroll"), 1);
  EXPECT_EQ(factory.Run(poll), Common(5000, kOk));
}

}  // namespace
