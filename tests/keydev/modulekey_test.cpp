// The fingerprint-module key (32-byte template identifiers), on the
// fingerprint key peer.
#include <cstring>

#include "keydev/KeyFixture.h"

namespace keytest {
namespace {

using keypeer::ModuleKeyId;
using keypeer::WithStatus;

// Returns a copy, so the result stays valid after the record is freed. The EXPECT checks do not
// stop the function; the test on kind keeps it from reading value.data when the record holds
// something else.
Bytes IdOf(const _COSAPI_FPRecord& r) {
  EXPECT_EQ(r.kind, COSAPI_FPRECORD_DATA);
  EXPECT_EQ(r.size, 32u);
  return r.kind == COSAPI_FPRECORD_DATA ? Bytes(r.value.data, r.value.data + r.size) : Bytes();
}

class ModuleKeyFp : public KeyFixture {
 protected:
  // Templates 2 and 5 are on the key before it connects, and clearing the log afterwards leaves
  // only each test's own commands to compare.
  void SetUp() override {
    KeyFixture::SetUp();
    peer_ = ModuleKey();
    peer_->AddTemplate(2);
    peer_->AddTemplate(5);
    ASSERT_EQ(Connect(peer_, kCosModuleKey), VESK_RET_OK);
    ASSERT_NE(Fp(), nullptr);
    peer_->ClearCommands();
  }
  std::shared_ptr<keypeer::FingerKeyPeer> peer_;
};

TEST_F(ModuleKeyFp, EnrolmentDeliversItsOwnCopyOfTheIdentifier) {
  peer_->ScriptEnrolment({0xE4, 0xD1}, {6});
  ASSERT_EQ(Fp()->enrollFP(Handle(), &devCtx_, nullptr), VESK_RET_OK);
  // As with the fingerprint keys, the list is fetched before enrolling so that the new template
  // can be found by comparison. Here the entries compared are identifiers, not one-byte indexes.
  EXPECT_EQ(peer_->Commands(), (std::vector<Bytes>{keyvec::kModList, keyvec::kModEnroll}));
  _COSAPI_FPRecord result{};
  EXPECT_EQ(Fp()->getEnrollFPState(Handle(), &devCtx_, nullptr, &result), VESK_RET_DEV_FP_GOOD_FINGER);
  ASSERT_EQ(Fp()->getEnrollFPState(Handle(), &devCtx_, nullptr, &result), VESK_RET_OK);
  EXPECT_EQ(IdOf(result), ModuleKeyId(6));
  // Enrolment is polled with its own state command, separate from the one used for verification.
  EXPECT_EQ(peer_->Commands()[2], keyvec::kModEnrolState);
  // The record holds its own identifier buffer, which the caller has to free.
  COSAPI_FreeFPRecord(&result);
}

TEST_F(ModuleKeyFp, VerificationGivesMatchingIdentifiers) {
  peer_->ScriptVerification({0xD1}, {2, 5});
  ASSERT_EQ(Fp()->verifyFP(Handle(), &devCtx_, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), VESK_RET_OK);
  size_t count = 0;
  // The size query does not use up the result. Both calls poll the state and fetch the matches
  // again, which is why the pair of commands appears twice in the log.
  ASSERT_EQ(Fp()->getVerifyFPState(Handle(), &devCtx_, nullptr, nullptr, &count), VESK_RET_OK);
  EXPECT_EQ(count, 2u);
  _COSAPI_VerifyFPResult results[2] = {};
  ASSERT_EQ(Fp()->getVerifyFPState(Handle(), &devCtx_, nullptr, results, &count), VESK_RET_OK);
  EXPECT_EQ(IdOf(results[0].record), ModuleKeyId(2));
  EXPECT_EQ(IdOf(results[1].record), ModuleKeyId(5));
  EXPECT_EQ(peer_->Commands(), (std::vector<Bytes>{keyvec::kModVerify, keyvec::kModVerifyState, keyvec::kModMatches,
                                                   keyvec::kModVerifyState, keyvec::kModMatches}));
  // Too small: the caller's records are left as they were.
  const uint8_t* before = results[0].record.value.data;
  count = 1;
  EXPECT_EQ(Fp()->getVerifyFPState(Handle(), &devCtx_, nullptr, results, &count), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(results[0].record.value.data, before);
  EXPECT_EQ(IdOf(results[0].record), ModuleKeyId(2));
  COSAPI_FreeFPRecord(&results[0].record);
  COSAPI_FreeFPRecord(&results[1].record);
}

TEST_F(ModuleKeyFp, WaitingStateSendsNoSecondCommand) {
  // State 0xE0 ends the call as waiting before any matches are requested, so one command is all
  // the key sees.
  peer_->ScriptVerification({0xE0}, {2});
  size_t count = 3;
  EXPECT_EQ(Fp()->getVerifyFPState(Handle(), &devCtx_, nullptr, nullptr, &count), VESK_RET_DEV_WAITING);
  EXPECT_EQ(peer_->Commands(), std::vector<Bytes>{keyvec::kModVerifyState});
}

TEST_F(ModuleKeyFp, ListCountsWholeIdentifiers) {
  // 70 / 32 gives 2 whole identifiers, and the remaining 6 bytes are ignored without an error.
  Bytes reply(70, 0x33);  // two identifiers and 6 stray bytes
  peer_->SetAnswer({0xFE, 0x76, 0x80, 0}, WithStatus(reply, keypeer::kSwOk));
  _COSAPI_FPRecord list[2] = {};
  size_t count = 1;
  EXPECT_EQ(Fp()->getFPList(Handle(), &devCtx_, list, &count), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  // With room for one of two, nothing is written, not even the first record. Count now reads 2, so
  // the next call succeeds with the same variable.
  EXPECT_EQ(list[0].kind, COSAPI_FPRECORD_EMPTY);
  ASSERT_EQ(Fp()->getFPList(Handle(), &devCtx_, list, &count), VESK_RET_OK);
  EXPECT_EQ(IdOf(list[1]), Bytes(32, 0x33));
  COSAPI_FreeFPRecord(&list[0]);
  COSAPI_FreeFPRecord(&list[1]);
}

TEST_F(ModuleKeyFp, DeleteOneOrAll) {
  _COSAPI_FPRecord r{};
  // Lists from this key hold 32-byte identifiers, yet a single delete takes an index record. The
  // expected command is built from that index itself, without the plus one that the fingerprint
  // keys use.
  COSAPI_InitFPRecord_Index(&r, 5);
  ASSERT_EQ(Fp()->deleteFP(Handle(), &devCtx_, &r, 1), VESK_RET_OK);
  EXPECT_EQ(peer_->Commands(), std::vector<Bytes>{keyvec::ModDelete(5)});
  EXPECT_EQ(peer_->Templates(), std::vector<uint8_t>{2});
  ASSERT_EQ(Fp()->deleteFP(Handle(), &devCtx_, nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(peer_->Commands().back(), keyvec::kModDeleteAll);
  EXPECT_TRUE(peer_->Templates().empty());
}

TEST_F(ModuleKeyFp, DeleteRefusalsSendNothing) {
  // This key deletes one template per call, so two records are refused outright where the
  // fingerprint keys would work through them. A pointer with count 0 is also refused, which keeps
  // it apart from the null and 0 that delete all. Index 255 and an empty record fail as well, all
  // before any command.
  _COSAPI_FPRecord two[2] = {};
  COSAPI_InitFPRecord_Index(&two[0], 1);
  COSAPI_InitFPRecord_Index(&two[1], 2);
  _COSAPI_FPRecord high{};
  COSAPI_InitFPRecord_Index(&high, 255);
  _COSAPI_FPRecord empty{};
  EXPECT_EQ(Fp()->deleteFP(Handle(), &devCtx_, two, 2), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(Fp()->deleteFP(Handle(), &devCtx_, two, 0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(Fp()->deleteFP(Handle(), &devCtx_, &high, 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(Fp()->deleteFP(Handle(), &devCtx_, &empty, 1), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(peer_->Commands().empty());
}

TEST_F(ModuleKeyFp, TemplateExportAndImport) {
  // The two payloads differ in length and content, so a mix-up between data and module would show.
  // At 300 bytes the module is also too long for a one-byte length.
  const Bytes data = {0xDA, 0x7A, 0x01}, module(300, 0x4D);
  peer_->SetExport(data, module);
  size_t len = 0;
  ASSERT_EQ(Fp()->getEnrollFPModule(Handle(), &devCtx_, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, module.size());
  std::vector<uint8_t> buf(299);
  len = buf.size();
  EXPECT_EQ(Fp()->getEnrollFPModule(Handle(), &devCtx_, buf.data(), &len), VESK_RET_BUFFER_TOO_SMALL);
  // One byte short, len keeps the caller's 299. The record lists behave differently and report the
  // count needed.
  EXPECT_EQ(len, 299u);
  buf.resize(300);
  len = buf.size();
  ASSERT_EQ(Fp()->getEnrollFPModule(Handle(), &devCtx_, buf.data(), &len), VESK_RET_OK);
  EXPECT_EQ(buf, module);
  len = buf.size();
  ASSERT_EQ(Fp()->getEnrollFPData(Handle(), &devCtx_, buf.data(), &len), VESK_RET_OK);
  // The buffer is still 300 bytes long, so only the first len bytes, here 3, belong to the
  // exported data.
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(len)), data);
  EXPECT_EQ(Fp()->getEnrollFPData(Handle(), &devCtx_, buf.data(), nullptr), VESK_RET_ARGUMENTBAD);
  peer_->ClearCommands();
  ASSERT_EQ(Fp()->importFPData(Handle(), &devCtx_, data.data(), data.size()), VESK_RET_OK);
  ASSERT_EQ(Fp()->importFPModule(Handle(), &devCtx_, module.data(), module.size()), VESK_RET_OK);
  EXPECT_EQ(peer_->ImportedData(), data);
  EXPECT_EQ(peer_->ImportedModule(), module);
  // Data and module travel under different command codes, 0x7E and 0x7C, each carrying its payload
  // in one command.
  EXPECT_EQ(peer_->Commands(), (std::vector<Bytes>{keyvec::ModImport(0x7E, data), keyvec::ModImport(0x7C, module)}));
  EXPECT_EQ(Fp()->importFPData(Handle(), &devCtx_, nullptr, 3), VESK_RET_ARGUMENTBAD);
  // 0x10000 is 65536, one more than a 16-bit length can express. The command count stays at 2, so
  // neither this call nor the null pointer before it reached the key.
  const Bytes huge(0x10000, 1);
  EXPECT_EQ(Fp()->importFPModule(Handle(), &devCtx_, huge.data(), huge.size()), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(peer_->Commands().size(), 2u);
}

TEST_F(ModuleKeyFp, ImageEnrolmentAbortAndCalibration) {
  ASSERT_EQ(Fp()->enrollImage(Handle(), &devCtx_), VESK_RET_OK);
  ASSERT_EQ(Fp()->abortFP(Handle(), &devCtx_), VESK_RET_OK);
  // Enrolling by image does not fetch the template list first, unlike enrollFP.
  EXPECT_EQ(peer_->Commands(), (std::vector<Bytes>{keyvec::kModEnrollImage, keyvec::kModAbort}));
  EXPECT_EQ(Fp()->calibrateFP(Handle(), &devCtx_), VESK_RET_NOT_SUPPORTED);
}

TEST_F(ModuleKeyFp, SensorImageBlocks) {
  peer_->ScriptImage({}, {Bytes(80, 0xA1), Bytes(80, 0xB2)});
  size_t len = 0;
  ASSERT_EQ(Fp()->getSensorImage(Handle(), &devCtx_, 1, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 160u);
  // One image command is followed directly by the blocks, with no polling and no closing abort as
  // on the fingerprint keys. The size query also reads both blocks, since 80 + 80 is how the total
  // of 160 is found.
  EXPECT_EQ(peer_->Commands(),
            (std::vector<Bytes>{keyvec::kModImage, keyvec::ModImageBlock(0), keyvec::ModImageBlock(1)}));
  uint8_t small[100];
  len = sizeof small;
  EXPECT_EQ(Fp()->getSensorImage(Handle(), &devCtx_, 1, small, &len), VESK_RET_BUFFER_TOO_SMALL);
  // This key does report the needed size when the buffer is too small, while the fingerprint keys
  // leave len unchanged.
  EXPECT_EQ(len, 160u);
  uint8_t image[200];
  len = sizeof image;
  ASSERT_EQ(Fp()->getSensorImage(Handle(), &devCtx_, 1, image, &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(image, image + 160), keyvec::Cat(Bytes(80, 0xA1), Bytes(80, 0xB2)));
  peer_->ClearCommands();
  // The image types are the reverse of the fingerprint keys: 1 is accepted here and 3 refused.
  // Both refusals come before any command, so there is nothing to abort.
  EXPECT_EQ(Fp()->getSensorImage(Handle(), &devCtx_, 3, image, &len), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(Fp()->getSensorImage(Handle(), &devCtx_, 1, image, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(peer_->Commands().empty());
  peer_->SetAnswer({0xFE, 0x79, 0, 0}, WithStatus({}, keypeer::kSwOk));
  EXPECT_EQ(Fp()->getSensorImage(Handle(), &devCtx_, 1, image, &len), VESK_RET_RECEIVE_DATA_INVALID);
  // A single 0 byte is a valid answer that means an empty image, whereas no byte at all was an
  // error just above.
  peer_->SetAnswer({0xFE, 0x79, 0, 0}, WithStatus({0}, keypeer::kSwOk));
  len = sizeof image;
  ASSERT_EQ(Fp()->getSensorImage(Handle(), &devCtx_, 1, image, &len), VESK_RET_OK);
  EXPECT_EQ(len, 0u);
}

}  // namespace
}  // namespace keytest
