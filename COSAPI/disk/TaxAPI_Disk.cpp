/*
 * Runs the tax disk's commands as APDUs over the channel: keys, authentication, opening the disk
 * and the work mode. A public call checks the channel and marker, then its arguments, and composes
 * a request through `expect` (no data, a wanted reply length) or `carry` (data, no reply length).
 * Both end in Exchange, which sends it and turns the status word into a return code. Reply data is
 * then copied out by one of the TaxReply functions, which check lengths themselves. No command
 * result is kept in the object, so any order these commands need is left to the caller and the
 * disk.
 */
#include "COSAPI/disk/TaxAPI_Disk.h"

#include <cstring>

#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/RecvParser.h"

namespace {

constexpr uint8_t kP2 = 0x00;
constexpr uint64_t kLeAll = 0;  // Le 00: whatever the disk has
constexpr uint64_t kMaxChallenge = 256;

// A null pointer is acceptable only with length 0.
bool Agrees(const void* p, size_t len) { return p != nullptr || len == 0; }

}  // namespace

// Copies a reply of variable size. *outLen is the capacity on entry; when the buffer is short, the
// capacity check puts the needed size there and nothing is copied. On success it becomes the
// number of bytes copied.
VeskRet TaxReply_Data(const uint8_t* r, size_t n, uint8_t* out, size_t* outLen) {
  if (out == nullptr || outLen == nullptr || (r == nullptr && n != 0)) return VESK_RET_ARGUMENTBAD;
  uint64_t capacity = *outLen;
  bool proceed = false;
  const VeskRet ret = COS_CheckCapacity(out, &capacity, n, ShortBuffer::ReportNeeded, &proceed);
  *outLen = static_cast<size_t>(capacity);
  if (!proceed) return ret;
  if (n != 0) std::memcpy(out, r, n);
  *outLen = n;
  return VESK_RET_OK;
}

VeskRet TaxReply_Leading(const uint8_t* r, size_t n, uint8_t* out, size_t want) {
  if (out == nullptr) return VESK_RET_ARGUMENTBAD;
  // Bytes beyond `want` are ignored, but fewer are an error, so the caller never gets a partly
  // filled buffer. A null `r` fails even when `want` is 0.
  if (r == nullptr || n < want) return VESK_RET_RECEIVE_DATA_INVALID;
  if (want != 0) std::memcpy(out, r, want);
  return VESK_RET_OK;
}

VeskRet TaxReply_Byte(const uint8_t* r, size_t n, size_t at, uint8_t* out) {
  if (out == nullptr) return VESK_RET_ARGUMENTBAD;
  // `at` counts from zero, so reading byte 2 needs a reply of at least 3 bytes.
  if (r == nullptr || n <= at) return VESK_RET_RECEIVE_DATA_INVALID;
  *out = r[at];
  return VESK_RET_OK;
}

// The reply APDU object and its data.
struct TaxAPI_TaxDisk::Reply {
  CmdSet_UKey set;
  const uint8_t* data() const { return set.replyBuffer(); }
  // Without a buffer the size is forced to 0, which keeps pointer and length in agreement for the
  // TaxReply checks: an absent reply counts as empty, not as a bad argument.
  size_t size() const { return set.replyBuffer() != nullptr ? static_cast<size_t>(set.replyLength()) : 0; }
};

namespace {

// Sends `request`, polling while the disk is busy (bounded by the
// channel), and converts the status word.
VeskRet Exchange(BaseAPIEx_Orlen* channel, DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdSet_UKey& request,
                 CmdSet_UKey* reply) {
  // The reply object is reset before sending, and a failure here means nothing has gone out.
  VeskRet ret = reply->resetInData();
  if (ret != VESK_RET_OK) return ret;
  CmdControlParam poll;
  poll.pollWhileBusy = 1;
  ProtocalParam_Orlen param;
  ret = channel->sendCommand(dev, ctx, DiskLink(channel), &poll, &param, &request, reply);
  // The status word is looked at only after a successful transfer; before that it says nothing
  // about this command.
  if (ret != VESK_RET_OK) return ret;
  return RecvParser_SKF::receiveData2COSRet(reply->statusWord);
}

}  // namespace

// Public commands that reach the disk call this first, since `expect` and `carry` use m_channel
// without testing it.
VeskRet TaxAPI_TaxDisk::guards() const {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (!m_marker) return VESK_RET_PARSER_INVALID;
  return VESK_RET_OK;
}

// For commands that send no data. `p1` can select a variant, as exportKeys does with its key set,
// and `le` is the reply length asked for.
VeskRet TaxAPI_TaxDisk::expect(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, uint8_t p1, uint64_t le,
                               Reply* reply) {
  CmdSet_UKey request;
  VeskRet ret = request.compose(TAX_CLA, ins, p1, kP2, le);
  if (ret != VESK_RET_OK) return ret;
  return Exchange(m_channel, dev, ctx, request, &reply->set);
}

// For commands that send data. P1 and P2 are both zero, so everything that varies travels in `ins`
// and the data field.
VeskRet TaxAPI_TaxDisk::carry(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, const uint8_t* data,
                              size_t len, Reply* reply) {
  CmdSet_UKey request;
  VeskRet ret = request.compose(TAX_CLA, ins, 0x00, kP2, data, len);
  if (ret != VESK_RET_OK) return ret;
  return Exchange(m_channel, dev, ctx, request, &reply->set);
}

// Common body of internalAuth and the two openDisk calls, which differ only in the instruction
// byte. The output pointers are checked before sending, but whether the buffer is large enough is
// known only once the reply is in. A too-small buffer is therefore reported after the disk has
// already carried out the command, and calling again sends it a second time.
VeskRet TaxAPI_TaxDisk::dataCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, const uint8_t* in,
                                    size_t inLen, uint8_t* out, size_t* outLen) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (!Agrees(in, inLen) || out == nullptr || outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  Reply reply;
  ret = carry(dev, ctx, ins, in, inLen, &reply);
  if (ret != VESK_RET_OK) return ret;
  return TaxReply_Data(reply.data(), reply.size(), out, outLen);
}

VeskRet TaxAPI_TaxDisk::getChallenge(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* out, size_t len) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (out == nullptr) return VESK_RET_ARGUMENTBAD;
  if (len == 0 || len > kMaxChallenge) return VESK_RET_DATA_LEN_ERROR;  // Le is one byte, 00 for 256
  Reply reply;
  ret = expect(dev, ctx, TAX_INS_CHALLENGE, 0x00, len, &reply);
  if (ret != VESK_RET_OK) return ret;
  // Exactly `len` bytes must be there; a shorter challenge is refused instead of being passed on
  // in part.
  return TaxReply_Leading(reply.data(), reply.size(), out, len);
}

VeskRet TaxAPI_TaxDisk::initKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* data, size_t dataLen) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  // The length must match exactly; neither shorter nor longer key data is sent.
  if (data == nullptr || dataLen != TAX_KEY_DATA_LEN) return VESK_RET_ARGUMENTBAD;
  Reply reply;
  // Success rests on the status word alone; any reply data is dropped along with the local
  // `reply`.
  return carry(dev, ctx, TAX_INS_INIT_KEY, data, dataLen, &reply);
}

VeskRet TaxAPI_TaxDisk::importManagePubKey(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t) {
  // Answers without looking at the channel or the arguments, so this code comes back even for an
  // object whose guards would fail.
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet TaxAPI_TaxDisk::readProtectPubKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* out,
                                          size_t* outLen) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (out == nullptr || outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  Reply reply;
  ret = expect(dev, ctx, TAX_INS_PROTECT_KEY, 0x00, kLeAll, &reply);
  if (ret != VESK_RET_OK) return ret;
  return TaxReply_Data(reply.data(), reply.size(), out, outLen);
}

VeskRet TaxAPI_TaxDisk::exportKeys(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t which, uint8_t* out,
                                   size_t* outLen) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  // `which` goes out unchanged as P1, so its upper limit is checked here.
  if (which > TAX_MAX_KEY_SET || out == nullptr || outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  Reply reply;
  ret = expect(dev, ctx, TAX_INS_EXPORT_KEYS, which, kLeAll, &reply);
  if (ret != VESK_RET_OK) return ret;
  return TaxReply_Data(reply.data(), reply.size(), out, outLen);
}

VeskRet TaxAPI_TaxDisk::internalAuth(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* in, size_t inLen,
                                     uint8_t* out, size_t* outLen) {
  return dataCommand(dev, ctx, TAX_INS_INTERNAL_AUTH, in, inLen, out, outLen);
}

VeskRet TaxAPI_TaxDisk::openDiskOnline(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* in,
                                       size_t inLen, uint8_t* out, size_t* outLen) {
  return dataCommand(dev, ctx, TAX_INS_OPEN_ONLINE, in, inLen, out, outLen);
}

VeskRet TaxAPI_TaxDisk::openDiskOffline(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* in,
                                        size_t inLen, uint8_t* out, size_t* outLen) {
  return dataCommand(dev, ctx, TAX_INS_OPEN_OFFLINE, in, inLen, out, outLen);
}

VeskRet TaxAPI_TaxDisk::externalAuth(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t mode,
                                     const uint8_t* firstData, size_t firstLen, const uint8_t* authData,
                                     size_t authLen) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (!Agrees(firstData, firstLen) || !Agrees(authData, authLen)) return VESK_RET_ARGUMENTBAD;
  if (mode != TAX_AUTH_MODE_0 && mode != TAX_AUTH_MODE_3) return VESK_RET_ARGUMENTBAD;
  Reply reply;
  // The mode is not sent as a value: it only chooses between the two instructions, and `authData`
  // is the data field in both cases.
  return carry(dev, ctx, mode == TAX_AUTH_MODE_0 ? TAX_INS_EXTERNAL_AUTH : TAX_INS_EXTERNAL_AUTH_3, authData,
               authLen, &reply);
}

VeskRet TaxAPI_TaxDisk::getAuthState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t which,
                                     uint32_t* state) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (state == nullptr) return VESK_RET_ARGUMENTBAD;
  Reply reply;
  // The disk returns its states together, one byte each, and `which` picks one of them afterwards;
  // it is not part of the command.
  ret = expect(dev, ctx, TAX_INS_AUTH_STATE, 0x00, kLeAll, &reply);
  if (ret != VESK_RET_OK) return ret;
  // This test follows the exchange, so with an index out of range a disk or channel error is still
  // reported first.
  if (which > TAX_MAX_STATE) return VESK_RET_ARGUMENTBAD;
  // The local byte bridges the uint8_t reader and the uint32_t output, and *state is written only
  // once the byte is known to exist.
  uint8_t b = 0;
  ret = TaxReply_Byte(reply.data(), reply.size(), which, &b);
  if (ret != VESK_RET_OK) return ret;
  *state = b;
  return VESK_RET_OK;
}

VeskRet TaxAPI_TaxDisk::clearAuthState(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  Reply reply;
  // The wanted length is "whatever there is", but only the status counts; returned bytes are not
  // examined.
  return expect(dev, ctx, TAX_INS_CLEAR_AUTH, 0x00, kLeAll, &reply);
}

VeskRet TaxAPI_TaxDisk::setWorkMode(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t mode) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  Reply reply;
  // The mode travels as a single data byte, with no range check on the host; accepting or refusing
  // a value is up to the disk.
  return carry(dev, ctx, TAX_INS_SET_MODE, &mode, 1, &reply);
}

VeskRet TaxAPI_TaxDisk::getWorkMode(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* mode) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (mode == nullptr) return VESK_RET_ARGUMENTBAD;
  Reply reply;
  // Asks for exactly one byte. An empty reply with a good status still fails, in TaxReply_Byte,
  // and leaves *mode unchanged.
  ret = expect(dev, ctx, TAX_INS_GET_MODE, 0x00, 1, &reply);
  if (ret != VESK_RET_OK) return ret;
  return TaxReply_Byte(reply.data(), reply.size(), 0, mode);
}
