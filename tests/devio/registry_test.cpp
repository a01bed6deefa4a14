/*
 * Tests the device registry, a process-wide table whose rows tie a device type to a set of
 * transport functions. The tests put fake rows in the table, list devices through it, and pass a
 * listed record to Connect, which picks the row by type and hands the name to the transport. The
 * resulting handle then carries send, reset and disconnect calls to the same row. Because the
 * table outlives a single test, rows added by hand are deleted again, and device counts are
 * compared with one taken beforehand.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "support/FakeTransport.h"

namespace {

using vesktest::Bytes;
using vesktest::FakeTransport;

// The type under which the fake rows are registered. It cannot be 0, which marks a free row.
constexpr int32_t kFakeType = 200;

// Records with only this test's fake rows (the built-in USB rows may find
// nothing or may be absent in this build).
std::vector<DeviceIo_DevRecord> EnumOwn(int32_t type, DevRet* ret, uint64_t capacity = 256) {
  // The buffer has room for 256 records whatever capacity is passed, so capacity must not exceed
  // 256.
  std::vector<DeviceIo_DevRecord> recs(256);
  uint64_t count = capacity;
  *ret = DeviceIo_EnumDevice_Ex(nullptr, recs.data(), &count);
  std::vector<DeviceIo_DevRecord> mine;
  // When the buffer is too small, count comes back as the total number of devices, which can be
  // larger than capacity; the minimum keeps the loop inside the records that were offered. After
  // an early failure count is unchanged, so ret has to be judged along with the list.
  for (uint64_t i = 0; i < std::min<uint64_t>(count, capacity); ++i) {
    if (recs[i].devType == type) mine.push_back(recs[i]);
  }
  return mine;
}

TEST(DeviceIoEnum, NullCountIsRefused) {
  DeviceIo_DevRecord rec;
  EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, &rec, nullptr), DEV_RET_ARGUMENTBAD);
}

TEST(DeviceIoEnum, CountOnlyAndFullList) {
  // Other rows may list real devices on the test machine, so only the difference from this count
  // is exact.
  uint64_t before = 0;
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &before), DEV_RET_OK);
  FakeTransport fake(kFakeType, {"a", "bb", "ccc"});
  uint64_t count = 0;
  // A null record pointer asks for the number alone, and the 0 in count is then not taken as a
  // capacity.
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEV_RET_OK);
  EXPECT_EQ(count, before + 3);

  DevRet ret;
  auto mine = EnumOwn(kFakeType, &ret);
  ASSERT_EQ(ret, DEV_RET_OK);
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_STREQ(mine[0].name, "a");
  EXPECT_STREQ(mine[1].name, "bb");
  EXPECT_STREQ(mine[2].name, "ccc");
  // The name field is zero-filled past the terminator.
  for (size_t i = 4; i < DEVIO_NAME_LEN; ++i) ASSERT_EQ(mine[2].name[i], 0);
}

TEST(DeviceIoEnum, TooSmallCapacityFillsWhatFitsAndCountsAll) {
  // Only our row may enumerate anything for this to be exact.
  uint64_t before = 0;
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &before), DEV_RET_OK);
  FakeTransport fake(kFakeType, {"d0", "d1", "d2"});
  // Leaves room for all earlier devices plus two of the three fakes, so only d2 does not fit.
  std::vector<DeviceIo_DevRecord> recs(before + 2);
  // Fills the records with a non-zero byte, so the name checks below pass only if the call itself
  // wrote the terminators.
  std::memset(recs.data(), 0x5A, recs.size() * sizeof(DeviceIo_DevRecord));
  uint64_t count = before + 2;
  EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, recs.data(), &count), DEV_RET_BUFFER_TOO_SMALL);
  // The count is the total, one more than the records filled in, so a caller can size the next
  // attempt with it.
  EXPECT_EQ(count, before + 3);
  // The fake row comes after the rows that produced the earlier devices, so its first record is at
  // index before.
  EXPECT_STREQ(recs[before].name, "d0");
  EXPECT_STREQ(recs[before + 1].name, "d1");
}

TEST(DeviceIoEnum, NoDevices) {
  uint64_t before = 0;
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &before), DEV_RET_OK);
  // A row with an empty list adds nothing and is not an error.
  FakeTransport fake(kFakeType, {});
  uint64_t count = 256;
  std::vector<DeviceIo_DevRecord> recs(256);
  EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, recs.data(), &count), DEV_RET_OK);
  EXPECT_EQ(count, before);
}

TEST(DeviceIoEnum, NameLengthLimit) {
  // 511 characters is the longest name that fits beside its terminator. With 512 the whole call
  // fails; the name is not cut short.
  FakeTransport fake(kFakeType, {std::string(511, 'x')});
  DevRet ret;
  auto mine = EnumOwn(kFakeType, &ret);
  ASSERT_EQ(ret, DEV_RET_OK);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(std::strlen(mine[0].name), 511u);

  // Changes the list that the registered row reports, with no need to register it again.
  fake.names() = {std::string(512, 'y')};
  std::vector<DeviceIo_DevRecord> recs(256);
  uint64_t count = 256;
  EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, recs.data(), &count), DEV_RET_DEVNAME_TOO_LONG);
}

// Enumerators that misreport their list.
DevRet EnumTwoNamesShortLength(void*, char* names, uint64_t* len, uint64_t* count) {
  // Nine bytes: two names of four bytes each with their terminators, plus the closing zero of the
  // literal. The length of 4 covers only "one" while the count claims two.
  std::memcpy(names, "one\0two\0", 9);
  *len = 4;  // ends right after the first name
  *count = 2;
  return DEV_RET_OK;
}
// Claims one name but gives a length that has no bytes for it.
DevRet EnumCountWithoutLength(void*, char*, uint64_t* len, uint64_t* count) {
  *len = 0;
  *count = 1;
  return DEV_RET_OK;
}
// Sets a count along with a failure code and writes no names. The result must be judged before the
// count, or names would be parsed that were never written.
DevRet EnumFails(void*, char*, uint64_t*, uint64_t* count) {
  *count = 5;
  return DEV_RET_ENUM_FAIL;
}

TEST(DeviceIoEnum, MalformedNameListsFailTheCall) {
  // Each list has only an enumerator; its other entries stay null, which is enough for listing
  // devices. The row is deleted at the end of each pass, so the next one starts clean.
  for (auto fn : {&EnumTwoNamesShortLength, &EnumCountWithoutLength}) {
    DevFuncList list{};
    list.EnumDevice = fn;
    ASSERT_EQ(DeviceIo_AddUserDeviceType(kFakeType, &list), DEV_RET_OK);
    uint64_t count = 256;
    std::vector<DeviceIo_DevRecord> recs(256);
    // A list that contradicts itself fails the whole call, whereas a transport that returns an
    // error is passed over, as the next test shows.
    EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, recs.data(), &count), DEV_RET_DEVNAME_PARSE_FAIL);
    EXPECT_EQ(count, 256u) << "count must stay unchanged on an early failure";
    ASSERT_EQ(DeviceIo_DeleteUserDeviceType(kFakeType), DEV_RET_OK);
  }
}

TEST(DeviceIoEnum, FailingTransportDoesNotStopOthers) {
  DevFuncList bad{};
  bad.EnumDevice = &EnumFails;
  // The failing row is added before the good one, which must still be reached.
  ASSERT_EQ(DeviceIo_AddUserDeviceType(kFakeType + 1, &bad), DEV_RET_OK);
  FakeTransport fake(kFakeType, {"good"});
  DevRet ret;
  auto mine = EnumOwn(kFakeType, &ret);
  EXPECT_EQ(ret, DEV_RET_OK);
  EXPECT_EQ(mine.size(), 1u);
  // Must be removed by hand, or it would stay in the table for later tests.
  ASSERT_EQ(DeviceIo_DeleteUserDeviceType(kFakeType + 1), DEV_RET_OK);
}

TEST(DeviceIoConnect, UnknownAndEmptyTypes) {
  // A made-up address that is never followed. It shows that a failed Connect sets the handle to
  // null and does not just leave it alone.
  DeviceIo_Handle* h = reinterpret_cast<DeviceIo_Handle*>(0x1);
  DeviceIo_DevRecord rec{};
  rec.devType = DEVIO_TYPE_USBWBF;  // listed but placed in no row
  std::strcpy(rec.name, "x");
  EXPECT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &h), DEV_RET_DEVTYPE_INVALID);
  EXPECT_EQ(h, nullptr);

  // Set again because the first call has already cleared it.
  h = reinterpret_cast<DeviceIo_Handle*>(0x1);
  rec.devType = 0;  // matches a free row, which has no operations
  EXPECT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &h), DEV_RET_DEV_FUNC_INVALID);
  EXPECT_EQ(h, nullptr);

  EXPECT_EQ(DeviceIo_Connect_Ex(nullptr, nullptr, &h), DEV_RET_ARGUMENTBAD);
  EXPECT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, nullptr), DEV_RET_ARGUMENTBAD);
}

TEST(DeviceIoConnect, NullHandlesAreRefused) {
  uint8_t buf[4] = {};
  uint64_t len = sizeof buf;
  EXPECT_EQ(DeviceIo_SendCmd_Ex(nullptr, nullptr, buf, 1, buf, &len), DEV_RET_ARGUMENTBAD);
  EXPECT_EQ(DeviceIo_Reset_Ex(nullptr, nullptr, buf, &len), DEV_RET_ARGUMENTBAD);
  EXPECT_EQ(DeviceIo_DisConnect_Ex(nullptr, nullptr), DEV_RET_ARGUMENTBAD);
}

TEST(DeviceIoConnect, ConnectSendResetDisconnectThroughAFakeRow) {
  FakeTransport fake(kFakeType, {"dev-A", "dev-B"});
  DevRet ret;
  auto mine = EnumOwn(kFakeType, &ret);
  ASSERT_EQ(mine.size(), 2u);

  DeviceIo_Handle* h = nullptr;
  // The record brings both parts of the lookup: its type selects the row and its name, "dev-B",
  // goes to the transport.
  ASSERT_EQ(DeviceIo_Connect_Ex(&mine[1], nullptr, &h), DEV_RET_OK);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->devType, kFakeType);
  EXPECT_EQ(fake.lastConnectName(), "dev-B");

  // The fake answers from a script, so a reply must be queued before the send that takes it.
  fake.QueueReply({0x90, 0x00});
  _deviceContext ctx{};
  ctx.transferMode = 3;
  ctx.timeoutFlag = 1;
  ctx.timeoutMs = 1500;
  const uint8_t out[] = {0x01, 0x02, 0x03};
  uint8_t in[16];
  // Capacity on the way in, reply size on the way out: 16 becomes 2.
  uint64_t inLen = sizeof in;
  ASSERT_EQ(DeviceIo_SendCmd_Ex(h, &ctx, out, sizeof out, in, &inLen), DEV_RET_OK);
  EXPECT_EQ(inLen, 2u);
  EXPECT_EQ(Bytes(in, in + inLen), (Bytes{0x90, 0x00}));
  ASSERT_EQ(fake.sent().size(), 1u);
  EXPECT_EQ(fake.sent()[0].bytes, (Bytes{1, 2, 3}));
  // The timeout set in the context has to arrive at the transport unchanged.
  EXPECT_EQ(fake.sent()[0].timeoutMs, 1500u);

  fake.QueueError(DEV_RET_TIMEOUT);
  // The last call left 2 here, so the full capacity is restored.
  inLen = sizeof in;
  EXPECT_EQ(DeviceIo_SendCmd_Ex(h, &ctx, out, sizeof out, in, &inLen), DEV_RET_TIMEOUT);

  fake.resetAnswer = {0x3B, 0x8F};
  uint8_t atr[8];
  uint64_t atrLen = sizeof atr;
  EXPECT_EQ(DeviceIo_Reset_Ex(h, nullptr, atr, &atrLen), DEV_RET_OK);
  EXPECT_EQ(atrLen, 2u);

  // A failed disconnect keeps the handle usable.
  fake.disconnectResult = DEV_RET_COMMUNICATE_FAIL;
  EXPECT_EQ(DeviceIo_DisConnect_Ex(h, nullptr), DEV_RET_COMMUNICATE_FAIL);
  fake.disconnectResult = DEV_RET_OK;
  EXPECT_EQ(DeviceIo_DisConnect_Ex(h, nullptr), DEV_RET_OK);
  // Only the disconnect that succeeded is counted, not the refused one before it.
  EXPECT_EQ(fake.disconnects(), 1);
}

TEST(DeviceIoConnect, TransportFailureLeavesNoHandle) {
  FakeTransport fake(kFakeType, {"dev"});
  // The transport's own error must come back unchanged from Connect, with the handle cleared.
  fake.connectResult = DEV_RET_PERMISSION_INVALID;
  DeviceIo_DevRecord rec{};
  rec.devType = kFakeType;
  std::strcpy(rec.name, "dev");
  DeviceIo_Handle* h = reinterpret_cast<DeviceIo_Handle*>(0x1);
  EXPECT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &h), DEV_RET_PERMISSION_INVALID);
  EXPECT_EQ(h, nullptr);
}

TEST(DeviceIoUserRows, AddReplaceGetDelete) {
  DevFuncList list{};
  list.EnumDevice = &EnumFails;
  // Type 0 is refused because it stands for a free row.
  EXPECT_EQ(DeviceIo_AddUserDeviceType(0, &list), DEV_RET_ARGUMENTBAD);
  EXPECT_EQ(DeviceIo_AddUserDeviceType(kFakeType, nullptr), DEV_RET_ARGUMENTBAD);
  ASSERT_EQ(DeviceIo_AddUserDeviceType(kFakeType, &list), DEV_RET_OK);

  DevFuncList copy{};
  // With no place for the copy, the call only tells whether the type is registered.
  EXPECT_EQ(DeviceIo_GetUserDevFuncList(kFakeType, nullptr), DEV_RET_OK);
  ASSERT_EQ(DeviceIo_GetUserDevFuncList(kFakeType, &copy), DEV_RET_OK);
  EXPECT_EQ(copy.EnumDevice, &EnumFails);

  // Adding the same type again replaces its operations.
  list.EnumDevice = &EnumCountWithoutLength;
  ASSERT_EQ(DeviceIo_AddUserDeviceType(kFakeType, &list), DEV_RET_OK);
  ASSERT_EQ(DeviceIo_GetUserDevFuncList(kFakeType, &copy), DEV_RET_OK);
  EXPECT_EQ(copy.EnumDevice, &EnumCountWithoutLength);

  EXPECT_EQ(DeviceIo_DeleteUserDeviceType(kFakeType), DEV_RET_OK);
  // A type that is no longer registered gives a different code from type 0, which is never a valid
  // argument.
  EXPECT_EQ(DeviceIo_GetUserDevFuncList(kFakeType, &copy), DEV_RET_DEVTYPE_INVALID);
  EXPECT_EQ(DeviceIo_DeleteUserDeviceType(kFakeType), DEV_RET_DEVTYPE_INVALID);
  EXPECT_EQ(DeviceIo_GetUserDevFuncList(0, &copy), DEV_RET_ARGUMENTBAD);
  EXPECT_EQ(DeviceIo_DeleteUserDeviceType(0), DEV_RET_ARGUMENTBAD);
}

// The user calls answer for a built-in type as they do for an unknown one. The null list in the
// second call is not the cause, since it is accepted for a registered user type.
TEST(DeviceIoUserRows, BuiltInRowsCannotBeDeletedOrRead) {
  EXPECT_EQ(DeviceIo_DeleteUserDeviceType(DEVIO_TYPE_USBWBF_MOCH_ZR204), DEV_RET_DEVTYPE_INVALID);
  EXPECT_EQ(DeviceIo_GetUserDevFuncList(DEVIO_TYPE_HID_ZR204, nullptr), DEV_RET_DEVTYPE_INVALID);
}

TEST(DeviceIoUserRows, NinetySixRowsThenFull) {
  DevFuncList list{};
  const int32_t first = 1000;
  // Uses types 1000 to 1095, one for each of the 96 user rows. It gets through only if earlier
  // tests left no row behind. A list with no functions in it can still be registered.
  for (int i = 0; i < DEVIO_ROWS - DEVIO_FIRST_USER_ROW; ++i) {
    ASSERT_EQ(DeviceIo_AddUserDeviceType(first + i, &list), DEV_RET_OK) << i;
  }
  // Type 1096 would need a 97th row.
  EXPECT_EQ(DeviceIo_AddUserDeviceType(first + 96, &list), DEV_RET_DEVTYPE_INVALID);
  for (int i = 0; i < DEVIO_ROWS - DEVIO_FIRST_USER_ROW; ++i) {
    ASSERT_EQ(DeviceIo_DeleteUserDeviceType(first + i), DEV_RET_OK);
  }
  // The same type is accepted now, which proves that deleting gave the rows back.
  EXPECT_EQ(DeviceIo_AddUserDeviceType(first + 96, &list), DEV_RET_OK);
  EXPECT_EQ(DeviceIo_DeleteUserDeviceType(first + 96), DEV_RET_OK);
}

TEST(FakeTransport, ReadWithEmptyScriptFailsInsteadOfBlocking) {
  FakeTransport fake(kFakeType, {"dev"});
  DeviceIo_DevRecord rec{};
  rec.devType = kFakeType;
  std::strcpy(rec.name, "dev");
  DeviceIo_Handle* h = nullptr;
  ASSERT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &h), DEV_RET_OK);
  uint8_t in[4];
  uint64_t inLen = sizeof in;
  _deviceContext ctx{};
  // In this mode there is nothing to send, hence the null command with length 0.
  ctx.transferMode = DEVIO_MODE_READ_ONLY;
  DevRet ret = DEV_RET_OK;
  // The fake reports a test failure when its script is empty. The macro catches that report and
  // requires its text, so it does not fail this test; the call must still return, here with a
  // timeout.
  EXPECT_NONFATAL_FAILURE(ret = DeviceIo_SendCmd_Ex(h, &ctx, nullptr, 0, in, &inLen), "empty script");
  EXPECT_EQ(ret, DEV_RET_TIMEOUT);
  EXPECT_EQ(DeviceIo_DisConnect_Ex(h, nullptr), DEV_RET_OK);
}

}  // namespace
