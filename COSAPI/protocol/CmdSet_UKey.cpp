/*
 * Encodes APDU, raw-byte and card-reader commands for sending and splits replies into data and
 * status word. The longer APDU compose forms call the shorter ones first, and serializeApdu later
 * encodes the fields they leave behind. Data pointers are borrowed and read only at serialization,
 * so the caller's buffer must live until then; CmdSet_UKeyBin alone keeps a copy.
 */
#include "COSAPI/protocol/CmdSet_UKey.h"

#include <cstring>

VeskRet CmdSet_ParseStatusWordReply(const uint8_t* in, uint64_t len, CmdSet_StatusWordReply* reply) {
  if (in == nullptr || reply == nullptr) return VESK_RET_ARGUMENTBAD;
  if (len < 2) return VESK_RET_RECEIVE_DATA_INVALID;
  // High byte first: a reply ending in 90 00 gives 0x9000. It is stored before the data is placed,
  // so it is set even when placeReply fails.
  reply->statusWord = static_cast<uint16_t>((in[len - 2] << 8) | in[len - 1]);
  return reply->placeReply(in, len - 2);
}

VeskRet CmdSet_Apdu::compose(uint8_t c, uint8_t i, uint8_t a, uint8_t b) {
  apduCase = 1;
  cla = c, ins = i, p1 = a, p2 = b;
  data = nullptr, lc = 0, le = 0;
  return VESK_RET_OK;
}

VeskRet CmdSet_Apdu::compose(uint8_t c, uint8_t i, uint8_t a, uint8_t b, uint64_t expected) {
  // Clears data, lc and le first, so nothing of an earlier command survives in a reused object.
  compose(c, i, a, b);
  apduCase = 2;
  le = expected;
  return VESK_RET_OK;
}

VeskRet CmdSet_Apdu::compose(uint8_t c, uint8_t i, uint8_t a, uint8_t b, const uint8_t* d, uint64_t len) {
  compose(c, i, a, b);
  apduCase = 3;
  data = d, lc = len;
  return VESK_RET_OK;
}

VeskRet CmdSet_Apdu::compose(uint8_t c, uint8_t i, uint8_t a, uint8_t b, const uint8_t* d, uint64_t len,
                             uint64_t expected) {
  compose(c, i, a, b, d, len);
  apduCase = 4;
  le = expected;
  return VESK_RET_OK;
}

VeskRet CmdSet_Apdu::serializeApdu(uint8_t* out, uint64_t* outLen) const {
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  if (apduCase < 1 || apduCase > 4) return VESK_RET_APDU_CASE_INVALID;
  const bool shortForm = m_form == LengthForm::Short;
  const uint64_t maxLc = shortForm ? 0xFF : 0xFFFF;
  const uint64_t maxLe = maxLc + 1;  // written as all zero bytes
  const bool hasLc = apduCase >= 3, hasLe = apduCase == 2 || apduCase == 4;
  if ((hasLc && lc > maxLc) || (hasLe && le > maxLe)) return VESK_RET_DATA_LEN_ERROR;

  SecureBytes f = {cla, ins, p1, p2};
  // Keeps just the low bytes of v, which the range check above makes lossless except at the
  // maximum Le: 256 becomes 00 in short form, 65536 becomes 00 00 in extended form.
  auto putLen = [&](uint64_t v) {
    if (shortForm) {
      f.push_back(static_cast<uint8_t>(v));
    } else if (m_form == LengthForm::Extended) {
      f.push_back(static_cast<uint8_t>(v >> 8));
      f.push_back(static_cast<uint8_t>(v));
    } else {
      f.push_back(static_cast<uint8_t>(v));
      f.push_back(static_cast<uint8_t>(v >> 8));
    }
  };
  // One zero byte marks the extended form, once, before the first length field. Case 4 with 3 data
  // bytes and Le 65536 gives 00 00 03, the data, then 00 00.
  if (!shortForm && apduCase != 1) f.push_back(0x00);
  if (hasLc) {
    putLen(lc);
    if (data != nullptr) {
      f.insert(f.end(), data, data + lc);
    } else {
      // Without a data pointer lc zero bytes are sent, so the body still matches its length field.
      f.insert(f.end(), lc, 0x00);
    }
  }
  if (hasLe) putLen(le);
  return CmdSet_PlaceOutput(f.data(), f.size(), out, outLen);
}

VeskRet CmdSet_UKeyBin::compose(const uint8_t* b, uint64_t len) {
  if (b == nullptr && len != 0) return VESK_RET_ARGUMENTBAD;
  m_bytes.assign(b, b + len);
  return VESK_RET_OK;
}

VeskRet CmdSet_UKeyBin::serialize(uint8_t* out, uint64_t* outLen) const {
  return CmdSet_PlaceOutput(m_bytes.data(), m_bytes.size(), out, outLen);
}

VeskRet CmdSet_StreamBase::compose(const uint8_t* d, uint64_t len) {
  if (d == nullptr && len != 0) return VESK_RET_ARGUMENTBAD;
  data = d;
  dataLen = len;
  return VESK_RET_OK;
}

VeskRet CmdSet_Reader::compose(uint8_t h1, uint8_t h2, uint8_t h3, const uint8_t* d, uint64_t len) {
  if ((d == nullptr) != (len == 0)) return VESK_RET_ARGUMENTBAD;
  header[0] = h1, header[1] = h2, header[2] = h3;
  data = d;
  dataLen = len;
  return VESK_RET_OK;
}

VeskRet CmdSet_Reader::serialize(uint8_t* out, uint64_t* outLen) const {
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  // The fields are public and may have changed since compose, so length and pointer are checked
  // again here.
  if (dataLen > 0xFF) return VESK_RET_DATA_LEN_ERROR;
  if (data == nullptr && dataLen != 0) return VESK_RET_ARGUMENTBAD;
  SecureBytes f = {0x80, header[0], header[1], header[2], static_cast<uint8_t>(dataLen)};
  if (dataLen) f.insert(f.end(), data, data + dataLen);
  return CmdSet_PlaceOutput(f.data(), f.size(), out, outLen);
}
