// The multi-slot card reader: power on, APDUs and power off per slot.
#include "keydev/KeyFixture.h"

namespace keytest {
namespace {

using keypeer::WithStatus;

const Bytes kAtr = {0x3B, 0x9F, 0x95, 0x81, 0x31, 0xFE, 0x9F, 0x00, 0x66, 0x46, 0x53};
// Four bytes long; RefusalsSendNothing passes that length as a literal 4.
const Bytes kSelect = {0x00, 0xA4, 0x04, 0x00};

class CardReader : public KeyFixture {
 protected:
  // Slots 1 and 2 hold cards but neither is powered, so a test that wants an APDU answered must
  // power its slot on first. Only slot 1 has an answer for kSelect, and the other slots stay
  // empty.
  void SetUp() override {
    KeyFixture::SetUp();
    peer_ = std::make_shared<keypeer::ReaderPeer>();
    peer_->InsertCard(1, {0x3B, 0x00});
    peer_->InsertCard(2, kAtr);
    peer_->SetApduAnswer(1, kSelect, WithStatus({0x6F, 0x10}, keypeer::kSwOk));
    ASSERT_EQ(Connect(peer_, kCosMultiCard), VESK_RET_OK);
    peer_->ClearCommands();
  }
  std::shared_ptr<keypeer::ReaderPeer> peer_;
};

TEST_F(CardReader, PowerOnGivesAnswerToReset) {
  uint8_t atr[32];
  size_t len = sizeof atr;
  ASSERT_EQ(Reader()->powerOn(Handle(), &devCtx_, 2, atr, &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(atr, atr + len), kAtr);
  EXPECT_EQ(peer_->Commands(), std::vector<Bytes>{keyvec::ReaderPowerOn(2)});
  EXPECT_TRUE(peer_->Powered(2));
}

TEST_F(CardReader, PowerOnCopyOutRules) {
  size_t len = 0;
  ASSERT_EQ(Reader()->powerOn(Handle(), &devCtx_, 2, nullptr, &len), VESK_RET_OK);
  // The null buffer gives the full length of 11. With a 4-byte buffer the call fails and len stays
  // 4, so the needed size is available only from the null call.
  EXPECT_EQ(len, kAtr.size());
  uint8_t atr[4];
  len = sizeof atr;
  EXPECT_EQ(Reader()->powerOn(Handle(), &devCtx_, 2, atr, &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, sizeof atr);
  EXPECT_EQ(Reader()->powerOn(Handle(), &devCtx_, 2, atr, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST_F(CardReader, ApduExchange) {
  uint8_t reply[16];
  size_t len = sizeof reply;
  ASSERT_EQ(Reader()->powerOn(Handle(), &devCtx_, 1, reply, &len), VESK_RET_OK);
  // Drops the power-on from the log, so the comparison below covers the APDU alone.
  peer_->ClearCommands();
  len = sizeof reply;
  ASSERT_EQ(Reader()->sendAPDU(Handle(), &devCtx_, 1, kSelect.data(), kSelect.size(), reply, &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(reply, reply + len), Bytes({0x6F, 0x10}));
  EXPECT_EQ(peer_->Commands(), std::vector<Bytes>{keyvec::ReaderApdu(1, kSelect)});
  size_t need = 0;
  ASSERT_EQ(Reader()->sendAPDU(Handle(), &devCtx_, 1, kSelect.data(), kSelect.size(), nullptr, &need), VESK_RET_OK);
  // The length covers the two data bytes 6F 10 and not the status word that follows them, which is
  // turned into the return code.
  EXPECT_EQ(need, 2u);
}

TEST_F(CardReader, CardStatusWordsAreMapped) {
  uint8_t reply[16];
  size_t len = sizeof reply;
  // Not powered: the card answers 69 85.
  EXPECT_EQ(Reader()->sendAPDU(Handle(), &devCtx_, 1, kSelect.data(), kSelect.size(), reply, &len),
            VESK_RET_DEV_STATE_INVALID);
  EXPECT_EQ(len, sizeof reply);
  // No card in slot 5: 6A 82.
  EXPECT_EQ(Reader()->powerOn(Handle(), &devCtx_, 5, reply, &len), VESK_RET_FILE_NOT_FOUND);
  // Power-off has a status of its own for each slot, so slot 2 can fail while slot 1 succeeds.
  peer_->SetPowerOffStatus(2, 0x6A82);
  EXPECT_EQ(Reader()->powerOff(Handle(), &devCtx_, 2), VESK_RET_FILE_NOT_FOUND);
  peer_->SetPowerOffStatus(1, keypeer::kSwOk);
  EXPECT_EQ(Reader()->powerOff(Handle(), &devCtx_, 1), VESK_RET_OK);
  EXPECT_EQ(peer_->Commands().back(), keyvec::ReaderPowerOff(1));
}

TEST_F(CardReader, RefusalsSendNothing) {
  uint8_t reply[16];
  size_t len = sizeof reply;
  // 256 bytes is one more than a one-byte length can hold.
  const Bytes longApdu(256, 0x00);
  // Slot numbers must fit in one byte and are refused, not cut down. 0x101 cut to a byte would be
  // 1, a slot that holds a card, and 0x1FF below would become 255.
  EXPECT_EQ(Reader()->powerOn(Handle(), &devCtx_, 0x101, reply, &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(Reader()->powerOff(Handle(), &devCtx_, 256), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(Reader()->sendAPDU(Handle(), &devCtx_, 1, kSelect.data(), 0, reply, &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(Reader()->sendAPDU(Handle(), &devCtx_, 1, nullptr, 4, reply, &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(Reader()->sendAPDU(Handle(), &devCtx_, 1, kSelect.data(), 4, reply, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(Reader()->sendAPDU(Handle(), &devCtx_, 1, longApdu.data(), longApdu.size(), reply, &len),
            VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(Reader()->sendAPDU(Handle(), &devCtx_, 0x1FF, kSelect.data(), kSelect.size(), reply, &len),
            VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(peer_->Commands().empty());
  // Slot 255 is still a slot.
  EXPECT_EQ(Reader()->powerOn(Handle(), &devCtx_, 255, reply, &len), VESK_RET_FILE_NOT_FOUND);
  EXPECT_EQ(peer_->Commands(), std::vector<Bytes>{keyvec::ReaderPowerOn(255)});
}

TEST_F(CardReader, ShortReplyIsRefused) {
  keypeer::Misbehaviour m;
  // The reply is cut short in transit. The call must refuse it instead of handing over part of the
  // answer to reset, and len keeps the caller's 16.
  m.truncate = 1;
  peer_->Misbehave(m);
  uint8_t reply[16];
  size_t len = sizeof reply;
  EXPECT_EQ(Reader()->powerOn(Handle(), &devCtx_, 2, reply, &len), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(len, sizeof reply);
}

}  // namespace
}  // namespace keytest
