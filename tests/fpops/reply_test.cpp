// Reply handling with a scripted channel: short, long and odd replies that
// the simulator never gives, and where each family puts its time-outs.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>

#include "COSAPI/fpmodule/FPAPI_MOCFPModule.h"
#include "COSAPI/fpmodule/VESKAPI_FPModule.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Answers each module command from a queue and records what it was given.
template <typename Base>
class ScriptedChannel : public Base {
 public:
  using Param = typename FPModuleChannelTraits<Base>::Param;
  // A copy of what one command carried, so a test can look at it after the call has returned.
  struct Sent {
    uint8_t command;
    Bytes data;
    uint64_t contextMs;  // 0 when the context sets no time-out
    uint64_t reportMs;   // HID only
  };

  // Replies are used up in the order queued. A command that finds the queue empty fails with
  // COMMUNICATE_FAIL, so queue one for each command a test triggers.
  void Answer(uint8_t status, Bytes data = {}) { answers_.push_back({status, std::move(data)}); }
  std::vector<Sent> sent;

 protected:
  // Stands in for the transport, which is why these tests can pass a null device handle. The
  // command is recorded before its answer is placed, so sent.back() is the latest one even when
  // the reply does not fit.
  VeskRet command(void*, const _cosDeviceContext* ctx, const CmdCryptParam*, const CmdControlParam*,
                  Param* param, const CmdSet* cmd, CmdSet* reply) override {
    const auto* c = dynamic_cast<const CmdSet_SModule*>(cmd);
    auto* r = dynamic_cast<CmdSet_SModule*>(reply);
    if (c == nullptr || r == nullptr || answers_.empty()) return VESK_RET_COMMUNICATE_FAIL;
    // timeoutMs counts only while timeoutFlag is set; otherwise 0 is recorded.
    sent.push_back({c->command, Bytes(c->data, c->data + c->dataLen),
                    ctx != nullptr && ctx->timeoutFlag != 0 ? ctx->timeoutMs : 0, ReportMs(param)});
    const auto answer = answers_.front();
    answers_.pop_front();
    r->status = answer.first;
    return r->placeReply(answer.second.data(), answer.second.size());
  }

 private:
  // The overload is chosen by the family's Param type. WBF has no report time-out to record and
  // gives 0.
  static uint64_t ReportMs(const ProtocalParam_HIDKey* p) { return p->timeoutMs; }
  static uint64_t ReportMs(const ProtocalParam_WBFKey*) { return 0; }
  std::deque<std::pair<uint8_t, Bytes>> answers_;
};

using WbfChannel = ScriptedChannel<BaseAPIEx_WBFKey>;
using HidChannel = ScriptedChannel<BaseAPIEx_HIDKey>;

// Slot i is bit i % 8 of byte i / 8, lowest bit first: slot 15 sets 0x80 in byte 1. Slots must
// stay below len * 8.
Bytes Bitmap(size_t len, std::initializer_list<size_t> set) {
  Bytes b(len, 0);
  for (size_t i : set) b[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  return b;
}

// Returns an empty list on failure too, so *ret is needed to tell an error from a module without
// templates.
std::vector<uint64_t> ListWith(FPAPI& fp, size_t capacity, VeskRet* ret) {
  std::vector<_COSAPI_FPRecord> recs(capacity);
  size_t count = capacity;
  *ret = fp.getFPList(nullptr, nullptr, recs.data(), &count);
  std::vector<uint64_t> out;
  if (*ret == VESK_RET_OK) {
    for (size_t i = 0; i < count; ++i) out.push_back(recs[i].value.index);
  }
  return out;
}

TEST(ModuleReplies, IndexBitmapLengthPerFamily) {
  WbfChannel wbf;
  FPAPI_WBFMOCFPModule wfp(&wbf);
  VeskRet ret;
  // 0x05 has bits 0 and 2 set, and 0x80 in the second byte is slot 8 + 7 = 15. WBF takes the
  // bitmap at the length it arrives: 2, 40 and 0 bytes all pass here.
  wbf.Answer(0x00, Bytes{0x05, 0x80});
  EXPECT_EQ(ListWith(wfp, 8, &ret), (std::vector<uint64_t>{0, 2, 15}));
  wbf.Answer(0x00, Bitmap(40, {1, 255, 256, 319}));
  EXPECT_EQ(ListWith(wfp, 8, &ret), (std::vector<uint64_t>{1, 255, 256, 319}));
  wbf.Answer(0x00);
  EXPECT_TRUE(ListWith(wfp, 8, &ret).empty());
  EXPECT_EQ(ret, VESK_RET_OK);

  HidChannel hid;
  FPAPI_HIDMOCFPModule hfp(&hid);
  // HID reads 32 bytes, or 256 slots. Slots 256 and 319 lie in bytes 32 and 39 and are left out.
  hid.Answer(0x00, Bitmap(40, {1, 255, 256, 319}));
  EXPECT_EQ(ListWith(hfp, 8, &ret), (std::vector<uint64_t>{1, 255}));
  // One byte short of 32 is an error, not a shorter bitmap.
  hid.Answer(0x00, Bitmap(31, {1}));
  ListWith(hfp, 8, &ret);
  EXPECT_EQ(ret, VESK_RET_RECEIVE_DATA_INVALID);
}

TEST(ModuleReplies, VerificationResultNeedsFourBytes) {
  HidChannel hid;
  FPAPI_HIDMOCFPModule fp(&hid);
  _COSAPI_VerifyFPResult result{};
  // count goes in as 0 and the result is still delivered, so it is an output here and not a
  // capacity.
  size_t count = 0;
  hid.Answer(0x00, Bytes{0x00, 0x07, 0x00});
  EXPECT_EQ(fp.getVerifyFPState(nullptr, nullptr, nullptr, &result, &count),
            VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(count, 0u);
  // Slot 0x0007 and value 0x0064 = 100, both high byte first.
  hid.Answer(0x00, Bytes{0x00, 0x07, 0x00, 0x64});
  ASSERT_EQ(fp.getVerifyFPState(nullptr, nullptr, nullptr, &result, &count), VESK_RET_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(result.record.kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(result.record.value.index, 7u);
  EXPECT_EQ(result.value, 100u);
}

TEST(ModuleReplies, SystemParametersNeed38Bytes) {
  WbfChannel wbf;
  FPAPI_WBFMOCFPModule fp(&wbf);
  _AutoModuleSysParam sys{};
  wbf.Answer(0x00, Bytes(37, 0x11));
  EXPECT_EQ(fp.readSysPara(nullptr, nullptr, &sys), VESK_RET_RECEIVE_DATA_INVALID);
  // Each byte holds its own offset, so the values show where fields are read: the capacity at 4,
  // and the last id byte at 37. The id block thus covers 6 to 37, which makes 38 the least length;
  // the two bytes beyond are ignored.
  Bytes reply(40);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i);
  wbf.Answer(0x00, reply);
  ASSERT_EQ(fp.readSysPara(nullptr, nullptr, &sys), VESK_RET_OK);
  EXPECT_EQ(sys.templateCapacity, 4);
  EXPECT_EQ(sys.idBlock[31], 37);
}

TEST(ModuleReplies, FingerNameMustEndWithinTheReplyAndItsField) {
  HidChannel hid;
  VESKAPI_HIDMOCFPModule v(&hid);
  const _COSAPI_FPRecord rec{COSAPI_FPRECORD_INDEX, {3}, 0};
  char name[128] = {};
  size_t len = sizeof name;
  // The name ends at the first zero and the length counts that zero: A, B, 0 makes 3.
  hid.Answer(0x00, Bytes{0x41, 0x42, 0x00, 0x00});
  ASSERT_EQ(v.getFingerName(nullptr, nullptr, &rec, name, &len), VESK_RET_OK);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(std::string(name), "AB");

  // None of these holds a zero byte. Even the 96-byte one is smaller than the caller's 128, so the
  // failure is not about buffer space, and len must stay untouched.
  const Bytes unterminated[] = {Bytes{}, Bytes{0x41, 0x42}, Bytes(96, 0x41)};
  for (const Bytes& reply : unterminated) {
    hid.Answer(0x00, reply);
    len = sizeof name;
    EXPECT_EQ(v.getFingerName(nullptr, nullptr, &rec, name, &len), VESK_RET_RECEIVE_DATA_INVALID)
        << reply.size();
    EXPECT_EQ(len, sizeof name);
  }
}

TEST(ModuleReplies, MultiFingerFlagReply) {
  WbfChannel wbf;
  VESKAPI_WBFMOH160FPModule v(&wbf);
  // Starts at 7, a value no reply here produces, so that a write shows.
  uint8_t flag = 7;
  wbf.Answer(0x00);
  EXPECT_EQ(v.getMultiFingerFlag(nullptr, nullptr, &flag), VESK_RET_RECEIVE_DATA_INVALID);
  // The module's 0x01 comes out as 0, so the flag is not a plain copy of the reply byte.
  wbf.Answer(0x00, Bytes{0x01});
  ASSERT_EQ(v.getMultiFingerFlag(nullptr, nullptr, &flag), VESK_RET_OK);
  EXPECT_EQ(flag, 0);
  // A failed status leaves the reply data unread.
  wbf.Answer(0xE2, Bytes{0x55});
  EXPECT_EQ(v.getMultiFingerFlag(nullptr, nullptr, &flag), VESK_RET_DEV_FP_COMMON_ERROR);
  EXPECT_EQ(flag, 0);
}

// Where each operation's time-out goes: a copy of the caller's context on
// WBF, the report reads on HID (images: the context copy).
TEST(ModuleReplies, TimeOutsPerFamily) {
  // Milliseconds expected for one operation: the context on each family, and the report reads on
  // HID.
  struct Case {
    const char* name;
    uint64_t wbfContext, hidContext, hidReport;
  };
  constexpr uint64_t kDefault = FPMODULE_DEFAULT_WAIT_MS;
  const Case cases[] = {
      // Without the caller's own, an operation naming no time-out gets the
      // module default; the HID reports wait as long as the command.
      {"enrol poll", 2000, kDefault, 2000},   {"verify poll", 2000, kDefault, 900},
      {"calibrate", 5000, kDefault, kDefault}, {"abort", kDefault, kDefault, 1000},
      {"image", 60000, 60000, 60000},          {"list", kDefault, kDefault, kDefault},
  };
  // The switch follows the row order of `cases`; a new row without its own case would run the
  // list. Contexts are null, so only built-in time-outs show.
  auto run = [](FPAPI& fp, size_t i) {
    size_t n = 0;
    switch (i) {
      case 0: return fp.getEnrollFPState(nullptr, nullptr, nullptr, nullptr);
      case 1: return fp.getVerifyFPState(nullptr, nullptr, nullptr, nullptr, &n);
      case 2: return fp.calibrateFP(nullptr, nullptr);
      case 3: return fp.abortFP(nullptr, nullptr);
      case 4: return fp.getSensorImage(nullptr, nullptr, 0, nullptr, &n);
      default: return fp.getFPList(nullptr, nullptr, nullptr, &n);
    }
  };
  WbfChannel wbf;
  HidChannel hid;
  FPAPI_WBFMOCFPModule wfp(&wbf);
  FPAPI_HIDMOCFPModule hfp(&hid);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // 32 zero bytes suit all six operations: a full HID bitmap, and more than the four bytes a
    // verification result needs.
    wbf.Answer(0x00, Bytes(32, 0));
    hid.Answer(0x00, Bytes(32, 0));
    EXPECT_EQ(run(wfp, i), VESK_RET_OK) << cases[i].name;
    EXPECT_EQ(run(hfp, i), VESK_RET_OK) << cases[i].name;
    EXPECT_EQ(wbf.sent.back().contextMs, cases[i].wbfContext) << cases[i].name;
    EXPECT_EQ(hid.sent.back().contextMs, cases[i].hidContext) << cases[i].name;
    EXPECT_EQ(hid.sent.back().reportMs, cases[i].hidReport) << cases[i].name;
  }
  // The caller's own time-out passes unchanged where none is set.
  _cosDeviceContext ctx{};
  // Abort got the module default on WBF above, so 1234 arriving shows that the default gives way
  // to the caller's value.
  ctx.timeoutFlag = 1;
  ctx.timeoutMs = 1234;
  wbf.Answer(0x00);
  ASSERT_EQ(wfp.abortFP(nullptr, &ctx), VESK_RET_OK);
  EXPECT_EQ(wbf.sent.back().contextMs, 1234u);
}

}  // namespace
