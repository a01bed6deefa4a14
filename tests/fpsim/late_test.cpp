// Self-tests of late answers: a module that runs a command at once but lets
// its answer be read only after a delay. Verdicts come from what a read of
// the IN endpoint finds, never from how fast the machine is: "nothing yet"
// is judged only for a read that ended before the delay ran out, and an
// answer must never be read before the delay from a time taken ahead of
// the write.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostSide.h"
#include "support/TempFiles.h"
#include "support/fpsim/FpSim.h"
#include "support/fpsim/UafAuthenticator.h"
#include "support/fpsim/UafWire.h"

namespace {

using hostside::Bytes;
using hostside::Reply;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using fpsim::CommandKind;
namespace command = fpsim::command;
namespace uafcmd = fpsim::uaf::cmd;

constexpr milliseconds kDelay(300);     // long next to a read, short for a test
constexpr milliseconds kForever(600000);  // no test outlives it: held for good

// The simulator's endpoints as a host on the USB double meets them: a read
// polls until an answer is there (20 s at most), as the double's transfer
// does. It keeps what the first read after the latest write found.
class PatientPort : public hostside::Port {
 public:
  explicit PatientPort(fpsim::Simulator& sim) : sim_(sim) {}

  int Write(const Bytes& data) override {
    firstRead_ = kNotYet;
    return sim_.Write(0x01, data.data(), data.size());
  }
  int Read(size_t maxLen, Bytes* out) override {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
      const int r = sim_.Read(0x81, maxLen, out);
      const auto now = Clock::now();
      if (firstRead_ == kNotYet) {
        firstRead_ = r;
        firstReadEnd_ = now;
      }
      if (r != 0) {
        answeredAt_ = now;
        return r;
      }
      if (now >= deadline) return r;
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  // The first read ended before `start + delay` and yet found an answer.
  bool ReadEarly(Clock::time_point start, milliseconds delay) const {
    return firstRead_ == 1 && firstReadEnd_ < start + delay;
  }
  Clock::time_point AnsweredAt() const { return answeredAt_; }

 private:
  static constexpr int kNotYet = 2;
  fpsim::Simulator& sim_;
  int firstRead_ = kNotYet;
  Clock::time_point firstReadEnd_;
  Clock::time_point answeredAt_;
};

bool IsHid(const fpsim::Simulator& sim) { return sim.productId() == fpsim::kHidModule; }

// One exchange in the simulator's transport, through `port`.
Reply Exchange(fpsim::Simulator& sim, hostside::Port& port, uint8_t cmd, const Bytes& data = {}) {
  return IsHid(sim) ? hostside::Hid(port, cmd, data) : hostside::Bulk(port, cmd, data);
}

// The same with a single read: fails unless the answer is there at once.
Reply AtOnce(fpsim::Simulator& sim, uint8_t cmd, const Bytes& data = {}) {
  hostside::DirectPort port(sim);
  return Exchange(sim, port, cmd, data);
}

// Writes a request without reading its answer.
void WriteOnly(fpsim::Simulator& sim, uint8_t cmd, const Bytes& data = {}) {
  const Bytes packet = hostside::Packet(hostside::Frame(cmd, data, {}));
  ASSERT_EQ(sim.Write(0x01, packet.data(), packet.size()), 0);
}

bool NothingToRead(fpsim::Simulator& sim) {
  Bytes in;
  return sim.Read(0x81, 102400, &in) == 0;
}

bool StartsWith(const Bytes& b, const Bytes& prefix) {
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

// An exchange whose answer is late by `delay`: it comes, and not before.
Reply LateExchange(fpsim::Simulator& sim, uint8_t cmd, const Bytes& data, milliseconds delay) {
  PatientPort port(sim);
  const auto start = Clock::now();
  const Reply r = Exchange(sim, port, cmd, data);
  EXPECT_FALSE(port.ReadEarly(start, delay)) << "an answer right after the write";
  if (r.ok) {
    EXPECT_GE(port.AnsweredAt() - start, delay);
  }
  return r;
}

Bytes GetInfoCommand() { return hostside::Tlv(uafcmd::kGetInfo, {}); }

TEST(FpSimLate, AnswerIsReadableOnlyAfterTheDelay) {
  struct Case {
    const char* name;
    uint16_t product;
    bool authenticator;  // the UAF authenticator behind 0x5F, else the echo
    CommandKind kind;
    uint8_t cmd;
    Bytes data;
    Bytes answerStart;  // what the answer's data begins with
    uint8_t other;      // a command of another kind, answered at once
    Bytes otherData;
  };
  const Bytes echoed = fpsim::RandomBytes(150);  // several HID reports each way
  const Case cases[] = {
      {"info, bulk", fpsim::kBulkModule, false, CommandKind::Module(command::kReadInfo),
       command::kReadInfo, {}, {0x00, 0x00, 0x00, 0x0C}, command::kReadCounts, {}},
      {"counts, HID", fpsim::kHidModule, false, CommandKind::Module(command::kReadCounts),
       command::kReadCounts, {}, {10}, command::kReadInfo, {}},
      {"whole tunnel, HID", fpsim::kHidModule, false, CommandKind::Module(command::kFido),
       command::kFido, echoed, echoed, command::kReadInfo, {}},
      {"UAF GetInfo, bulk", fpsim::kBulkFidoModule, true, CommandKind::Uaf(uafcmd::kGetInfo),
       command::kFido, GetInfoCommand(), {0x01, 0x36}, command::kFido,
       hostside::Tlv(uafcmd::kGetRegistrations, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fpsim::Simulator sim(c.product);
    if (c.authenticator) sim.SetFidoHandler(std::make_shared<fpsim::UafAuthenticator>());
    sim.AnswerLate(c.kind, kDelay, 1);
    EXPECT_TRUE(AtOnce(sim, c.other, c.otherData).ok) << "another kind is not late";

    const Reply late = LateExchange(sim, c.cmd, c.data, kDelay);
    ASSERT_TRUE(late.ok) << late.why;
    EXPECT_EQ(late.status, fpsim::status::kOk);
    EXPECT_TRUE(StartsWith(late.data, c.answerStart));

    const Reply again = AtOnce(sim, c.cmd, c.data);  // the count is spent
    EXPECT_TRUE(again.ok) << again.why;
    EXPECT_TRUE(StartsWith(again.data, c.answerStart));
  }
}

// With the answer held for good: the command has run all the same, the
// control lines go on, and a new request drops the held answer but waits
// for the busy module. An unplug ends both.
TEST(FpSimLate, TheCommandRunsAtOnceWhileItsAnswerWaits) {
  fpsim::Simulator sim(fpsim::kBulkModule);
  sim.StoreTemplate(4, 9);
  sim.AnswerLate(CommandKind::Module(command::kDelete), kForever);
  WriteOnly(sim, command::kDelete, {0x00, 0x04, 0x00, 0x01});
  EXPECT_TRUE(NothingToRead(sim));
  EXPECT_TRUE(sim.Templates().empty());
  ASSERT_FALSE(sim.CommandLog().empty());
  EXPECT_EQ(sim.CommandLog().back().command, command::kDelete);

  EXPECT_EQ(sim.Control("store 5 11"), "ok");
  EXPECT_EQ(sim.Control("templates"), "ok 5:11");
  WriteOnly(sim, command::kList);
  EXPECT_TRUE(NothingToRead(sim)) << "the module is still busy";
  EXPECT_EQ(sim.CommandLog().back().command, command::kList);

  sim.Unplug();
  sim.Plug();
  EXPECT_TRUE(NothingToRead(sim)) << "the held answers died with the power";
  const Reply list = AtOnce(sim, command::kList);
  ASSERT_TRUE(list.ok) << list.why;
  ASSERT_FALSE(list.data.empty());
  EXPECT_EQ(list.data[0], 1 << 5);
}

// A new request drops the held answer, as it drops any unread one; its own
// answer comes when the late one would have.
TEST(FpSimLate, ANewRequestDropsTheHeldAnswerAndWaitsForTheModule) {
  fpsim::Simulator sim(fpsim::kBulkModule);
  sim.AnswerLate(CommandKind::Module(command::kReadInfo), kDelay, 1);
  const auto start = Clock::now();
  WriteOnly(sim, command::kReadInfo);
  PatientPort port(sim);
  const Reply counts = hostside::Bulk(port, command::kReadCounts);
  ASSERT_TRUE(counts.ok) << counts.why;
  EXPECT_EQ(counts.data, Bytes{10}) << "the answer to the new request";
  EXPECT_FALSE(port.ReadEarly(start, kDelay));
  EXPECT_GE(port.AnsweredAt() - start, kDelay);
  EXPECT_TRUE(NothingToRead(sim)) << "the late answer was dropped";
  EXPECT_TRUE(AtOnce(sim, command::kReadInfo).ok);
}

// How many commands are late: the count given, every one until the faults
// are cleared, the latest rule for a kind; an unanswered command spends none.
TEST(FpSimLate, CountAndClearFaultsEndTheRule) {
  struct Case {
    const char* name;
    std::vector<const char*> lines;  // before the exchanges
    int late;                        // exchanges answered late, in a row
    bool clearAfter;                 // clear-faults after them
  };
  const Case cases[] = {
      {"count 2", {"late a1 300 2"}, 2, false},
      {"every one", {"late a1 300"}, 3, true},
      {"count 0 is every one", {"late a1 300 0"}, 3, true},
      {"the latest rule replaces", {"late a1 600000", "late A1 300 1"}, 1, false},
      {"no reply spends no count", {"fault no-reply", "late a1 300 1"}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fpsim::Simulator sim(fpsim::kBulkModule);
    bool silent = false;
    for (const char* line : c.lines) {
      EXPECT_EQ(sim.Control(line), "ok") << line;
      silent = silent || std::string(line) == "fault no-reply";
    }
    if (silent) {
      EXPECT_EQ(AtOnce(sim, command::kReadInfo).why, "read");
      EXPECT_TRUE(NothingToRead(sim)) << "never answered, not late";
    }
    for (int i = 0; i < c.late; ++i) {
      const Reply r = LateExchange(sim, command::kReadInfo, {}, kDelay);
      EXPECT_TRUE(r.ok) << i << ": " << r.why;
    }
    if (c.clearAfter) {
      EXPECT_EQ(sim.Control("clear-faults"), "ok");
    }
    const Reply after = AtOnce(sim, command::kReadInfo);
    EXPECT_TRUE(after.ok) << after.why;
  }
}

TEST(FpSimLate, ControlLinesParseAndRefuse) {
  struct Armed {
    const char* line;
    uint8_t cmd;  // a command the line makes late, held for good
    Bytes data;
  };
  const Armed armed[] = {
      {"late a1 600000", command::kReadInfo, {}},
      {"late B7 600000 3", command::kReadCounts, {}},
      {"late 5f 600000 0", command::kFido, {0x01}},
      {"late 3401 600000 1", command::kFido, GetInfoCommand()},
  };
  for (const Armed& a : armed) {
    SCOPED_TRACE(a.line);
    fpsim::Simulator sim(fpsim::kBulkModule);
    ASSERT_EQ(sim.Control(a.line), "ok");
    EXPECT_TRUE(AtOnce(sim, command::kLinkSession).ok) << "another kind";
    EXPECT_EQ(AtOnce(sim, a.cmd, a.data).why, "read");
  }
  // A UAF rule leaves the tunnel's other commands alone.
  fpsim::Simulator uaf(fpsim::kBulkModule);
  ASSERT_EQ(uaf.Control("late 3402 600000"), "ok");
  EXPECT_TRUE(AtOnce(uaf, command::kFido, GetInfoCommand()).ok);
  EXPECT_TRUE(AtOnce(uaf, command::kFido, {0x02}).ok) << "too short to name a UAF command";

  for (const char* bad :
       {"late", "late a1", "late a 500", "late 0a1 500", "late 00a10 500", "late zz 500",
        "late 0xa1 500", "late -1 500", "late a1 0", "late a1 -5", "late a1 5x", "late a1 +5",
        "late a1 600001", "late a1 99999999999999999999", "late a1 500 -1", "late a1 500 1001",
        "late a1 500 x", "late a1 500 2 more", "late 3402 0"}) {
    SCOPED_TRACE(bad);
    fpsim::Simulator sim(fpsim::kBulkModule);
    EXPECT_EQ(sim.Control(bad).rfind("error late", 0), 0u);
    EXPECT_TRUE(AtOnce(sim, command::kReadInfo).ok) << "nothing armed";
  }
}

// fpsim_ctl carries the lines from another process.
TEST(FpSimLate, FpsimCtlSendsTheLines) {
  vesktest::TempDir dir;
  const std::string socketPath = dir.path() + "/ctl.sock";
  ASSERT_EQ(setenv("FPSIM_CONTROL_SOCKET", socketPath.c_str(), 1), 0);
  fpsim::Simulator sim(fpsim::kBulkModule);
  ASSERT_TRUE(sim.StartControlFromEnv());
  EXPECT_EQ(hostside::Run({FPSIM_CTL_PATH, "late", "a1"}), 1);
  EXPECT_TRUE(AtOnce(sim, command::kReadInfo).ok);
  EXPECT_EQ(hostside::Run({FPSIM_CTL_PATH, "late", "a1", "600000"}), 0);
  EXPECT_EQ(AtOnce(sim, command::kReadInfo).why, "read");
  EXPECT_EQ(hostside::Run({FPSIM_CTL_PATH, "clear-faults"}), 0);
  sim.Unplug();  // the held answer goes with the power; the rule went before
  EXPECT_TRUE(AtOnce(sim, command::kReadInfo).ok);
  sim.StopControl();
  unsetenv("FPSIM_CONTROL_SOCKET");
}

}  // namespace
