// Exported functions that find, open and close devices, read their
// information and ask competing services to let go of them.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <new>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSTypes.h"
#include "COSAPI/VESK_Export.h"
#include "COSAPI/VESK_FingerDev.h"
#include "COSAPI/VESK_Util.h"
#include "COSAPI/VESK_UtilRecords.h"

namespace {

// Room for the raw list in EnumDevice. Entries of a type that is later left out take a place too,
// so this bounds what is found, not what is handed on.
constexpr uint64_t kEnumEntries = 256;
constexpr size_t kLinkKeyLen = 16;
// Covers the fields that GetDeviceInfo copies out; a field added there needs its bit here as well.
constexpr uint32_t kDevInfoMask = COSAPI_DEVINFO_IDBLOCK | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_CAPACITY |
                                  COSAPI_DEVINFO_MODULEINFO | COSAPI_DEVINFO_DESCRIPTION | COSAPI_DEVINFO_COUNTS |
                                  COSAPI_DEVINFO_COUNTS2;

struct ServiceName {
  const char* service;
  const char* objectPath;
};
constexpr ServiceName kCompetingServices[] = {
    {"com.morvatine.zr204.fprint", "/com/morvatine/zr204"},
    {"com.morvatine.plum7.fprint", "/com/morvatine/plum7"},
    {"com.morvatine.vesk.fprint", "/com/morvatine/vesk"},
};

_cosDeviceContext* DevCtx(void* deviceContext) { return static_cast<_cosDeviceContext*>(deviceContext); }

// A fresh link key; the module takes it when it offers the secured link.
VeskRet InstallLinkKey(_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
  uint8_t key[kLinkKeyLen];
  // RAND_bytes answers 1 only on success. With any other answer the buffer may not hold random
  // bytes, so no key is installed.
  if (RAND_bytes(key, sizeof key) != 1) return VESK_RET_CRYPTO_FAIL;
  const VeskRet ret = COSAPI_SetCommCryptKey(ctx, devCtx, key, sizeof key);
  // Wiped before the result is looked at, so a failed install clears the key too. A plain memset
  // on a buffer about to go out of scope could be optimised away.
  OPENSSL_cleanse(key, sizeof key);
  return ret;
}

}  // namespace

// Not the mirror of VESK_Util_ConvertDevType: public types 4 and 5 never come out of here. A
// device connected as 5 uses COSTYPE_HID_VESK_MOC, which this function lists as 3. NONE doubles as
// the mark for entries EnumDevice leaves out.
int VESK_Util_ConvertCOSType(int cosType) {
  switch (cosType) {
    case COSTYPE_WBF_VESK_MOC: return VESK_FINGERDEV_DEVTYPE_WBF_MOC;
    case COSTYPE_HID_LOADER: return VESK_FINGERDEV_DEVTYPE_HID_LOADER;
    case COSTYPE_HID_VESK_MOC: return VESK_FINGERDEV_DEVTYPE_HID_MOC;
    case COSTYPE_WBF_VESK_MOC_FIDO: return VESK_FINGERDEV_DEVTYPE_WBF_MOC2;
    default: return VESK_FINGERDEV_DEVTYPE_NONE;
  }
}

// Type 1 has no case of its own and takes the default, as does any value not listed, 0 included.
// Connect therefore has to refuse 0 before it calls this.
int VESK_Util_ConvertDevType(int publicType) {
  switch (publicType) {
    case VESK_FINGERDEV_DEVTYPE_HID_LOADER: return COSTYPE_HID_LOADER;
    case VESK_FINGERDEV_DEVTYPE_HID_MOC: return COSTYPE_HID_VESK_MOC;
    case VESK_FINGERDEV_DEVTYPE_WBF_MOH: return COSTYPE_WBF_MOH_25;
    case VESK_FINGERDEV_DEVTYPE_HID_MOC2: return COSTYPE_HID_VESK_MOC;
    case VESK_FINGERDEV_DEVTYPE_WBF_MOC2: return COSTYPE_WBF_VESK_MOC_FIDO;
    default: return COSTYPE_WBF_VESK_MOC;
  }
}

extern "C" {

long VESK_FingerDev_EnumDevice(void* reserved, VESK_FingerDev_DevRecord* list, uint64_t* count) {
  return VESK_Export_Call([&] {
    if (count == nullptr) return VESK_RET_ARGUMENTBAD;
    // Allocated on the heap because 256 entries with 512-byte names come to more than 128 KB. If
    // that fails, VESK_Export_Call turns the exception into VESK_RET_HOST_MEMORY.
    std::vector<_COSAPI_DevRecord> found(kEnumEntries);
    uint64_t n = found.size();
    VeskRet ret = COSAPI_EnumDevice(reserved, found.data(), &n);
    if (ret != VESK_RET_OK) return ret;
    // n bounds both loops below; a number above the vector's size would read past its end.
    if (n > found.size()) return VESK_RET_RECEIVE_DATA_INVALID;

    uint64_t wanted = 0;
    // Counted in a pass of its own, because the size answer must match what is written: 5 devices
    // found, 2 of them of unknown type, gives 3.
    for (uint64_t i = 0; i < n; ++i) {
      if (VESK_Util_ConvertCOSType(found[i].cosType) != VESK_FINGERDEV_DEVTYPE_NONE) ++wanted;
    }
    // A list that does not fit gets the needed number.
    bool proceed = false;
    ret = COS_CheckCapacity(list, count, wanted, ShortBuffer::ReportNeeded, &proceed);
    if (!proceed) return ret;
    uint64_t written = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const int type = VESK_Util_ConvertCOSType(found[i].cosType);
      // written stays behind i here, so the public list has no gaps: with entry 1 skipped,
      // found[2] lands in list[1].
      if (type == VESK_FINGERDEV_DEVTYPE_NONE) continue;
      list[written].type = type;
      static_assert(sizeof list[written].name == sizeof found[i].name, "device path fields");
      std::memcpy(list[written].name, found[i].name, sizeof list[written].name);
      ++written;
    }
    *count = written;
    return VESK_RET_OK;
  });
}

// Opens the device, installs the link key, then allocates the handle. Each failure after the open
// closes the connection again, and *handle is set only on success.
long VESK_FingerDev_Connect(const VESK_FingerDev_DevRecord* device, void* deviceContext,
                            VESK_FingerDev_Handle** handle) {
  return VESK_Export_Call([&] {
    if (device == nullptr) return VESK_RET_ARGUMENTBAD;
    if (device->type == VESK_FINGERDEV_DEVTYPE_NONE) return VESK_RET_NOT_SUPPORTED;
    if (handle == nullptr) return VESK_RET_ARGUMENTBAD;
    _COSAPI_DevRecord entry{};
    entry.cosType = VESK_Util_ConvertDevType(device->type);
    std::memcpy(entry.name, device->name, sizeof entry.name);

    _COSAPIContext* ctx = nullptr;
    VeskRet ret = COSAPI_Connect(&entry, DevCtx(deviceContext), &ctx);
    if (ret != VESK_RET_OK) return ret;
    // A module in its boot loader is connected without a link key.
    if (device->type != VESK_FINGERDEV_DEVTYPE_HID_LOADER) {
      ret = InstallLinkKey(ctx, DevCtx(deviceContext));
      if (ret != VESK_RET_OK) {
        COSAPI_DisConnect(ctx, DevCtx(deviceContext));
        return ret;
      }
    }
    // A throwing new would leave through the catch in VESK_Export_Call and skip the disconnect
    // below, leaving ctx open.
    auto* h = new (std::nothrow) VESK_FingerDev_Handle{};
    if (h == nullptr) {
      COSAPI_DisConnect(ctx, DevCtx(deviceContext));
      return VESK_RET_HOST_MEMORY;
    }
    h->ctx = ctx;
    *handle = h;
    return VESK_RET_OK;
  });
}

// After a return of 0 the handle is freed, so the caller must drop its pointer.
long VESK_FingerDev_DisConnect(VESK_FingerDev_Handle* handle, void* deviceContext) {
  return VESK_Export_Call([&] {
    if (handle == nullptr || handle->ctx == nullptr) return VESK_RET_ARGUMENTBAD;
    COSAPI_DisConnect(handle->ctx, DevCtx(deviceContext));  // closed whatever the device says
    handle->ctx = nullptr;
    delete handle;
    return VESK_RET_OK;
  });
}

long VESK_FingerDev_GetDeviceInfo(VESK_FingerDev_Handle* handle, void* deviceContext,
                                  VESK_FingerDev_DevInfo* info) {
  return VESK_Export_Call([&] {
    if (handle == nullptr || info == nullptr || handle->ctx == nullptr) return VESK_RET_ARGUMENTBAD;
    // Read into a local record first, so a failed read leaves *info as it was.
    _COSAPI_DevInfo rec{};
    const VeskRet ret = COSAPI_GetDeviceInfo(handle->ctx, DevCtx(deviceContext), kDevInfoMask, &rec);
    if (ret != VESK_RET_OK) return ret;
    std::memcpy(info->idBlock, rec.idBlock, sizeof info->idBlock);
    std::memcpy(info->cosVersion, rec.cosVersion, sizeof info->cosVersion);
    info->templateCapacity = rec.templateCapacity;
    info->moduleInfo = rec.moduleInfo;
    info->count1 = rec.count1;
    info->count2 = rec.count2;
    static_assert(sizeof info->description == sizeof rec.description, "description fields");
    std::memcpy(info->description, rec.description, sizeof info->description);
    // The field is copied at full width, whether or not the text ends in it. This caps the text at
    // 127 characters.
    info->description[sizeof info->description - 1] = '\0';
    return VESK_RET_OK;
  });
}

long VESK_FingerDev_StopSystemService(void) {
  return VESK_Export_Call([] {
    // No result is taken from a request, so one that achieves nothing does not keep the next from
    // going out.
    for (const ServiceName& s : kCompetingServices) VESK_Util_StopSystemService(s.service, s.objectPath);
    return VESK_RET_OK;
  });
}

}  // extern "C"
