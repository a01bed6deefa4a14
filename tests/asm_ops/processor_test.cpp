// The command processor on its own: what it logs, codec failures, replies
// that do not fit, and the transaction data reader.
#include <stdexcept>

#include "AsmOpsFixture.h"
#include "authcmd/AuthCmdVectors.h"
#include "uafcore/asm/ASMEntry.h"
#include "uafcore/authenticator/AKCommandRecords.h"
#include "uafcore/authenticator/ASMException.h"
#include "utils/Log.h"

namespace asmops {
namespace {

namespace v = authcmd_vectors;
using asmcore::AKProcessor;

using AsmProcessor = AsmOpsTest;

// The log may name the command, the sizes and the status, but no payload. The test looks for the
// expected lines and also for hex dumps that must not be there.
TEST_F(AsmProcessor, LogsCodeLengthsAndStatusOnly) {
  // asmInit opens the device that p then uses, although p is not the authenticator's own
  // processor; without this call the exchange ends as in WithoutADeviceTheExchangeFails.
  ASSERT_EQ(asmInit(), 0);
  AKProcessor p;
  AKProcessor::AKRequestParams req;
  AKProcessor::AKResponseParams resp;
  req.command = 0x3401;
  Answer(v::kGetInfoAnswer);
  ::testing::internal::CaptureStdout();
  p.processAK(req, resp);
  const std::string out = ::testing::internal::GetCapturedStdout();
  asmUninit();
  EXPECT_EQ(resp.status, 0);
  // GetInfo has no fields, so the four bytes are just tag and length.
  EXPECT_NE(out.find("ak input: command 0x3401, 4 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("ak output: " + std::to_string(v::kGetInfoAnswer.size()) + " bytes, authenticator status 0"),
            std::string::npos)
      << out;
  // The hex form of the whole command, 01 34 00 00. The next check takes only the first eight
  // bytes of the answer, so a shortened dump would be caught too.
  EXPECT_EQ(out.find("01340000"), std::string::npos);
  EXPECT_EQ(out.find(HexOf(v::kGetInfoAnswer).substr(0, 16)), std::string::npos);
}

// 0x1234 is a code the encoder does not accept. The exception leaves processAK before the input
// line is logged, so a missing log line means that nothing went out.
TEST_F(AsmProcessor, EncoderFailureLeavesBeforeAnythingIsSentOrLogged) {
  ASSERT_EQ(asmInit(), 0);
  AKProcessor p;
  AKProcessor::AKRequestParams req;
  AKProcessor::AKResponseParams resp;
  req.command = 0x1234;
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(p.processAK(req, resp), asmcore::ASMException);
  const std::string out = ::testing::internal::GetCapturedStdout();
  asmUninit();
  EXPECT_EQ(out.find("ak input"), std::string::npos);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(AsmProcessor, TransportFailureIsStatusOneWithoutDecoding) {
  ASSERT_EQ(asmInit(), 0);
  AKProcessor p;
  AKProcessor::AKRequestParams req;
  AKProcessor::AKResponseParams resp;
  req.command = 0x3411;
  // Both fields are set beforehand so that the effect can be seen: the status must change to 1,
  // while the text must stay because nothing is decoded.
  resp.status = 0;
  resp.uuidText = "kept";
  Answer({}, fpsim::status::kFailed);
  p.processAK(req, resp);
  EXPECT_EQ(resp.status, 1);
  EXPECT_EQ(resp.uuidText, "kept");
  // A reply larger than the reply buffer fails the exchange too.
  Answer(v::El(0x3611, v::Cat({v::kStatusOk, v::El(0x2816, Bytes(8300, 0x41))})));
  p.processAK(req, resp);
  EXPECT_EQ(resp.status, 1);
  // An oversized reply is not cut to fit and then decoded: none of its 8300 letters reach the
  // text.
  EXPECT_EQ(resp.uuidText, "kept");
  asmUninit();
}

// Status 8 marks an exchange that had no open device. One that breaks down on an open device gives
// 1, as in the test above.
TEST_F(AsmProcessor, WithoutADeviceTheExchangeFails) {
  AKProcessor p;
  AKProcessor::AKRequestParams req;
  AKProcessor::AKResponseParams resp;
  req.command = 0x3411;
  p.processAK(req, resp);  // never opened
  EXPECT_EQ(resp.status, 8);  // "no device" (5011), not the authenticator's error
}

// ---- transaction data ----------------------------------------------------------

Bytes TransData(const Bytes& inner) { return v::El(0x8A01, inner); }

// No device here; only the daily log file is kept out of the way.
class AsmTransData : public ::testing::Test {
 protected:
  void SetUp() override { LOGTAG = 0; }
};

// The rules in the table: text and flag must both be present, in either order; text may have up to
// 2048 bytes; flag 1 requires an extra element and flag 0 ignores one. Any other inner tag refuses
// the whole data.
TEST_F(AsmTransData, FormatChecks) {
  const Bytes text = v::El(0x8A02, v::Str("Pay 5"));
  const Bytes flag0 = v::El(0x8A03, {0x00, 0x00});
  const Bytes flag1 = v::El(0x8A03, {0x01, 0x00});
  const struct {
    const char* what;
    // In the cut case the outer length of 6 is correct, but the inner element claims 9 bytes where
    // only 2 follow. The reader must check inner lengths against what is left, not just the outer
    // one.
    Bytes data;
    int rc;
  } cases[] = {
      {"empty outer element", {0x01, 0x8A, 0x00, 0x00}, 1},
      {"flag only", TransData(flag0), 1},
      {"text only", TransData(text), 1},
      {"text and flag 0", TransData(v::Cat({text, flag0})), 0},
      {"flag 0 and ignored extra", TransData(v::Cat({flag0, text, v::El(0x8A04, Bytes(1024, 1))})), 0},
      {"flag 0 and extra too long", TransData(v::Cat({flag0, text, v::El(0x8A04, Bytes(1025, 1))})), 1},
      {"flag 1 without extra", TransData(v::Cat({text, flag1})), 1},
      {"flag 1 and extra", TransData(v::Cat({text, flag1, v::El(0x8A04, Bytes(52, 7))})), 0},
      {"flag 1 and extra too long", TransData(v::Cat({text, flag1, v::El(0x8A04, Bytes(53, 7))})), 1},
      {"unknown inner tag", TransData(v::Cat({text, flag0, v::El(0x8A05, {1})})), 1},
      {"text too long", TransData(v::Cat({flag0, v::El(0x8A02, Bytes(2049, 'a'))})), 1},
      {"inner element cut", Bytes({0x01, 0x8A, 0x06, 0x00, 0x02, 0x8A, 0x09, 0x00, 'a', 'b'}), 1},
      {"wrong outer tag", v::El(0x8A02, v::Cat({text, flag0})), 1},
      // A later empty text element leaves no text, not a stale one.
      {"text then empty text", TransData(v::Cat({text, flag0, v::El(0x8A02, {})})), 1},
      {"empty text then text", TransData(v::Cat({v::El(0x8A02, {}), text, flag0})), 0},
  };
  // One reader serves every case, so a result must not depend on the data read before.
  AKProcessor p;
  for (const auto& c : cases) {
    unsigned char textOut[2048] = {};
    unsigned char extra[64] = {};
    // extraLength goes in as 52, and an extra of 52 bytes passes under flag 1 while 53 fail. Under
    // flag 0 up to 1024 bytes are accepted although the array holds 64, so an ignored extra must
    // not be copied out.
    uint16_t textLength = 0, flag = 0, extraLength = 52;
    // The length parameter is a signed 16-bit value. The longest case has 2063 bytes, that is 2049
    // of text, a flag element of 6 and two headers of 4, and so fits.
    EXPECT_EQ(p.checkTransDataFormat(c.data.data(), static_cast<int16_t>(c.data.size()), textOut, &textLength, &flag,
                                     extra, &extraLength),
              c.rc)
        << c.what;
  }
}

TEST_F(AsmTransData, GetTransDataFillsTheRecord) {
  AKProcessor p;
  AKProcessor::AKRequestParams req;
  // Empty data throws instead of returning 1, so a caller has to check for it or catch the
  // exception.
  EXPECT_THROW(p.GetTransData(req), std::out_of_range);

  req.transData = TransData(v::Cat({v::El(0x8A02, v::Str("Pay 5")), v::El(0x8A03, {0x01, 0x00}),
                                    v::El(0x8A04, v::Str("extra"))}));
  EXPECT_EQ(p.GetTransData(req), 0);
  EXPECT_EQ(req.transactionContent, v::Str("Pay 5"));
  EXPECT_EQ(req.transExtraFlag, 1u);
  EXPECT_EQ(req.transExtra, "extra");

  // The same record is filled a second time. The flag must go back to 0 and the extra text must be
  // emptied, or the values of the previous transaction would be sent with this one.
  req.transData = TransData(v::Cat({v::El(0x8A02, v::Str("ok")), v::El(0x8A03, {0x00, 0x00})}));
  EXPECT_EQ(p.GetTransData(req), 0);
  EXPECT_EQ(req.transactionContent, v::Str("ok"));
  EXPECT_EQ(req.transExtraFlag, 0u);
  EXPECT_TRUE(req.transExtra.empty());
}

}  // namespace
}  // namespace asmops
