/*
 * Manages an e-wallet connection and the encrypted session on its channel. setCommCryptKey starts
 * a session by reading the wallet's RSA modulus, checking its signature and sending the caller's
 * key encrypted under it; without a key it ends the session. The shared state is the channel's
 * cipher and its active pointer: a non-null pointer means a session is on, and sendCommand hands
 * that pointer to the exchange. Handshake commands go through plainApdu, which passes no cipher.
 * uninitdevice ends a running session before it closes the transport.
 */
#include "COSAPI/key/DevAPI_HIDEWallet.h"

#include <openssl/crypto.h>

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRSA.h"
#include "vesk_module_constants.h"

namespace {

constexpr uint8_t kClaVendor = 0x80;
constexpr uint8_t kInsReadWalletKey = 0x4A;
constexpr uint8_t kInsReadKeySignature = 0x4E;
constexpr uint8_t kInsSendSessionKey = 0x7A;
constexpr uint8_t kInsEndSession = 0x7B;
constexpr uint8_t kSessionIv[EWALLET_AES_IV_LEN] = {};

// A stack buffer that is wiped when it goes (key blocks).
template <size_t N>
struct WipedBlock {
  uint8_t b[N] = {};
  // OPENSSL_cleanse is used because a compiler may drop a memset on a buffer that is about to die.
  // As a destructor it also runs on each early return.
  ~WipedBlock() { OPENSSL_cleanse(b, N); }
};

VeskRet CommUtilResult(CommUtilRet r) { return r == COMMUTIL_RET_OK ? VESK_RET_OK : COSCommon_CommUtilRetConvert(r); }

}  // namespace

VeskRet DevAPI_HIDEWallet::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = 0;
  return VESK_RET_OK;
}

VeskRet DevAPI_HIDEWallet::getDeviceInfo(DeviceIo_Handle*, _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI_HIDEWallet::initdevice(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t* name, size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  // Only the channel's mutex is set up here; nothing is sent to the wallet.
  return m_channel->initCommunicateMutex(name, length);
}

VeskRet DevAPI_HIDEWallet::uninitdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  // Keeps the first error, so a failed end-of-session command is reported even when the close
  // after it succeeds.
  VeskRet first = VESK_RET_OK;
  if (m_channel->activeCryptParam() != nullptr) {
    CmdSet_UKey request;
    first = request.compose(kClaVendor, kInsEndSession, 0, 0, 0);
    CmdSet_UKey reply;
    if (first == VESK_RET_OK) first = plainApdu(dev, ctx, request, &reply, true);
    // The transport goes whatever the wallet said, and the key with it.
    dropSession();
  }
  // This comes last because the end-of-session command still needs an open transport.
  const VeskRet closed = DevAPI::uninitdevice(dev, ctx);
  return first != VESK_RET_OK ? first : closed;
}

VeskRet DevAPI_HIDEWallet::setCommCryptKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* key,
                                           size_t length) {
  const VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  // A null key or a zero length is a request to end the session, not an error.
  if (key == nullptr || length == 0) return endSession(dev, ctx);
  return startSession(dev, ctx, key, length);
}

VeskRet DevAPI_HIDEWallet::sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command,
                                       size_t length, uint8_t* reply, size_t* replyLength) {
  // Must come before the call below, whose arguments already dereference the channel.
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  return Key_PassThrough<ProtocalParam_HIDEWallet>(m_channel, dev, ctx, m_channel->activeCryptParam(), command,
                                                   length, reply, replyLength);
}

// Nothing becomes active until the last step, so a failure on the way leaves the active pointer as
// it was.
VeskRet DevAPI_HIDEWallet::startSession(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* key,
                                        size_t length) {
  // The key must fit the block behind its two header bytes and the
  // channel's key buffer; nothing is sent for one that does not.
  if (length > EWALLET_KEY_BLOCK_LEN - EWALLET_KEY_BLOCK_HEADER || length > CMDCRYPT_BUFFER_LEN) {
    return VESK_RET_DATA_LEN_ERROR;
  }

  CmdSet_UKey keyRequest;
  VeskRet ret = keyRequest.compose(kClaVendor, kInsReadWalletKey, 0, 0, 0);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKey modulus;
  ret = plainApdu(dev, ctx, keyRequest, &modulus, true);
  if (ret != VESK_RET_OK) return ret;

  CmdSet_UKey sigRequest;
  ret = sigRequest.compose(kClaVendor, kInsReadKeySignature, 0, 0, 0);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKey signature;
  ret = plainApdu(dev, ctx, sigRequest, &signature, true);
  if (ret != VESK_RET_OK) return ret;

  // Lengths first: no RSA work on a modulus the 80 7A Lc cannot carry,
  // whose block has no room for the key, or that the RSA functions refuse
  // (not a non-zero multiple of 128 bytes: their code, 0x80000002).
  const uint64_t m = modulus.replyLength();
  if (m > EWALLET_MAX_RSA_REPLY || signature.replyLength() > EWALLET_MAX_RSA_REPLY) return VESK_RET_DATA_LEN_ERROR;
  if (m == 0 || m % EWALLET_RSA_BLOCK_UNIT != 0) return VESK_RET_ARGUMENTBAD;
  // Adding the header to the length avoids an unsigned subtraction that could wrap. A 32-byte key
  // with its two header bytes needs 34 bytes, so it fits a 128-byte modulus.
  if (m > EWALLET_MAX_KEY_BLOCK_LC || m < length + EWALLET_KEY_BLOCK_HEADER) return VESK_RET_DATA_LEN_ERROR;

  // The modulus came from the device, so its signature is checked against the built-in authority
  // modulus before the session key is encrypted under it.
  ret = CommUtilResult(CommUtil_rsa_public_verify(vesk_module_constants::ewallet_authority_modulus,
                                                  sizeof vesk_module_constants::ewallet_authority_modulus,
                                                  modulus.replyBuffer(), m, signature.replyBuffer(),
                                                  signature.replyLength()));
  if (ret != VESK_RET_OK) return ret;

  CmdCryptParam& cipher = m_channel->cryptParam();
  // Sets algorithm, mode and IV without a key first; if the cipher refuses them, the wallet has
  // not yet been sent a key.
  ret = cipher.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, nullptr, 0, kSessionIv, sizeof kSessionIv);
  if (ret != VESK_RET_OK) return ret;

  WipedBlock<EWALLET_KEY_BLOCK_LEN> block;
  std::memset(block.b, EWALLET_KEY_BLOCK_FILL, sizeof block.b);
  // The block is a zero byte, the key length, the key, then fill bytes. For a 32-byte key the
  // second byte is 0x20, the key takes bytes 2 to 33 and the fill starts at 34. The leading zero
  // keeps the block, read as a big-endian number, below a modulus whose top byte is not zero.
  block.b[0] = 0;
  block.b[1] = static_cast<uint8_t>(length);
  std::memcpy(block.b + EWALLET_KEY_BLOCK_HEADER, key, length);
  WipedBlock<EWALLET_KEY_BLOCK_LEN> sealed;
  uint64_t sealedLen = sizeof sealed.b;
  // Only the first m bytes of the block are encrypted, since the input has to be as long as the
  // modulus.
  ret = CommUtilResult(CommUtil_rsa_public_encrypt(modulus.replyBuffer(), m, block.b, m, sealed.b, &sealedLen));
  if (ret != VESK_RET_OK) return ret;

  CmdSet_UKey send;
  ret = send.compose(kClaVendor, kInsSendSessionKey, 0, 0, sealed.b, sealedLen);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKey answer;
  ret = plainApdu(dev, ctx, send, &answer, true);
  if (ret != VESK_RET_OK) return ret;
  // The first answer byte is needed below for the channel byte, so an empty answer cannot complete
  // the session.
  if (answer.replyLength() == 0) return VESK_RET_RECEIVE_DATA_INVALID;

  ret = cipher.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, key, length, kSessionIv, sizeof kSessionIv);
  if (ret != VESK_RET_OK) return ret;
  // The cast keeps the low eight bits, so a difference below zero wraps modulo 256.
  cipher.channelByte = static_cast<uint8_t>(answer.replyBuffer()[0] - EWALLET_SESSION_BYTE_OFFSET);
  // Done last: from here on sendCommand picks up this cipher, so key and channel byte must already
  // be in place.
  m_channel->setActiveCryptParam(&cipher);
  return VESK_RET_OK;
}

VeskRet DevAPI_HIDEWallet::endSession(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  CmdSet_UKey request;
  VeskRet ret = request.compose(kClaVendor, kInsEndSession, 0, 0, 0);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKey reply;
  ret = plainApdu(dev, ctx, request, &reply, true);
  // If the wallet does not confirm, the session stays active on this side; uninitdevice, in
  // contrast, drops it either way.
  if (ret == VESK_RET_OK) dropSession();
  return ret;
}

// Expects a non-null channel, which its callers check first. The active pointer is cleared before
// the wipe, so it never refers to an erased key.
void DevAPI_HIDEWallet::dropSession() {
  m_channel->setActiveCryptParam(nullptr);
  CmdCryptParam& cipher = m_channel->cryptParam();
  // Wipes the whole buffer, not just keyLen bytes, so remains of an earlier, longer key go too.
  if (cipher.key) OPENSSL_cleanse(cipher.key.get(), CMDCRYPT_BUFFER_LEN);
  cipher.keyLen = 0;
}

VeskRet DevAPI_HIDEWallet::plainApdu(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdSet& request,
                                     CmdSet_StatusWordReply* reply, bool readsData) {
  // The null cipher is deliberate even while a session is active: session start and end commands
  // do not use the session key.
  return Key_Exchange<ProtocalParam_HIDEWallet>(m_channel, dev, ctx, nullptr, request, reply, readsData);
}
