// The serial boot loaders: K815 (loader lines and its own module channel)
// and the serial FP loader (records inside command 0xEE), with progress.
#include <gtest/gtest.h>

#include <string>

#include "COSAPI/fpmodule/DevAPI_SerialLoader.h"
#include "SerialRig.h"

namespace serialtest {
namespace {

using serialpeer::ModuleCommand;
using serialpeer::Wire;

// Feeds firmware images to two serial boot loaders and checks what goes out, in which order, and
// which percentages are reported. For the K815, updateCOS checks the whole image, sends this
// payload inside command 0xEE to learn how many records the loader already holds, skips those and
// sends the rest; downloadCOS sends a text image line by line. The serial FP loader has no such
// query and puts its records whole into 0xEE. Progress collects the callback values, and a final
// 100 marks an update that ran to its end.
const Bytes kCountQuery = {0xE0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

// Record is static so that it can be passed as a plain callback, with the Progress object itself
// as the user pointer. Tests use hundreds() to tell a finished update, one report of 100, from a
// failed one, none.
struct Progress {
  std::vector<unsigned long> seen;
  static void Record(void* user, unsigned long percent) { static_cast<Progress*>(user)->seen.push_back(percent); }
  int hundreds() const { return static_cast<int>(std::count(seen.begin(), seen.end(), 100UL)); }
};

// A K815 record image: each record a plain module frame.
Bytes K815Image(const std::vector<Bytes>& commands) {
  Bytes image;
  // A frame adds 10 bytes to its command, so a command of three bytes makes a record of 13. The
  // offsets and percentages in the tests below rest on this.
  for (const Bytes& c : commands) image = serialpeer::Cat(image, serialpeer::ModuleFrame(c));
  return image;
}

// Takes the characters without a terminating zero, which would otherwise count as part of the
// image.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Opening this device sends nothing, so the tests can index the received messages from 0 and
// expect an empty sent list after a refusal.
class K815Loader : public ::testing::Test {
 protected:
  K815Loader() : c(Wire::Module, kCosK815) { EXPECT_EQ(c.Open(), VESK_RET_OK); }
  Connection c;
};

TEST_F(K815Loader, VersionFromTheModuleChannel) {
  uint32_t mask = 0;
  ASSERT_EQ(c.dev()->getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(mask, 0x10u);
  c.peer.Script(0xEE, 0x00, {0x03, 0x00, 0x00, 0x01});
  _COSAPI_DevInfo info{};
  ASSERT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, 0x10, &info), VESK_RET_OK);
  EXPECT_EQ(Bytes(info.cosVersion, info.cosVersion + 4), (Bytes{0x03, 0x00, 0x00, 0x01}));
  // Differs from the count query in its second byte, 04 in place of 01. The answer must bring four
  // version bytes; the three scripted below are refused.
  EXPECT_EQ(c.fake.sent().back().bytes,
            ModuleCommand(0xEE, {0xE0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, 0x8, &info), VESK_RET_NOT_SUPPORTED);
  c.peer.Script(0xEE, 0x00, {0x03, 0x00, 0x00});
  EXPECT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, 0x10, &info), VESK_RET_RECEIVE_DATA_INVALID);
}

TEST_F(K815Loader, RecordImageSentWholeWithProgress) {
  // Records of 13, 11 and 12 bytes, 36 in all. Percentages are rounded down: 13 * 100 / 36 gives
  // 36 and 24 * 100 / 36 gives 66.
  const Bytes image = K815Image({{0x30, 0x01, 0x02}, {0x31}, {0x32, 0xAA}});
  c.peer.Script(0xEE, 0x00, {0x00, 0x00, 0x00, 0x00});
  Progress p;
  ASSERT_EQ(c.dev()->updateCOS(c.handle(), nullptr, image.data(), image.size(), &Progress::Record, &p, 1),
            VESK_RET_OK);
  const auto& r = c.peer.received();
  // The count query and the three records.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].command, 0xEE);
  EXPECT_EQ(r[0].data, kCountQuery);
  EXPECT_EQ(r[1].command, 0x30);
  EXPECT_EQ(r[1].data, (Bytes{0x01, 0x02}));
  EXPECT_EQ(r[2].command, 0x31);  // L = 1: the command byte alone
  EXPECT_TRUE(r[2].data.empty());
  EXPECT_EQ(r[3].data, Bytes{0xAA});
  // Before each record (0, 13 of 36 bytes, 24 of 36), then 100 once.
  EXPECT_EQ(p.seen, (std::vector<unsigned long>{0, 36, 66, 100}));
}

TEST_F(K815Loader, ResumesAfterTheRecordsTheLoaderHolds) {
  const Bytes image = K815Image({{0x30}, {0x31}, {0x32}});
  // The loader reports one record held, so sending starts at the second, 0x31.
  c.peer.Script(0xEE, 0x00, {0x00, 0x01, 0x00, 0x00});
  Progress p;
  ASSERT_EQ(c.dev()->updateCOS(c.handle(), nullptr, image.data(), image.size(), &Progress::Record, &p, 1),
            VESK_RET_OK);
  EXPECT_EQ(c.peer.commands(), (std::vector<uint8_t>{0xEE, 0x31, 0x32}));
  EXPECT_EQ(p.hundreds(), 1);

  // All held: only the count query; one report per skipped record, then 100.
  c.peer.Script(0xEE, 0x00, {0x00, 0x03, 0x00, 0x00});
  Progress all;
  ASSERT_EQ(c.dev()->updateCOS(c.handle(), nullptr, image.data(), image.size(), &Progress::Record, &all, 1),
            VESK_RET_OK);
  // Three commands from the first update plus the new count query: no record was sent again.
  EXPECT_EQ(c.peer.commands().size(), 4u);
  // Skipped records still advance the progress: 11 of 33 bytes is 33 percent, 22 of 33 is 66.
  EXPECT_EQ(all.seen, (std::vector<unsigned long>{0, 33, 66, 100}));
}

TEST_F(K815Loader, RefusedImagesSendNothing) {
  const Bytes good = K815Image({{0x30, 0x01}, {0x31}});
  struct Case {
    const char* name;
    Bytes image;
    int confirmation;
    VeskRet ret;
  };
  Bytes pastEnd = good;
  // The first record has a two-byte command and takes 12 bytes, so the second starts at offset 12.
  // Its length sits at bytes 6 and 7, high byte first, and becomes 0x4001.
  pastEnd[12 + 6] = 0x40;  // the second record's L runs past the image
  Bytes zeroL = good;
  // Low byte of the first record's length, which was 2; the high byte is already 0. A record must
  // hold at least its command byte.
  zeroL[7] = 0x00;
  const Case cases[] = {
      {"no confirmation", good, 0, VESK_RET_ARGUMENTBAD},
      {"record past the end", pastEnd, 1, VESK_RET_IN_DATA_INVALID},
      {"zero length", zeroL, 1, VESK_RET_IN_DATA_INVALID},
      {"cut tail", Bytes(good.begin(), good.end() - 1), 1, VESK_RET_IN_DATA_INVALID},
  };
  for (const Case& k : cases) {
    Progress p;
    EXPECT_EQ(c.dev()->updateCOS(c.handle(), nullptr, k.image.data(), k.image.size(), &Progress::Record, &p,
                                 k.confirmation),
              k.ret)
        << k.name;
    // Even the count query must not go out, since the last record is checked before the first
    // exchange.
    EXPECT_TRUE(c.fake.sent().empty()) << k.name;
    EXPECT_TRUE(p.seen.empty()) << k.name;
  }
}

TEST_F(K815Loader, AFailedRecordEndsTheUpdateWithoutTheFinalReport) {
  const Bytes image = K815Image({{0x30}, {0x31}, {0x32}});
  c.peer.Script(0xEE, 0x00, {0x00, 0x00, 0x00, 0x00});
  // The second record gets an error status, so 0x32 must never be sent and the closing 100 must
  // not be reported.
  c.peer.Script(0x31, 0x01);
  Progress p;
  EXPECT_NE(c.dev()->updateCOS(c.handle(), nullptr, image.data(), image.size(), &Progress::Record, &p, 1),
            VESK_RET_OK);
  EXPECT_EQ(c.peer.commands(), (std::vector<uint8_t>{0xEE, 0x30, 0x31}));
  EXPECT_EQ(p.hundreds(), 0);

  // A silent loader: the count query times out.
  c.peer.misbehave.silent = true;
  EXPECT_EQ(c.dev()->updateCOS(c.handle(), nullptr, image.data(), image.size(), nullptr, nullptr, 1),
            VESK_RET_DEV_TIMEOUT);
}

TEST_F(K815Loader, TextImageLineByLine) {
  // A line starts with U and ends with a line feed. Both are stripped, while a carriage return
  // stays in the line. The X where a U is expected ends the image without an error, so "trailing"
  // is never sent.
  const Bytes image = Text("U12\nU\nUAT\r\nXtrailing");
  Progress p;
  ASSERT_EQ(c.dev()->downloadCOS(c.handle(), nullptr, image.data(), image.size(), &Progress::Record, &p),
            VESK_RET_OK);
  const auto& r = c.peer.received();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].raw, serialpeer::Line("12"));
  EXPECT_EQ(r[1].raw, serialpeer::Line(""));
  EXPECT_EQ(r[2].raw, serialpeer::Line("AT\r"));
  EXPECT_EQ(p.hundreds(), 1);
  EXPECT_EQ(p.seen.back(), 100UL);

  // A line the loader refuses ends the download.
  c.peer.lineAnswers.push_back({{}, 0x6A82});
  Progress q;
  // The first line already meets the refusal, and the final 100 must be missing.
  EXPECT_NE(c.dev()->downloadCOS(c.handle(), nullptr, image.data(), image.size(), &Progress::Record, &q),
            VESK_RET_OK);
  EXPECT_EQ(q.hundreds(), 0);

  // A line without its line feed is refused before anything is sent.
  const size_t sent = c.fake.sent().size();
  // The second text has a good first line, yet nothing may go out: all lines are checked before
  // the first is sent.
  for (const Bytes& bad : {Text("U"), Text("U12\nU34")}) {
    EXPECT_EQ(c.dev()->downloadCOS(c.handle(), nullptr, bad.data(), bad.size(), nullptr, nullptr),
              VESK_RET_ARGUMENTBAD);
  }
  EXPECT_EQ(c.fake.sent().size(), sent);
  // An empty image, even with a null pointer, is a success that reports 100 once.
  Progress empty;
  EXPECT_EQ(c.dev()->downloadCOS(c.handle(), nullptr, nullptr, 0, &Progress::Record, &empty), VESK_RET_OK);
  EXPECT_EQ(empty.seen, std::vector<unsigned long>{100});
}

TEST_F(K815Loader, LineSpeedAndPassThrough) {
  ASSERT_EQ(c.dev()->switchSerialParameter(c.handle(), nullptr, 115200, 0, 0, 0, 0), VESK_RET_OK);
  // The speed travels as decimal text behind 0060, in the same line framing as the text image.
  EXPECT_EQ(c.fake.sent().back().bytes, serialpeer::Line("0060115200"));
  const size_t sent = c.fake.sent().size();
  EXPECT_EQ(c.dev()->switchSerialParameter(c.handle(), nullptr, 57600, 0, 0, 0, 0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(c.fake.sent().size(), sent);

  Bytes body = ModuleCommand(0xEE, kCountQuery);
  // Drops the last two bytes of the frame. The message sent must equal the full frame, so
  // sendCommand puts them back itself.
  body.resize(body.size() - 2);
  uint8_t out[32];
  size_t outLen = sizeof out;
  ASSERT_EQ(c.dev()->sendCommand(c.handle(), nullptr, body.data(), body.size(), out, &outLen), VESK_RET_OK);
  EXPECT_EQ(c.fake.sent().back().bytes, ModuleCommand(0xEE, kCountQuery));
}

// As with the K815, opening sends nothing, so received messages count from the test's own first
// command.
class SerialFPLoader : public ::testing::Test {
 protected:
  SerialFPLoader() : c(Wire::Module, kCosFPLoader) { EXPECT_EQ(c.Open(), VESK_RET_OK); }
  Connection c;
};

TEST_F(SerialFPLoader, VersionByteZeroPlusOne) {
  c.peer.Script(0xEE, 0x00, {0x03});
  _COSAPI_DevInfo info{};
  ASSERT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, 0x10, &info), VESK_RET_OK);
  EXPECT_EQ(info.cosVersion[0], 0x04);
  EXPECT_EQ(c.peer.received().back().data, (Bytes{0xE0, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x00}));
  const size_t sent = c.fake.sent().size();
  // A mask of 0 asks for nothing: success without an exchange.
  ASSERT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, 0, &info), VESK_RET_OK);
  EXPECT_EQ(c.fake.sent().size(), sent);
  c.peer.Script(0xEE, 0x00, {});
  EXPECT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, 0x10, &info), VESK_RET_RECEIVE_DATA_INVALID);
}

TEST_F(SerialFPLoader, RecordsGoWholeIntoCommandEE) {
  const Bytes first = {1, 2, 3, 4, 5, 0x00, 0x00};
  // A record is a 7-byte head followed by its data. Bytes 5 and 6 of the head give the data
  // length, low byte first: 03 00 is 3, so this record takes 10 bytes. With the first record's 7
  // that makes 17, and 7 * 100 / 17 gives the 41 expected below.
  const Bytes second = {6, 7, 8, 9, 10, 0x03, 0x00, 0xA1, 0xA2, 0xA3};
  const Bytes image = serialpeer::Cat(first, second);
  Progress p;
  ASSERT_EQ(c.dev()->updateCOS(c.handle(), nullptr, image.data(), image.size(), &Progress::Record, &p, 1),
            VESK_RET_OK);
  const auto& r = c.peer.received();
  // Exactly the two records: this loader is not asked how many it already holds.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].data, first);
  EXPECT_EQ(r[1].data, second);
  EXPECT_EQ(p.seen, (std::vector<unsigned long>{0, 41, 100}));

  // A record running past the image is refused before the first goes out.
  Bytes bad = image;
  // Leaves the second record with two of the three data bytes its head announces.
  bad.pop_back();
  EXPECT_EQ(c.dev()->updateCOS(c.handle(), nullptr, bad.data(), bad.size(), nullptr, nullptr, 1),
            VESK_RET_IN_DATA_INVALID);
  EXPECT_EQ(c.dev()->updateCOS(c.handle(), nullptr, image.data(), image.size(), nullptr, nullptr, 0),
            VESK_RET_ARGUMENTBAD);
  // Still the two from the good update, so neither the cut image nor the missing confirmation sent
  // anything.
  EXPECT_EQ(c.peer.received().size(), 2u);

  // The record download form sends nothing and reports nothing.
  Progress none;
  EXPECT_EQ(c.dev()->downloadCOS(c.handle(), nullptr, image.data(), image.size(), &Progress::Record, &none),
            VESK_RET_OK);
  EXPECT_TRUE(none.seen.empty());
  EXPECT_EQ(c.peer.received().size(), 2u);
}

}  // namespace
}  // namespace serialtest
