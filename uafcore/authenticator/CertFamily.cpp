// Answers of the certificate family: the registration, whose assertion gets
// the certificate request in place of the authenticator's signature data,
// and the signature, whose assertion gets a PKCS#7 signed-data message.
#include <algorithm>
#include <cstring>

#include "uafcore/authenticator/AKAnswerReader.h"
#include "uafcore/authenticator/AKCodecTexts.h"
#include "uafcore/authenticator/AKTags.h"
#include "uafcore/authenticator/ASMException.h"
#include "uafcore/authenticator/TLVCommandEncoder.h"
#include "utils/SM2Cert.h"

namespace asmcore {

namespace {

using Response = AKProcessor::AKResponseParams;
using Bytes = AKProcessor::Bytes;

constexpr size_t kSignatureSize = 64;  // r and s, 32 bytes each
constexpr uint32_t kMaxLength = 0xFFFF;

// Writes the low byte first and keeps only the low 16 bits, so a length has to be checked against
// kMaxLength before it comes here: 0x0123 is stored as 23 01, and 0x10000 would be stored as 0.
void store16(unsigned char* p, size_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

size_t load16(const unsigned char* p) { return size_t{p[0]} | (size_t{p[1]} << 8); }

// A certificate value for a 64-byte record field: present and no longer
// than the field.
void intoField(AnswerSearch& s, unsigned char (&field)[AKProcessor::kCertFieldSize], const char* failText) {
  // Refuses an empty or oversized value before the field is touched. A shorter one is left-aligned
  // with zeros behind it, so a 33-byte value leaves 31 zero bytes.
  const Bytes v = s.value(failText);
  if (v.empty() || v.size() > sizeof field) throw ASMException(failText);
  std::memset(field, 0, sizeof field);
  std::memcpy(field, v.data(), v.size());
}

// The work area of one rebuilt assertion; every write is checked first.
class WorkArea {
 public:
  WorkArea() : bytes_(TLVCommandEncoder::kCertWorkSize, 0) {}
  void put(size_t at, const unsigned char* data, size_t n, const char* failText) {
    // The offset is tested first because the subtraction is unsigned: with `at` beyond the end it
    // would wrap to a huge room and let the copy through. A length of 0 still has its offset
    // checked.
    if (at > bytes_.size() || n > bytes_.size() - at) throw ASMException(failText);
    if (n != 0) std::memcpy(bytes_.data() + at, data, n);
  }
  void putHeader(size_t at, uint16_t tag, size_t length, const char* failText) {
    // The length field has two bytes, so a larger value would be cut silently by store16 and the
    // header would contradict the data.
    if (length > kMaxLength) throw ASMException(failText);
    unsigned char h[4];
    store16(h, tag);
    store16(h + 2, length);
    put(at, h, sizeof h, failText);
  }
  unsigned char* data() { return bytes_.data(); }
  // Has no range check of its own: n must not exceed the area. Both callers pass the end of data
  // that put has already accepted.
  Bytes prefix(size_t n) const { return Bytes(bytes_.begin(), bytes_.begin() + n); }

 private:
  Bytes bytes_;
};

constexpr const char* kAssertionInvalid = "TAG_AUTHENTICATOR_ASSERTION value is invalid.";

}  // namespace

// Reads the registration answer into `r` and rebuilds its assertion. Status, assertion and request
// block are mandatory; key id, public key and signature data are optional, and an absent one
// leaves the field of `r` as it was. The public key and signature data have to be in `r` before
// GetCertReq, which builds the request from them and the subject.
void TLVCommandEncoder::parseCertRegister(Response& r, const Bytes& answer) {
  AnswerSearch s(answer);
  s.require(TAG_CERT_REGISTER_CMD_RESP, "TAG_UAFV1_REGISTER_CMD_RESP is not found.");
  s.require(TAG_CERT_STATUS_CODE, "TAG_STATUS_CODE is not found.");
  r.status = static_cast<int16_t>(s.fields("Invalid TAG_STATUS_CODE.").word("Invalid TAG_STATUS_CODE."));
  s.require(TAG_CERT_ASSERTION, "TAG_AUTHENTICATOR_ASSERTION is not found.");
  const Bytes assertion = s.value(kAssertionInvalid);
  s.require(TAG_CERT_REQ_BLOCK, "TAG_CERT_REQ_SIGN_DATA value is invalid.");
  if (s.find(TAG_CERT_KEYID)) r.keyIDText = base64UrlOf(s.value("TAG_CERT_KEYID value is invalid."));
  if (s.find(TAG_CERT_PUBKEY)) intoField(s, r.certPubKey, "TAG_CERT_PUBKEY value is invalid.");
  if (s.find(TAG_CERT_REQ_SIGN_DATA)) intoField(s, r.certSignData, "TAG_CERT_REQ_SIGN_DATA value is invalid.");

  Bytes request(kCertWorkSize);
  // Goes in as the capacity of the buffer and is used afterwards as the length of the request.
  int requestLength = static_cast<int>(request.size());
  if (GetCertReq(const_cast<char*>(r.certSubject.c_str()), r.certPubKey, r.certSignData, request.data(),
                 &requestLength) != 0)
    throw ASMException("TAG_CERT_REQ_SIGN_DATA value is invalid.");
  getRegAssertionInfo(assertion.data(), static_cast<uint32_t>(assertion.size()), request.data(),
                      static_cast<uint32_t>(requestLength));
  // getRegAssertionInfo leaves its result in the member regAssertion_, so this copy has to follow
  // that call.
  r.assertion = regAssertion_;
}

// Rebuilds the assertion in a work area: header and old assertion first, then the request over the
// old signature data, then the bytes that followed it. The length of the replaced element and that
// of the whole assertion are rewritten to match.
void TLVCommandEncoder::getRegAssertionInfo(const unsigned char* assertion, uint32_t assertionLength,
                                            const unsigned char* request, uint32_t requestLength) {
  WorkArea work;
  work.putHeader(0, TAG_CERT_ASSERTION, assertionLength, kAssertionInvalid);
  work.put(TLV_HEADER_SIZE, assertion, assertionLength, kAssertionInvalid);
  const size_t elementEnd = TLV_HEADER_SIZE + size_t{assertionLength};

  // The search ends at elementEnd, so the zero bytes filling the rest of the work area are not
  // read as elements.
  AnswerSearch s(work.data(), elementEnd);
  s.require(TAG_CERT_REQ_SIGN_DATA, "TAG_STATUS_CODE is not found.");
  const size_t valueAt = s.valueOffset("TAG_CERT_REQ_SIGN_DATA value is invalid.");
  const size_t oldLength = s.valueLength();
  // An element claiming more bytes than the assertion has would make the start of the tail lie
  // behind its end.
  if (valueAt + oldLength > elementEnd) throw ASMException("TAG_CERT_REQ_SIGN_DATA value is invalid.");

  // The bytes behind the old signature data move behind the request.
  const Bytes tail(work.data() + valueAt + oldLength, work.data() + elementEnd);
  if (requestLength > kMaxLength) throw ASMException("TAG_CERT_REQ_SIGN_DATA value is invalid.");
  // The element's length sits in the two bytes right before its value; the tag in front of it
  // stays unchanged.
  store16(work.data() + valueAt - 2, requestLength);
  // The tail was copied out beforehand because a request longer than the old data overwrites the
  // place where it stood.
  work.put(valueAt, request, requestLength, kAssertionInvalid);
  work.put(valueAt + requestLength, tail.data(), tail.size(), kAssertionInvalid);

  // With an assertion of 300 bytes, old data of 64 and a request of 400, the new length is 300 +
  // 400 - 64 = 636. The old data lies inside the assertion, so the subtraction does not wrap.
  const size_t newLength = size_t{assertionLength} + requestLength - oldLength;
  work.putHeader(0, TAG_CERT_ASSERTION, newLength, kAssertionInvalid);
  regAssertion_ = base64UrlOf(work.prefix(newLength + TLV_HEADER_SIZE));
}

// Builds a new assertion from the front of the answer's assertion and a PKCS#7 message.
// Certificate, content and signature are held in members: an element absent from this answer
// leaves its member unchanged, and the call fails if one of the three is still empty.
void TLVCommandEncoder::parseCertSign(Response& r, const Bytes& answer) {
  AnswerSearch s(answer);
  Bytes assertion;
  if (s.find(TAG_CERT_ASSERTION)) assertion = s.value(kAssertionInvalid);
  // Both sizes include the element's header, and an absent element counts as 0 bytes to keep.
  size_t signBlock = 0;
  if (s.find(TAG_CERT_SIGN_BLOCK)) signBlock = s.valueLength() + TLV_HEADER_SIZE;
  size_t signElement = 0;
  if (s.find(TAG_CERT_SIGN_ELEMENT)) signElement = s.valueLength() + TLV_HEADER_SIZE;
  if (s.find(TAG_CERT_USERCERT_INFO)) certUserCert_ = s.value("TAG_CERT_USERCERT_INFO value is invalid.");
  if (s.find(TAG_CERT_TRANSCATION_CONTENT))
    certTransContent_ = s.value("TAG_CERT_TRANSCATION_CONTENT value is invalid.");
  if (s.find(TAG_CERT_P7_DATA_SIGN)) {
    Bytes signature = s.value("TAG_CERT_P7_DATA_SIGN value is invalid.");
    // The size is checked on the local copy, so a signature of the wrong length does not replace
    // the member.
    if (signature.size() != kSignatureSize) throw ASMException("TAG_CERT_P7_DATA_SIGN value is invalid.");
    certP7Sign_ = std::move(signature);
  }
  if (certUserCert_.empty() || certTransContent_.empty() || certP7Sign_.empty())
    throw ASMException("Getpk7Data parmeter err.");

  Bytes p7(kCertWorkSize);
  int p7Length = static_cast<int>(p7.size());
  if (Getpk7Data(certUserCert_.data(), static_cast<int>(certUserCert_.size()), certTransContent_.data(),
                 static_cast<int>(certTransContent_.size()), certP7Sign_.data(), static_cast<int>(certP7Sign_.size()),
                 p7.data(), &p7Length) != 0)
    throw ASMException("Getpk7Data parmeter err.");

  // The kept elements come from the front of the answer's assertion.
  const size_t kept = signBlock + signElement;
  // put checks only the room at the destination; this check keeps it from reading past the end of
  // the source.
  if (kept > assertion.size()) throw ASMException(kAssertionInvalid);
  WorkArea work;
  const size_t p7Size = static_cast<size_t>(p7Length);
  // The outer length covers the kept bytes, the header of the PKCS#7 element and the message. With
  // 158 bytes kept, a message of 1000 and 4-byte headers it is 1162.
  work.putHeader(0, TAG_CERT_ASSERTION, p7Size + kept + TLV_HEADER_SIZE, kAssertionInvalid);
  work.put(TLV_HEADER_SIZE, assertion.data(), kept, kAssertionInvalid);
  work.putHeader(TLV_HEADER_SIZE + kept, TAG_CERT_P7_DATA, p7Size, kAssertionInvalid);
  work.put(2 * TLV_HEADER_SIZE + kept, p7.data(), p7Size, kAssertionInvalid);
  // Reads back the length just written and adds the outer header, which gives exactly the end of
  // the last put.
  const size_t total = load16(work.data() + 2) + TLV_HEADER_SIZE;
  r.assertion = base64UrlOf(work.prefix(total));
  // The status is not taken from the answer: failures leave by exception, so reaching this line
  // means success.
  r.status = 0;
}

}  // namespace asmcore
