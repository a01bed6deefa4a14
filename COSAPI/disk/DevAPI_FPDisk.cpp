/*
 * Serves the DevAPI calls for a fingerprint disk in normal operation by turning them into vendor
 * reads and framed commands through the helpers of DiskDeviceBody. One body serves the device
 * types: the FPDiskForm given at construction sets the keys, the supported information bits and
 * the way of opening. initdevice prepares the channel, connects in vendor mode and records that in
 * m_thirdPartyMode; uninitdevice leaves the mode before the base class closes. Calls that talk to
 * the disk return a VeskRet, and multi-step ones such as getDeviceInfo stop at the first failing
 * step.
 */
#include "COSAPI/disk/DevAPI_FPDisk.h"

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtilData.h"
#include "vesk_disk_constants.h"

namespace {

constexpr DiskAuthKeys kFPDiskKeys = {vesk_disk_constants::fp_disk_auth_key_0,
                                      vesk_disk_constants::fp_disk_auth_key_1};
constexpr DiskAuthKeys kLumoKeys = {vesk_disk_constants::lumo_disk_auth_key_0,
                                    vesk_disk_constants::lumo_disk_auth_key_1};
static_assert(sizeof vesk_disk_constants::fp_disk_auth_key_0 == DISK_AUTH_KEY_LEN &&
                  sizeof vesk_disk_constants::fp_disk_auth_key_1 == DISK_AUTH_KEY_LEN &&
                  sizeof vesk_disk_constants::lumo_disk_auth_key_0 == DISK_AUTH_KEY_LEN &&
                  sizeof vesk_disk_constants::lumo_disk_auth_key_1 == DISK_AUTH_KEY_LEN,
              "AES-256 authentication keys");

}  // namespace

// The keys come from the parameter, not from m_form, because base classes are initialised before
// members. The loader channel is created with the device and owned by it, so a pointer obtained
// from loaderChannel() is valid only while this object lives.
FPDiskDevice::FPDiskDevice(BaseAPIEx_OrlenMV* channel, const FPDiskForm& form)
    : DiskDeviceBody(channel, form.keys), m_loaderChannel(std::make_unique<BaseAPIEx_SimpleDisk>()), m_form(form) {}

FPDiskDevice::~FPDiskDevice() = default;

VeskRet FPDiskDevice::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = m_form.supported;
  return VESK_RET_OK;
}

// Each requested group costs its own exchange, except version and name, which share one: mask 0x18
// makes two, the serial read and the version record. Fields filled before a failing step keep
// their new values, so info may be partly written when an error is returned.
VeskRet FPDiskDevice::getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                                    _COSAPI_DevInfo* info) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (info == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = checkInfoMask(mask);
  if (ret != VESK_RET_OK) return ret;
  if ((mask & COSAPI_DEVINFO_IDBLOCK) != 0) {
    ret = readSerial(dev, ctx, info);
    if (ret != VESK_RET_OK) return ret;
  }
  const bool version = (mask & COSAPI_DEVINFO_COSVERSION) != 0;
  const bool name = (mask & COSAPI_DEVINFO_NAME) != 0;
  if (version || name) {
    DiskReply reply;
    ret = DiskRawRead(m_channel, dev, ctx, DiskCdb::make({DISK_CDB_READ, DISK_READ_VERSION, 0x01}),
                      DISK_DEFAULT_REPLY_LEN, nullptr, &reply);
    if (ret != VESK_RET_OK) return ret;
    // Clears the whole field first, so characters left from an earlier call cannot trail a shorter
    // name. This happens after the read has succeeded; a failed read leaves the old name in place.
    if (name) std::memset(info->name, 0, sizeof info->name);
    // A null pointer stands for the half that was not requested, which keeps that field of the
    // caller's structure untouched.
    ret = DiskReply_VersionRecord(reply.data(), reply.size(), version ? info->cosVersion : nullptr,
                                  name ? info->name : nullptr);
    if (ret != VESK_RET_OK) return ret;
  }
  if ((mask & COSAPI_DEVINFO_DESCRIPTION) != 0) {
    DiskReply reply;
    ret = DiskCommand(m_channel, dev, ctx, DISK_CMD_DESCRIPTION, nullptr, 0, &reply);
    if (ret != VESK_RET_OK) return ret;
    ret = DiskReply_Description(reply.data(), reply.size(), info->description);
    if (ret != VESK_RET_OK) return ret;
  }
  if ((mask & COSAPI_DEVINFO_SECONDID) != 0) {
    ret = readSecondId(dev, ctx, info->secondId, sizeof info->secondId);
    if (ret != VESK_RET_OK) return ret;
  }
  return VESK_RET_OK;
}

// Sends the format frame without a payload and asks for no reply data; success is judged by the
// command's return code alone.
VeskRet FPDiskDevice::formatDevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t, const uint8_t*, size_t) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  return DiskCommand(m_channel, dev, ctx, DISK_CMD_FORMAT, nullptr, 0, nullptr);
}

VeskRet FPDiskDevice::initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  // The Lumo form checks the channel and marker here and ignores name and length; the other form
  // passes them on to set up the channel lock.
  VeskRet ret = m_form.lumo ? handshake() : m_channel->initCommunicateMutex(name, length);
  if (ret != VESK_RET_OK) return ret;
  ret = connectThirdParty(dev, ctx);
  if (ret != VESK_RET_OK) return ret;
  // Set only once the connection has succeeded, so a failed opening does not mark the disk as
  // being in vendor mode.
  m_thirdPartyMode = true;
  // Holds the caller back after the mode change before the next command can follow: 1100 ms, or
  // 512 ms for the Lumo form.
  CommUtil_Sleep(m_form.lumo ? FPDISK_LUMO_OPEN_PAUSE_MS : FPDISK_OPEN_PAUSE_MS);
  return VESK_RET_OK;
}

// The result of leaving vendor mode is dropped on purpose of order: the base class must close even
// when the disk did not answer, and its code is the one returned.
VeskRet FPDiskDevice::uninitdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  leaveThirdParty(dev, ctx);
  return DevAPI::uninitdevice(dev, ctx);
}

VeskRet FPDiskDevice::clearCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) { return diskToLoader(dev, ctx); }

VeskRet FPDiskDevice::getChallenge(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer, size_t* length) {
  return readChallenge(dev, ctx, buffer, length);
}

VeskRet FPDiskDevice::externalAuth(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t selector) {
  return authenticate(dev, ctx, selector);
}

VeskRet FPDiskDevice::writeISO(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t start, const uint8_t* data,
                               size_t length) {
  return isoWrite(dev, ctx, start, data, length);
}

VeskRet FPDiskDevice::readISO(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t start, uint8_t* buffer,
                              size_t* length) {
  return isoRead(dev, ctx, start, buffer, length);
}

DevAPI_FPDiskBase::DevAPI_FPDiskBase(BaseAPIEx_OrlenMV* channel)
    : DevAPI_FPDiskBase(channel, FPDISK_SUPPORTED_DEVINFO) {}

DevAPI_FPDiskBase::DevAPI_FPDiskBase(BaseAPIEx_OrlenMV* channel, uint32_t supported)
    : FPDiskDevice(channel, FPDiskForm{kFPDiskKeys, supported, false}) {}

// Differs from the default only in the mask: 0x98018 without 0x80000 is 0x18018, so the name bit
// is not reported as supported.
DevAPI_FPDiskType3::DevAPI_FPDiskType3(BaseAPIEx_OrlenMV* channel)
    : DevAPI_FPDiskBase(channel, FPDISK_TYPE3_SUPPORTED_DEVINFO) {}

DevAPI_FPDiskLumo::DevAPI_FPDiskLumo(BaseAPIEx_OrlenMV* channel)
    : FPDiskDevice(channel, FPDiskForm{kLumoKeys, FPDISK_SUPPORTED_DEVINFO, true}) {}

VeskRet DevAPI_FPDiskLumo::writeSN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* serial,
                                   size_t length) {
  return serialWrite(dev, ctx, serial, length);
}
