/*
 * Carries APDUs and byte streams over HID reports, plain or inside an AES-256-CBC envelope.
 * command takes the device lock if there is one and runs walletExchange, which wraps the command,
 * exchanges the reports and unwraps the reply. wrapCmd and unwrapCmd choose between plain and
 * envelope by the same test on cipher parameters and command-set kind, so command and reply must
 * agree on both. The plain channel byte lives in the API object and stays switched after a
 * refusal.
 */
#include "COSAPI/protocol/HIDEWallet.h"

#include <openssl/crypto.h>

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtilCipher.h"
#include "COSAPI/protocol/CmdCodec.h"
#include "COSAPI/protocol/CmdSet_UKey.h"

namespace {

const uint8_t kKdrb[] = {'K', 'D', 'R', 'B'};

constexpr std::initializer_list<CmdSetKind> kWalletSets = {CmdSetKind::UKey, CmdSetKind::UKeyEx,
                                                           CmdSetKind::UKeyExLittleEndian, CmdSetKind::BinStream};

// The parameter members own their tag arrays, so each one needs a heap copy of its own.
std::unique_ptr<uint8_t[]> CopyTag() {
  std::unique_ptr<uint8_t[]> p(new uint8_t[sizeof kKdrb]);
  std::memcpy(p.get(), kKdrb, sizeof kKdrb);
  return p;
}

// Rounds content plus length field up to whole blocks: 14 bytes fit in 16, while 15 bytes need 32.
uint64_t EnvelopeLength(uint64_t n) {
  return (n + EWALLET_LENGTH_FIELD + EWALLET_BLOCK - 1) / EWALLET_BLOCK * EWALLET_BLOCK;
}

// The link-cipher parameters an envelope needs: a 32-byte key and a 16-byte
// IV in place.
bool SessionUsable(const CmdCryptParam& c) {
  // The lengths are minimums. The check has to come before encryptData and decryptData, which take
  // bare pointers and cannot tell how long key and IV are.
  return c.key && c.keyLen >= EWALLET_AES_KEY_LEN && c.iv && c.ivLen >= EWALLET_AES_IV_LEN;
}

bool Enveloped(const CmdCryptParam* crypt, CmdSetKind kind) {
  return crypt != nullptr && kind != CmdSetKind::UKeyExLittleEndian;
}

}  // namespace

ProtocalParam_HIDEWallet::ProtocalParam_HIDEWallet()
    : sendTag(CopyTag()), sendTagLen(sizeof kKdrb), recvTag(CopyTag()), recvTagLen(sizeof kKdrb) {}

HIDReportLayout ProtocalParam_HIDEWallet::layout(uint8_t channelByte) const {
  HIDReportLayout l;
  l.sendTag = sendTag.get();
  // A missing tag counts as length 0, whatever the length field says.
  l.sendTagLen = sendTag ? sendTagLen : 0;
  l.recvTag = recvTag.get();
  l.recvTagLen = recvTag ? recvTagLen : 0;
  l.channelPos = channelPos;
  l.hasChannelByte = true;
  l.channelByte = channelByte;
  l.timeoutMs = timeoutMs;
  l.reportSize = reportSize;
  l.trailingReport = trailingReport;
  l.filterChannel = false;
  l.refuseChannel = true;
  l.refusedChannelByte = EWALLET_CHANNEL_REFUSED;
  return l;
}

VeskRet CmdProtocal_HIDEWallet::encryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* content,
                                            uint64_t len, uint8_t* out, uint64_t* outLen) {
  if (key == nullptr || iv == nullptr || content == nullptr || len == 0 || outLen == nullptr) {
    return VESK_RET_ARGUMENTBAD;
  }
  if (len > EWALLET_MAX_CONTENT) return VESK_RET_DATA_LEN_ERROR;
  const uint64_t need = EnvelopeLength(len);
  bool proceed = false;
  // A size query with a null out ends here, with the envelope length in *outLen and nothing
  // encrypted.
  const VeskRet fits = COS_CheckCapacity(out, outLen, need, ShortBuffer::ReportNeeded, &proceed);
  if (!proceed) return fits;

  SecureBytes plain(need);
  // The length goes high byte first: 300 is stored as 01 2C.
  plain[0] = static_cast<uint8_t>(len >> 8);
  plain[1] = static_cast<uint8_t>(len);
  std::memcpy(plain.data() + EWALLET_LENGTH_FIELD, content, len);
  // 20 content bytes need 32, so 10 bytes of value 10 follow. With 14 the block is already full,
  // pad is 0 and nothing is written; unlike PKCS#7, no extra block is added.
  const uint8_t pad = static_cast<uint8_t>(need - len - EWALLET_LENGTH_FIELD);
  std::memset(plain.data() + EWALLET_LENGTH_FIELD + len, pad, pad);

  uint64_t n = *outLen;
  // The input already fills whole blocks, so the cipher adds no padding of its own. The last
  // argument is 1 to encrypt; decryptData passes 0.
  const CommUtilRet r = CommUtil_aes256_cbc(key, iv, plain.data(), need, out, &n, 0, 1);
  if (r != COMMUTIL_RET_OK) return COSCommon_CommUtilRetConvert(r);
  *outLen = n;
  return VESK_RET_OK;
}

VeskRet CmdProtocal_HIDEWallet::decryptData(const uint8_t* key, const uint8_t* iv, const uint8_t* cipher,
                                            uint64_t len, uint8_t* out, uint64_t* outLen) {
  if (key == nullptr || iv == nullptr || cipher == nullptr || len == 0 || outLen == nullptr) {
    return VESK_RET_ARGUMENTBAD;
  }
  bool proceed = false;
  // The content length is unknown until after decryption, so room for the whole cipher text is
  // required. A size query therefore gives an upper bound: 32 for an envelope holding 20 bytes.
  const VeskRet fits = COS_CheckCapacity(out, outLen, len, ShortBuffer::ReportNeeded, &proceed);
  if (!proceed) return fits;

  // Decrypts into a scratch buffer, so out receives nothing until length field and padding have
  // passed.
  SecureBytes plain(len);
  uint64_t n = len;
  const CommUtilRet r = CommUtil_aes256_cbc(key, iv, cipher, len, plain.data(), &n, 0, 0);
  if (r != COMMUTIL_RET_OK) return COSCommon_CommUtilRetConvert(r);
  if (n < EWALLET_LENGTH_FIELD) return VESK_RET_RECEIVE_DATA_INVALID;
  const uint64_t content = (static_cast<uint64_t>(plain[0]) << 8) | plain[1];
  // The check above keeps this unsigned subtraction from wrapping, and this one does the same for
  // padLen below.
  if (n - EWALLET_LENGTH_FIELD < content) return VESK_RET_RECEIVE_DATA_INVALID;
  const uint64_t padLen = n - EWALLET_LENGTH_FIELD - content;
  // For n = 32 and content = 20, padLen is 10 and bytes 22 to 31 must each be 10. When the content
  // fills the block the loop does not run.
  for (uint64_t i = EWALLET_LENGTH_FIELD + content; i < n; ++i) {
    if (plain[i] != padLen) return VESK_RET_RECEIVE_DATA_INVALID;
  }
  if (content != 0) std::memcpy(out, plain.data() + EWALLET_LENGTH_FIELD, content);
  *outLen = content;
  return VESK_RET_OK;
}

VeskRet CmdProtocal_HIDEWallet::wrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd, uint8_t* out,
                                        uint64_t* outLen) {
  CmdSetKind kind;
  VeskRet ret = CmdCodec_Select(cmd, kWalletSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  SecureBytes body;
  // No cipher parameters are passed: the body is built plain, and the envelope below encrypts it
  // as a whole.
  ret = CmdCodec_AppendBody(kind, nullptr, *cmd, &body);
  if (ret != VESK_RET_OK) return ret;
  if (!Enveloped(crypt, kind)) {
    if (body.size() > HID_MAX_MESSAGE) return VESK_RET_DATA_LEN_ERROR;
    return CmdSet_PlaceOutput(body.data(), body.size(), out, outLen);
  }
  if (!SessionUsable(*crypt) || body.empty()) return VESK_RET_ARGUMENTBAD;
  // The message limit applies to the rounded-up envelope, not the body, since the envelope is what
  // the reports carry.
  if (body.size() > EWALLET_MAX_CONTENT || EnvelopeLength(body.size()) > HID_MAX_MESSAGE) {
    return VESK_RET_DATA_LEN_ERROR;
  }
  SecureBytes sealed(EnvelopeLength(body.size()));
  uint64_t n = sealed.size();
  ret = encryptData(crypt->key.get(), crypt->iv.get(), body.data(), body.size(), sealed.data(), &n);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(sealed.data(), n, out, outLen);
}

VeskRet CmdProtocal_HIDEWallet::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const uint8_t* in,
                                          uint64_t inLen, CmdSet* reply) {
  CmdSetKind kind;
  VeskRet ret = CmdCodec_Select(reply, kWalletSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  if (!Enveloped(crypt, kind)) return CmdCodec_ParseBody(kind, nullptr, in, inLen, reply);
  if (in == nullptr) return VESK_RET_ARGUMENTBAD;
  if (!SessionUsable(*crypt)) return VESK_RET_ARGUMENTBAD;

  if (kind == CmdSetKind::BinStream) {
    // Straight into the reply buffer, which must take the whole cipher text.
    uint64_t n = reply->replyBuffer() != nullptr ? reply->replyLength() : 0;
    ret = decryptData(crypt->key.get(), crypt->iv.get(), in, inLen, reply->replyBuffer(), &n);
    // On a short buffer n is the room needed, so the caller learns what size to retry with.
    // Without a reply buffer this is a size query that succeeds but delivers no content.
    if (ret == VESK_RET_OK || ret == VESK_RET_BUFFER_TOO_SMALL) reply->setReplyLength(n);
    return ret;
  }

  auto* sw = dynamic_cast<CmdSet_StatusWordReply*>(reply);
  if (sw == nullptr) return VESK_RET_CMDSET_UNSUPPORTED;
  uint64_t n = 0;
  // The first call asks for the size alone. The second decrypts and lowers n to the true content
  // length, so the parser must use n and not content.size().
  ret = decryptData(crypt->key.get(), crypt->iv.get(), in, inLen, nullptr, &n);
  if (ret != VESK_RET_OK) return ret;
  SecureBytes content(n);
  ret = decryptData(crypt->key.get(), crypt->iv.get(), in, inLen, content.data(), &n);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_ParseStatusWordReply(content.data(), n, sw);
}

BaseAPIEx_HIDEWallet::BaseAPIEx_HIDEWallet()
    : BaseAPIEx_CommandChannel(std::make_unique<CmdProtocal_HIDEWallet>(), true) {}

BaseAPIEx_HIDEWallet::BaseAPIEx_HIDEWallet(uint8_t trailingReport) : BaseAPIEx_HIDEWallet() {
  m_hasTrailingOverride = true;
  m_trailingOverride = trailingReport;
}

VeskRet BaseAPIEx_HIDEWallet::switchPalinChannelID() {
  m_plainChannel = m_plainChannel == EWALLET_PLAIN_CHANNEL ? EWALLET_PLAIN_CHANNEL_ALT : EWALLET_PLAIN_CHANNEL;
  return VESK_RET_OK;
}

VeskRet BaseAPIEx_HIDEWallet::command(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam*, ProtocalParam_HIDEWallet* param, const CmdSet* cmd,
                                      CmdSet* reply) {
  if (codec() == nullptr) return VESK_RET_ARGUMENTBAD;
  // Written into the caller's parameters on each command, so a flag set there by hand does not
  // last when an override exists.
  if (param != nullptr && m_hasTrailingOverride) param->trailingReport = m_trailingOverride != 0;
  if (lockHandle() == nullptr) return walletExchange(dev, ctx, crypt, param, cmd, reply);
  const CommUtilRet locked = lockDevice();
  if (locked != COMMUTIL_RET_OK) return COSCommon_CommUtilRetConvert(locked);
  // Created only once the lock is held, so a failed lock is not released; its destructor unlocks
  // after the exchange on whatever path it returns.
  struct Release {
    BaseAPIEx_HIDEWallet* self;
    ~Release() { self->unlockDevice(); }
  } release{this};
  return walletExchange(dev, ctx, crypt, param, cmd, reply);
}

VeskRet BaseAPIEx_HIDEWallet::walletExchange(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                             ProtocalParam_HIDEWallet* param, const CmdSet* cmd, CmdSet* reply) {
  if (param == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_Buffer out(CmdSet_TakeBuffer());
  CmdSet_Buffer in(CmdSet_TakeBuffer());
  if (!out || !in) return VESK_RET_HOST_MEMORY;

  uint64_t outLen = CMDSET_BUFFER_LEN;
  VeskRet ret = codec()->wrapCmd(crypt, param, cmd, out.get(), &outLen);
  out.heldAfter(ret, outLen);
  if (ret != VESK_RET_OK) return ret;
  // Evaluated anew at each call, so in a plain exchange the second transfer picks up the switched
  // byte.
  auto firstByte = [&]() { return crypt != nullptr ? crypt->channelByte : m_plainChannel; };

  uint64_t inLen = CMDSET_BUFFER_LEN;
  ret = transferReports(dev, ctx, param->layout(firstByte()), out.get(), outLen, in.get(), &inLen);
  in.heldAfter(ret, inLen);  // after a refusal: all of it, whatever the second read says
  if (ret == VESK_RET_COMMAND_INVALID) {
    // The device refused the channel: the other plain channel, once.
    switchPalinChannelID();
    // The first transfer may have changed inLen, so the full capacity is restored. The wrapped
    // command in out is sent again as it is.
    inLen = CMDSET_BUFFER_LEN;
    ret = transferReports(dev, ctx, param->layout(firstByte()), out.get(), outLen, in.get(), &inLen);
  }
  // A second refusal also ends here, as an error; there is no third attempt.
  if (ret != VESK_RET_OK) return ret;
  return codec()->unwrapCmd(crypt, param, in.get(), inLen, reply);
}
