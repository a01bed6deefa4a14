// The Bluetooth keyboard and printer and the CCID device and fingerprint
// loader families: factory rows, connection through the internal API over
// user rows, raw pass-through, the loader's firmware text and the printer
// configuration.
#include <gtest/gtest.h>

#include <string>
#include <typeindex>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/cores/SmallFamilyCores.h"
#include "ChannelVectors.h"
#include "support/cardpeer/CardPeer.h"
#include "support/DynamicType.h"

namespace {

using namespace chanvec;
using cardpeer::BluetoothPeer;
using cardpeer::CardPeer;
using prototest::Cat;
using prototest::Pattern;
using vesktest::FakeTransport;

// The expected row of one family. `bluetooth` selects the channel class and the fake peer, and
// `printer` says whether the holder must offer a printer API.
struct Family {
  int cosType;
  int32_t devType;
  // A type_index can be copied and compared, which a type_info cannot, so it can be kept in a
  // table.
  std::type_index core, dev;
  bool bluetooth, printer;
};

// Tests pick rows by position: [1] is the printer and [3] the CCID loader. New families belong at
// the end, or those indices must change too.
const std::vector<Family>& Families() {
  static const std::vector<Family> k = {
      {42, 39, typeid(BluetoothKeyboardCore), typeid(DevAPI_BluetoothKeyboard), true, false},
      {69, 60, typeid(BluetoothPrinterCore), typeid(DevAPI_BluetoothPrinter), true, true},
      {27, 13, typeid(CCIDCommonCore), typeid(DevAPI_CCIDCommon), false, false},
      {60, 52, typeid(CCIDFPLoaderCore), typeid(DevAPI_CCIDFPLoader), false, false},
  };
  return k;
}

// Checks that each type number yields the matching core, device type, channel class and device
// API. The core is deleted by the caller, while the holder goes back through releaseCOSInstance.
TEST(SmallFamilies, FactoryRowsBuildTheirHolders) {
  for (const Family& f : Families()) {
    SCOPED_TRACE(f.cosType);
    CommonCore* core = nullptr;
    ASSERT_EQ(COSFactory::getCommonCore(f.cosType, &core), VESK_RET_OK);
    EXPECT_EQ(std::type_index(typeid(*core)), f.core);
    delete core;
    int devType = 0;
    ASSERT_EQ(COSAPI_DevTypeFromCOSType(f.cosType, &devType), VESK_RET_OK);
    EXPECT_EQ(devType, f.devType);

    COSInstance* holder = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, f.cosType, &holder), VESK_RET_OK);
    if (f.bluetooth) {
      EXPECT_NE(dynamic_cast<BaseAPIEx_Bluetooth*>(holder->channel()), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<BaseAPIEx_CCIDKey*>(holder->channel()), nullptr);
    }
    ASSERT_NE(holder->devAPI(), nullptr);
    EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->devAPI())), f.dev);
    EXPECT_EQ(holder->printerAPI() != nullptr, f.printer);
    EXPECT_EQ(holder->fpAPI(), nullptr);
    // Starts at 1 so that the 0 expected below shows that the call really wrote the mask.
    uint32_t mask = 1;
    EXPECT_EQ(holder->devAPI()->getSupportedDevInfo(&mask), VESK_RET_OK);
    EXPECT_EQ(mask, 0u);
    _COSAPI_DevInfo info{};
    for (uint32_t m : {0u, 0x2u, 0xFFFFFFFFu}) {
      EXPECT_EQ(holder->devAPI()->getDeviceInfo(nullptr, nullptr, m, &info), VESK_RET_NOT_SUPPORTED);
    }
    COSFactory::releaseCOSInstance(holder);
  }
}

// A connection of one family through the internal API over a user row.
class Connected {
 public:
  // The record's name must equal the one given to the fake transport, or the connection finds no
  // such device. The result is stored because a gtest ASSERT cannot be used in a constructor; each
  // test asserts connectResult() first.
  explicit Connected(const Family& f) : fake_(f.devType, {"small-device-0"}) {
    _COSAPI_DevRecord rec{};
    rec.cosType = f.cosType;
    std::snprintf(rec.name, sizeof rec.name, "small-device-0");
    ret_ = COSAPI_Connect(&rec, nullptr, &ctx_);
  }
  // Disconnects in the destructor body, while fake_ still exists, since members are destroyed only
  // afterwards. ctx_ is still null if connecting failed.
  ~Connected() {
    if (ctx_ != nullptr) COSAPI_DisConnect(ctx_, nullptr);
  }
  VeskRet connectResult() const { return ret_; }
  _COSAPIContext* ctx() { return ctx_; }
  FakeTransport& fake() { return fake_; }

 private:
  FakeTransport fake_;
  _COSAPIContext* ctx_ = nullptr;
  VeskRet ret_;
};

// A null reply buffer asks for the length, and a second call with a buffer fetches the reply. Both
// kinds of family answer with 12 bytes here: 12 from the Bluetooth peer, or 10 of data plus the 2
// of the status word from the card.
TEST(SmallFamilies, RawPassThroughByTheTwoCallRule) {
  for (const Family& f : Families()) {
    SCOPED_TRACE(f.cosType);
    Connected c(f);
    ASSERT_EQ(c.connectResult(), VESK_RET_OK);
    const Bytes command = H("A0 B1 C2 D3");
    Bytes expected;
    // Only one of the two is created, but both are declared outside the branches so that the peer
    // lives through all the calls below.
    std::unique_ptr<BluetoothPeer> bt;
    std::unique_ptr<CardPeer> card;
    if (f.bluetooth) {
      bt = std::make_unique<BluetoothPeer>(c.fake());
      bt->streamAnswer = Pattern(12);
      expected = bt->streamAnswer;
    } else {
      card = std::make_unique<CardPeer>(c.fake());
      card->data = Pattern(10);
      expected = Cat({card->data, H("9000")});  // a raw stream keeps the status word
    }

    size_t n = 0;
    ASSERT_EQ(COSAPI_SendCommand(c.ctx(), nullptr, command.data(), command.size(), nullptr, &n), VESK_RET_OK);
    EXPECT_EQ(n, expected.size());
    // One byte short: 11 for a reply of 12. The call fails and leaves n at 11, so a caller learns
    // the needed length only from the call with a null buffer.
    Bytes reply(expected.size() - 1);
    n = reply.size();
    EXPECT_EQ(COSAPI_SendCommand(c.ctx(), nullptr, command.data(), command.size(), reply.data(), &n),
              VESK_RET_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, expected.size() - 1);
    reply.resize(64);
    n = reply.size();
    ASSERT_EQ(COSAPI_SendCommand(c.ctx(), nullptr, command.data(), command.size(), reply.data(), &n), VESK_RET_OK);
    reply.resize(n);
    EXPECT_EQ(reply, expected);

    ASSERT_FALSE(c.fake().sent().empty());
    EXPECT_EQ(c.fake().sent().back().bytes, command);
    // A caller without a time-out still gets a bounded wait.
    EXPECT_GT(c.fake().sent().back().timeoutMs, 0u);
    // An empty command and a missing length pointer are both refused as bad arguments.
    EXPECT_EQ(COSAPI_SendCommand(c.ctx(), nullptr, nullptr, 0, reply.data(), &n), VESK_RET_BASEAPI_INVALID);
    EXPECT_EQ(COSAPI_SendCommand(c.ctx(), nullptr, command.data(), command.size(), reply.data(), nullptr),
              VESK_RET_BASEAPI_INVALID);
  }
}

// Type 60 is the CCID loader's row. The other CCID family shares its channel class, yet must
// connect without any reset.
TEST(SmallFamilies, OnlyTheLoaderResetsItsReaderOnConnect) {
  for (const Family& f : Families()) {
    SCOPED_TRACE(f.cosType);
    Connected c(f);
    ASSERT_EQ(c.connectResult(), VESK_RET_OK);
    EXPECT_EQ(c.fake().resets(), f.cosType == 60 ? 1 : 0);
  }
}

// ---- the CCID loader's firmware text -----------------------------------------

class LoaderDownload : public ::testing::Test {
 protected:
  // card is built on conn's transport, so conn has to stay declared before card: members are
  // initialised in the order of their declaration, not of this list.
  LoaderDownload() : conn(Families()[3]), card(conn.fake()) {}

  // The length is passed apart from the text so that a test can cut the text short. Clearing
  // progress first means that the list covers this one call.
  VeskRet Download(const std::string& text, size_t length) {
    progress.clear();
    return COSAPI_FPModule_DownloadCOS(conn.ctx(), nullptr, reinterpret_cast<const uint8_t*>(text.c_str()), length,
                                       &Progress, this);
  }
  VeskRet Download(const std::string& text) { return Download(text, text.size()); }
  // Static because the API takes a plain function pointer; `user` brings the fixture back.
  static void Progress(void* user, unsigned long percent) {
    static_cast<LoaderDownload*>(user)->progress.push_back(percent);
  }

  Connected conn;
  CardPeer card;
  std::vector<unsigned long> progress;
};

// Each line takes 16 of the 48 characters, and progress is reported before a line goes out: 0/48
// is 0, 16/48 is 33 and 32/48 is 66, rounded down. The 100 follows when all is done.
TEST_F(LoaderDownload, LinesGoOutAsApdusWithProgress) {
  ASSERT_EQ(conn.connectResult(), VESK_RET_OK);
  // Three lines of 14 characters with CR LF: 0, 33, 66, then 100.
  const std::string text = "80D0000002AABB\r\n80D0000102CCDD\r\n80D0000202EEFF\r\n";
  ASSERT_EQ(Download(text), VESK_RET_OK);
  EXPECT_EQ(progress, (std::vector<unsigned long>{0, 33, 66, 100}));
  ASSERT_EQ(card.commands().size(), 3u);
  EXPECT_EQ(card.commands()[0], H("80D0000002AABB"));
  EXPECT_EQ(card.commands()[2], H("80D0000202EEFF"));

  // An empty second line ends the text.
  ASSERT_EQ(Download("80D0000002AABB\n\n80D0000102CCDD\n"), VESK_RET_OK);
  EXPECT_EQ(progress, (std::vector<unsigned long>{0, 100}));
  EXPECT_EQ(card.commands().size(), 4u);

  // A final line without a line feed, and whatever lies past `length`, is
  // not sent.
  const std::string cut = "8001000000\n8002000000\n8003000000";
  ASSERT_EQ(Download(cut, 15), VESK_RET_OK);
  EXPECT_EQ(card.commands().size(), 5u);
  EXPECT_EQ(card.commands().back(), H("8001000000"));

  // Bytes after the Lc data are not sent.
  ASSERT_EQ(Download("8004000001AB00\n"), VESK_RET_OK);
  EXPECT_EQ(card.commands().back(), H("8004000001AB"));
}

TEST_F(LoaderDownload, AFailingLineStopsTheDownload) {
  ASSERT_EQ(conn.connectResult(), VESK_RET_OK);
  // The card refuses the first line, so the second is never sent and the one command counted here
  // stays the total for the rest of the test.
  card.sw = 0x6A80;
  const VeskRet ret = Download("80D0000002AABB\n80D0000102CCDD\n");
  EXPECT_NE(ret, VESK_RET_OK);
  EXPECT_EQ(card.commands().size(), 1u);
  EXPECT_EQ(progress, (std::vector<unsigned long>{0}));  // no final 100
  // Back to success, so that the failures below can only come from the text.
  card.sw = 0x9000;

  // Each text is rejected before anything reaches the card. The last case is 2050 valid
  // hexadecimal digits with Lc AA = 170 well inside the line, so its length is the only fault and
  // gives an error code of its own.
  const struct {
    const char* what;
    std::string text;
    VeskRet ret;
  } cases[] = {
      {"not hexadecimal", "80D00000zz\n", VESK_RET_ARGUMENTBAD},
      {"odd number of digits", "80D000000\n", VESK_RET_ARGUMENTBAD},
      {"fewer than five bytes", "80D000\n", VESK_RET_ARGUMENTBAD},
      {"Lc beyond the line", "80D0000004AABB\n", VESK_RET_ARGUMENTBAD},
      {"a line of more than 2048 characters", std::string(2050, 'A') + "\n", VESK_RET_DATA_LEN_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Download(c.text), c.ret);
    EXPECT_EQ(card.commands().size(), 1u);
  }
  EXPECT_EQ(COSAPI_FPModule_DownloadCOS(conn.ctx(), nullptr, nullptr, 5, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  // A silent reader.
  card.misbehave.silent = true;
  // This text is valid, so the error comes from the missing answer.
  EXPECT_EQ(Download("8001000000\n"), VESK_RET_RECEIVE_DATA_INVALID);
}

// ---- the printer's configuration ------------------------------------------------

TEST(BluetoothPrinter, ConfigurationGoesOutAsModuleCommand) {
  Connected c(Families()[1]);
  ASSERT_EQ(c.connectResult(), VESK_RET_OK);
  BluetoothPeer peer(c.fake());
  PrinterAPI* printer = c.ctx()->holder->printerAPI();
  ASSERT_NE(printer, nullptr);
  DeviceIo_Handle* dev = c.ctx()->device;

  ASSERT_EQ(printer->setPrinterConfig(dev, nullptr, "abc"), VESK_RET_OK);
  // Exactly one frame so far: connecting itself sent nothing.
  ASSERT_EQ(c.fake().sent().size(), 1u);
  EXPECT_EQ(c.fake().sent()[0].bytes, cardpeer::ModuleFrame(kPrinterConfigBody, false));

  // An intact answer with a bad status gives the device error. Once the checksum is broken too,
  // the status remains 0xE2 but the result changes, so the frame is checked before its status is
  // read.
  peer.status = 0xE2;
  EXPECT_EQ(printer->setPrinterConfig(dev, nullptr, "abc"), VESK_RET_DEV_FP_COMMON_ERROR);
  peer.misbehave.badCrc = true;
  EXPECT_EQ(printer->setPrinterConfig(dev, nullptr, "abc"), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(printer->setPrinterConfig(dev, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  char buf[16];
  EXPECT_EQ(printer->getPrinterConfig(dev, nullptr, buf, sizeof buf), VESK_RET_NOT_SUPPORTED);
  // Three frames: the success, the bad status and the bad checksum. The null configuration and the
  // unsupported read were turned down without sending anything.
  EXPECT_EQ(c.fake().sent().size(), 3u);
}

}  // namespace
