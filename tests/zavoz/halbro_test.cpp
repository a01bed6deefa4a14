// The bank key and certificate object against the TF card peer: key
// generation checked against the card's key pairs, the chunked work-key
// cipher checked with OpenSSL, the certificate store, and the byte-exact
// commands and answer checks.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <numeric>

#include "ZAvozFixture.h"

namespace {

using namespace zavoztest;
using namespace zavozvec;

// Drives the bank object against the card peer and checks both ends: what the caller gets back and
// which bytes went to the card. Tests that generate keys, import them or write certificates call
// Unlock first, which also empties the command record, so positions in sent() count from the
// test's own first call. Results are compared with an independent source, such as the peer's key
// pairs and stores or OpenSSL's own cipher. The misbehave settings and SetResponder replace proper
// answers with bad ones to exercise the length checks; they stay in force until changed, so the
// order of steps within a test matters.
const Bytes kWorkId = H("57 4B 2D 30 31 2D 41 42 43 44 45 46 47");  // 13 bytes
const Bytes kWorkKey = H("000102030405060708090A0B0C0D0E0F");

// Starts 3, 10, 17 and wraps at 256. The first byte is 3, so tests that need a certain leading
// byte set it themselves.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// AES-128-CTR with a zero counter block, straight from OpenSSL.
Bytes CtrRef(const Bytes& key, const Bytes& in) {
  // The smart pointer frees the cipher context on return.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const uint8_t iv[16] = {};
  Bytes out(in.size());
  int n = 0;
  EVP_EncryptInit_ex(c.get(), EVP_aes_128_ctr(), nullptr, key.data(), iv);
  EVP_EncryptUpdate(c.get(), out.data(), &n, in.data(), static_cast<int>(in.size()));
  return out;
}

// The length and P1 of each command the card received with one INS.
std::vector<std::pair<size_t, uint8_t>> Parts(const std::vector<Bytes>& sent, uint8_t ins) {
  std::vector<std::pair<size_t, uint8_t>> parts;
  for (const Bytes& c : sent) {
    // Seven bytes is the header: CLA, INS, P1, P2, 00 and the two-byte length. Shorter commands
    // are skipped first, as the unsigned subtraction would wrap. A nine-byte 80 84 01 00 00 00 02
    // 0F A0 yields the pair (2, 1).
    if (c.size() >= 7 && c[1] == ins) parts.emplace_back(c.size() - 7, c[2]);
  }
  return parts;
}

using HalbroTest = TfCard;

TEST_F(HalbroTest, GeneratedKeysExportAsTheCardHoldsThem) {
  Unlock();
  ASSERT_EQ(bank()->genKeyPair(handle(), nullptr, 2, 0, 1152), VESK_RET_OK);
  EXPECT_EQ(sent().back(), kGenRsa1152Slot2);
  ASSERT_EQ(bank()->genKeyPair(handle(), nullptr, 1, 1, 256), VESK_RET_OK);
  EXPECT_EQ(sent().back(), kGenEccSlot1);

  uint32_t n = 0;
  // With a null buffer the call reports the length needed, here 1152 / 8 = 144; the second call
  // fills a buffer of that size.
  ASSERT_EQ(bank()->exportPubKey(handle(), nullptr, 2, nullptr, &n), VESK_RET_OK);
  ASSERT_EQ(n, 144u);
  Bytes modulus(n);
  ASSERT_EQ(bank()->exportPubKey(handle(), nullptr, 2, modulus.data(), &n), VESK_RET_OK);
  // Must start as null: OpenSSL then allocates the number, and the test frees it below.
  BIGNUM* expected = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(peer.slotKey(2), OSSL_PKEY_PARAM_RSA_N, &expected), 1);
  BIGNUM* got = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
  EXPECT_EQ(BN_cmp(got, expected), 0);
  EXPECT_EQ(BN_num_bits(got), 1152);
  BN_free(got);
  BN_free(expected);

  ASSERT_EQ(bank()->exportPubKey(handle(), nullptr, 1, nullptr, &n), VESK_RET_OK);
  EXPECT_EQ(n, 64u);
  Bytes point(n);
  ASSERT_EQ(bank()->exportPubKey(handle(), nullptr, 1, point.data(), &n), VESK_RET_OK);
  // OpenSSL's uncompressed point is 65 bytes, a leading 04 followed by X and Y of 32 bytes each.
  // The card object returns the 64 bytes without the prefix, hence encoded + 1 in the comparison.
  uint8_t encoded[65];
  size_t len = 0;
  ASSERT_EQ(EVP_PKEY_get_octet_string_param(peer.slotKey(1), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, encoded,
                                            sizeof encoded, &len), 1);
  EXPECT_EQ(point, Bytes(encoded + 1, encoded + len));

  uint8_t state[2] = {};
  ASSERT_EQ(bank()->keyLoaded(handle(), nullptr, 2, state), VESK_RET_OK);
  EXPECT_EQ(state[0], 1);
  EXPECT_EQ(state[1], 1);
  // Slot 3 was never filled. Asking for its state is still a success, with 0 in the first byte,
  // whereas exporting its key below is an error.
  ASSERT_EQ(bank()->keyLoaded(handle(), nullptr, 3, state), VESK_RET_OK);
  EXPECT_EQ(state[0], 0);
  uint8_t id[13];
  uint32_t idLen = sizeof id;
  ASSERT_EQ(bank()->getKeyID(handle(), nullptr, 2, id, &idLen), VESK_RET_OK);
  EXPECT_EQ(Bytes(id, id + idLen), peer.slotId(2));
  EXPECT_EQ(bank()->exportPubKey(handle(), nullptr, 3, point.data(), &n), VESK_RET_DEV_DATA_NOT_FOUND)
      << "an empty slot is the card's refusal";
}

TEST_F(HalbroTest, KeyGenerationArgumentsOutsideTheTableSendNothing) {
  struct Case {
    uint32_t slot, type, bits;
  };
  // Slots run from 1 to 3, and the size must suit the type: type 0 is RSA, type 1 the P-256 key.
  // The first and last cases each pair a size with the wrong type; the others use slot 0, slot 4,
  // an unlisted size and an unknown type.
  for (const Case& c : {Case{1, 1, 1024}, Case{0, 0, 1024}, Case{4, 0, 1024}, Case{1, 0, 4096}, Case{1, 2, 256},
                        Case{1, 0, 256}}) {
    EXPECT_EQ(bank()->genKeyPair(handle(), nullptr, c.slot, c.type, c.bits), VESK_RET_ARGUMENTBAD)
        << c.slot << " " << c.type << " " << c.bits;
  }
  uint32_t n = 0;
  uint8_t two[2];
  EXPECT_EQ(bank()->exportPubKey(handle(), nullptr, 0, nullptr, &n), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(bank()->exportPubKey(handle(), nullptr, 1, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(bank()->getKeyID(handle(), nullptr, 4, nullptr, &n), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(bank()->keyLoaded(handle(), nullptr, 1, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(bank()->keyLoaded(handle(), nullptr, 0, two), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(sent().empty());
}

TEST_F(HalbroTest, PublicKeyAnswerLengthsAreChecked) {
  struct Case {
    Bytes data;
    VeskRet ret;
    uint32_t length;
  };
  // The first byte of an answer tells the key kind and is not part of the key, so 129 bytes give a
  // length of 128. For kind 1 the lengths 128, 144 and 256 pass. The 65-byte answer fails here,
  // though it is right for kind 2 further down.
  const Case cases[] = {
      {Pattern(129), VESK_RET_OK, 128}, {Pattern(145), VESK_RET_OK, 144}, {Pattern(257), VESK_RET_OK, 256},
      {Pattern(130), VESK_RET_IN_DATA_INVALID, 0}, {Pattern(65), VESK_RET_IN_DATA_INVALID, 0},
      {{}, VESK_RET_IN_DATA_INVALID, 0},
  };
  // Taken by copy because the next line changes the first byte and the table is const.
  for (Case c : cases) {
    if (!c.data.empty()) c.data[0] = 1;
    peer.misbehave.useOverride = true;
    peer.misbehave.overrideAnswer = c.data;
    uint32_t n = 0;
    EXPECT_EQ(bank()->exportPubKey(handle(), nullptr, 1, nullptr, &n), c.ret) << c.data.size();
    // A refused answer leaves the length at the 0 it started with.
    EXPECT_EQ(n, c.length);
  }
  Bytes ecc = Pattern(65), ecc66 = Pattern(66), other = Pattern(10);
  ecc[0] = ecc66[0] = 2;
  other[0] = 7;
  uint32_t n = 0;
  // useOverride is still on from the loop, so replacing the answer is enough.
  peer.misbehave.overrideAnswer = ecc;
  ASSERT_EQ(bank()->exportPubKey(handle(), nullptr, 1, nullptr, &n), VESK_RET_OK);
  EXPECT_EQ(n, 64u);
  Bytes small(63);
  // One byte less than the 64 needed. The call fails and leaves 63 in place, so the needed length
  // has to come from a query with a null buffer.
  n = 63;
  EXPECT_EQ(bank()->exportPubKey(handle(), nullptr, 1, small.data(), &n), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 63u);
  peer.misbehave.overrideAnswer = ecc66;
  EXPECT_EQ(bank()->exportPubKey(handle(), nullptr, 1, nullptr, &n), VESK_RET_IN_DATA_INVALID);
  peer.misbehave.overrideAnswer = other;
  // A kind other than 1 or 2 gets no length check: ten bytes less the kind byte are reported as 9.
  ASSERT_EQ(bank()->exportPubKey(handle(), nullptr, 1, nullptr, &n), VESK_RET_OK);
  EXPECT_EQ(n, 9u);
}

TEST_F(HalbroTest, WorkKeyCipherGoesInChunksAndMatchesOpenSSL) {
  Unlock();
  ASSERT_EQ(bank()->importWorkKey(handle(), nullptr, kWorkId.data(), kWorkKey.data(), 16, 16, 1, 0xA1, 0xA2),
            VESK_RET_OK);
  // The length 001F is 31: 13 bytes of identifier, 16 of key and the two closing bytes A1 and A2.
  // The last 01 of the header is the type argument.
  Bytes expectedImport = H("804E0001 00 001F");
  expectedImport.insert(expectedImport.end(), kWorkId.begin(), kWorkId.end());
  expectedImport.insert(expectedImport.end(), kWorkKey.begin(), kWorkKey.end());
  expectedImport.push_back(0xA1);
  expectedImport.push_back(0xA2);
  EXPECT_EQ(sent().back(), expectedImport);

  struct Case {
    size_t size;
    std::vector<std::pair<size_t, uint8_t>> parts;  // after the opening command
  };
  // Data goes out in parts of up to 4000 bytes, P1 1 for a part with more to follow and 2 for the
  // last. 9000 splits into 4000, 4000 and 1000. Exactly 4000 is a single last part with no empty
  // one after it, and 4001 leaves one byte for the last part.
  const Case cases[] = {
      {9000, {{4000, 1}, {4000, 1}, {1000, 2}}},
      {4000, {{4000, 2}}},
      {4001, {{4000, 1}, {1, 2}}},
      {1, {{1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    peer.clearCommands();
    const Bytes plain = Pattern(c.size);
    uint32_t n = 0;
    ASSERT_EQ(bank()->encryptWithWorkKey(handle(), nullptr, plain.data(), static_cast<uint32_t>(plain.size()),
                                         kWorkId.data(), nullptr, &n), VESK_RET_OK);
    EXPECT_EQ(n, c.size);
    Bytes sealed(n);
    ASSERT_EQ(bank()->encryptWithWorkKey(handle(), nullptr, plain.data(), static_cast<uint32_t>(plain.size()),
                                         kWorkId.data(), sealed.data(), &n), VESK_RET_OK);
    // One CTR run over the whole input gives the same bytes, so the key stream must carry on
    // across parts and not restart with each.
    EXPECT_EQ(sealed, CtrRef(kWorkKey, plain));
    // The opening command announces the work: length 000F is 13 bytes of identifier plus the total
    // in two bytes, high byte first. For 9000 these are 23 28.
    Bytes open = H("80500000 00 000F");
    open.insert(open.end(), kWorkId.begin(), kWorkId.end());
    open.push_back(static_cast<uint8_t>(c.size >> 8));
    open.push_back(static_cast<uint8_t>(c.size));
    EXPECT_EQ(sent()[0], open);
    auto parts = Parts(sent(), 0x50);
    // The size query and the real call send the same commands, so half the list belongs to each.
    // For 9000 bytes there are 8 entries, 4 per call; entry 0 is the opening command and entries 1
    // to 3 are the parts. The list is taken before the decryption below adds to the record.
    const size_t perCall = parts.size() / 2;  // the size query ran the whole exchange too
    const std::vector<std::pair<size_t, uint8_t>> firstCall(parts.begin() + 1,
                                                            parts.begin() + static_cast<long>(perCall));
    EXPECT_EQ(firstCall, c.parts);

    Bytes back(c.size);
    ASSERT_EQ(bank()->decryptWithWorkKey(handle(), nullptr, sealed.data(), n, kWorkId.data(), back.data(), &n),
              VESK_RET_OK);
    EXPECT_EQ(back, plain);
  }
}

TEST_F(HalbroTest, CipherRefusalsAndLengthsThatDoNotFit) {
  Unlock();
  const Bytes plain = Pattern(100);
  Bytes out(100);
  uint32_t n = 100;
  // The card knows no such work key.
  EXPECT_EQ(bank()->encryptWithWorkKey(handle(), nullptr, plain.data(), 100, kWorkId.data(), out.data(), &n),
            VESK_RET_DEV_DATA_NOT_FOUND);
  EXPECT_EQ(n, 100u);
  ASSERT_EQ(bank()->importWorkKey(handle(), nullptr, kWorkId.data(), kWorkKey.data(), 16, 16, 2, 0, 0), VESK_RET_OK);
  // Clears what the failed encryption and the import sent, so that the empty record checked
  // further down speaks for the refused calls alone.
  peer.clearCommands();
  // The announced length has two bytes: 65536 does not fit and is refused.
  const Bytes big = Pattern(0x10000);
  EXPECT_EQ(bank()->encryptWithWorkKey(handle(), nullptr, big.data(), 0x10000, kWorkId.data(), nullptr, &n),
            VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(bank()->encryptWithWorkKey(handle(), nullptr, nullptr, 100, kWorkId.data(), nullptr, &n),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(bank()->encryptWithWorkKey(handle(), nullptr, plain.data(), 0, kWorkId.data(), nullptr, &n),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(bank()->decryptWithWorkKey(handle(), nullptr, plain.data(), 100, nullptr, nullptr, &n),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(bank()->decryptWithWorkKey(handle(), nullptr, plain.data(), 100, kWorkId.data(), nullptr, nullptr),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(bank()->importWorkKey(handle(), nullptr, kWorkId.data(), kWorkKey.data(), 15, 16, 1, 0, 0),
            VESK_RET_ARGUMENTBAD);
  // Type 2 was accepted above and 3 is not.
  EXPECT_EQ(bank()->importWorkKey(handle(), nullptr, kWorkId.data(), kWorkKey.data(), 16, 16, 3, 0, 0),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(bank()->importMainKey(handle(), nullptr, kWorkId.data(), kWorkKey.data(), 16, 24, 1),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(bank()->importMainKey(handle(), nullptr, kWorkId.data(), kWorkKey.data(), 0, 16, 1),
            VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(sent().empty());

  // A part the card refuses ends the operation with nothing copied out.
  peer.misbehave.refuse[0x50] = 0x6581;
  // A known filler, so the comparison at the end shows that not one byte of the output was
  // written.
  std::fill(out.begin(), out.end(), 0xCC);
  n = 100;
  EXPECT_NE(bank()->encryptWithWorkKey(handle(), nullptr, plain.data(), 100, kWorkId.data(), out.data(), &n),
            VESK_RET_OK);
  EXPECT_EQ(n, 100u);
  EXPECT_EQ(out, Bytes(100, 0xCC));
}

TEST_F(HalbroTest, MainKeyImportCarriesItsTag) {
  Unlock();
  const Bytes key = Pattern(20);
  // The length 0022 is 34: 13 bytes of identifier, one tag byte and 20 bytes of key. The tag is
  // the argument 16, sent as 10, and is independent of the key's length of 20. The final 2 becomes
  // P2.
  ASSERT_EQ(bank()->importMainKey(handle(), nullptr, kWorkId.data(), key.data(), 20, 16, 2), VESK_RET_OK);
  Bytes expected = H("804C0002 00 0022");
  expected.insert(expected.end(), kWorkId.begin(), kWorkId.end());
  expected.push_back(0x10);
  expected.insert(expected.end(), key.begin(), key.end());
  EXPECT_EQ(sent().back(), expected);
  EXPECT_EQ(peer.mainKeys().at(kWorkId), key);
}

TEST_F(HalbroTest, DestroySendsAllFourAndReportsTheFirstRefusal) {
  Unlock();
  ASSERT_EQ(bank()->destroySEKey(handle(), nullptr), VESK_RET_OK);
  ASSERT_EQ(sent().size(), 4u);
  for (uint8_t p1 = 0; p1 < 4; ++p1) EXPECT_EQ(sent()[p1], Destroy(p1));

  peer.clearCommands();
  // Two of the four commands are refused for different reasons. The result must be that of P1 1,
  // the earlier one, and the commands after it must still go out so that one refusal does not keep
  // the other keys alive.
  peer.misbehave.refuseDestroy = {{1, 0x6985}, {3, 0x6A88}};
  EXPECT_EQ(bank()->destroySEKey(handle(), nullptr), VESK_RET_DEV_STATE_INVALID);
  EXPECT_EQ(sent().size(), 4u);
  // The first run counted one for each P1, and the second adds one for 0 and 2 only. The extra
  // parentheses keep the preprocessor from splitting the macro's arguments at the commas inside
  // the braces.
  EXPECT_EQ(peer.destroyed(), (std::array<int, 4>{2, 1, 2, 1}));

  // Nothing reported destroyed when the card answers nothing at all.
  peer.misbehave.silent = true;
  EXPECT_EQ(bank()->destroySEKey(handle(), nullptr), VESK_RET_RECEIVE_DATA_INVALID);
}

TEST_F(HalbroTest, CertificateStoreRoundTrips) {
  Unlock();
  uint32_t space = 0;
  ASSERT_EQ(bank()->getFreeSpaceSize(handle(), nullptr, &space), VESK_RET_OK);
  EXPECT_EQ(space, tfpeer::TfCardPeer::kCertCapacity);

  // The sizes lie on both sides of the 4000-byte part limit: a single byte, exactly one part, one
  // byte over, and three parts.
  for (size_t size : {1u, 4000u, 4001u, 9000u}) {
    SCOPED_TRACE(size);
    // The remainders are 1, 235, 236 and 215, so each size gets its own certificate number and the
    // four stay in the store side by side.
    const uint32_t id = 0x01020300u + static_cast<uint32_t>(size % 251);
    const Bytes cert = Pattern(size);
    peer.clearCommands();
    ASSERT_EQ(bank()->writeCert(handle(), nullptr, id, cert.data(), static_cast<uint32_t>(size)), VESK_RET_OK);
    EXPECT_EQ(sent()[0][3], static_cast<uint8_t>(id));  // P2: the number's low byte
    EXPECT_EQ(peer.certs().at(id), cert);
    uint32_t n = 0;
    ASSERT_EQ(bank()->readCert(handle(), nullptr, id, nullptr, &n), VESK_RET_OK);
    ASSERT_EQ(n, size);
    Bytes back(n);
    ASSERT_EQ(bank()->readCert(handle(), nullptr, id, back.data(), &n), VESK_RET_OK);
    EXPECT_EQ(back, cert);
  }
  ASSERT_EQ(bank()->getFreeSpaceSize(handle(), nullptr, &space), VESK_RET_OK);
  // Free space shrinks by the certificate bytes alone, 17002 in total, with nothing added for
  // bookkeeping per entry.
  EXPECT_EQ(space, tfpeer::TfCardPeer::kCertCapacity - (1 + 4000 + 4001 + 9000));

  peer.clearCommands();
  // The temporary lives until the full expression ends, so its data pointer is valid for the whole
  // call.
  ASSERT_EQ(bank()->writeCert(handle(), nullptr, 5, Pattern(10).data(), 10), VESK_RET_OK);
  ASSERT_EQ(bank()->deleteCert(handle(), nullptr, 5), VESK_RET_OK);
  EXPECT_EQ(sent().back(), kDelete5);
  EXPECT_EQ(bank()->deleteCert(handle(), nullptr, 5), VESK_RET_DEV_DATA_NOT_FOUND);
  ASSERT_EQ(bank()->deleteAllCerts(handle(), nullptr), VESK_RET_OK);
  EXPECT_EQ(sent().back(), kDeleteAll);
  EXPECT_TRUE(peer.certs().empty());
  uint32_t n = 0;
  EXPECT_EQ(bank()->readCert(handle(), nullptr, 5, nullptr, &n), VESK_RET_DEV_DATA_NOT_FOUND);
}

TEST_F(HalbroTest, CertificateWritesThatDoNotFitAreRefused) {
  Unlock();
  const Bytes big = Pattern(0x10000);
  EXPECT_EQ(bank()->writeCert(handle(), nullptr, 1, big.data(), 0x10000), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(bank()->writeCert(handle(), nullptr, 1, nullptr, 10), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(bank()->writeCert(handle(), nullptr, 1, big.data(), 0), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(sent().empty());
  // The card's store is full: the opening command is refused, no part goes.
  peer.certs()[9] = Pattern(tfpeer::TfCardPeer::kCertCapacity - 100);
  EXPECT_EQ(bank()->writeCert(handle(), nullptr, 1, big.data(), 101), VESK_RET_DEV_STORAGE_FULL);
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(HalbroTest, CertificateReadsAskByTheBook) {
  peer.certs()[0x01020304] = Pattern(5000);
  uint32_t n = 0;
  ASSERT_EQ(bank()->readCert(handle(), nullptr, 0x01020304, nullptr, &n), VESK_RET_OK);
  // Even a length query with a null buffer runs the whole exchange: the opening command, then
  // requests for 4000 (0FA0) and for the remaining 1000 (03E8).
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent()[0], kReadCertOpen);
  EXPECT_EQ(sent()[1], kReadCertMore);
  EXPECT_EQ(sent()[2], kReadCertLast1000);

  // An empty certificate: the opening command only.
  peer.clearCommands();
  peer.certs()[7] = {};
  // Any value but 0, so that the 0 expected below has to come from the call.
  n = 55;
  ASSERT_EQ(bank()->readCert(handle(), nullptr, 7, nullptr, &n), VESK_RET_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(HalbroTest, CertificateReadsCountWhatArrived) {
  const Bytes cert = Pattern(5000);
  peer.certs()[3] = cert;
  // The card hands out at most 1500 bytes a part: the rest is asked again.
  peer.misbehave.readChunkCap = 1500;
  // A buffer larger than the certificate; on success the length changes from the 6000 offered to
  // the 5000 received.
  uint32_t n = 6000;
  Bytes back(6000);
  ASSERT_EQ(bank()->readCert(handle(), nullptr, 3, back.data(), &n), VESK_RET_OK);
  EXPECT_EQ(n, 5000u);
  back.resize(n);
  EXPECT_EQ(back, cert);
  // 5000 bytes arrive as 1500, 1500, 1500 and 500, four parts after the opening command. Counting
  // what was asked for and not what came would end the read too early.
  EXPECT_EQ(Parts(sent(), 0x84).size(), 1u + 4u);

  // A part longer than asked, or an empty one, is refused.
  peer.misbehave.readChunkCap = SIZE_MAX;
  peer.misbehave.readChunkExtra = 1;
  n = 6000;
  EXPECT_EQ(bank()->readCert(handle(), nullptr, 3, back.data(), &n), VESK_RET_IN_DATA_INVALID);
  peer.misbehave.readChunkExtra = 0;
  peer.misbehave.readChunkCap = 0;
  EXPECT_EQ(bank()->readCert(handle(), nullptr, 3, back.data(), &n), VESK_RET_IN_DATA_INVALID);
  EXPECT_EQ(n, 6000u);
  // A length answer of other than two bytes.
  peer.misbehave.useOverride = true;
  // As a number this is still 5000, but it takes three bytes, and the length of the answer is what
  // gets refused.
  peer.misbehave.overrideAnswer = H("001388");
  EXPECT_EQ(bank()->readCert(handle(), nullptr, 3, back.data(), &n), VESK_RET_IN_DATA_INVALID);
}

TEST_F(HalbroTest, IdentityAndFreeSpaceAnswers) {
  // Answers are picked by the INS byte: 56 is the identity and 88 the free space, while any other
  // command, here the flash ID, gets 0102.
  dev.fake().SetResponder([](const Bytes& w, vesktest::FakeTransport::Reply* r) {
    r->bytes = w[1] == 0x56 ? kWhoAmI : w[1] == 0x88 ? kFreeSpace64K : H("0102 9000");
    return true;
  });
  uint8_t id[13];
  uint32_t n = sizeof id;
  ASSERT_EQ(bank()->whoAmI(handle(), nullptr, id, &n), VESK_RET_OK);
  // The first nine bytes pass unchanged, and the last four, 01 to 04, come back as the ASCII
  // digits 31 to 34, that is with 30 added.
  EXPECT_EQ(Bytes(id, id + n), H("5A41564F5A2D54462D 31323334"));
  uint32_t space = 0;
  ASSERT_EQ(bank()->getFreeSpaceSize(handle(), nullptr, &space), VESK_RET_OK);
  EXPECT_EQ(space, 65536u);
  // Here a null output gives a different error than the null pointers in the other calls.
  EXPECT_EQ(bank()->getFreeSpaceSize(handle(), nullptr, nullptr), VESK_RET_PARSER_INVALID);
  n = 1;
  EXPECT_EQ(bank()->getFlashID(handle(), nullptr, id, &n), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 1u);
  n = sizeof id;
  ASSERT_EQ(bank()->getFlashID(handle(), nullptr, id, &n), VESK_RET_OK);
  EXPECT_EQ(Bytes(id, id + n), H("0102"));

  // A short identity: only the bytes that arrived are touched.
  dev.fake().SetResponder([](const Bytes& w, vesktest::FakeTransport::Reply* r) {
    // Eleven bytes in place of thirteen: the conversion to digits applies to positions 9 and 10
    // and must stop there. The free space answer is four bytes long where three are expected.
    r->bytes = w[1] == 0x56 ? H("00000000000000000001 02 9000") : H("01000000 9000");
    return true;
  });
  n = sizeof id;
  ASSERT_EQ(bank()->whoAmI(handle(), nullptr, id, &n), VESK_RET_OK);
  EXPECT_EQ(Bytes(id, id + n), H("00000000000000000031 32"));
  space = 7;
  EXPECT_EQ(bank()->getFreeSpaceSize(handle(), nullptr, &space), VESK_RET_IN_DATA_INVALID);
  EXPECT_EQ(space, 7u);
  EXPECT_EQ(bank()->whoAmI(handle(), nullptr, id, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST_F(HalbroTest, KeyStateAnswersMustBeTwoBytes) {
  peer.misbehave.useOverride = true;
  peer.misbehave.overrideAnswer = H("010203");
  // One byte more than a proper answer, so the last 9 shows whether a call wrote past the two
  // bytes.
  uint8_t state[3] = {9, 9, 9};
  EXPECT_EQ(bank()->keyLoaded(handle(), nullptr, 1, state), VESK_RET_IN_DATA_INVALID);
  EXPECT_EQ(state[0], 9);
  peer.misbehave.overrideAnswer = H("0A0B");
  // The two bytes are handed on as they came, 0A 0B, and are not reduced to 0 or 1.
  ASSERT_EQ(bank()->keyLoaded(handle(), nullptr, 1, state), VESK_RET_OK);
  EXPECT_EQ(Bytes(state, state + 3), H("0A0B09"));
}

TEST_F(HalbroTest, AnObjectWithoutChannelRefusesEverything) {
  // Created directly and not by the factory, with no channel to send through. The calls must
  // notice this before they use it, and the fixture's card must see no command.
  HalbroAPI_ZAvozTF orphan(nullptr);
  uint32_t n = 0;
  EXPECT_EQ(orphan.destroySEKey(handle(), nullptr), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(orphan.getFreeSpaceSize(handle(), nullptr, &n), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(orphan.whoAmI(handle(), nullptr, nullptr, &n), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(orphan.deleteAllCerts(handle(), nullptr), VESK_RET_BASEAPI_INVALID);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
