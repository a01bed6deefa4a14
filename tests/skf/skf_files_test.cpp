// Applications and files: byte-exact commands, list size rule, chunked
// transfers and the 16-bit offset field.
#include <gtest/gtest.h>

#include <cstring>

#include "skf/ScriptedSkf.h"
#include "skf/SkfVectors.h"

namespace {

using skftest::Bytes;
using skftest::ScriptedSkf;

// Checks application and file operations by comparing the recorded commands with fixed vectors or
// with bytes built in the test, and by feeding replies of right and wrong length. The operation
// itself splits a large transfer: a read takes one queued reply per chunk, in order, and a write
// sends one command per chunk with its offset moved on. Lengths passed by pointer hold the
// capacity on entry and the size on success, so the tests set them again between calls. Argument
// errors must be found before anything is sent, which the unchanged command count shows.
const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(SkfApplications, CommandsAsTheTableGives) {
  ScriptedSkf skf;
  Struct_cosAPPLICATIONINFO info{};
  // The names are copied without a terminator; the braces above have zeroed the structure, so the
  // rest of each field is zero.
  std::memcpy(info.applicationName, "APP", 3);
  std::memcpy(info.adminPin, "admin", 5);
  info.adminPinRetryCount = 6;
  std::memcpy(info.userPin, "user", 4);
  info.userPinRetryCount = 5;
  info.createFileRights = 0xFF;
  info.infoByte1 = 1;
  info.infoByte2 = 2;
  info.infoHalf = 0x0304;
  ASSERT_EQ(skf.createApplication(nullptr, nullptr, &info), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::CreateApplication());
  ASSERT_EQ(skf.deleteApplication(nullptr, nullptr, U("APP"), 3), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kDeleteApplication);
  ASSERT_EQ(skf.closeApplication(nullptr, nullptr, skfvec::kApp), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kCloseApplication);

  skf.link_.Reply(skfvec::kOpenReply);
  _COSAPI_SKF_AppOpenInfo open{};
  ASSERT_EQ(skf.openApplication(nullptr, nullptr, U("APP"), 3, &open), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kOpenApplication);
  // The ten-byte answer is one 32-bit word, two single bytes and two 16-bit values; distinct
  // expected values expose swapped fields.
  EXPECT_EQ(open.infoWord0, 0x0102u);
  EXPECT_EQ(open.infoByte4, 5);
  EXPECT_EQ(open.infoByte5, 4);
  EXPECT_EQ(open.infoHalf6, 7);
  EXPECT_EQ(open.infoHalf8, 8);

  // The count is taken here because successful commands are already recorded; the four refused
  // calls must leave it as it is.
  const size_t sent = skf.link_.sent_.size();
  EXPECT_EQ(skf.createApplication(nullptr, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.deleteApplication(nullptr, nullptr, U("APP"), 0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.deleteApplication(nullptr, nullptr, nullptr, 3), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.openApplication(nullptr, nullptr, U("APP"), 3, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.link_.sent_.size(), sent);
}

TEST(SkfApplications, OpenAnswerMustBeTenBytes) {
  for (size_t n : {9u, 11u}) {
    ScriptedSkf skf;
    Bytes reply = skfvec::kOpenReply;
    // Cuts the valid answer to 9 bytes or extends it with a zero to 11. Both must fail, and
    // infoWord0 must keep 77.
    reply.resize(n, 0);
    skf.link_.Reply(reply);
    _COSAPI_SKF_AppOpenInfo open{};
    open.infoWord0 = 77;
    EXPECT_EQ(skf.openApplication(nullptr, nullptr, U("APP"), 3, &open), VESK_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(open.infoWord0, 77u);
  }
}

TEST(SkfLists, SizeRuleAndTheEmptyList) {
  struct Row {
    Bytes reply;
    bool nullBuffer;
    size_t capacity;
    VeskRet expect;
    size_t length;
  };
  // An empty reply stands for a list of one zero byte, so it needs a capacity of 1 and fails with
  // 0. With a null buffer the capacity is ignored and only the length is reported. When the buffer
  // is too small, the length keeps the caller's value and does not report the size needed.
  const Row rows[] = {
      {{}, false, 10, VESK_RET_OK, 1},                         // one zero byte
      {{}, true, 0, VESK_RET_OK, 1},
      {{}, false, 0, VESK_RET_BUFFER_TOO_SMALL, 0},
      {Bytes(12, 'a'), false, 5, VESK_RET_BUFFER_TOO_SMALL, 5},  // length kept
      {Bytes(12, 'a'), true, 0, VESK_RET_OK, 12},
      {Bytes(12, 'a'), false, 12, VESK_RET_OK, 12},
  };
  // Both list operations go through the same six rows, which pins them to one size rule. Each row
  // gets a fresh link, so no reply is left over from the row before.
  for (bool files : {false, true}) {
    for (const Row& r : rows) {
      ScriptedSkf skf;
      skf.link_.Reply(r.reply);
      Bytes out(16, 0xEE);
      size_t len = r.capacity;
      const VeskRet ret = files ? skf.enumFiles(nullptr, nullptr, skfvec::kApp, r.nullBuffer ? nullptr : out.data(), &len)
                                : skf.enumApplication(nullptr, nullptr, r.nullBuffer ? nullptr : out.data(), &len);
      EXPECT_EQ(ret, r.expect) << files << " reply " << r.reply.size() << " cap " << r.capacity;
      EXPECT_EQ(len, r.length);
      if (ret == VESK_RET_OK && !r.nullBuffer) {
        const Bytes want = r.reply.empty() ? Bytes{0} : r.reply;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), want);
      }
      // The command goes out in the length query and the too-small case as well, since the size is
      // known only from the reply.
      EXPECT_EQ(skf.link_.sent_.back(), files ? skfvec::kEnumFiles : skfvec::kEnumApplication);
    }
  }
  ScriptedSkf skf;
  EXPECT_EQ(skf.enumApplication(nullptr, nullptr, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(skf.link_.sent_.empty());
}

TEST(SkfFiles, CreateDeleteAndInfo) {
  ScriptedSkf skf;
  _COSAPI_SKF_FileAttr attr{};
  std::memcpy(attr.fileName, "f1", 2);
  attr.fileSize = 10000;
  attr.readRights = 0x10;
  attr.writeRights = 0x11;
  ASSERT_EQ(skf.createFile(nullptr, nullptr, 0x0A0B, &attr), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::CreateFile());
  ASSERT_EQ(skf.deleteFile(nullptr, nullptr, skfvec::kApp, U("f1"), 2), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kDeleteFile);

  // Three big-endian 32-bit values, size first: 00 00 27 10 is 10000, followed by the read and
  // write rights.
  skf.link_.Reply({0, 0, 0x27, 0x10, 0, 0, 0, 0x10, 0, 0, 0, 0x11});
  _COSAPI_SKF_FileInfo info{};
  ASSERT_EQ(skf.getFileInfo(nullptr, nullptr, skfvec::kApp, U("f1"), 2, &info), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kGetFileInfo);
  EXPECT_EQ(info.fileSize, 10000u);
  EXPECT_EQ(info.readRights, 0x10u);
  EXPECT_EQ(info.writeRights, 0x11u);
  // Only 12 bytes are accepted. The 5s placed in the structure show that a wrong length writes
  // nothing.
  for (size_t n : {11u, 13u}) {
    skf.link_.Reply(Bytes(n, 1));
    _COSAPI_SKF_FileInfo kept{5, 5, 5};
    EXPECT_EQ(skf.getFileInfo(nullptr, nullptr, 1, U("f1"), 2, &kept), VESK_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(kept.fileSize, 5u);
  }
  const size_t sent = skf.link_.sent_.size();
  EXPECT_EQ(skf.createFile(nullptr, nullptr, 1, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.deleteFile(nullptr, nullptr, 1, U("f1"), 0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.getFileInfo(nullptr, nullptr, 1, U("f1"), 0, &info), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.getFileInfo(nullptr, nullptr, 1, nullptr, 2, &info), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.getFileInfo(nullptr, nullptr, 1, U("f1"), 2, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.link_.sent_.size(), sent);
}

TEST(SkfFiles, ReadInChunksOf4096WithTheWholeSizeAsLe) {
  ScriptedSkf skf;
  Bytes file(10000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
  const size_t chunks[][2] = {{0, 4096}, {4096, 4096}, {8192, 1808}};
  // One reply per expected command: 4096 + 4096 + 1808 = 10000. They are used in the order queued,
  // so chunks must be requested from the lowest offset upwards.
  for (const auto& c : chunks) skf.link_.Reply(Bytes(file.begin() + static_cast<long>(c[0]),
                                                     file.begin() + static_cast<long>(c[0] + c[1])));
  Bytes out(10000);
  size_t len = out.size();
  ASSERT_EQ(skf.readFile(nullptr, nullptr, skfvec::kApp, 0, 10000, U("f1"), 2, out.data(), &len), VESK_RET_OK);
  EXPECT_EQ(out, file);
  EXPECT_EQ(len, 10000u);
  ASSERT_EQ(skf.link_.sent_.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Offset and chunk length change with each command, while the last argument stays 0x2710, the
    // 10000 bytes of the whole request.
    EXPECT_EQ(skf.link_.sent_[i], skfvec::ReadFileChunk(static_cast<uint16_t>(chunks[i][0]),
                                                        static_cast<uint16_t>(chunks[i][1]), 0x2710));
  }
}

TEST(SkfFiles, ReadEdges) {
  {
    ScriptedSkf skf;
    skf.link_.Reply(Bytes(4096, 3));
    Bytes out(4096);
    size_t len = out.size();
    ASSERT_EQ(skf.readFile(nullptr, nullptr, skfvec::kApp, 0, 4096, U("f1"), 2, out.data(), &len), VESK_RET_OK);
    // A size that is exactly one chunk must not lead to a second, empty command.
    EXPECT_EQ(skf.link_.sent_.size(), 1u);
    EXPECT_EQ(skf.link_.sent_[0], skfvec::ReadFileChunk(0, 0x1000, 0x1000));
  }
  ScriptedSkf skf;
  Bytes out(100, 0xEE);
  // Even with a null buffer the capacity is compared with the requested size: 0 is too small for
  // 100, whereas 200 succeeds and becomes 100. Nothing is sent, because the caller already named
  // the size.
  size_t len = 0;
  EXPECT_EQ(skf.readFile(nullptr, nullptr, 1, 0, 100, U("f1"), 2, nullptr, &len), VESK_RET_BUFFER_TOO_SMALL);
  len = 200;
  ASSERT_EQ(skf.readFile(nullptr, nullptr, 1, 0, 100, U("f1"), 2, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 100u);
  len = 99;
  EXPECT_EQ(skf.readFile(nullptr, nullptr, 1, 0, 100, U("f1"), 2, out.data(), &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 99u);
  len = 100;
  // Reading zero bytes succeeds without a command.
  EXPECT_EQ(skf.readFile(nullptr, nullptr, 1, 0, 0, U("f1"), 2, out.data(), &len), VESK_RET_OK);
  EXPECT_EQ(skf.readFile(nullptr, nullptr, 1, 0, 10, U("f1"), 0, out.data(), &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.readFile(nullptr, nullptr, 1, 0, 10, nullptr, 2, out.data(), &len), VESK_RET_ARGUMENTBAD);
  // The offset field never wraps.
  EXPECT_EQ(skf.readFile(nullptr, nullptr, 1, 0x12345, 10, U("f1"), 2, out.data(), &len), VESK_RET_DATA_LEN_ERROR);
  // The end of the range counts, not just its start: 0xFFF0 + 0x11 = 0x10001, one past the limit,
  // although the offset itself fits 16 bits.
  EXPECT_EQ(skf.readFile(nullptr, nullptr, 1, 0xFFF0, 0x11, U("f1"), 2, out.data(), &len), VESK_RET_DATA_LEN_ERROR);
  EXPECT_TRUE(skf.link_.sent_.empty());
  // The last byte below 0x10000 is addressable.
  skf.link_.Reply({0x42});
  ASSERT_EQ(skf.readFile(nullptr, nullptr, 1, 0xFFFF, 1, U("f1"), 2, out.data(), &len), VESK_RET_OK);
  EXPECT_EQ(out[0], 0x42);
}

TEST(SkfFiles, ReadRefusesAShortChunkAndCutsALongOne) {
  ScriptedSkf skf;
  Bytes out(6000, 0xEE);
  size_t len = out.size();
  skf.link_.Reply(Bytes(4096, 1));
  // 6000 - 4096 leaves 1904 for the second chunk. The short reply is refused before any of it is
  // copied, so out[4096] keeps its fill, but the call does not undo the first chunk.
  skf.link_.Reply(Bytes(1903, 2));  // one byte short of 1904
  EXPECT_EQ(skf.readFile(nullptr, nullptr, 1, 0, 6000, U("f1"), 2, out.data(), &len), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(out[4095], 1);  // the chunk already read stays
  EXPECT_EQ(out[4096], 0xEE);

  ScriptedSkf skf2;
  Bytes small(10, 0xEE);
  len = 4;
  // Surplus bytes must be dropped: copying all ten would run past the 4 bytes the caller declared.
  // The 0xEE tail shows where the copy ended.
  skf2.link_.Reply(Bytes(10, 7));  // more than asked for
  ASSERT_EQ(skf2.readFile(nullptr, nullptr, 1, 0, 4, U("f1"), 2, small.data(), &len), VESK_RET_OK);
  EXPECT_EQ(small, (Bytes{7, 7, 7, 7, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(SkfFiles, WriteFillsA4094ByteField) {
  ScriptedSkf skf;
  Bytes data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  // A 6-byte name leaves 4080 bytes per command.
  ASSERT_EQ(skf.writeFile(nullptr, nullptr, skfvec::kApp, 0, U("f1abcd"), 6, data.data(), data.size()), VESK_RET_OK);
  ASSERT_EQ(skf.link_.sent_.size(), 3u);
  // The field holds 8 fixed bytes (application id, offset, name length, data length) and the
  // 6-byte name, so 4094 - 14 = 4080 remain for data, and the last command carries 10000 - 8160 =
  // 1840.
  const size_t chunks[][2] = {{0, 4080}, {4080, 4080}, {8160, 1840}};
  for (size_t i = 0; i < 3; ++i) {
    const Bytes& cmd = skf.link_.sent_[i];
    const size_t off = chunks[i][0], n = chunks[i][1];
    // Lc is 14 + n split into two bytes: 4094 gives 0F FE for a full chunk, 1854 gives 07 3E for
    // the last. The name is repeated in each command.
    Bytes expect = {0x80, 0x3A, 0x00, 0x00, 0x00, static_cast<uint8_t>((14 + n) >> 8), static_cast<uint8_t>(14 + n),
                    0x01, 0x02, static_cast<uint8_t>(off >> 8), static_cast<uint8_t>(off), 0x00, 0x06,
                    'f', '1', 'a', 'b', 'c', 'd', static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    expect.insert(expect.end(), data.begin() + static_cast<long>(off), data.begin() + static_cast<long>(off + n));
    EXPECT_EQ(cmd, expect) << i;
  }
  EXPECT_EQ(skf.link_.sent_[0].size(), 7u + 4094u);

  skf.link_.sent_.clear();
  // Exactly one full chunk: again no empty command may follow.
  ASSERT_EQ(skf.writeFile(nullptr, nullptr, skfvec::kApp, 0, U("f1abcd"), 6, data.data(), 4080), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.size(), 1u);
  // Two-byte name, short write at offset 0x0100: the vector's header.
  skf.link_.sent_.clear();
  ASSERT_EQ(skf.writeFile(nullptr, nullptr, skfvec::kApp, 0x100, U("f1"), 2, data.data(), 3), VESK_RET_OK);
  Bytes expect = skfvec::WriteFileHeader(0x100, 3);
  expect.insert(expect.end(), data.begin(), data.begin() + 3);
  EXPECT_EQ(skf.link_.sent_[0], expect);
}

TEST(SkfFiles, WriteStopsAtTheFirstFailingChunk) {
  ScriptedSkf skf;
  // A 2-byte name leaves 4084 bytes per command, so 9000 bytes would need three. The second is
  // answered 6A84, and the third must not be sent; the caller gets the mapped error.
  const Bytes data(9000, 1);
  skf.link_.Reply({});
  skf.link_.Reply({}, 0x6A84);
  EXPECT_EQ(skf.writeFile(nullptr, nullptr, 1, 0, U("f1"), 2, data.data(), data.size()), VESK_RET_DEV_STORAGE_FULL);
  EXPECT_EQ(skf.link_.sent_.size(), 2u);
}

TEST(SkfFiles, WriteRefusals) {
  ScriptedSkf skf;
  const Bytes data(100, 1);
  // 8 fixed bytes + 4086 = 4094 fills the field completely.
  const Bytes longName(4086, 'n');
  EXPECT_EQ(skf.writeFile(nullptr, nullptr, 1, 0, nullptr, 2, data.data(), 100), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.writeFile(nullptr, nullptr, 1, 0, U("f1"), 0, data.data(), 100), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.writeFile(nullptr, nullptr, 1, 0, U("f1"), 2, nullptr, 100), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.writeFile(nullptr, nullptr, 1, 0, U("f1"), 2, data.data(), 0), VESK_RET_ARGUMENTBAD);
  // A name that leaves no room for data (no endless loop), and a name
  // whose length the 16-bit field cannot carry.
  EXPECT_EQ(skf.writeFile(nullptr, nullptr, 1, 0, longName.data(), 4086, data.data(), 100), VESK_RET_DATA_LEN_ERROR);
  const Bytes hugeName(0x10000, 'n');
  EXPECT_EQ(skf.writeFile(nullptr, nullptr, 1, 0, hugeName.data(), hugeName.size(), data.data(), 100),
            VESK_RET_DATA_LEN_ERROR);
  // 0xFFF0 + 100 = 65620 lies beyond 65536, so the whole write is refused up front and not after
  // some chunks have been written.
  EXPECT_EQ(skf.writeFile(nullptr, nullptr, 1, 0xFFF0, U("f1"), 2, data.data(), 100), VESK_RET_DATA_LEN_ERROR);
  EXPECT_TRUE(skf.link_.sent_.empty());
  // One byte shorter than the refused name, leaving room for a single data byte, so 3 bytes take
  // three commands.
  const Bytes longestName(4085, 'n');
  ASSERT_EQ(skf.writeFile(nullptr, nullptr, 1, 0, longestName.data(), 4085, data.data(), 3), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.size(), 3u);  // one byte per command
}

}  // namespace
