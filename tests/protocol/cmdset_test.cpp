/*
 * Checks how command sets turn composed fields into bytes and how replies are put back into them,
 * along with the copying of device contexts and the storing of link keys. Most outputs follow a
 * two-call rule: a null buffer asks for the length, and a second call with enough room gets the
 * bytes. Serialize wraps both calls, and RunApdu sends the same fields through the three APDU
 * encodings so that one table can compare them. In a reply set the length doubles as the capacity,
 * so resetInData has to run before each reply that is to be stored in full.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "COSAPI/protocol/BaseAPIEx.h"
#include "COSAPI/protocol/CmdSet.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "ProtocolTestUtil.h"

namespace {

using prototest::Bytes;
using prototest::H;

// A fresh set has no buffer; the first reset creates it. A later reset keeps the same memory and
// only puts the length back to the full capacity, so pointers taken earlier stay valid.
TEST(CmdSet, ResetInDataKeepsBufferAndRestoresCapacity) {
  CmdSet_BinStream s;
  EXPECT_EQ(s.replyBuffer(), nullptr);
  EXPECT_EQ(s.replyLength(), 0u);
  ASSERT_EQ(s.resetInData(), VESK_RET_OK);
  uint8_t* buf = s.replyBuffer();
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(s.replyLength(), CMDSET_BUFFER_LEN);
  s.setReplyLength(5);
  ASSERT_EQ(s.resetInData(), VESK_RET_OK);
  EXPECT_EQ(s.replyBuffer(), buf);
  EXPECT_EQ(s.replyLength(), CMDSET_BUFFER_LEN);
}

// The current reply length is the room available. Three bytes against a length of 2 are refused
// and the length stays 2; with 3 they fit exactly.
TEST(CmdSet, PlaceReplyRule) {
  const Bytes d = H("010203");
  CmdSet_BinStream noBuf;  // size query: length only
  EXPECT_EQ(noBuf.placeReply(d.data(), d.size()), VESK_RET_OK);
  EXPECT_EQ(noBuf.replyLength(), 3u);

  CmdSet_BinStream s;
  ASSERT_EQ(s.resetInData(), VESK_RET_OK);
  s.setReplyLength(2);
  EXPECT_EQ(s.placeReply(d.data(), d.size()), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(s.replyLength(), 2u);
  s.setReplyLength(3);
  EXPECT_EQ(s.placeReply(d.data(), d.size()), VESK_RET_OK);
  EXPECT_EQ(Bytes(s.replyBuffer(), s.replyBuffer() + 3), d);
}

TEST(CmdSet, PlaceOutputTwoCallRule) {
  const Bytes f = H("AABBCC");
  uint64_t len = 0;
  EXPECT_EQ(CmdSet_PlaceOutput(f.data(), f.size(), nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 3u);
  uint8_t out[3] = {0, 0, 0};
  len = 2;
  // A buffer that is too short is left untouched, and len keeps the caller's 2 instead of changing
  // to the needed 3.
  EXPECT_EQ(CmdSet_PlaceOutput(f.data(), f.size(), out, &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(CmdSet_PlaceOutput(f.data(), f.size(), out, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST(Contexts, CopyAndZeroFill) {
  _cosDeviceContext src{};
  src.transferMode = 7;
  src.requestKind = 3;
  int marker = 0;
  src.requestParams = &marker;
  src.optByte = 1;
  src.optInt1 = -2;
  src.optInt2 = 3;
  src.timeoutFlag = 1;
  src.timeoutMs = 2000;
  src.optByte2 = 4;
  src.optByte3 = 5;
  src.optInt3 = 6;

  _deviceContext dev;
  // The 0x5A fill makes a field that the call forgets to write stand out, both when copying and
  // when zeroing.
  std::memset(&dev, 0x5A, sizeof dev);
  ASSERT_EQ(BaseAPIEx::init_devctx(&src, &dev), VESK_RET_OK);
  EXPECT_EQ(dev.transferMode, 7);
  EXPECT_EQ(dev.requestKind, 3);
  // The request parameters are passed on as the same pointer, so the caller's object has to
  // outlive the context.
  EXPECT_EQ(dev.requestParams, &marker);
  EXPECT_EQ(dev.optByte, 1);
  EXPECT_EQ(dev.optInt1, -2);
  EXPECT_EQ(dev.optInt2, 3);
  EXPECT_EQ(dev.timeoutFlag, 1);
  EXPECT_EQ(dev.timeoutMs, 2000u);
  EXPECT_EQ(dev.optByte2, 4);
  EXPECT_EQ(dev.optByte3, 5);
  EXPECT_EQ(dev.optInt3, 6);

  std::memset(&dev, 0x5A, sizeof dev);
  // A null source is allowed and yields an all-zero context; only a null target is refused.
  ASSERT_EQ(BaseAPIEx::init_devctx(nullptr, &dev), VESK_RET_OK);
  EXPECT_EQ(dev.transferMode, 0);
  EXPECT_EQ(dev.requestParams, nullptr);
  EXPECT_EQ(dev.timeoutMs, 0u);
  EXPECT_EQ(dev.optInt3, 0);
  EXPECT_EQ(BaseAPIEx::init_devctx(&src, nullptr), VESK_RET_ARGUMENTBAD);

  _cosDeviceContext copy;
  std::memset(&copy, 0x5A, sizeof copy);
  ASSERT_EQ(BaseAPIEx::init_cosctx(&src, &copy), VESK_RET_OK);
  EXPECT_EQ(copy.timeoutMs, 2000u);
  EXPECT_EQ(copy.requestParams, &marker);
  ASSERT_EQ(BaseAPIEx::init_cosctx(nullptr, &copy), VESK_RET_OK);
  EXPECT_EQ(copy.transferMode, 0);
  EXPECT_EQ(copy.timeoutFlag, 0);
  EXPECT_EQ(BaseAPIEx::init_cosctx(&src, nullptr), VESK_RET_ARGUMENTBAD);
}

// setSymmKey works in order: key first, then IV. A null part leaves the stored one alone, and a
// failing step does not undo the one before it.
TEST(CmdCryptParam, SetSymmKeyStepByStep) {
  CmdCryptParam p;
  const Bytes key(16, 0x11), iv(16, 0x22);
  ASSERT_EQ(p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), key.size(), nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(p.keyLen, 16u);
  EXPECT_EQ(p.ivLen, 0u);
  // A null key and a 16-byte IV change only the IV, algorithm and mode.
  ASSERT_EQ(p.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB, nullptr, 0, iv.data(), iv.size()), VESK_RET_OK);
  EXPECT_EQ(p.algId, CMDCRYPT_ALG_AES256);
  EXPECT_EQ(p.mode, CMDCRYPT_MODE_ECB);
  EXPECT_EQ(p.keyLen, 16u);
  EXPECT_EQ(Bytes(p.key.get(), p.key.get() + 16), key);
  EXPECT_EQ(p.ivLen, 16u);
  EXPECT_EQ(Bytes(p.iv.get(), p.iv.get() + 16), iv);

  // Too long: refused at its step, an earlier step stays.
  const Bytes big(129, 0x33), key2(16, 0x44);
  // 129 bytes is one over the limit, so the stored 16-byte key survives.
  EXPECT_EQ(p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, big.data(), big.size(), nullptr, 0),
            VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(p.keyLen, 16u);
  // key2 is accepted before the IV is found too long, so the call fails and yet the new key is in
  // place, while the old IV remains.
  EXPECT_EQ(p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key2.data(), key2.size(), big.data(), big.size()),
            VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(Bytes(p.key.get(), p.key.get() + 16), key2);
  EXPECT_EQ(p.ivLen, 16u);
  const Bytes max(128, 0x55);
  EXPECT_EQ(p.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, nullptr, 0, max.data(), max.size()), VESK_RET_OK);
  EXPECT_EQ(p.ivLen, 128u);
}

// ---- APDU sets --------------------------------------------------------------

template <typename T>
Bytes Serialize(const T& s, VeskRet* ret) {
  // Asks for the size first, then writes into a vector of that size. If the size query fails, the
  // result is empty and the caller finds the reason in ret. The last resize trims to the length
  // actually reported.
  uint64_t n = 0;
  *ret = s.serialize(nullptr, &n);
  if (*ret != VESK_RET_OK) return {};
  Bytes out(n);
  *ret = s.serialize(out.data(), &n);
  out.resize(n);
  return out;
}

// lc is kept apart from data so that a row can announce a length without supplying bytes. A null
// expect marks results too long to spell out, which are checked by size and tail instead.
struct ApduCase {
  const char* what;
  int form;  // 0 short, 1 extended, 2 little-endian
  int apduCase;
  Bytes data;
  uint64_t lc, le;
  const char* expect;  // hex, or empty with a code
  VeskRet ret;
};

// The lambda takes the common base, so all three classes get identical compose calls and only
// their serialize differs. Case 0 composes nothing, which leaves the set without a valid APDU
// case.
Bytes RunApdu(const ApduCase& c, VeskRet* ret) {
  auto fill = [&](CmdSet_Apdu& a) {
    // An empty vector is passed as null on purpose: with lc 2 the data field is then expected as
    // two zero bytes.
    const uint8_t* d = c.data.empty() ? nullptr : c.data.data();
    switch (c.apduCase) {
      case 1: a.compose(0x00, 0xA4, 0x04, 0x00); break;
      case 2: a.compose(0x00, 0xA4, 0x04, 0x00, c.le); break;
      case 3: a.compose(0x00, 0xA4, 0x04, 0x00, d, c.lc); break;
      case 4: a.compose(0x00, 0xA4, 0x04, 0x00, d, c.lc, c.le); break;
      default: break;
    }
  };
  if (c.form == 0) {
    CmdSet_UKey s;
    fill(s);
    return Serialize(s, ret);
  }
  if (c.form == 1) {
    CmdSet_UKeyEx s;
    fill(s);
    return Serialize(s, ret);
  }
  CmdSet_UKeyEx_LittleEndian s;
  fill(s);
  return Serialize(s, ret);
}

// The short form has one length byte, where 256 is written as 00 and 257 is refused. The extended
// form puts 00 before two length bytes, so 0x0123 becomes 00 01 23, and 65536 becomes 00 00 00.
// The little-endian form swaps only those two bytes, giving 00 23 01. In case 4 the extended Le
// follows the data without another leading 00.
TEST(ApduSets, SerializedForms) {
  const Bytes d3 = H("D1D2D3");
  const Bytes d255(255, 0xAB), d256(256, 0xAB);
  const ApduCase cases[] = {
      {"case 0 short", 0, 0, {}, 0, 0, "", VESK_RET_APDU_CASE_INVALID},
      {"case 0 extended", 1, 0, {}, 0, 0, "", VESK_RET_APDU_CASE_INVALID},
      {"case 0 little-endian", 2, 0, {}, 0, 0, "", VESK_RET_APDU_CASE_INVALID},
      {"case 1 short", 0, 1, {}, 0, 0, "00A40400", VESK_RET_OK},
      {"case 1 extended", 1, 1, {}, 0, 0, "00A40400", VESK_RET_OK},
      {"case 1 little-endian", 2, 1, {}, 0, 0, "00A40400", VESK_RET_OK},
      {"case 2 short", 0, 2, {}, 0, 0x23, "00A4040023", VESK_RET_OK},
      {"case 2 extended", 1, 2, {}, 0, 0x0123, "00A40400000123", VESK_RET_OK},
      {"case 2 little-endian", 2, 2, {}, 0, 0x0123, "00A40400002301", VESK_RET_OK},
      {"case 2 short Le 256", 0, 2, {}, 0, 256, "00A4040000", VESK_RET_OK},
      {"case 2 short Le 257", 0, 2, {}, 0, 257, "", VESK_RET_DATA_LEN_ERROR},
      {"case 2 extended Le 65536", 1, 2, {}, 0, 65536, "00A40400000000", VESK_RET_OK},
      {"case 2 extended Le 65537", 1, 2, {}, 0, 65537, "", VESK_RET_DATA_LEN_ERROR},
      {"case 3 short", 0, 3, d3, 3, 0, "00A4040003D1D2D3", VESK_RET_OK},
      {"case 3 extended", 1, 3, d3, 3, 0, "00A4040000 0003 D1D2D3", VESK_RET_OK},
      {"case 3 little-endian", 2, 3, d3, 3, 0, "00A4040000 0300 D1D2D3", VESK_RET_OK},
      {"case 3 null data", 0, 3, {}, 2, 0, "00A4040002 0000", VESK_RET_OK},
      {"case 4 short", 0, 4, d3, 3, 0x10, "00A4040003D1D2D310", VESK_RET_OK},
      {"case 4 extended Le 0", 1, 4, d3, 3, 0, "00A4040000 0003 D1D2D3 0000", VESK_RET_OK},
      {"case 4 little-endian", 2, 4, d3, 3, 0x0201, "00A4040000 0300 D1D2D3 0102", VESK_RET_OK},
      {"short Lc 256 refused", 0, 3, d256, 256, 0, "", VESK_RET_DATA_LEN_ERROR},
      {"extended Lc 256 fits", 1, 3, d256, 256, 0, nullptr, VESK_RET_OK},
      {"short Lc 255 fits", 0, 3, d255, 255, 0, nullptr, VESK_RET_OK},
      {"extended Lc 65536 refused", 1, 3, {}, 65536, 0, "", VESK_RET_DATA_LEN_ERROR},
  };
  for (const ApduCase& c : cases) {
    SCOPED_TRACE(c.what);
    VeskRet ret;
    const Bytes out = RunApdu(c, &ret);
    EXPECT_EQ(ret, c.ret);
    if (c.expect != nullptr && c.ret == VESK_RET_OK) {
      EXPECT_EQ(out, H(c.expect));
    }
    if (c.expect == nullptr) {
      // Four header bytes plus one length byte make 5 in the short form. The extended form has 00
      // and two length bytes instead, which makes 7, so 256 data bytes give 263 in total.
      const size_t head = c.form == 0 ? 5 : 7;
      // This must be an ASSERT, since the next line builds iterators that rely on the size.
      ASSERT_EQ(out.size(), head + c.lc);
      EXPECT_EQ(Bytes(out.begin() + head, out.end()), c.data);
    }
  }
}

// Without data or Le the APDU is just its four header bytes, so a buffer of 3 is one short and n
// stays as passed in.
TEST(ApduSets, SerializeSizeQueryAndShortBuffer) {
  CmdSet_UKeyEx s;
  s.compose(0x80, 0xCA, 0x00, 0x00);
  uint64_t n = 0;
  ASSERT_EQ(s.serialize(nullptr, &n), VESK_RET_OK);
  EXPECT_EQ(n, 4u);
  uint8_t out[3];
  n = 3;
  EXPECT_EQ(s.serialize(out, &n), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(s.serialize(out, nullptr), VESK_RET_ARGUMENTBAD);
}

// A second compose replaces the first content and does not append: only AABB comes out.
TEST(UKeyBin, ComposeReplacesBytes) {
  CmdSet_UKeyBin s;
  const Bytes a = H("0102030405"), b = H("AABB");
  ASSERT_EQ(s.compose(a.data(), a.size()), VESK_RET_OK);
  ASSERT_EQ(s.compose(b.data(), b.size()), VESK_RET_OK);
  VeskRet ret;
  EXPECT_EQ(Serialize(s, &ret), b);
  EXPECT_EQ(ret, VESK_RET_OK);
  uint8_t one[1];
  uint64_t n = 1;
  EXPECT_EQ(s.serialize(one, &n), VESK_RET_BUFFER_TOO_SMALL);
}

// The form is 80, the three given bytes, one length byte and the data. compose accepts 256 bytes,
// but they do not fit that length byte, so the error appears in serialize, already at the size
// query.
TEST(ReaderSet, ComposeAndSerialize) {
  CmdSet_Reader r;
  const Bytes d = H("D1D2");
  EXPECT_EQ(r.compose(1, 2, 3, nullptr, 2), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(r.compose(1, 2, 3, d.data(), 0), VESK_RET_ARGUMENTBAD);
  ASSERT_EQ(r.compose(0x11, 0x22, 0x33, d.data(), d.size()), VESK_RET_OK);
  VeskRet ret;
  EXPECT_EQ(Serialize(r, &ret), H("8011223302D1D2"));
  const Bytes big(256, 0);
  ASSERT_EQ(r.compose(1, 2, 3, big.data(), big.size()), VESK_RET_OK);
  uint64_t n = 0;
  EXPECT_EQ(r.serialize(nullptr, &n), VESK_RET_DATA_LEN_ERROR);
}

TEST(StreamSets, ComposeChecks) {
  CmdSet_BinStream b;
  CmdSet_PureBinStream p;
  EXPECT_EQ(b.compose(nullptr, 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(p.compose(nullptr, 1), VESK_RET_ARGUMENTBAD);
  // Null data is fine as long as the length is 0, which gives an empty command.
  EXPECT_EQ(b.compose(nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(b.getName(), "CMDSET_BINSTREAM");
  EXPECT_EQ(p.getName(), "CMDSET_PUREBINSTREAM");
}

// The last two bytes are the status word, high byte first, and all before them is data: 01 02 90
// 00 gives two data bytes and 0x9000. One byte alone cannot hold a status word.
TEST(StatusWordReply, SplitsDataAndStatus) {
  CmdSet_UKeyEx r;
  ASSERT_EQ(r.resetInData(), VESK_RET_OK);
  const Bytes in = H("0102 9000");
  ASSERT_EQ(CmdSet_ParseStatusWordReply(in.data(), in.size(), &r), VESK_RET_OK);
  EXPECT_EQ(r.statusWord, 0x9000);
  EXPECT_EQ(r.replyLength(), 2u);
  const Bytes one = H("90");
  EXPECT_EQ(CmdSet_ParseStatusWordReply(one.data(), one.size(), &r), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(CmdSet_ParseStatusWordReply(nullptr, 2, &r), VESK_RET_ARGUMENTBAD);
}

}  // namespace
