// Classification and dispatch of request documents: which documents run
// which operation, the answers of the operations without a handler, the
// JSONP wrapping through the endpoint, and the dispatch lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DaemonTestUtil.h"
#include "OpsTestSupport.h"
#include "daemon/DispatchLock.h"
#include "daemon/EndpointHandler.h"
#include "daemon/WorkerSlots.h"
#include "utils/Base64.h"
#include "utils/Json.h"

namespace {

using namespace opstest;
using uafhost::kDispatchLockWait;
using uafhost::kDispatchQueueWait;

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(OpsTest, ClassificationAndOperationsWithoutHandler) {
  const std::string ok = Common(5000, kOk);
  const std::string err = Common(5099, kParamErr);
  const std::vector<Case> cases = {
      {"checkConnect", Doc("checkConnect", nullptr), {}, ok, {}},
      {"not JSON answers like checkConnect", "opt=fpQuery", {}, ok, {}},
      {"empty text", "", {}, ok, {}},
      {"opt a number", R"({"opt":7,"authType":"00"})", {}, ok, {}},
      {"opt an object", R"({"opt":{},"authType":"00"})", {}, ok, {}},
      {"array with members", R"([{"opt":"fpQuery"}])", {}, ok, {}},
      {"nested too deep", Nested(100000), {}, err, {}},
      {"too deep in objects", std::string(1500, '{'), {}, err, {}},
      {"brackets inside a text do not count", "{\"a\":\"\\\"" + std::string(2000, '['), {}, ok, {}},
      {"not JSON but shallow", Nested(5) + "x", {}, ok, {}},
      {"empty object", "{}", {}, err, {}},
      {"empty array", "[]", {}, err, {}},
      {"plain value", "5", {}, err, {}},
      {"unknown opt", Doc("fpquery", "00"), {}, err, {}},
      {"absent opt", R"({"authType":"00"})", {}, err, {}},
      {"fpQuery without authType", Doc("fpQuery", nullptr), {}, err, {{"VkFpGetFpInfo", 0}}},
      {"unknown authType", Doc("fpQuery", "01"), {}, err, {{"VkFpGetFpInfo", 0}}},
      {"authType a number", R"({"opt":"fpQuery","authType":0})", {}, ok, {{"VkFpGetFpInfo", 0}}},
      {"checkUserInfo: empty answer", Doc("checkUserInfo", "00", R"("x")"), {}, "", {}},
      {"checkUserInfo with empty optValue", Doc("checkUserInfo", "00", R"("")"), {}, err, {}},
      {"querryCert without optValue", Doc("querryCert", "00"), {}, err, {}},
      {"reStoreCert", Doc("reStoreCert", "10", R"("x")"), {}, "", {}},
      {"protocolProcess optValue object", Doc("protocolProcess", "00", "{}"), {}, ok, {{"VkFpCoreProcess", 0}}},
      {"genRandom needs no authType", Doc("genRandom", nullptr), {}, "", {}},
      {"cryptoData", Doc("cryptoData", "00"), {}, err, {}},
      {"getFpMouseAuthType", Doc("getFpMouseAuthType", "00"), {}, err, {}},
      {"getPcDeviceID", Doc("getPcDeviceID", nullptr), {}, err, {}},
      {"getPcDeviceIDVerify", Doc("getPcDeviceIDVerify", nullptr), {}, "", {}},
      {"delPcDeviceIDVerify", Doc("delPcDeviceIDVerify", nullptr), {}, "", {}},
      {"delPcDeviceID", Doc("delPcDeviceID", nullptr), {}, "", {}},
      {"comments allowed", "/* c */ {\"opt\":\"cryptoData\",\"authType\":\"00\"}", {}, err, {}},
  };
  RunTable(factory, cases);
}

TEST_F(OpsTest, ClassifierOutputs) {
  std::string optValue = "stale";
  std::string authType = "stale";
  EXPECT_EQ(CFidoUafFactory::jsPraseOpt(Doc("protocolProcess", "04", R"("{\"a\":1}")"), optValue, authType), 10);
  EXPECT_EQ(optValue, "{\"a\":1}");
  EXPECT_EQ(authType, "04");
  EXPECT_EQ(CFidoUafFactory::jsPraseOpt("{}", optValue, authType), 5099);
  EXPECT_EQ(optValue, "");
  EXPECT_EQ(authType, "");

  const std::vector<std::pair<const char*, int>> kinds = {
      {"00", 1}, {"04", 1}, {"24", 2}, {"10", 3}, {"15", 4}, {"", -1}, {"0", -1}, {"004", -1}, {"4", -1},
  };
  for (const auto& [kind, cls] : kinds) EXPECT_EQ(CFidoUafFactory::checkAuthType(kind), cls) << kind;
  for (const char* kind : {"00", "04", "15", "24"}) EXPECT_TRUE(CFidoUafFactory::isFpmouse(kind)) << kind;
  for (const char* kind : {"10", "", "05"}) EXPECT_FALSE(CFidoUafFactory::isFpmouse(kind)) << kind;
  EXPECT_EQ(CFidoUafFactory::getOptInter("fpPubAuth"), 23);
  EXPECT_EQ(CFidoUafFactory::getOptInter("delPcDeviceID"), 103);
  EXPECT_EQ(CFidoUafFactory::getOptInter("FpQuery"), 5099);
}

TEST_F(OpsTest, CommonAnswerOf5702CarriesMatchErrorCount) {
  fakevkfp::SetVerifyStatus(5702, 3);
  EXPECT_EQ(CFidoUafFactory::jsSendServerResponse("", 5702),
            R"({"description":"Fingerprint matching failed, please press your finger again!","fpMatchErrCount":3,)"
            R"("statusCode":5702,"uafResponse":""})");
  EXPECT_EQ(CFidoUafFactory::jsSendServerResponse("a\nb", 5703),
            R"({"description":"Fingerprint matching successfully!","statusCode":5703,"uafResponse":"a\nb"})");
}

// Through the endpoint: bare and wrapped bodies of the real dispatcher.
TEST_F(OpsTest, JsonpAndBareBodies) {
  using uafhost::HandleEndpointQuery;
  const std::string query = daemontest::UrlBase64(Doc("fpQuery", "00"));
  fakevkfp::SetFingers({{10, "left"}}, 1);
  const std::string answer =
      R"({"description":"Success!","statusCode":5000,"uafResponse":[{"aliasName":"left","fpIndex":"10"}]})";
  EXPECT_EQ(HandleEndpointQuery({{"callback", "cb"}, {"params", query}}, factory).body, "cb(" + answer + ")");
  EXPECT_EQ(HandleEndpointQuery({{"params", query}}, factory).body, answer);
  const std::string empty = daemontest::UrlBase64(Doc("checkUserInfo", "00", R"("x")"));
  EXPECT_EQ(HandleEndpointQuery({{"callback", "cb"}, {"params", empty}}, factory).body, "cb()");
  EXPECT_EQ(HandleEndpointQuery({{"params", empty}}, factory).body, "");
  const std::string notJson = daemontest::UrlBase64("not json");
  EXPECT_EQ(HandleEndpointQuery({{"_", "1"}, {"callback", "cb"}, {"params", notJson}}, factory).body,
            "cb(" + Common(5000, kOk) + ")");
  EXPECT_EQ(HandleEndpointQuery({{"callback", "cb"}, {"params", daemontest::UrlBase64("{}")}}, factory).body,
            "cb(" + Common(5099, kParamErr) + ")");
}

// A locked operation runs once the one holding the dispatch lock is done
// within the bounded wait; the lock is released on every path.
TEST_F(OpsTest, DispatchLockSerialisesOperations) {
  fakevkfp::Hold("VkFpCheckState");
  std::string first;
  std::thread holder([&] { first = factory.Run(Doc("getDevicesState", "00")); });
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpCheckState"));
  std::string second;
  std::thread waiter([&] { second = factory.Run(Doc("fpQuery", "04")); });
  ASSERT_TRUE(WaitUntil([&] { return factory.LockWaiting() == 1; }));
  EXPECT_EQ(fakevkfp::Calls("VkFpGetFpInfo"), 0);
  fakevkfp::Release("VkFpCheckState");
  holder.join();
  waiter.join();
  EXPECT_EQ(first, Own(5000, kOk));
  EXPECT_EQ(second, Own(5021, "No fingerprints!"));
  // A refused request releases the lock as well.
  EXPECT_EQ(factory.Run(Doc("delDeviceRegister", "00", "[]")), Own(5099, kParamErr));
  EXPECT_EQ(factory.Run(Doc("getDevicesState", "00")), Own(5000, kOk));
}

// Every operation that needs the dispatch lock, with its 5015 answer.
std::vector<std::pair<std::string, std::string>> LockedWithBusyAnswers() {
  const std::string common = Common(5015, kBusy);
  const std::string own = Own(5015, kBusy);
  return {
      {Doc("fpEnroll", "00", R"({"aliasName":"a"})"), common},
      {Doc("fpQuery", "00"), own},
      {Doc("fpDel", "00", R"({"isAll":1})"), common},
      {Doc("userSetUUID", "00", R"({"uuid":"u"})"), common},
      {Doc("userGetUUID", "00"), R"({"description":"Device busy!","statusCode":5015,"uafResponse":null})"},
      {Doc("getDevicesState", "04"), own},
      {Doc("getDeviceInfo", "00"), own},
      {Doc("protocolProcess", "00", R"("{\"uafRequest\":\"x\"}")"), common},
      {Doc("getDeviceRegister", "00"), own},
      {Doc("delDeviceRegister", "00", R"({"appID":"a","keyID":"k"})"), own},
      {Doc("otpRegisterPre", "00", R"({"userName":"u"})"), own},
      {Doc("otpRegister", "00", R"({"tokenA":"5","currentTime":1})"), own},
      {Doc("fpPubReg", "00", R"({"userName":"u","aliasName":"a"})"), own},
      {Doc("fpPubAuth", "00", R"({"userName":"u"})"), own},
  };
}

// The library functions those operations would call.
const char* const kLockedCalls[] = {"VkFpEnroll",     "VkFpGetFpInfo",   "VkFpRemoveAll",   "VkFpSetUUID",
                                    "VkFpGetUUID",    "VkFpCheckState",  "VkFpGetDeviceID", "VkFpQuerryReg",
                                    "VkFpDelReg",     "VkFpOtpDhKeyOpt", "VkFpPubRegister", "VkFpPubSign",
                                    "VkFpCoreProcess"};

// While an operation holds the lock (as one waiting for a finger does),
// every operation that needs it answers 5015 in its usual shape and runs
// nothing; the others answer as ever.
TEST_F(OpsTest, HeldLockAnswersBusyAndLeavesTheOthersAlone) {
  const std::vector<std::pair<std::string, std::string>> busy = LockedWithBusyAnswers();
  const std::vector<std::pair<std::string, std::string>> free = {
      {Doc("checkConnect", nullptr), Common(5000, kOk)},
      {Doc("fpGetStatus", "00"), Common(5111, "Start fingerprint enroll!")},
      {Doc("fpGetVerifyStatus", "00"), Common(5701, "Please press your finger for fingerprint authentication!")},
      {Doc("fpCancel", "00"), Common(5000, kOk)},
      {Doc("checkUserInfo", "00", R"("x")"), ""},
      {Doc("genRandom", nullptr), ""},
      {Doc("delPcDeviceID", nullptr), ""},
      {Doc("cryptoData", "00"), Common(5099, kParamErr)},
      {Doc("fpquery", "00"), Common(5099, kParamErr)},
  };
  fakevkfp::Hold("VkFpCoreProcess");
  std::string held;
  std::thread holder([&] { held = factory.Run(Doc("protocolProcess", "00", R"("{\"uafRequest\":\"r\"}")")); });
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpCoreProcess"));
  for (const auto& [doc, answer] : free) EXPECT_EQ(factory.Run(doc), answer) << doc;
  for (const auto& [doc, answer] : busy) EXPECT_EQ(factory.Run(doc), answer) << doc;
  const char* const untouched[] = {"VkFpEnroll",  "VkFpGetFpInfo",  "VkFpRemoveAll",  "VkFpSetUUID",
                                   "VkFpGetUUID", "VkFpCheckState", "VkFpGetDeviceID", "VkFpQuerryReg",
                                   "VkFpDelReg",  "VkFpOtpDhKeyOpt", "VkFpPubRegister", "VkFpPubSign"};
  for (const char* fn : untouched) EXPECT_EQ(fakevkfp::Calls(fn), 0) << fn;
  EXPECT_EQ(fakevkfp::Calls("VkFpCoreProcess"), 0);  // the holder's call counts once released
  // The cancel reached the holder's token, once, and nothing called the
  // library's cancel entry.
  EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked), 1);
  EXPECT_EQ(fakevkfp::Calls("VkFpCancel"), 0);
  fakevkfp::Release("VkFpCoreProcess");
  holder.join();
  // Its cancel was taken: the cancel code, whatever the call returned.
  EXPECT_EQ(held, Common(5002, "User cancel operation!"));
  EXPECT_EQ(fakevkfp::Calls("VkFpCoreProcess"), 1);
  // Free again: the next operation runs.
  EXPECT_EQ(factory.Run(Doc("getDevicesState", "00")), Own(5000, kOk));
}


// ---- the dispatch lock's rules, on a lock with short bounds -----------------

namespace lockrules {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using uafhost::DispatchLock;
using uafhost::LockHolder;

constexpr milliseconds kUserWait{150};
constexpr milliseconds kQueueWait{1500};

long long MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
}

// Waits until count waiters are in the lock's line.
bool InLine(DispatchLock& lock, size_t count) {
  return WaitUntil([&] { return lock.Waiting() == count; });
}

TEST(DispatchLockRules, WaitersAreServedInArrivalOrder) {
  DispatchLock lock(kUserWait, kQueueWait);
  ASSERT_TRUE(lock.Acquire(LockHolder::kOrdinary));
  std::mutex mu;
  std::vector<int> served;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      ASSERT_TRUE(lock.Acquire(LockHolder::kOrdinary));
      {
        std::lock_guard<std::mutex> guard(mu);
        served.push_back(i);
      }
      // Held a while: a lock that let the others race would show it.
      std::this_thread::sleep_for(milliseconds(10));
      lock.Release();
    });
    ASSERT_TRUE(InLine(lock, i + 1)) << i;  // in line before the next arrives
  }
  lock.Release();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3}));
}

// Behind an ordinary holder a waiter queues past the short bound and is
// served; behind one that never lets go it gives up at the long bound.
TEST(DispatchLockRules, OrdinaryHoldersAreWaitedForWithinTheQueueBound) {
  DispatchLock lock(kUserWait, kQueueWait);
  ASSERT_TRUE(lock.Acquire(LockHolder::kOrdinary));
  Clock::time_point t0 = Clock::now();  // before the releaser starts counting
  std::thread releaser([&] {
    std::this_thread::sleep_for(kUserWait * 3);  // held past the short bound
    lock.Release();
  });
  EXPECT_TRUE(lock.Acquire(LockHolder::kOrdinary));
  EXPECT_GE(MsSince(t0), (kUserWait * 3).count() - 5);
  releaser.join();

  t0 = Clock::now();
  EXPECT_FALSE(lock.Acquire(LockHolder::kOrdinary));  // this thread still holds it
  const long long waited = MsSince(t0);
  EXPECT_GE(waited, kQueueWait.count() - 5);
  EXPECT_LT(waited, kQueueWait.count() * 3);
  lock.Release();
}

// A waiter's client as the front's probe tells it, and how often it was
// asked.
struct Client {
  std::atomic<bool> left{false};
  std::atomic<int> asks{0};
  uafhost::GoneProbe Probe() {
    return [this] {
      asks.fetch_add(1);
      return left.load();
    };
  }
};

// Behind a holder that waits for a user, a waiter gives up the short bound
// after that holder took the lock, not after its own arrival. The queue's
// bound is long here, so that a waiter that kept to it shows on any
// machine. A waiter whose client is there (asked while it waits) keeps to
// the same bounds as one that nothing asks about.
TEST(DispatchLockRules, UserWaitingHolderIsGivenUpOnWithinTheShortBound) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "clients asked" : "no probe");
    Client there;
    const uafhost::GoneProbe probe = asked ? there.Probe() : uafhost::GoneProbe();
    const milliseconds longQueue{10000};
    DispatchLock lock(kUserWait, longQueue);
    ASSERT_TRUE(lock.Acquire(LockHolder::kOrdinary));
    const Clock::time_point t0 = Clock::now();
    std::atomic<bool> userGot{false};
    std::thread user([&] { userGot = lock.Acquire(LockHolder::kUserWait, probe); });
    ASSERT_TRUE(InLine(lock, 1));
    bool behindGot = true;
    long long behindGaveUp = 0;
    std::thread behind([&] {
      behindGot = lock.Acquire(LockHolder::kOrdinary, probe);
      behindGaveUp = MsSince(t0);
    });
    ASSERT_TRUE(InLine(lock, 2));
    const milliseconds ordinaryHeld = kUserWait * 2;
    std::this_thread::sleep_for(ordinaryHeld);  // past the short bound: they wait on
    lock.Release();  // the user-waiting one takes it now
    user.join();
    behind.join();
    EXPECT_TRUE(userGot);
    EXPECT_FALSE(behindGot);
    EXPECT_GE(behindGaveUp, (ordinaryHeld + kUserWait).count() - 5);
    EXPECT_LT(behindGaveUp, longQueue.count());
    // Arriving later than the holder took it: the bound counts from arrival.
    std::this_thread::sleep_for(kUserWait * 2);  // sets the arrival past the first bound
    const Clock::time_point t1 = Clock::now();
    EXPECT_FALSE(lock.Acquire(LockHolder::kOrdinary, probe));
    EXPECT_GE(MsSince(t1), kUserWait.count() - 5);
    lock.Release();
    EXPECT_TRUE(lock.Acquire(LockHolder::kOrdinary, probe));
    lock.Release();
    if (asked) {
      EXPECT_GT(there.asks.load(), 0);
    }
  }
}

// The line follows the requests' arrival numbers, not the order in which
// their workers reach the lock: one that arrived earlier goes ahead of
// those waiting that arrived after it; it never passes one without a
// number, which takes its place at the end as it comes.
TEST(DispatchLockRules, TheLineFollowsArrivalNumbers) {
  struct Row {
    const char* name;
    std::vector<uint64_t> entering;  // arrival numbers, in the order the waiters come
    std::vector<uint64_t> served;
  };
  const std::vector<Row> rows = {
      {"later arrivals reach the lock first", {30, 10, 20}, {10, 20, 30}},
      {"in arrival order already", {10, 20, 30}, {10, 20, 30}},
      {"behind one without a number", {0, 20, 10}, {0, 10, 20}},
      {"one without a number keeps its place", {20, 0, 10}, {20, 0, 10}},
  };
  for (const Row& row : rows) {
    DispatchLock lock(kUserWait, milliseconds(60000));
    ASSERT_TRUE(lock.Acquire(LockHolder::kOrdinary));
    std::mutex mu;
    std::vector<uint64_t> served;
    std::vector<std::thread> waiters;
    for (size_t i = 0; i < row.entering.size(); ++i) {
      const uint64_t arrival = row.entering[i];
      waiters.emplace_back([&, arrival] {
        if (!lock.Acquire(LockHolder::kOrdinary, {}, arrival)) return;
        {
          std::lock_guard<std::mutex> guard(mu);
          served.push_back(arrival);
        }
        lock.Release();
      });
      ASSERT_TRUE(InLine(lock, i + 1)) << row.name;  // in line before the next comes
    }
    lock.Release();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(served, row.served) << row.name;
  }
}

TEST(DispatchLockRules, TryAcquireNeverJumpsTheLine) {
  DispatchLock lock(kUserWait, kQueueWait);
  EXPECT_TRUE(lock.TryAcquire(LockHolder::kOrdinary));
  EXPECT_FALSE(lock.TryAcquire(LockHolder::kOrdinary));
  std::atomic<bool> waiterGot{false};
  std::promise<void> checked;
  std::thread waiter([&, done = checked.get_future()] {
    waiterGot = lock.Acquire(LockHolder::kOrdinary);
    done.wait();
    if (waiterGot) lock.Release();
  });
  ASSERT_TRUE(InLine(lock, 1));
  lock.Release();
  // Freed, but one is in line (or holds it): still refused.
  EXPECT_FALSE(lock.TryAcquire(LockHolder::kOrdinary));
  checked.set_value();
  waiter.join();
  EXPECT_TRUE(waiterGot);
  EXPECT_TRUE(lock.TryAcquire(LockHolder::kUserWait));
  lock.Release();
}

// The daemon stops: a waiter gives up at once, whenever it got in line,
// and every later try fails; the holder keeps the lock until it lets go.
TEST(DispatchLockRules, ClosedLockIsGivenUpOnAtOnce) {
  constexpr milliseconds kLongLine{60000};
  DispatchLock lock(kUserWait, kLongLine);
  ASSERT_TRUE(lock.Acquire(LockHolder::kOrdinary));
  const Clock::time_point t0 = Clock::now();
  std::atomic<bool> got{true};
  std::thread waiter([&] { got = lock.Acquire(LockHolder::kOrdinary); });
  ASSERT_TRUE(InLine(lock, 1));
  lock.Close();
  waiter.join();
  EXPECT_FALSE(got);
  EXPECT_LT(MsSince(t0), kLongLine.count() / 2);
  lock.Release();
  EXPECT_FALSE(lock.TryAcquire(LockHolder::kOrdinary));
  EXPECT_FALSE(lock.Acquire(LockHolder::kUserWait));
}

// A waiter whose client has gone leaves the line while the lock is still
// held, long before any bound (a minute here), and the others keep their
// places and are served in turn.
TEST(DispatchLockRules, WaiterWhoseClientLeftLeavesTheLine) {
  constexpr milliseconds kMinute{60000};
  DispatchLock lock(kMinute, kMinute);
  ASSERT_TRUE(lock.Acquire(LockHolder::kUserWait));
  constexpr int kWaiters = 3;
  Client clients[kWaiters];
  std::atomic<int> got[kWaiters] = {-1, -1, -1};  // 1 took the lock, 0 left or gave up
  std::mutex mu;
  std::vector<int> served;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      const bool took = lock.Acquire(LockHolder::kUserWait, clients[i].Probe());
      if (took) {
        std::lock_guard<std::mutex> guard(mu);
        served.push_back(i);
      }
      got[i] = took ? 1 : 0;
      if (took) lock.Release();
    });
    ASSERT_TRUE(InLine(lock, i + 1)) << i;
  }
  // Those still there are asked again and again, and stay.
  ASSERT_TRUE(WaitUntil([&] { return clients[0].asks.load() >= 3 && clients[2].asks.load() >= 3; }));
  EXPECT_EQ(lock.Waiting(), 3u);
  clients[1].left = true;
  ASSERT_TRUE(InLine(lock, 2));
  ASSERT_TRUE(WaitUntil([&] { return got[1].load() == 0; }));
  EXPECT_EQ(got[0].load(), -1);
  EXPECT_EQ(got[2].load(), -1);
  lock.Release();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(served, (std::vector<int>{0, 2}));
}

// However many waiters ahead of it have lost their clients, the one that
// is still there takes the lock as soon as the holder lets go: none of
// those gone takes it first, also one that had no look since its client
// left (the lock is let go at once here), and so none restarts the short
// bound of the one behind it.
TEST(DispatchLockRules, ClientsThatLeftNeverTakeTheLockHoweverManyWait) {
  constexpr milliseconds kMinute{60000};
  for (const LockHolder holder : {LockHolder::kOrdinary, LockHolder::kUserWait}) {
    DispatchLock lock(kMinute, kMinute);
    ASSERT_TRUE(lock.Acquire(holder));
    constexpr int kGone = 10;
    Client clients[kGone + 1];  // the last one stays
    std::atomic<int> took{0};
    std::atomic<bool> lastTook{false};
    std::vector<std::thread> waiters;
    for (int i = 0; i <= kGone; ++i) {
      waiters.emplace_back([&, i] {
        if (!lock.Acquire(LockHolder::kUserWait, clients[i].Probe())) return;
        took.fetch_add(1);
        if (i == kGone) lastTook = true;
        lock.Release();
      });
      ASSERT_TRUE(InLine(lock, i + 1)) << i;
    }
    for (int i = 0; i < kGone; ++i) clients[i].left = true;
    lock.Release();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(took.load(), 1);
    EXPECT_TRUE(lastTook.load());
    EXPECT_EQ(lock.Waiting(), 0u);
  }
}

// A look made while another holds the lock does not let the waiter take
// it later: here the holder lets go and the client leaves while that look
// is still under way (its thread waiting for a CPU on a loaded machine),
// so the look answers "there" for a client that has gone. The waiter looks
// again once it is first and the lock free, and leaves.
TEST(DispatchLockRules, ALookMadeBehindTheHolderNeverTakesTheLock) {
  constexpr milliseconds kMinute{60000};
  DispatchLock lock(kMinute, kMinute);
  ASSERT_TRUE(lock.Acquire(LockHolder::kUserWait));
  std::atomic<bool> left{false};
  std::atomic<int> asks{0};
  std::mutex mu;
  std::condition_variable cv;
  bool goOn = false;
  const uafhost::GoneProbe probe = [&] {
    const bool answer = left.load();  // read before the wait: stale after it
    if (asks.fetch_add(1) == 0) {
      std::unique_lock<std::mutex> guard(mu);
      cv.wait(guard, [&] { return goOn; });
    }
    return answer;
  };
  std::atomic<int> got{-1};
  std::thread waiter([&] { got = lock.Acquire(LockHolder::kOrdinary, probe) ? 1 : 0; });
  ASSERT_TRUE(WaitUntil([&] { return asks.load() == 1; }));  // the first look is under way
  lock.Release();
  left = true;
  {
    std::lock_guard<std::mutex> guard(mu);
    goOn = true;
  }
  cv.notify_all();
  waiter.join();
  printf("looks: %d; the waiter %s\n", asks.load(), got.load() == 1 ? "took the lock" : "left the line");
  EXPECT_EQ(got.load(), 0);
  EXPECT_GE(asks.load(), 2);
  EXPECT_EQ(lock.Waiting(), 0u);
  EXPECT_TRUE(lock.TryAcquire(LockHolder::kOrdinary));  // left free
  lock.Release();
}

// A client gone before its request reached the lock: the lock, free, is
// not taken, by a waiting or a trying request; one whose client is there
// takes it.
TEST(DispatchLockRules, ClientGoneBeforeItComesNeverTakesAFreeLock) {
  DispatchLock lock(kUserWait, kQueueWait);
  Client gone;
  gone.left = true;
  EXPECT_FALSE(lock.Acquire(LockHolder::kOrdinary, gone.Probe()));
  EXPECT_FALSE(lock.TryAcquire(LockHolder::kUserWait, gone.Probe()));
  EXPECT_EQ(lock.Waiting(), 0u);
  Client there;
  EXPECT_TRUE(lock.TryAcquire(LockHolder::kOrdinary, there.Probe()));
  lock.Release();
  EXPECT_TRUE(lock.Acquire(LockHolder::kOrdinary, there.Probe()));
  lock.Release();
}

}  // namespace lockrules

// ---- the lock through the dispatcher -----------------------------------------

// What a page sends at load: five device operations at once. Behind one
// held past the short bound they wait in line and are served. The line's
// own bound still counts from each waiter's arrival: on a host too slow to
// serve them all within it, a waiter may answer busy, but only once its
// whole bound has passed; the first in line is always served.
TEST_F(OpsTest, OrdinaryOperationsQueueBehindEachOther) {
  using Clock = std::chrono::steady_clock;
  fakevkfp::Hold("VkFpCheckState");
  const std::vector<std::string> docs = {Doc("getDevicesState", "00"), Doc("getDevicesState", "00"),
                                         Doc("getDeviceInfo", "00"), Doc("fpQuery", "00"), Doc("userGetUUID", "00")};
  std::vector<std::string> answers(docs.size());
  std::vector<Clock::duration> waited(docs.size());
  std::vector<std::thread> pages;
  pages.emplace_back([&] { answers[0] = factory.Run(docs[0]); });
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpCheckState"));
  for (size_t i = 1; i < docs.size(); ++i) {
    pages.emplace_back([&, i] {
      const Clock::time_point sent = Clock::now();
      answers[i] = factory.Run(docs[i]);
      waited[i] = Clock::now() - sent;
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return factory.LockWaiting() == docs.size() - 1; }));
  std::this_thread::sleep_for(kDispatchLockWait * 2);  // past the short bound: they wait on
  fakevkfp::Release("VkFpCheckState");
  for (std::thread& t : pages) t.join();
  EXPECT_FALSE(AnsweredBusy(answers[0])) << answers[0];
  EXPECT_FALSE(AnsweredBusy(answers[1])) << "the first in line: " << answers[1];
  int served = 0;
  for (size_t i = 1; i < docs.size(); ++i) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited[i]).count();
    printf("%s: %s after %lld ms\n", docs[i].c_str(), AnsweredBusy(answers[i]) ? "busy" : "served",
           static_cast<long long>(ms));
    if (AnsweredBusy(answers[i])) {
      EXPECT_GE(waited[i], kDispatchQueueWait) << docs[i] << " gave up before its bound";
    } else {
      ++served;
    }
  }
  // Each served operation reached the device once; none that gave up did.
  EXPECT_EQ(fakevkfp::Calls("VkFpCheckState"), AnsweredBusy(answers[1]) ? 1 : 2);
  EXPECT_EQ(fakevkfp::Calls("VkFpGetFpInfo"), AnsweredBusy(answers[3]) ? 0 : 1);
  EXPECT_EQ(fakevkfp::Calls("VkFpGetUUID"), AnsweredBusy(answers[4]) ? 0 : 1);
  printf("served %d of %zu in line\n", served, docs.size() - 1);
}

// The queue has a bound too: behind an ordinary operation that does not
// end, the next one answers busy after the queue's wait, not sooner.
TEST_F(OpsTest, QueueIsGivenUpOnAfterItsBound) {
  fakevkfp::Hold("VkFpCheckState");
  std::thread holder([&] { factory.Run(Doc("getDevicesState", "00")); });
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpCheckState"));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(factory.Run(Doc("fpQuery", "00")), Own(5015, kBusy));
  const auto waited = std::chrono::steady_clock::now() - t0;
  fakevkfp::Release("VkFpCheckState");
  holder.join();
  EXPECT_GE(waited, kDispatchQueueWait);
  EXPECT_LT(waited, kDispatchQueueWait + std::chrono::seconds(2));
  EXPECT_EQ(fakevkfp::Calls("VkFpGetFpInfo"), 0);
}

// The client runs the last element of a UAF message (each one read over
// the one before). One whose last element is a Dereg asks for no finger:
// it is queued behind like any ordinary operation, and no cancel is for
// it. Any other may wait for a finger: a device operation behind it is
// given up on within the short bound, and a cancel reaches it.
TEST_F(OpsTest, UafMessageDecidesWhetherTheHolderWaitsForTheUser) {
  struct Row {
    const char* name;
    std::string doc;
    bool waitsForUser;
  };
  const std::vector<Row> rows = {
      {"Dereg", UafDoc("Dereg"), false},
      {"Reg", UafDoc("Reg"), true},
      {"Auth", UafDoc("Auth"), true},
      {"Dereg then Reg", UafDoc({"Dereg", "Reg"}), true},
      {"Dereg then Auth", UafDoc({"Dereg", "Auth"}), true},
      {"no header then Reg", UafDoc({"", "Reg"}), true},
      {"Reg then Dereg", UafDoc({"Reg", "Dereg"}), false},
      {"Dereg then no header", UafDoc({"Dereg", ""}), true},
      {"unreadable", Doc("protocolProcess", "00", R"("{\"uafRequest\":\"[\"}")"), true},
  };
  for (const Row& row : rows) {
    fakevkfp::Reset();
    fakevkfp::Hold("VkFpCoreProcess");
    std::string held;
    std::thread holder([&] { held = factory.Run(row.doc); });
    ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpCoreProcess")) << row.name;
    std::string queued;
    const auto t0 = std::chrono::steady_clock::now();
    std::atomic<bool> pageDone{false};
    std::thread page([&] {
      queued = factory.Run(Doc("fpQuery", "00"));
      pageDone = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return factory.LockWaiting() == 1 || pageDone; })) << row.name;
    std::this_thread::sleep_for(kDispatchLockWait * 2);  // past the short bound
    EXPECT_EQ(factory.Run(Doc("fpCancel", "00")), Common(5000, kOk)) << row.name;
    // The cancel marks the holder's token as it is handled, or nothing.
    EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked), row.waitsForUser ? 1 : 0) << row.name;
    EXPECT_EQ(fakevkfp::Calls("VkFpCancel"), 0) << row.name;
    fakevkfp::Release("VkFpCoreProcess");
    page.join();
    holder.join();
    EXPECT_EQ(AnsweredBusy(queued), row.waitsForUser) << row.name << " " << queued;
    if (row.waitsForUser) {
      EXPECT_LT(std::chrono::steady_clock::now() - t0, kDispatchQueueWait) << row.name;
    }
    // One the cancel stopped answers its cancel code, whatever its call returned.
    EXPECT_EQ(held, row.waitsForUser ? Common(5002, "User cancel operation!") : Common(5000, kOk)) << row.name;
  }
}

// On the last workers, kept for the polls and cancel, a request takes the
// lock only when it is free: behind an ordinary holder it answers busy at
// once.
TEST_F(OpsTest, KeptFreeWorkerOnlyTriesTheLockOnce) {
  fakevkfp::Hold("VkFpCheckState");
  std::thread holder([&] { factory.Run(Doc("getDevicesState", "00")); });
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpCheckState"));
  std::atomic<int> noSlots{0};
  uafhost::LockWaitSlot::BindThread(&noSlots);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(factory.Run(Doc("fpQuery", "00")), Own(5015, kBusy));
  // In line it would have waited the queue's bound.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kDispatchQueueWait / 2);
  EXPECT_EQ(factory.Run(Doc("fpGetStatus", "00")), Common(5111, "Start fingerprint enroll!"));
  fakevkfp::Release("VkFpCheckState");
  holder.join();
  EXPECT_EQ(factory.Run(Doc("fpQuery", "00")), Own(5021, "No fingerprints!"));
  uafhost::LockWaitSlot::BindThread(nullptr);
}

// A request whose client has gone.
uafhost::RequestContext Gone() {
  uafhost::RequestContext request;
  request.gone = [] { return true; };
  return request;
}

// A request whose client has gone never takes the device, free as it is:
// every operation that needs it answers 5015 in its usual shape and calls
// nothing, on a worker that would wait in line and on one of the last
// workers; the others answer as ever (the poll and cancel reach no lock).
TEST_F(OpsTest, RequestWhoseClientLeftNeverTakesAFreeDevice) {
  std::atomic<int> noSlots{0};
  for (const bool keptFree : {false, true}) {
    SCOPED_TRACE(keptFree ? "a kept worker" : "a worker that may wait");
    uafhost::LockWaitSlot::BindThread(keptFree ? &noSlots : nullptr);
    for (const auto& [doc, busy] : LockedWithBusyAnswers()) {
      fakevkfp::Reset();
      EXPECT_EQ(factory.Run(doc, Gone()), busy) << doc;
      for (const char* fn : kLockedCalls) EXPECT_EQ(fakevkfp::Calls(fn), 0) << doc << ": " << fn;
      EXPECT_FALSE(CInfo::GetEnrollStart()) << doc;
    }
    EXPECT_EQ(factory.Run(Doc("fpGetStatus", "00"), Gone()), Common(5111, "Start fingerprint enroll!"));
    EXPECT_EQ(factory.Run(Doc("checkConnect", nullptr), Gone()), Common(5000, kOk));
  }
  uafhost::LockWaitSlot::BindThread(nullptr);
  EXPECT_EQ(factory.Run(Doc("fpQuery", "00")), Own(5021, "No fingerprints!"));
}

// Requests in line whose clients leave: finger operations, an enrolment
// (not yet answered, so its connection still stands for its page) and
// ordinary ones. The holder lets go the moment they have gone: none of them
// takes the device, and the request behind them, whose client is there,
// runs at once.
TEST_F(OpsTest, RequestsWhoseClientsLeftInLineNeverRun) {
  struct Row {
    std::string doc;
    std::string busy;
  };
  const std::vector<Row> gone = {
      {UafDoc("Reg"), Common(5015, kBusy)},
      {Doc("fpPubReg", "00", R"({"userName":"u","aliasName":"a"})"), Own(5015, kBusy)},
      {Doc("fpPubAuth", "00", R"({"userName":"u","uafRequest":{"challenge":"Y2g","fpData":["e"]}})"), Own(5015, kBusy)},
      {Doc("fpEnroll", "00", R"({"aliasName":"a"})"), Common(5015, kBusy)},
      {Doc("getDeviceInfo", "00"), Own(5015, kBusy)},
      {Doc("userGetUUID", "00"), R"({"description":"Device busy!","statusCode":5015,"uafResponse":null})"},
  };
  fakevkfp::Hold("VkFpCheckState");
  std::thread holder([&] { factory.Run(Doc("getDevicesState", "00")); });
  ASSERT_TRUE(fakevkfp::WaitUntilHeld("VkFpCheckState"));
  std::atomic<bool> left{false};
  uafhost::RequestContext leaving;
  leaving.gone = [&left] { return left.load(); };
  std::vector<std::string> answers(gone.size() + 1);
  std::vector<std::thread> pages;
  for (size_t i = 0; i <= gone.size(); ++i) {
    const bool stays = i == gone.size();
    pages.emplace_back([&, i, stays] {
      answers[i] = stays ? factory.Run(Doc("fpQuery", "00"), uafhost::RequestContext())
                         : factory.Run(gone[i].doc, leaving);
    });
    ASSERT_TRUE(WaitUntil([&] { return factory.LockWaiting() == i + 1; })) << i;  // in line in this order
  }
  left = true;
  fakevkfp::Release("VkFpCheckState");
  holder.join();
  for (std::thread& t : pages) t.join();
  for (size_t i = 0; i < gone.size(); ++i) EXPECT_EQ(answers[i], gone[i].busy) << gone[i].doc;
  EXPECT_EQ(answers.back(), Own(5021, "No fingerprints!"));
  for (const char* fn : {"VkFpCoreProcess", "VkFpPubRegister", "VkFpPubSign", "VkFpEnroll", "VkFpGetDeviceID",
                         "VkFpGetUUID"}) {
    EXPECT_EQ(fakevkfp::Calls(fn), 0) << fn;
  }
  EXPECT_EQ(fakevkfp::Calls("VkFpGetFpInfo"), 1);
  EXPECT_FALSE(CInfo::GetEnrollStart());
}

}  // namespace

namespace {

using namespace opstest;

int StatusOf(const std::string& answer) {
  Json::Value v;
  int32_t status = -1;
  if (!vesk::json::Parse(answer, &v) || !vesk::json::IntMember(v, "statusCode", &status)) return -1;
  return status;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A text with a NUL, cut where a C string ends, would name something else:
// every member the daemon hands on as a C string, and the user UUID, refuses
// it with its operation's parameter error and calls nothing. The same text
// without the NUL reaches the library. A UUID read back is the one stored:
// the whole text, or the one before a refused set.
TEST_F(OpsTest, MembersHandedOnAsCTextRefuseANul) {
  struct Member {
    const char* name;
    const char* opt;
    const char* optValue;  // "@" stands for the text, as JSON string content
    bool nested;           // "optValue" is a JSON text inside a string
    const char* library;   // the call the text is for
  };
  const std::vector<Member> members = {
      {"fpEnroll aliasName", "fpEnroll", R"({"aliasName":"@"})", false, "VkFpEnroll"},
      {"fpDel aliasName", "fpDel", R"({"isAll":0,"fpIndex":1,"aliasName":"@"})", false, "VkFpRemove"},
      {"otpRegisterPre userName", "otpRegisterPre", R"({"userName":"@"})", false, "VkFpOtpGenKey"},
      {"fpPubReg userName", "fpPubReg", R"({"userName":"@","aliasName":"a"})", false, "VkFpPubRegister"},
      {"fpPubReg aliasName", "fpPubReg", R"({"userName":"u","aliasName":"@"})", false, "VkFpPubRegister"},
      {"fpPubAuth userName", "fpPubAuth", R"({"userName":"@","uafRequest":{"challenge":"Y2g","fpData":["e"]}})", false,
       "VkFpPubSign"},
      {"fpPubAuth challenge", "fpPubAuth", R"({"userName":"u","uafRequest":{"challenge":"@","fpData":["e"]}})", false,
       "VkFpPubSign"},
      {"fpPubAuth fpData", "fpPubAuth", R"({"userName":"u","uafRequest":{"challenge":"Y2g","fpData":["@"]}})", false,
       "VkFpPubDecData"},
      {"protocolProcess uafRequest", "protocolProcess", R"("{\"uafRequest\":\"@\"}")", true, "VkFpCoreProcess"},
      {"delDeviceRegister appID", "delDeviceRegister", R"({"appID":"@","keyID":"k"})", false, "VkFpDelReg"},
      {"delDeviceRegister keyID", "delDeviceRegister", R"({"appID":"a","keyID":"@"})", false, "VkFpDelReg"},
      {"userSetUUID uuid", "userSetUUID", R"({"uuid":"@"})", false, "VkFpSetUUID"},
  };
  const auto uuidRead = [this] {
    Json::Value answer;
    std::string uuid;
    if (!vesk::json::Parse(factory.Run(Doc("userGetUUID", "00")), &answer)) return std::string("(no answer)");
    const Json::Value* response = vesk::json::Member(answer, "uafResponse");
    if (response == nullptr || !vesk::json::TextMember(*response, "uuid", &uuid)) return std::string("(no uuid)");
    return uuid;
  };
  struct Form {
    const char* json;
    bool whole;
  };
  const Form forms[] = {{"ab", true}, {R"(\u0000)", false}, {R"(a\u0000b)", false}, {R"(ab\u0000)", false}};
  for (const Member& member : members) {
    for (const Form& form : forms) {
      const std::string text = member.nested ? Replaced(form.json, "\\", "\\\\") : std::string(form.json);
      const std::string document = Doc(member.opt, "00", Replaced(member.optValue, "@", text).c_str());
      fakevkfp::Reset();
      fakevkfp::SetOutput("VkFpGetUUID", CBase64::Encode(std::string("stored before")));
      const std::string answer = factory.Run(document);
      ASSERT_TRUE(WaitEnrollIdle());
      const int calls = fakevkfp::Calls(member.library);
      printf("%-28s %-10s -> %d, %s called %d times\n", member.name, form.json, StatusOf(answer), member.library,
             calls);
      EXPECT_EQ(StatusOf(answer), form.whole ? 5000 : 5099) << member.name << " " << form.json << ": " << answer;
      EXPECT_EQ(calls, form.whole ? 1 : 0) << member.name << " " << form.json;
      if (std::string(member.opt) == "userSetUUID") {
        EXPECT_EQ(uuidRead(), form.whole ? form.json : "stored before") << member.name << " " << form.json;
      }
    }
  }
}

// A UUID read back is every byte stored: one that another program stored
// with a zero byte comes back whole (as \u0000), never cut at it. The kind
// is compared whole: a NUL in it is never cut.
TEST_F(OpsTest, UuidReadBackAndKindKeepWhatFollowsANul) {
  const std::pair<std::string, std::string> stored[] = {
      {std::string(1, '\0'), R"(\u0000)"},
      {std::string("a\0b", 3), R"(a\u0000b)"},
      {std::string("ab\0", 3), R"(ab\u0000)"},
      {std::string("\0\0b", 3), R"(\u0000\u0000b)"},
      {std::string(100, 'u'), std::string(100, 'u')},
  };
  for (const auto& [bytes, json] : stored) {
    fakevkfp::Reset();
    fakevkfp::SetOutput("VkFpGetUUID", CBase64::Encode(bytes));
    EXPECT_EQ(factory.Run(Doc("userGetUUID", "00")),
              R"({"description":"Success!","statusCode":5000,"uafResponse":{"uuid":")" + json + "\"}}")
        << json;
  }
  fakevkfp::Reset();
  EXPECT_EQ(factory.Run(R"({"opt":"fpQuery","authType":"00\u0000"})"), Common(5099, kParamErr));
  EXPECT_EQ(fakevkfp::Calls("VkFpGetFpInfo"), 0);
}

}  // namespace

namespace {

using namespace opstest;

// A page may leave at any step of a finger flow: as its request takes the
// device, before each device call of the flow, or while its finger call
// runs. Its probe says "gone" from its k-th ask on, for each k up to past
// the last step before the finger call: no device call starts after the
// ask that saw the page gone; the request answers busy when it left before
// it took the device, else its cancel code; and it lets the device go, so
// the next request runs at once; one stopped before its finger call leaves
// the polls reading the cancel. The finger call returns only on a cancel.
TEST_F(OpsTest, APageThatLeavesAtAnyStepStartsNothingAndHoldsNothing) {
  struct Call {
    const char* name;
    int afterAsk;  // starts only when the page was there at this ask
  };
  struct Row {
    const char* name;
    std::string doc;
    const char* fingerCall;
    std::vector<Call> calls;
    int cancelCode;
  };
  // Asks: 1 as the request takes the free device; then before each step
  // (each feature's decoding of an fpPubAuth, the finger call); then
  // while the finger call runs.
  const std::vector<Row> rows = {
      {"Reg", UafDoc("Reg"), "VkFpCoreProcess", {{"VkFpCoreProcess", 2}}, 5002},
      {"fpPubReg", Doc("fpPubReg", "00", R"({"userName":"u","aliasName":"a"})"), "VkFpPubRegister",
       {{"VkFpPubRegister", 2}}, 5002},
      {"fpPubAuth of two features",
       Doc("fpPubAuth", "00", R"({"userName":"u","uafRequest":{"challenge":"Y2g","fpData":["e1","e2"]}})"),
       "VkFpPubSign", {{"VkFpPubDecData", 2}, {"VkFpPubDecData", 3}, {"VkFpPubSign", 4}}, 5101},
  };
  for (const Row& row : rows) {
    const int lastStep = row.calls.back().afterAsk;
    for (int k = 1; k <= lastStep + 2; ++k) {
      SCOPED_TRACE(std::string(row.name) + ", gone from ask " + std::to_string(k));
      fakevkfp::Reset();
      fakevkfp::SetOutput("VkFpPubDecData", "feature");
      fakevkfp::HoldUntilCancel(row.fingerCall, 5002);
      std::atomic<int> asks{0};
      uafhost::RequestContext request;
      request.gone = [&] {
        // An ask while a feature's decoding runs falls where the machine
        // puts it (the decoding is asked about every 20 ms, as any call of
        // a flow): only the finger call's are counted.
        if (factory.LibraryCallsRunning() && fakevkfp::Entered(row.fingerCall) == 0) return asks.load() >= k;
        return ++asks >= k;
      };
      std::atomic<bool> answered{false};
      std::string answer;
      std::thread page([&] {
        answer = factory.Run(row.doc, request);
        answered = true;
      });
      // Seconds: only a flow that missed the leave meets the bound.
      const bool ended = WaitUntil([&] { return answered.load(); });
      if (!ended) fakevkfp::Release(row.fingerCall);
      page.join();
      ASSERT_TRUE(ended) << "the flow went on after its page left";
      printf("%s, gone from ask %d: %d asks, answered %d\n", row.name, k, asks.load(), StatusOf(answer));
      EXPECT_EQ(StatusOf(answer), k == 1 ? 5015 : row.cancelCode) << answer;
      std::map<std::string, int> started;
      for (const Call& c : row.calls) started[c.name] += k > c.afterAsk ? 1 : 0;
      for (const auto& [name, count] : started) EXPECT_EQ(fakevkfp::Calls(name), count) << name;
      // Marked only on a call that runs.
      EXPECT_EQ(fakevkfp::Calls(fakevkfp::kTokenMarked) > 0, k > lastStep);
      EXPECT_EQ(fakevkfp::Calls("VkFpCancel"), 0);
      EXPECT_FALSE(CInfo::GetEnrollStart());
      // Stopped before its finger call ran: the polls read the cancel, as
      // the library leaves a flow it stopped itself.
      if (k > 1 && k <= lastStep) {
        EXPECT_EQ(factory.Run(Doc("fpGetStatus", "00")), Common(5101, "User cancel operation!"));
      }
      fakevkfp::Release(row.fingerCall);
      EXPECT_EQ(factory.Run(Doc("fpQuery", "00")), Own(5021, "No fingerprints!"));
    }
  }
}

}  // namespace
