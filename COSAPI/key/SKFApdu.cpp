/*
 * Turns a command row and its values into an APDU and reads values back out of the reply. SKFField
 * gathers the data field, SKF_ComposeRequest picks the APDU form from the row, and after the
 * exchange SKF_CheckReplyLength and SKFReplyReader guard the received bytes. The writer and the
 * reader use the same big-endian order.
 */
#include "COSAPI/key/SKFApdu.h"

#include <openssl/crypto.h>

#include <cstring>

SKFField::~SKFField() { clear(); }

void SKFField::clear() {
  // OPENSSL_cleanse is used because a plain memset before release may be optimised away.
  if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
  m_bytes.clear();
}

SKFField& SKFField::u8(uint8_t v) {
  m_bytes.push_back(v);
  return *this;
}

SKFField& SKFField::be16(uint16_t v) {
  m_bytes.push_back(static_cast<uint8_t>(v >> 8));
  m_bytes.push_back(static_cast<uint8_t>(v));
  return *this;
}

SKFField& SKFField::be32(uint32_t v) {
  be16(static_cast<uint16_t>(v >> 16));
  return be16(static_cast<uint16_t>(v));
}

SKFField& SKFField::bytes(const uint8_t* p, uint64_t n) {
  // `p` must not point into this field, since append may wipe and replace the storage before the
  // copy. Zero bytes leave `p` untouched, so it may then be null.
  if (n != 0) std::memcpy(append(n), p, n);
  return *this;
}

uint8_t* SKFField::append(uint64_t n) {
  // A growing field must not leave a copy of its bytes behind.
  if (m_bytes.size() + n > m_bytes.capacity()) {
    std::vector<uint8_t> bigger;
    // Room for twice the need makes later moves rare: growing to 12 bytes reserves 24.
    bigger.reserve(2 * (m_bytes.size() + n));
    bigger.assign(m_bytes.begin(), m_bytes.end());
    clear();
    m_bytes.swap(bigger);
  }
  const uint64_t at = m_bytes.size();
  m_bytes.resize(at + n, 0);
  // The pointer holds only until the field next grows or is cleared.
  return m_bytes.data() + at;
}

VeskRet SKF_ComposeRequest(const SKFCommand& row, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t len,
                           uint64_t callerLe, CmdSet_UKeyEx* request) {
  if (request == nullptr) return VESK_RET_ARGUMENTBAD;
  // A fixed Le comes from the row, and callerLe is then ignored.
  const uint64_t le = row.le == SKFLe::Caller ? callerLe : row.leValue;
  if (row.hasData) {
    if (row.le == SKFLe::None) return request->compose(row.cla, row.ins, p1, p2, data, len);
    return request->compose(row.cla, row.ins, p1, p2, data, len, le);
  }
  if (row.le == SKFLe::None) return request->compose(row.cla, row.ins, p1, p2);
  return request->compose(row.cla, row.ins, p1, p2, le);
}

VeskRet SKF_CheckReplyLength(const SKFCommand& row, uint64_t received) {
  bool fits = true;
  switch (row.check) {
    case SKFReplyLength::Any:
      break;
    case SKFReplyLength::Exactly:
      fits = received == row.replyLength;
      break;
    case SKFReplyLength::AtLeast:
      fits = received >= row.replyLength;
      break;
    case SKFReplyLength::NonEmpty:
      fits = received != 0;
      break;
  }
  return fits ? VESK_RET_OK : VESK_RET_RECEIVE_DATA_INVALID;
}

bool SKFReplyReader::u8(uint8_t* v) { return bytes(v, 1); }

bool SKFReplyReader::be16(uint16_t* v) {
  const uint8_t* p = view(2);
  if (p == nullptr) return false;
  *v = static_cast<uint16_t>((p[0] << 8) | p[1]);
  m_pos += 2;
  return true;
}

bool SKFReplyReader::be32(uint32_t* v) {
  const uint8_t* p = view(4);
  if (p == nullptr) return false;
  *v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
       (static_cast<uint32_t>(p[2]) << 8) | p[3];
  m_pos += 4;
  return true;
}

bool SKFReplyReader::bytes(uint8_t* out, uint64_t n) {
  const uint8_t* p = view(n);
  if (p == nullptr) return false;
  if (n != 0) std::memcpy(out, p, n);
  m_pos += n;
  return true;
}

bool SKFReplyReader::skip(uint64_t n) {
  if (view(n) == nullptr) return false;
  m_pos += n;
  return true;
}

SKFReplyReader SKFReplyReader::sub(uint64_t n) {
  // A request past the end is shortened, not refused, so callers learn of missing bytes only from
  // the inner reader.
  const uint64_t take = n < remaining() ? n : remaining();
  SKFReplyReader inner(m_data != nullptr ? m_data + m_pos : nullptr, take);
  m_pos += take;
  return inner;
}

const uint8_t* SKFReplyReader::view(uint64_t n) const {
  // m_pos never passes m_len, so remaining() cannot wrap.
  if (n > remaining()) return nullptr;
  // A zero-byte view must not be null even without data, because null means failure to the read
  // methods.
  if (m_data == nullptr) return n == 0 ? reinterpret_cast<const uint8_t*>("") : nullptr;
  return m_data + m_pos;
}
