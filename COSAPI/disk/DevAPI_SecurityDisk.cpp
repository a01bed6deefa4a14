/*
 * Implements the device objects of two security disk families on top of inherited helpers for
 * guards, authentication, serial number and ISO access. The SafeDisk object mostly forwards to
 * those helpers and adds an APDU pass-through of its own. The Orlen object builds its own CDBs:
 * initdevice fetches random bytes, turns them into a one-time key, proves itself with devAuth and
 * only then enters the vendor command mode, which uninitdevice leaves again. Methods that talk to
 * the disk check the channel before they use it, and outputs of variable length go through
 * COS_CheckCapacity.
 */
#include "COSAPI/disk/DevAPI_SecurityDisk.h"

#include <openssl/crypto.h>

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtilData.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "vesk_disk_constants.h"

namespace {

constexpr DiskAuthKeys kSafeDiskKeys = {vesk_disk_constants::safe_disk_auth_key_0,
                                        vesk_disk_constants::safe_disk_auth_key_1};
// DiskAuthKeys holds bare pointers, so the array lengths are lost once the keys are stored; they
// are checked here while sizeof still sees the arrays.
static_assert(sizeof vesk_disk_constants::safe_disk_auth_key_0 == DISK_AUTH_KEY_LEN &&
                  sizeof vesk_disk_constants::safe_disk_auth_key_1 == DISK_AUTH_KEY_LEN,
              "AES-256 authentication keys");
// devAuth sends this block with a transfer length of DISK_BLOCK_LEN, so it may be shorter than
// that but not longer.
static_assert(sizeof vesk_disk_constants::orlen_id_block <= DISK_BLOCK_LEN, "identification block");


// The Orlen form of a vendor CDB.
DiskCdb OrlenCdb(uint8_t op, uint8_t mode) {
  return DiskCdb::make({op, mode, 0x01}).set(8, 0x01).set(14, 0x4F);
}

}  // namespace

// ---- SafeDisk ------------------------------------------------------------------

DevAPI_SafeDisk::DevAPI_SafeDisk(BaseAPIEx_SafeDisk* channel) : DiskDeviceBody(channel, kSafeDiskKeys) {}
DevAPI_SafeDisk::~DevAPI_SafeDisk() = default;

VeskRet DevAPI_SafeDisk::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = SAFEDISK_SUPPORTED_DEVINFO;
  return VESK_RET_OK;
}

// guards() runs before the argument checks, so a missing channel is reported ahead of a null info.
// A mask that passes the check without the IDBLOCK bit returns OK and leaves info untouched.
VeskRet DevAPI_SafeDisk::getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                                       _COSAPI_DevInfo* info) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (info == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = checkInfoMask(mask);
  if (ret != VESK_RET_OK) return ret;
  if ((mask & COSAPI_DEVINFO_IDBLOCK) != 0) return readSerial(dev, ctx, info);
  return VESK_RET_OK;
}

// The mutex is set up before authenticate, which is the first exchange with the disk. The selector
// 1 names the second of the two keys handed to the constructor.
VeskRet DevAPI_SafeDisk::initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                                    size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  const VeskRet ret = m_channel->initCommunicateMutex(name, length);
  if (ret != VESK_RET_OK) return ret;
  return authenticate(dev, ctx, SAFEDISK_OPEN_SELECTOR);
}

VeskRet DevAPI_SafeDisk::clearCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) { return diskToLoader(dev, ctx); }

VeskRet DevAPI_SafeDisk::getChallenge(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer,
                                      size_t* length) {
  return readChallenge(dev, ctx, buffer, length);
}

VeskRet DevAPI_SafeDisk::externalAuth(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t selector) {
  return authenticate(dev, ctx, selector);
}

VeskRet DevAPI_SafeDisk::writeISO(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t start, const uint8_t* data,
                                  size_t length) {
  return isoWrite(dev, ctx, start, data, length);
}

VeskRet DevAPI_SafeDisk::readISO(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t start, uint8_t* buffer,
                                 size_t* length) {
  return isoRead(dev, ctx, start, buffer, length);
}

VeskRet DevAPI_SafeDisk::writeSN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* serial,
                                 size_t length) {
  return serialWrite(dev, ctx, serial, length);
}

VeskRet DevAPI_SafeDisk::sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_CMDSET_TYPE kind,
                                       const uint8_t* command, size_t length, uint8_t* reply,
                                       size_t* replyLength) {
  if (m_channel == nullptr || replyLength == nullptr || command == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (kind != COSAPI_CMDSET_APDU) return VESK_RET_NOT_SUPPORTED;
  CmdSet_UKeyBin request;
  VeskRet ret = request.compose(command, length);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyBin answer;
  // The answer object has to be prepared for incoming data before the channel can fill it.
  ret = answer.resetInData();
  if (ret != VESK_RET_OK) return ret;
  CmdControlParam poll;
  poll.pollWhileBusy = 1;
  ProtocalParam_SafeDisk param;
  ret = m_channel->sendCommand(dev, ctx, nullptr, &poll, &param, &request, &answer);
  if (ret != VESK_RET_OK) return ret;
  uint64_t capacity = *replyLength;
  bool proceed = false;
  // The command has already run on the device at this point. A caller that retries with a larger
  // buffer after a short one therefore sends the command a second time.
  ret = COS_CheckCapacity(reply, &capacity, answer.replyLength(), ShortBuffer::KeepCapacity, &proceed);
  *replyLength = static_cast<size_t>(capacity);
  if (!proceed) return ret;
  if (answer.replyLength() != 0) std::memcpy(reply, answer.replyBuffer(), answer.replyLength());
  *replyLength = static_cast<size_t>(answer.replyLength());
  return VESK_RET_OK;
}

// ---- Orlen ---------------------------------------------------------------------

DevAPI_OrlenDisk::DevAPI_OrlenDisk(BaseAPIEx_Orlen* channel) : DiskDeviceBody(channel, DiskAuthKeys{nullptr, nullptr}) {}
DevAPI_OrlenDisk::~DevAPI_OrlenDisk() = default;

VeskRet DevAPI_OrlenDisk::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = ORLENDISK_SUPPORTED_DEVINFO;
  return VESK_RET_OK;
}

// The two bits are served in turn, each with its own exchange. If the identifier read fails,
// cosVersion may already have been filled, so info is complete only when the result is OK.
VeskRet DevAPI_OrlenDisk::getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                                        _COSAPI_DevInfo* info) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (info == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = checkInfoMask(mask);
  if (ret != VESK_RET_OK) return ret;
  if ((mask & COSAPI_DEVINFO_COSVERSION) != 0) {
    DiskReply reply;
    ret = DiskCommand(m_channel, dev, ctx, DISK_CMD_DESCRIPTION, nullptr, 0, &reply);
    if (ret != VESK_RET_OK) return ret;
    ret = DiskReply_OrlenVersion(reply.data(), reply.size(), info->cosVersion);
    if (ret != VESK_RET_OK) return ret;
  }
  if ((mask & COSAPI_DEVINFO_IDBLOCK) != 0) {
    ret = readSecondId(dev, ctx, info->idBlock, sizeof info->idBlock);
    if (ret != VESK_RET_OK) return ret;
  }
  return VESK_RET_OK;
}

VeskRet DevAPI_OrlenDisk::formatDevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t, const uint8_t*,
                                       size_t) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  return DiskCommand(m_channel, dev, ctx, DISK_CMD_FORMAT, nullptr, 0, nullptr);
}

// Runs in a fixed order: mutex, random bytes, devAuth, vendor mode. A genRandom failure keeps its
// own code, while a devAuth failure of whatever kind becomes DEV_AUTH_FAIL.
VeskRet DevAPI_OrlenDisk::initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                                     size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  VeskRet ret = m_channel->initCommunicateMutex(name, length);
  if (ret != VESK_RET_OK) return ret;
  uint8_t key[ORLEN_RANDOM_LEN] = {};
  size_t keyLen = sizeof key;
  ret = genRandom(dev, ctx, key, &keyLen);
  if (ret == VESK_RET_OK) {
    // The disk expects the key in reverse order of the random bytes: reply byte 33 becomes key[0]
    // and reply byte 2 becomes key[31].
    CommUtil_ReverseData(key, keyLen);
    ret = devAuth(dev, ctx, key, keyLen) == VESK_RET_OK ? VESK_RET_OK : VESK_RET_DEV_AUTH_FAIL;
  }
  // Placed before the result is tested so that the key is wiped from the stack on success and on
  // failure alike.
  OPENSSL_cleanse(key, sizeof key);
  if (ret != VESK_RET_OK) return ret;
  return connectThirdParty(dev, ctx);
}

// The result of leaving the vendor mode is dropped, so the base class teardown runs even when the
// disk no longer answers.
VeskRet DevAPI_OrlenDisk::uninitdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  leaveThirdParty(dev, ctx);
  return DevAPI::uninitdevice(dev, ctx);
}

VeskRet DevAPI_OrlenDisk::genRandom(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* out, size_t* len) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (len == nullptr) return VESK_RET_ARGUMENTBAD;
  DiskReply reply;
  // Read without a cipher, since these bytes are what the key for the next step is made from. The
  // read comes before the capacity check, so a call with a null out also costs one exchange with
  // the disk.
  ret = DiskRawRead(m_channel, dev, ctx, OrlenCdb(DISK_CDB_READ, DISK_READ_CHALLENGE), DISK_DEFAULT_REPLY_LEN,
                    nullptr, &reply);
  if (ret != VESK_RET_OK) return ret;
  uint64_t capacity = *len;
  bool proceed = false;
  ret = COS_CheckCapacity(out, &capacity, ORLEN_RANDOM_LEN, ShortBuffer::KeepCapacity, &proceed);
  *len = static_cast<size_t>(capacity);
  if (!proceed) return ret;
  // Needs at least 2 + 32 = 34 bytes; the copy below would otherwise run past the end of the
  // reply.
  if (reply.size() < ORLEN_RANDOM_AT + ORLEN_RANDOM_LEN) return VESK_RET_RECEIVE_DATA_INVALID;
  std::memcpy(out, reply.data() + ORLEN_RANDOM_AT, ORLEN_RANDOM_LEN);
  *len = ORLEN_RANDOM_LEN;
  return VESK_RET_OK;
}

// Works only with the key derived from the latest genRandom bytes, as initdevice does it. ECB
// takes no initialization vector, hence the null pointer and zero length in setSymmKey.
VeskRet DevAPI_OrlenDisk::devAuth(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* key, size_t keyLen) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (key == nullptr || keyLen != DISK_AES_KEY_LEN) return VESK_RET_ARGUMENTBAD;
  CmdCryptParam once;  // wipes the key when it goes
  ret = once.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB, key, keyLen, nullptr, 0);
  if (ret != VESK_RET_OK) return ret;
  // Ciphered with the one-time key instead of the channel's link cipher, which getDiskInfo obtains
  // through DiskLink.
  return DiskRawWrite(m_channel, dev, ctx, OrlenCdb(DISK_CDB_WRITE, DISK_WRITE_AUTH),
                      vesk_disk_constants::orlen_id_block, sizeof vesk_disk_constants::orlen_id_block,
                      DISK_BLOCK_LEN, &once);
}

VeskRet DevAPI_OrlenDisk::getDiskInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _Orlen_DiskInfo* info) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (info == nullptr) return VESK_RET_ARGUMENTBAD;
  DiskReply reply;
  ret = DiskRawRead(m_channel, dev, ctx, OrlenCdb(DISK_CDB_READ, DISK_READ_VERSION), DISK_DEFAULT_REPLY_LEN,
                    DiskLink(m_channel), &reply);
  if (ret != VESK_RET_OK) return ret;
  const uint8_t* r = reply.data();
  // Two 16-bit words, then texts of 8, 16 and 20 bytes: 48 bytes in all, starting at offsets 0, 2,
  // 4, 12 and 28. A shorter reply is refused before info is changed.
  constexpr size_t kUsed = 4 + 8 + 16 + 20;
  if (reply.size() < kUsed) return VESK_RET_RECEIVE_DATA_INVALID;
  *info = _Orlen_DiskInfo{};
  // The words are little-endian: bytes 34 12 give 0x1234.
  info->diskWord1 = static_cast<uint16_t>(r[0] | (r[1] << 8));
  info->diskWord2 = static_cast<uint16_t>(r[2] | (r[3] << 8));
  // Each text array is one byte longer than the copy, and the reset above zeroed it, so the last
  // byte stays as the terminator even when the disk fills the whole field.
  std::memcpy(info->diskText1, r + 4, 8);
  std::memcpy(info->diskText2, r + 12, 16);
  std::memcpy(info->diskText3, r + 28, 20);
  return VESK_RET_OK;
}
