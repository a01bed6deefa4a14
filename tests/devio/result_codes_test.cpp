/*
 * Checks the result codes of the device, transport and utility layers: that their types do not
 * mix, that they convert as listed, and that their names are right. The tables hold raw 32-bit
 * numbers, which are turned into the typed codes for the call and back into numbers for the
 * comparison. A code that a converter does not know becomes 0x80000001, and one without a name
 * gives "unknown error type". The last test runs one buffer size rule through the helper of each
 * layer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/DeviceIo.h"

namespace {

// The three code spaces are distinct types: no implicit bridge between them.
static_assert(!std::is_convertible<DevRet, VeskRet>::value, "transport code must not become a device code");
// These checks stop the build. The spaces reuse the same numbers with different meanings: utility
// code 0x80000009 is device code 0x8000000C in the conversion table below, so a silent conversion
// would report the wrong error.
static_assert(!std::is_convertible<CommUtilRet, VeskRet>::value, "utility code must not become a device code");
static_assert(!std::is_convertible<CommUtilRet, DevRet>::value, "utility code must not become a transport code");
static_assert(!std::is_convertible<VeskRet, DevRet>::value, "device code must not become a transport code");

// The rows sit on the edges of the named ranges: 0x8000003B is the last of the first run and
// 0x8000003C is already without a name, 0x80000055 stands alone, and the last run goes from
// 0x8000005E to 0x80000060.
TEST(COSReturnString, NamesAndGaps) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0, "OK"},
      {0x80000001, "UNKOWN"},
      {0x80000002, "ARGUMENTBAD"},
      {0x80000006, "3RD_LIB_LOAD_FAIL"},
      {0x8000000F, "RECEIVE_DATA_INVALID"},
      {0x80000024, "DEV_FP_GOOD_FINGER"},
      {0x8000003B, "DEV_LE_INVALID"},
      {0x8000003C, "unknown error type"},
      {0x80000054, "unknown error type"},
      {0x80000055, "DEV_FP_WAIT_FINGEROFF"},
      {0x80000056, "unknown error type"},
      {0x8000005A, "unknown error type"},
      {0x8000005D, "unknown error type"},
      {0x8000005E, "DEV_FP_NOT_FULL_FINGER_ACCEPT"},
      {0x8000005F, "DEV_FP_SIMILAR"},
      {0x80000060, "DEV_FP_MULTI_FINGER"},
      {0x80000061, "unknown error type"},
      {1, "unknown error type"},
      {0xFFFFFFFF, "unknown error type"},
  };
  for (const Case& c : cases) {
    // Puts the code into the message of a failed check, since all rows share the same lines.
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(COSCommon_GetCOSReturnString(VeskRetFromRaw(c.code)), c.text);
    // The exported form takes a plain int, in which the failure codes are negative. It must still
    // find the same names.
    EXPECT_STREQ(VESK_Util_GetCOSReturnString(static_cast<int>(c.code)), c.text);
  }
}

TEST(COSReturnString, EveryValueInTheNamedRangeHasAName) {
  // Goes through all 59 codes of the first run, because the table above only samples them.
  for (uint32_t v = 0x80000001; v <= 0x8000003B; ++v) {
    EXPECT_STRNE(COSCommon_GetCOSReturnString(VeskRetFromRaw(v)), "unknown error type") << std::hex << v;
  }
}

TEST(DeviceReturnString, Table) {
  EXPECT_STREQ(COSCommon_GetDeviceReturnString(DEV_RET_OK), "OK");
  EXPECT_STREQ(COSCommon_GetDeviceReturnString(DEV_RET_UNKOWN), "UNKOWN");
  EXPECT_STREQ(COSCommon_GetDeviceReturnString(DEV_RET_CALL_NOT_SUPPORTED), "CALL_NOT_SUPPORTED");
  EXPECT_STREQ(COSCommon_GetDeviceReturnString(DEV_RET_TIMEOUT), "TIMEOUT");
  EXPECT_STREQ(COSCommon_GetDeviceReturnString(DEV_RET_DEV_COMMUNICATE_INTER), "DEV_COMMUNICATE_INTER");
  EXPECT_STREQ(COSCommon_GetDeviceReturnString(DEV_RET_CANCELLED), "CANCELLED");
  // One past the cancel code. The next two lie just below the first failure code and outside the
  // failure range altogether.
  EXPECT_STREQ(COSCommon_GetDeviceReturnString(DevRetFromRaw(0x8000001B)), "unknown error type");
  EXPECT_STREQ(COSCommon_GetDeviceReturnString(DevRetFromRaw(0x80000000)), "unknown error type");
  EXPECT_STREQ(COSCommon_GetDeviceReturnString(DevRetFromRaw(5)), "unknown error type");
}

TEST(DeviceIoRetConvert, Table) {
  struct Case {
    // Transport code in, device code out. Many numbers move, such as 0x80000004 to 0x80000006, so
    // a plain cast between the two would be wrong.
    uint32_t in, out;
  } cases[] = {
      {0, 0},
      {0x80000001, 0x80000001},
      {0x80000002, 0x80000002},
      {0x80000003, 0x80000003},
      {0x80000004, 0x80000006},
      {0x80000005, 0x80000007},
      {0x80000006, 0x80000008},
      {0x8000000B, 0x8000000D},
      {0x8000000C, 0x8000000F},
      {0x8000000D, 0x80000010},
      {0x80000011, 0x80000014},
      {0x80000012, 0x80000019},
      {0x80000013, 0x8000001A},
      {0x80000015, 0x8000001C},
      {0x80000016, 0x80000004},
      {0x80000017, 0x8000001D},
      {0x80000018, 0x80000001},
      {0x80000019, 0x80000001},
      {0x8000001A, 0x80000029},  // the caller's cancel: the device library's "cancelled"
      {0x8000001B, 0x80000001},
      {1, 0x80000001},
      {7, 0x80000001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(COSCommon_DeviceIoRetConvert(DevRetFromRaw(c.in))), c.out) << std::hex << c.in;
  }
}

TEST(CommUtilRetConvert, Table) {
  struct Case {
    // Utility code in, device code out. Many rows mark the two ends of a run with one answer:
    // 0x80000003 and 0x80000008 both give 0x8000000B. Several codes share a result, so the
    // conversion cannot be undone.
    uint32_t in, out;
  } cases[] = {
      {0, 0},
      {0x80000001, 0x80000001},
      {0x80000002, 0x80000002},
      {0x80000003, 0x8000000B},
      {0x80000008, 0x8000000B},
      {0x80000009, 0x8000000C},
      {0x8000000A, 0x80000009},
      {0x8000000B, 0x80000008},
      {0x8000000C, 0x80000019},
      {0x8000000E, 0x80000019},
      {0x8000000F, 0x8000000B},
      {0x80000012, 0x8000000B},
      {0x80000013, 0x80000019},
      {0x8000001B, 0x80000019},
      {0x8000001C, 0x80000001},
      {2, 0x80000001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(COSCommon_CommUtilRetConvert(CommUtilRetFromRaw(c.in))), c.out) << std::hex << c.in;
  }
}

// The filter goes by range, not by name: 0x80000056 has no name and still passes. Zero passes as
// well, and what lies outside 0x80000001 to 0x80000060 becomes 0x80000001.
TEST(ExportFilter, PassesTheFailureRangeOnly) {
  struct Case {
    uint32_t in, out;
  } cases[] = {
      {0, 0},
      {1, 0x80000001},
      {0x7FFFFFFF, 0x80000001},
      {0x80000001, 0x80000001},
      {0x80000002, 0x80000002},
      {0x80000056, 0x80000056},
      {0x80000060, 0x80000060},
      {0x80000061, 0x80000001},
      {0xFFFFFFFF, 0x80000001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(VESK_Util_ConvertCOSRet(static_cast<int>(c.in))), c.out) << std::hex << c.in;
  }
}

TEST(TraceStubs, NullArgumentsAreRefused) {
  // One null text is enough for a refusal; the two calls try a different argument each.
  EXPECT_EQ(static_cast<uint32_t>(COSCommon_EntryStub(nullptr, "f", 1)), 0x80000002u);
  EXPECT_EQ(static_cast<uint32_t>(COSCommon_ExitStub("m", nullptr, 1)), 0x80000002u);
  // Capturing starts after the refused calls, so the expected text covers only the two good ones.
  // It is compared exactly, blank lines included.
  testing::internal::CaptureStdout();
  EXPECT_EQ(COSCommon_EntryStub("mod", "fn", 7), 0);
  EXPECT_EQ(COSCommon_ExitStub("mod", "fn", 9), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nmod: Enter fn, Line 7\nmod: Exit fn, Line 9\n\n");
}

// Takes the same utility codes as COSCommon_CommUtilRetConvert but has its own answers: 0x80000003
// gives 0x80000009 here and 0x8000000B there. One cannot stand in for the other.
TEST(DEVCommConvert, Table) {
  struct Case {
    uint32_t in, out;
  } cases[] = {
      {0, 0},
      {0x80000001, 0x80000001},
      {0x80000002, 0x80000002},
      {0x80000003, 0x80000009},
      {0x80000004, 0x80000009},
      {0x80000008, 0x80000009},
      {0x80000009, 0x8000000A},
      {0x8000000A, 0x80000001},
      {0x8000000B, 0x80000001},
      {0x8000000C, 0x80000012},
      {0x8000000E, 0x80000012},
      {0x80000012, 0x80000001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(DEVComm_CommUtilRetConvert(CommUtilRetFromRaw(c.in))), c.out) << std::hex << c.in;
  }
}

// The size rule, one helper per code space, in every case it decides.
TEST(SizeRule, OneHelperPerCodeSpace) {
  struct Case {
    const char* name;
    // False passes a null buffer, which asks for the size only.
    bool output;
    uint64_t capacity, needed;
    // Decides what a short buffer does to the length: true writes the needed size into it, false
    // keeps the capacity.
    bool reportNeeded;
    uint32_t device, transport, utility;  // expected answers
    uint64_t after;                       // capacity afterwards
    // Whether the caller may go on and write its output. This is so only when there is a buffer
    // and it is large enough.
    bool proceed;
  };
  constexpr uint32_t kOk = 0, kArg = 0x80000002;
  // The need is 9 throughout. A size query turns the length from 5 into 9 and succeeds, a capacity
  // of 9 just fits, and 8 is short by one.
  const Case cases[] = {
      {"size asked", false, 5, 9, false, kOk, DEV_RET_OK, COMMUTIL_RET_OK, 9, false},
      {"fits", true, 9, 9, false, kOk, DEV_RET_OK, COMMUTIL_RET_OK, 9, true},
      {"short, kept", true, 8, 9, false, VESK_RET_BUFFER_TOO_SMALL, DEV_RET_BUFFER_TOO_SMALL,
       COMMUTIL_RET_BUFFER_TOO_SMALL, 8, false},
      {"short, reported", true, 8, 9, true, VESK_RET_BUFFER_TOO_SMALL, DEV_RET_BUFFER_TOO_SMALL,
       COMMUTIL_RET_BUFFER_TOO_SMALL, 9, false},
  };
  // One constant byte is enough even for a need of 9, because the helpers check the address and
  // the numbers and must not write to the buffer.
  const uint8_t buffer[1] = {0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const void* out = c.output ? buffer : nullptr;
    uint64_t len = c.capacity;
    // Starts as the opposite of the expected answer, so the check passes only if the helper sets
    // it.
    bool proceed = !c.proceed;
    EXPECT_EQ(COS_CheckCapacity(out, &len, c.needed,
                                c.reportNeeded ? ShortBuffer::ReportNeeded : ShortBuffer::KeepCapacity, &proceed),
              c.device);
    EXPECT_EQ(len, c.after);
    EXPECT_EQ(proceed, c.proceed);

    len = c.capacity;
    // The flag of the utility helper has the reverse sense: true means that the caller is finished
    // and must not write. It too starts at the wrong value.
    bool done = c.proceed;
    EXPECT_EQ(CommUtil_CheckCapacity(out, &len, c.needed, c.reportNeeded, &done), c.utility);
    EXPECT_EQ(len, c.after);
    EXPECT_EQ(done, !c.proceed);

    // Every transport reports the needed size.
    if (c.reportNeeded || c.device == kOk) {
      // Only the "short, kept" row is left out, because this helper has no option for keeping the
      // capacity.
      len = c.capacity;
      proceed = !c.proceed;
      EXPECT_EQ(DevIo_CheckCapacity(out, &len, c.needed, &proceed), c.transport);
      EXPECT_EQ(len, c.after);
      EXPECT_EQ(proceed, c.proceed);
    }
  }
  // Starts as true to show that a missing length pointer clears it, so a caller that looks only at
  // the flag will not write.
  bool proceed = true;
  EXPECT_EQ(COS_CheckCapacity(buffer, nullptr, 1, ShortBuffer::KeepCapacity, &proceed), kArg);
  EXPECT_FALSE(proceed);
  EXPECT_EQ(DevIo_CheckCapacity(buffer, nullptr, 1, &proceed), DEV_RET_ARGUMENTBAD);
  bool done = false;
  EXPECT_EQ(CommUtil_CheckCapacity(buffer, nullptr, 1, false, &done), COMMUTIL_RET_ARGUMENTBAD);
}

}  // namespace
