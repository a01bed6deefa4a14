// Family descriptors available in this build. Each family adds its row
// here once its descriptor exists; every family without a row answers
// NOT_SUPPORTED through getCommonCore.

#include "COSAPI/COSFactory.h"
#include "COSAPI/cores/DiskCores.h"
#include "COSAPI/cores/FPModuleCores.h"
#include "COSAPI/cores/SmallFamilyCores.h"
#include "COSAPI/key/SKFCores.h"
#include "COSAPI/cores/SerialModuleCores.h"
#include "COSAPI/cores/KeyCores.h"
#include "COSAPI/cores/ZAvozCores.h"
#include "COSAPI/cores/TaxDiskCore.h"
#include "COSAPI/cores/DiskLoaderCores.h"
#include "COSAPI/cores/WalletCores.h"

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
    // Bluetooth keyboard and printer, CCID device and fingerprint loader.
    {F::BluetoothKeyboardCore, &Build<BluetoothKeyboardCore>},
    {F::BluetoothPrinterCore, &Build<BluetoothPrinterCore>},
    {F::CCIDCommonCore, &Build<CCIDCommonCore>},
    {F::CCIDFPLoaderCore, &Build<CCIDFPLoaderCore>},
    // SKF smart keys over HID reports and WBF packets.
    {F::SKFCore, &Build<SKFCore>},
    {F::SKFUKeyCore, &Build<SKFUKeyCore>},
    {F::SKFMOSKeyCore, &Build<SKFMOSKeyCore>},
    // Fingerprint disks and security disks.
    {F::FPDiskType1Core, &Build<FPDiskType1Core>},
    {F::FPDiskType2Core, &Build<FPDiskType2Core>},
    {F::FPDiskType3Core, &Build<FPDiskType3Core>},
    {F::FPDiskLumoCore, &Build<FPDiskLumoCore>},
    {F::OrlenDiskCore, &Build<OrlenDiskCore>},
    {F::SafeDiskCore, &Build<SafeDiskCore>},
    {F::Safe2DiskCore, &Build<Safe2DiskCore>},
    // USB boot loaders, sensor-only, Kestrin and mock-SPI families.
    {F::WBFFPLoaderCore, &Build<WBFFPLoaderCore>},
    {F::USBEgisBootLoaderCore, &Build<USBEgisBootLoaderCore>},
    {F::WBFMOSFPModuleCore, &Build<WBFMOSFPModuleCore>},
    {F::WBFMOSFPModulePureCore, &Build<WBFMOSFPModulePureCore>},
    {F::MassKestrinK470Core, &Build<MassKestrinK470Core>},
    {F::MassKestrinK470PureCore, &Build<MassKestrinK470PureCore>},
    {F::USBMockSPICore, &Build<USBMockSPICore>},
    // Serial module families.
    {F::SerialMOCFPModuleCore, &Build<SerialMOCFPModuleCore>},
    {F::SerialFPModulePureCore, &Build<SerialFPModulePureCore>},
    {F::SerialMOHFPModuleCore, &BuildWithArg<SerialMOHFPModuleCore, uint8_t>},
    {F::SerialMOH80FPModuleCore, &BuildWithArg<SerialMOH80FPModuleCore, uint8_t>},
    {F::SerialMOSFPModuleCore, &Build<SerialMOSFPModuleCore>},
    {F::SerialBIOSFPModuleCore, &Build<SerialBIOSFPModuleCore>},
    {F::SerialLockFPModuleCore, &Build<SerialLockFPModuleCore>},
    {F::SerialSimpleFPModuleCore, &Build<SerialSimpleFPModuleCore>},
    {F::SerialFPLoaderCore, &Build<SerialFPLoaderCore>},
    {F::SerialK815LoaderCore, &Build<SerialK815LoaderCore>},
    // HID keys, the fingerprint-module key and the multi-slot card reader.
    {F::TervaneCore, &Build<TervaneCore>},
    {F::TervaneUKeyCore, &Build<TervaneUKeyCore>},
    {F::HIDKeyboardCore, &Build<HIDKeyboardCore>},
    {F::HIDLegacyKeyCore, &Build<HIDLegacyKeyCore>},
    {F::HIDMultiCardCore, &Build<HIDMultiCardCore>},
    {F::FPModuleCore, &Build<FPModuleKeyCore>},
    // ZAvoz TF card and ZAvoz block disk.
    {F::ZAvozTFCore, &Build<ZAvozTFCore>},
    {F::ZAvozBlockDiskCore, &Build<ZAvozBlockDiskCore>},
    // The tax disk.
    {F::TaxDiskCore, &Build<TaxDiskCore>},
    // Fingerprint-disk boot loader and test firmware.
    {F::FPDiskLoaderCore, &Build<FPDiskLoaderCore>},
    {F::FPDiskTestCOSCore, &Build<FPDiskTestCOSCore>},
    // HID e-wallet.
    {F::HIDEWalletCore, &Build<HIDEWalletCore>},
};

}  // namespace

COSFamilyBuilder COSFactory_FamilyBuilder(COSFamily family) {
  for (const BuilderRow& row : kBuilders) {
    if (row.family == family) return row.build;
  }
  return nullptr;
}
