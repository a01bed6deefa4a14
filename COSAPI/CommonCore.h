// Family descriptors: which channel and which API objects make up one
// device family. A descriptor lives only while the factory assembles a
// connection holder; all objects it hands out share one channel.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "COSAPI/COSAPI_Records.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/interfaces/AuthAPI.h"
#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/interfaces/DiskAPI.h"
#include "COSAPI/interfaces/EWalletAPI.h"
#include "COSAPI/interfaces/FPAPI.h"
#include "COSAPI/interfaces/HalbroAPI.h"
#include "COSAPI/interfaces/PrinterAPI.h"
#include "COSAPI/interfaces/ReaderAPI.h"
#include "COSAPI/interfaces/SKFAPI.h"
#include "COSAPI/interfaces/SPIAPI.h"
#include "COSAPI/interfaces/TaxAPI.h"
#include "COSAPI/interfaces/TestAPI.h"
#include "COSAPI/interfaces/VESKAPI.h"
#include "COSAPI/protocol/BaseAPIEx.h"

class CommonCore {
 public:
  explicit CommonCore(_COSAPI_COSTYPE cosType) : m_cosType(cosType) {}
  CommonCore(const CommonCore&) = delete;
  CommonCore& operator=(const CommonCore&) = delete;
  // Releases the channel only while nobody has taken it (takeBaseAPI).
  virtual ~CommonCore();

  // Creates the family's channel object.
  virtual VeskRet getUserBaseAPI(BaseAPIEx** out) = 0;
  // Each getter hands out a new object the caller owns, or null and 0 when
  // the family has no object of that kind.
  virtual VeskRet getEWalletAPI(EWalletAPI** out) { return getNullAPI(out); }
  virtual VeskRet getFPAPI(FPAPI** out) { return getNullAPI(out); }
  virtual VeskRet getAuthAPI(AuthAPI** out) { return getNullAPI(out); }
  virtual VeskRet getDevAPI(DevAPI** out) { return getNullAPI(out); }
  virtual VeskRet getSKFAPI(SKFAPI** out) { return getNullAPI(out); }
  virtual VeskRet getDiskAPI(DiskAPI** out) { return getNullAPI(out); }
  virtual VeskRet getTestAPI(TestAPI** out) { return getNullAPI(out); }
  virtual VeskRet getReaderAPI(ReaderAPI** out) { return getNullAPI(out); }
  virtual VeskRet getHalbroAPI(HalbroAPI** out) { return getNullAPI(out); }
  virtual VeskRet getTaxAPI(TaxAPI** out) { return getNullAPI(out); }
  virtual VeskRet getPrinterAPI(PrinterAPI** out) { return getNullAPI(out); }
  virtual VeskRet getVESKAPI(VESKAPI** out) { return getNullAPI(out); }
  virtual VeskRet getSPIAPI(SPIAPI** out) { return getNullAPI(out); }

  // The family's one channel, created on the first request and cached; the
  // descriptor keeps owning it.
  VeskRet getBaseAPI(BaseAPIEx** out);
  // Hands the cached channel's ownership to the caller (the holder).
  std::unique_ptr<BaseAPIEx> takeBaseAPI() { return std::move(m_channel); }

  _COSAPI_COSTYPE cosType() const { return m_cosType; }

  // A new descriptor; an allocation failure is HOST_MEMORY.
  template <class Core, class... Args>
  static VeskRet newCore(CommonCore** out, Args&&... args) {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return makeObject<Core>(out, std::forward<Args>(args)...);
  }

 protected:
  template <class T>
  static VeskRet getNullAPI(T** out) {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    *out = nullptr;
    return VESK_RET_OK;
  }

  // A new object of type T from the shared channel (downcast to the
  // family's channel type) and the further arguments.
  template <class T, class Channel, class Api, class... Args>
  VeskRet makeAPI(Api** out, Args&&... args) {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    BaseAPIEx* channel = nullptr;
    const VeskRet ret = getBaseAPI(&channel);
    if (ret != VESK_RET_OK) {
      *out = nullptr;
      return ret;
    }
    return makeObject<T>(out, static_cast<Channel*>(channel), std::forward<Args>(args)...);
  }

  // A new heap object; an allocation failure is HOST_MEMORY.
  template <class T, class Base, class... Args>
  static VeskRet makeObject(Base** out, Args&&... args) {
    try {
      *out = new T(std::forward<Args>(args)...);
      return VESK_RET_OK;
    } catch (const std::bad_alloc&) {
      *out = nullptr;
      return VESK_RET_HOST_MEMORY;
    }
  }

 private:
  std::unique_ptr<BaseAPIEx> m_channel;
  BaseAPIEx* m_channelView = nullptr;  // stays valid for the getters after takeBaseAPI
  const _COSAPI_COSTYPE m_cosType;
};
