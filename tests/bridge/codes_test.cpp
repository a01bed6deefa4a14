// The code tables of the bridge and the layouts it shares with others.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "COSAPI/protocol/CmdSet.h"
#include "uafcore/authenticator/FingerCodes.h"
#include "uafcore/authenticator/FingerDevApi.h"
#include "uafcore/client/FingerListInfo.h"

namespace {

// Pins the fixed tables and memory layouts that the bridge relies on. Device codes go through
// FingerStatusOf to become service states and through getReturnString to become log names, and the
// two tables are checked separately because a code can have a state but no name. The layout tests
// compare the call context with the device library's own record at compile time and check the size
// of the finger list entry. No device is needed.
struct StateRow {
  uint32_t device;
  int status;
};

TEST(FingerCodes, EveryDeviceStateMapsToItsServiceState) {
  // Several device codes may share a state: 0x8000001B, 0x8000001F, 0x80000055 and 0x80000060 all
  // give 5104. The last row is an arbitrary value, which must still end in 5023.
  const StateRow rows[] = {
      {0, 0},                   {0x80001004, 5101}, {0x8000001E, 5102}, {0x80000022, 5103},
      {0x8000001B, 5104},       {0x8000001F, 5104}, {0x80000055, 5104}, {0x80000060, 5104},
      {0x80001001, 5107},       {0x80001002, 5108}, {0x8000001A, 5110}, {0x80001007, 5110},
      {0x80001005, 5111},       {0x80000024, 5112}, {0x80000070, 5112}, {0x80000071, 5113},
      {0x80000072, 5114},       {0x80000073, 5115}, {0x80001003, 5121}, {0x80000020, 5122},
      {0x80000023, 5122},       {0x8000005E, 5122}, {0x8000005F, 5122}, {0x80000025, 5023},
      {0x80000000, 5023},       {0x80000003, 5023}, {0x80000029, 5023}, {0x12345678, 5023},
  };
  for (const StateRow& r : rows) {
    EXPECT_EQ(FingerStatusOf(fpcode::Code(r.device)), r.status) << std::hex << r.device;
  }
}

TEST(FingerCodes, NamesForLogLines) {
  EXPECT_STREQ(getReturnString(0), "OK");
  // The spelling is compared exactly, so it can only change together with the table.
  EXPECT_STREQ(getReturnString(fpcode::Code(0x80000001)), "UNKOWN");
  EXPECT_STREQ(getReturnString(fpcode::Code(0x8000001E)), "DEV_FP_COMMON_ERROR");
  EXPECT_STREQ(getReturnString(fpcode::Code(0x80000024)), "DEV_FP_GOOG_FINGER");
  EXPECT_STREQ(getReturnString(fpcode::Code(0x8000003B)), "DEV_LE_INVALID");
  EXPECT_STREQ(getReturnString(fpcode::Code(0x8000005F)), "DEV_FP_SIMILAR");
  EXPECT_STREQ(getReturnString(fpcode::Code(0x80001001)), "DEV_FP_NAME_EXISTED");
  EXPECT_STREQ(getReturnString(fpcode::Code(0x80001007)), "DEV_ENROLL_TIMEOUT");
  // 0x80000060 maps to state 5104 above, yet has no log name.
  for (uint32_t unnamed : {0x80000060u, 0x8000003Cu, 0x80001005u, 0x80000070u, 1u}) {
    EXPECT_STREQ(getReturnString(fpcode::Code(unnamed)), "unknown error type") << std::hex << unnamed;
  }
}

// The context the bridge hands the device library is read there as its own
// transfer settings record.
TEST(FingerDevCallContextLayout, MatchesTheDeviceLibrarysRecord) {
  // A field moved or resized on one side stops the build here.
  static_assert(sizeof(FingerDevCallContext) == sizeof(_cosDeviceContext), "size");
  static_assert(offsetof(FingerDevCallContext, requestParams) == offsetof(_cosDeviceContext, requestParams), "");
  static_assert(offsetof(FingerDevCallContext, optInt2) == offsetof(_cosDeviceContext, optInt2), "");
  static_assert(offsetof(FingerDevCallContext, timeoutFlag) == offsetof(_cosDeviceContext, timeoutFlag), "");
  static_assert(offsetof(FingerDevCallContext, timeoutMs) == offsetof(_cosDeviceContext, timeoutMs), "");
  static_assert(offsetof(FingerDevCallContext, optInt3) == offsetof(_cosDeviceContext, optInt3), "");
  const FingerDevCallContext ctx = BoundedCallContext(30);
  EXPECT_EQ(ctx.timeoutFlag, 1);
  EXPECT_EQ(ctx.timeoutMs, 30000u);
  EXPECT_EQ(ctx.transferMode, 0);
  EXPECT_EQ(BoundedCallContext(0).timeoutMs, 1000u);  // never the no-limit form
}

TEST(FingerListInfoLayout, NameAlwaysEndsWithZero) {
  EXPECT_EQ(sizeof(finger_list_info), 104u);
  // The difference leaves at least one byte for the terminating zero.
  EXPECT_LT(FINGER_LIST_NAME_MAX, FINGER_LIST_NAME_SIZE);
}

}  // namespace
