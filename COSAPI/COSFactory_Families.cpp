// Family descriptors available in this build. Each family adds its row
// here once its descriptor exists; every family without a row answers
// NOT_SUPPORTED through getCommonCore.
//
// Still open: the WBF sensor-only, loader, boot-loader and mock-SPI
// families, Kestrin, serial, Bluetooth,
// CCID, key, wallet and disk families.

#include "COSAPI/COSFactory.h"
#include "COSAPI/cores/FPModuleCores.h"
#include "COSAPI/cores/KeyCores.h"

namespace {

// The descriptor built with its COS type, and with the row's second
// argument when the family has one.
template <class Core>
VeskRet Build(_COSAPI_COSTYPE cosType, const COSFamilyRow& /*row*/, CommonCore** out) {
  return CommonCore::newCore<Core>(out, cosType);
}

template <class Core, class Arg>
VeskRet BuildWithArg(_COSAPI_COSTYPE cosType, const COSFamilyRow& row, CommonCore** out) {
  if (!row.hasArg) return CommonCore::newCore<Core>(out, cosType);
  return CommonCore::newCore<Core>(out, cosType, static_cast<Arg>(row.arg));
}

struct BuilderRow {
  COSFamily family;
  COSFamilyBuilder build;
};

using F = COSFamily;

constexpr BuilderRow kBuilders[] = {
    {F::WBFVESKMOCFPModuleCore, &Build<WBFVESKMOCFPModuleCore>},
    {F::WBFVESKMOH160FPModuleCore, &Build<WBFVESKMOH160FPModuleCore>},
    {F::WBFVESKMOCFPModulePureCore, &Build<WBFVESKMOCFPModulePureCore>},
    {F::WBFVESKMOH160FPModulePureCore, &Build<WBFVESKMOH160FPModulePureCore>},
    {F::HIDVESKMOCFPModuleCore, &Build<HIDVESKMOCFPModuleCore>},
    {F::HIDVESKMOCFPModulePureCore, &Build<HIDVESKMOCFPModulePureCore>},
    {F::EWalletLoaderCore, &Build<EWalletLoaderCore>},
    {F::WBFMOCFPModuleCore, &BuildWithArg<WBFMOCFPModuleCore, uint64_t>},
    {F::WBFMOCFPModulePureCore, &BuildWithArg<WBFMOCFPModulePureCore, uint64_t>},
    {F::WBFMOH160FPModuleCore, &Build<WBFMOH160FPModuleCore>},
    {F::WBFMOH160FPModulePureCore, &Build<WBFMOH160FPModulePureCore>},
    {F::WBFMOH96FPModuleCore, &Build<WBFMOH96FPModuleCore>},
    {F::WBFMOH96FPModulePureCore, &Build<WBFMOH96FPModulePureCore>},
    {F::WBFMOHFPModuleCore, &BuildWithArg<WBFMOHFPModuleCore, uint8_t>},
    {F::WBFMOHFPModulePureCore, &Build<WBFMOHFPModulePureCore>},
    // The factory builds the HID families with their COS type only.
    {F::HIDMOCFPModuleCore, &Build<HIDMOCFPModuleCore>},
    {F::HIDFPModulePureCore, &Build<HIDFPModulePureCore>},
    // HID keys, the fingerprint-module key and the multi-slot card reader.
    {F::TervaneCore, &Build<TervaneCore>},
    {F::TervaneUKeyCore, &Build<TervaneUKeyCore>},
    {F::HIDKeyboardCore, &Build<HIDKeyboardCore>},
    {F::HIDLegacyKeyCore, &Build<HIDLegacyKeyCore>},
    {F::HIDMultiCardCore, &Build<HIDMultiCardCore>},
    {F::FPModuleCore, &Build<FPModuleKeyCore>},
};

}  // namespace

COSFamilyBuilder COSFactory_FamilyBuilder(COSFamily family) {
  for (const BuilderRow& row : kBuilders) {
    if (row.family == family) return row.build;
  }
  return nullptr;
}
