// Holder assembly: a descriptor's channel and objects into one COSInstance.
#include <new>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"

namespace {

// Asks one getter and adopts what it gives.
template <class Api>
VeskRet Adopt(CommonCore& core, VeskRet (CommonCore::*getter)(Api**), std::unique_ptr<Api>* slot) {
  // Starts null so that a getter which fails without writing leaves the slot empty. The slot takes
  // the pointer before the caller looks at ret, so an object written along with an error code is
  // still freed.
  Api* obj = nullptr;
  const VeskRet ret = (core.*getter)(&obj);
  slot->reset(obj);
  return ret;
}

}  // namespace

VeskRet COSFactory::assembleCOSInstance(std::unique_ptr<CommonCore> core, COSInstance** out) {
  if (out == nullptr) return VESK_RET_ARGUMENTBAD;
  *out = nullptr;
  if (!core) return VESK_RET_ARGUMENTBAD;
  // Objects obtained so far die with this record when a step fails.
  COSInstanceObjects objects;
  BaseAPIEx* channel = nullptr;
  VeskRet ret = core->getBaseAPI(&channel);
  if (ret != VESK_RET_OK) return ret;
  // Moves ownership of the channel into the record. The descriptor keeps its raw view, so the
  // getters below still build on this same channel.
  objects.channel = core->takeBaseAPI();
  CommonCore& c = *core;
  // The chain stops at the first failing getter and ret keeps that getter's code. A null object
  // with VESK_RET_OK is no failure; its slot just stays empty.
  if ((ret = Adopt(c, &CommonCore::getEWalletAPI, &objects.eWallet)) != VESK_RET_OK ||
      (ret = Adopt(c, &CommonCore::getFPAPI, &objects.fp)) != VESK_RET_OK ||
      (ret = Adopt(c, &CommonCore::getAuthAPI, &objects.auth)) != VESK_RET_OK ||
      (ret = Adopt(c, &CommonCore::getDevAPI, &objects.dev)) != VESK_RET_OK ||
      (ret = Adopt(c, &CommonCore::getSKFAPI, &objects.skf)) != VESK_RET_OK ||
      (ret = Adopt(c, &CommonCore::getDiskAPI, &objects.disk)) != VESK_RET_OK ||
      (ret = Adopt(c, &CommonCore::getTestAPI, &objects.test)) != VESK_RET_OK ||
      (ret = Adopt(c, &CommonCore::getReaderAPI, &objects.reader)) != VESK_RET_OK ||
      (ret = Adopt(c, &CommonCore::getHalbroAPI, &objects.halbro)) != VESK_RET_OK ||
      (ret = Adopt(c, &CommonCore::getTaxAPI, &objects.tax)) != VESK_RET_OK ||
      (ret = Adopt(c, &CommonCore::getPrinterAPI, &objects.printer)) != VESK_RET_OK ||
      (ret = Adopt(c, &CommonCore::getVESKAPI, &objects.vesk)) != VESK_RET_OK ||
      (ret = Adopt(c, &CommonCore::getSPIAPI, &objects.spi)) != VESK_RET_OK) {
    return ret;
  }
  // The descriptor can go before the holder exists, because the channel and the API objects
  // already belong to the record.
  core.reset();
  try {
    *out = new COSInstance(std::move(objects));
  } catch (const std::bad_alloc&) {
    // The record is moved from only inside the constructor, so when the allocation fails it still
    // owns everything and frees it on return.
    return VESK_RET_HOST_MEMORY;
  }
  return VESK_RET_OK;
}

VeskRet COSFactory::getCOSInstance(void* /*device*/, _COSAPI_COSTYPE cosType, COSInstance** out) {
  if (out == nullptr) return VESK_RET_ARGUMENTBAD;
  *out = nullptr;
  CommonCore* core = nullptr;
  const VeskRet ret = getCommonCore(cosType, &core);
  if (ret != VESK_RET_OK) return ret;
  return assembleCOSInstance(std::unique_ptr<CommonCore>(core), out);
}

VeskRet COSFactory::releaseCOSInstance(COSInstance* holder) {
  // Deleting null does nothing, so an empty holder also gives VESK_RET_OK.
  delete holder;
  return VESK_RET_OK;
}
