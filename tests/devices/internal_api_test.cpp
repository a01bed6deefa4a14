// The internal device API without a device: contexts, wrapper shape,
// device-information bit 0x2 and the disk name helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSInstance.h"
#include "support/FakeTransport.h"

namespace {

class ContextFixture : public ::testing::Test {
 protected:
  // GoogleTest also calls this after a failed ASSERT. A test that never filled `ctx_` passes null,
  // which COSAPI_Inner_FreeContext accepts with VESK_RET_OK.
  void TearDown() override { COSAPI_Inner_FreeContext(ctx_); }
  _COSAPIContext* ctx_ = nullptr;
};

TEST_F(ContextFixture, InitFreeAndFailures) {
  EXPECT_EQ(COSAPI_Inner_InitContext(nullptr, nullptr, 25), VESK_RET_ARGUMENTBAD);
  // A bogus non-null value, so the null check below proves that a failed init clears the output.
  // It is kept apart from `ctx_` because TearDown would try to free it.
  _COSAPIContext* ctx = reinterpret_cast<_COSAPIContext*>(1);
  EXPECT_EQ(COSAPI_Inner_InitContext(&ctx, nullptr, 3), VESK_RET_NOT_SUPPORTED);  // a COS type with no family
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(COSAPI_Inner_InitContext(&ctx, nullptr, 176), VESK_RET_NOT_SUPPORTED);
  ASSERT_EQ(COSAPI_Inner_InitContext(&ctx_, nullptr, 25), VESK_RET_OK);
  EXPECT_EQ(ctx_->cosType, 25);
  ASSERT_NE(ctx_->holder, nullptr);
  // The device object exists although no transport handle was given, so the other tests can call
  // wrappers without hardware.
  EXPECT_NE(ctx_->holder->devAPI(), nullptr);
  EXPECT_EQ(COSAPI_Inner_FreeContext(nullptr), VESK_RET_OK);
}

TEST_F(ContextFixture, WrappersNeedAContextAndTheirObject) {
  ASSERT_EQ(COSAPI_Inner_InitContext(&ctx_, nullptr, 25), VESK_RET_OK);
  // The lambdas capture these by reference and share them. `n` stays 0, so the calls that take it
  // offer no room for output.
  uint8_t b = 0;
  size_t n = 0;
  _COSAPI_FPRecord rec{};
  // One wrapper of each kind; the holder of COS 25 has no vendor or PIN
  // object, and its match-on-host fingerprint object lists nothing.
  const std::vector<std::pair<const char*, std::function<VeskRet(_COSAPIContext*)>>> calls = {
      {"VESK_SetMultiFingerFlag", [&](_COSAPIContext* c) { return COSAPI_VESK_SetMultiFingerFlag(c, nullptr, 0); }},
      {"VESK_GetMultiFingerFlag", [&](_COSAPIContext* c) { return COSAPI_VESK_GetMultiFingerFlag(c, nullptr, &b); }},
      {"VESK_SetSelfData", [&](_COSAPIContext* c) { return COSAPI_VESK_SetSelfData(c, nullptr, &b, 1); }},
      {"VESK_SetTemplate", [&](_COSAPIContext* c) { return COSAPI_VESK_SetTemplate(c, nullptr, &rec, &b, 1); }},
      {"VESK_GetTemplate", [&](_COSAPIContext* c) { return COSAPI_VESK_GetTemplate(c, nullptr, &rec, &b, &n); }},
      {"VESK_SetHash", [&](_COSAPIContext* c) { return COSAPI_VESK_SetHash(c, nullptr, &rec, &b, 1); }},
      {"VESK_GetHash", [&](_COSAPIContext* c) { return COSAPI_VESK_GetHash(c, nullptr, &rec, &b, &n); }},
      {"VESK_SetFingerName", [&](_COSAPIContext* c) { return COSAPI_VESK_SetFingerName(c, nullptr, &rec, "x"); }},
      {"VESK_GetFingerName",
       [&](_COSAPIContext* c) { return COSAPI_VESK_GetFingerName(c, nullptr, &rec, nullptr, &n); }},
      {"VESK_SendFidoCommand",
       [&](_COSAPIContext* c) { return COSAPI_VESK_SendFidoCommand(c, nullptr, &b, 1, &b, &n); }},
      {"VerifyPIN", [&](_COSAPIContext* c) { return COSAPI_VerifyPIN(c, nullptr, 1, &b, 1); }},
      {"GetFPList", [&](_COSAPIContext* c) { return COSAPI_GetFPList(c, nullptr, &rec, &n); }},
  };
  // Both calls pass the same arguments apart from the context. The null context must give
  // ARGUMENTBAD and not NOT_SUPPORTED, so it has to be checked before the object behind the
  // wrapper is looked up.
  for (const auto& call : calls) {
    SCOPED_TRACE(call.first);
    EXPECT_EQ(call.second(nullptr), VESK_RET_ARGUMENTBAD);
    EXPECT_EQ(call.second(ctx_), VESK_RET_NOT_SUPPORTED);
  }
  EXPECT_EQ(COSAPI_AbortFP(nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  // The fingerprint object is present, so the NOT_SUPPORTED from GetFPList above is that object's
  // answer and not a sign that it is missing.
  EXPECT_NE(ctx_->holder->fpAPI(), nullptr);
  // Device slots the family leaves at their default.
  EXPECT_EQ(COSAPI_FPModule_WriteSN(ctx_, nullptr, &b, 1), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(COSAPI_SwitchSerialParameter(ctx_, nullptr, 9600, 8, 0, 1, 0), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(COSAPI_FormatDevice(ctx_, nullptr, 0, nullptr, 0), VESK_RET_NOT_SUPPORTED);  // MOH: no format
  EXPECT_EQ(COSAPI_FormatDevice(nullptr, nullptr, 0, nullptr, 0), VESK_RET_ARGUMENTBAD);
}

TEST_F(ContextFixture, CosTypeBitAnsweredHere) {
  ASSERT_EQ(COSAPI_Inner_InitContext(&ctx_, nullptr, 25), VESK_RET_OK);
  _COSAPI_DevInfo info;
  // Filling the struct with 0xAB shows whether the call clears it: a field it left alone would
  // keep that pattern and fail the memcmp against a record where just cosType is set.
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x2, &info), VESK_RET_OK);
  _COSAPI_DevInfo expect{};
  expect.cosType = 25;
  EXPECT_EQ(std::memcmp(&info, &expect, sizeof info), 0);
  EXPECT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x2, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_GetDeviceInfo(nullptr, nullptr, 0x2, &info), VESK_RET_ARGUMENTBAD);
  // 0x4 gets no such local answer and is refused.
  EXPECT_EQ(COSAPI_GetDeviceInfo(ctx_, nullptr, 0x4, &info), VESK_RET_NOT_SUPPORTED);
}

TEST(InternalConnect, RefusedBeforeTheTransport) {
  _COSAPIContext* ctx = nullptr;
  _COSAPI_DevRecord rec{};
  // COS type 2 maps to no device type, so the connect stops before a transport is looked for. COS
  // type 3, used in ConnectToAFamilyNotBuiltClosesTheTransport, gets one step further.
  rec.cosType = 2;
  EXPECT_EQ(COSAPI_Connect(&rec, nullptr, &ctx), VESK_RET_DEV_TYPE_UNSUPPORT);
  EXPECT_EQ(COSAPI_Connect(nullptr, nullptr, &ctx), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_Connect(&rec, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_DisConnect(nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  int dev = 0;
  EXPECT_EQ(COSAPI_DevTypeFromCOSType(76, &dev), VESK_RET_OK);
  EXPECT_EQ(dev, 65);
  uint64_t count = 0;
  // With a null list the call just reports how many COS types device type 89 has.
  EXPECT_EQ(COSAPI_COSTypesFromDevType(89, nullptr, &count), VESK_RET_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(COSAPI_SetLibraryConfigure(1), VESK_RET_OK);
  EXPECT_EQ(COSAPI_GetLibraryConfigure(), 1);
}

TEST(DiskNames, DiskDeviceTypes) {
  const std::vector<int> disks = {17, 18, 19, 23, 24, 27, 31, 32, 33, 43, 50};
  // The sweep covers the types between the listed ones too, so a type wrongly taken for a disk
  // fails as well. It ends at 50, the highest listed type; a higher disk type would need a new
  // bound.
  for (int t = 0; t <= 50; ++t) {
    const bool expect = std::find(disks.begin(), disks.end(), t) != disks.end();
    EXPECT_EQ(COSAPI_Inner_IsDiskDevice(t), expect) << t;
  }
}

TEST(DiskNames, SplitAndCompare) {
  char n1[16], n2[16], n3[16];
  uint64_t number = 0;
  // Of the pieces between the ampersands, the second and fourth become the first two names; the
  // number runs from the fourth ampersand to the number sign, and the rest is the third name. The
  // pieces "a" and "c" are dropped.
  ASSERT_EQ(COSAPI_Inner_GetDiskSeperateNames("a&b&c&d&12#e", n1, 16, n2, 16, n3, 16, &number), VESK_RET_OK);
  EXPECT_STREQ(n1, "b");
  EXPECT_STREQ(n2, "d");
  EXPECT_STREQ(n3, "e");
  EXPECT_EQ(number, 12u);
  struct Case {
    const char* path;
    // One capacity serves all three name buffers and includes the terminator: with 4, "bbb" just
    // fits and "bbbb" does not. It must not exceed 16, the real size of the arrays.
    size_t cap;
    VeskRet expect;
  };
  const Case cases[] = {
      {"a&b&c&12#e", 16, VESK_RET_DEVNAME_PARSE_FAIL},  // three ampersands
      {"a&b&c&d&x#e", 16, VESK_RET_ARGUMENTBAD},        // no number
      {"a&b&c&d&12e", 16, VESK_RET_DEVNAME_PARSE_FAIL}, // no number sign
      {"a&bbbb&c&d&12#e", 4, VESK_RET_BUFFER_TOO_SMALL},
      {"a&bbb&c&d&-3#e", 4, VESK_RET_OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(COSAPI_Inner_GetDiskSeperateNames(c.path, n1, c.cap, n2, c.cap, n3, c.cap, &number), c.expect)
        << c.path;
  }
  EXPECT_EQ(COSAPI_Inner_GetDiskSeperateNames(nullptr, n1, 16, n2, 16, n3, 16, &number), VESK_RET_ARGUMENTBAD);

  // Starting from 9 shows that both results are written, even when the answer is 0.
  uint8_t same = 9, newer = 9;
  // The names b, d and e agree, while the differing pieces a/x and c/y don't count. The second
  // path has the higher number, 7 against 3, so `newer` is 1; swapping the numbers below gives 0.
  ASSERT_EQ(MV_COSAPI_Inner_IsDiskNameNeedUpdate("a&b&c&d&3#e", "x&b&y&d&7#e", &same, &newer), VESK_RET_OK);
  EXPECT_EQ(same, 1);
  EXPECT_EQ(newer, 1);
  ASSERT_EQ(MV_COSAPI_Inner_IsDiskNameNeedUpdate("a&b&c&d&7#e", "x&b&y&d&3#e", &same, &newer), VESK_RET_OK);
  EXPECT_EQ(same, 1);
  EXPECT_EQ(newer, 0);
  // The fourth piece differs, d against z, so the paths name different disks and `newer` stays 0
  // although 7 is above 3.
  ASSERT_EQ(MV_COSAPI_Inner_IsDiskNameNeedUpdate("a&b&c&d&3#e", "a&b&c&z&7#e", &same, &newer), VESK_RET_OK);
  EXPECT_EQ(same, 0);
  EXPECT_EQ(newer, 0);
  // A name too long for this call's own buffers is reported as a parse failure, whereas the split
  // function answers VESK_RET_BUFFER_TOO_SMALL when a name doesn't fit.
  const std::string longName = "a&" + std::string(600, 'b') + "&c&d&1#e";
  EXPECT_EQ(MV_COSAPI_Inner_IsDiskNameNeedUpdate(longName.c_str(), "a&b&c&d&1#e", &same, &newer),
            VESK_RET_DEVNAME_PARSE_FAIL);
  EXPECT_EQ(MV_COSAPI_Inner_IsDiskNameNeedUpdate(nullptr, "a", &same, &newer), VESK_RET_ARGUMENTBAD);
}

}  // namespace

namespace {

// Families without a USB transport, reached through registry user rows.
TEST(InternalFakeRows, EnumerationExpandsAndStopsOnUnmappedTypes) {
  uint64_t count = 0;
  {
    // One fake device of type 64 yields three records, one for each COS type that shares the
    // device type. The inner block destroys this fake before the next one is made.
    vesktest::FakeTransport t(64, {"fake-64"});
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), VESK_RET_OK);
    ASSERT_EQ(count, 3u);
    std::vector<_COSAPI_DevRecord> list(3);
    // `count` still holds 3 from the size query and now tells the call how many records the list
    // can take.
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, list.data(), &count), VESK_RET_OK);
    EXPECT_EQ(list[0].cosType, 74);
    EXPECT_EQ(list[1].cosType, 123);
    EXPECT_EQ(list[2].cosType, 137);
    EXPECT_STREQ(list[2].name, "fake-64");
  }
  // Device type 25 has no COS type to expand to, and that fails the whole enumeration; the device
  // is not skipped.
  vesktest::FakeTransport unmapped(25, {"fake-25"});
  EXPECT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), VESK_RET_DEV_TYPE_UNSUPPORT);
}

TEST(InternalFakeRows, ConnectToAFamilyNotBuiltClosesTheTransport) {
  vesktest::FakeTransport unbuilt(7, {"fake-7"});
  _COSAPI_DevRecord rec{};
  rec.cosType = 3;  // has a device type but no family
  std::strcpy(rec.name, "fake-7");
  // Non-null on purpose, to show that a failed connect resets the output to null.
  _COSAPIContext* ctx = reinterpret_cast<_COSAPIContext*>(1);
  EXPECT_EQ(COSAPI_Connect(&rec, nullptr, &ctx), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(ctx, nullptr);
  // The transport is opened before the family turns out to be missing, so the error path has to
  // close it again: one connect, one disconnect.
  EXPECT_EQ(unbuilt.connects(), 1);
  EXPECT_EQ(unbuilt.disconnects(), 1);
  // Now the transport itself refuses. Nothing was opened, so the disconnect count must stay at 1.
  unbuilt.connectResult = DEV_RET_TIMEOUT;
  EXPECT_NE(COSAPI_Connect(&rec, nullptr, &ctx), VESK_RET_OK);
  EXPECT_EQ(unbuilt.disconnects(), 1);
}

}  // namespace
