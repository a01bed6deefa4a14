// COS types, device types and the family behind each COS type.
//
// A device type is what a transport reports; a COS type names the
// firmware and command family on the device. COSFactory holds the mappings
// between the two and builds a COS type's family descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/COSAPI_Records.h"
#include "COSAPI/COSCommon.h"

#include <memory>

class CommonCore;
class COSInstance;

constexpr int COSAPI_COSTYPE_MAX = 175;
// The longest COS type list of one device type (the serial port).
constexpr size_t COSFACTORY_MAX_COSTYPES_PER_DEVTYPE = 13;

// Family descriptors, one per CommonCore subclass.
enum class COSFamily : uint8_t {
  None = 0,
  WBFVESKMOCFPModuleCore,
  WBFVESKMOH160FPModuleCore,
  WBFVESKMOCFPModulePureCore,
  WBFVESKMOH160FPModulePureCore,
  HIDVESKMOCFPModuleCore,
  HIDVESKMOCFPModulePureCore,
  EWalletLoaderCore,
  WBFMOCFPModuleCore,
  WBFMOCFPModulePureCore,
  WBFMOH160FPModuleCore,
  WBFMOH160FPModulePureCore,
  WBFMOH96FPModuleCore,
  WBFMOH96FPModulePureCore,
  WBFMOHFPModuleCore,
  WBFMOHFPModulePureCore,
  WBFMOSFPModuleCore,
  WBFMOSFPModulePureCore,
  WBFFPLoaderCore,
  USBEgisBootLoaderCore,
  USBMockSPICore,
  HIDMOCFPModuleCore,
  HIDFPModulePureCore,
  MassKestrinK470Core,
  MassKestrinK470PureCore,
  SerialMOCFPModuleCore,
  SerialFPModulePureCore,
  SerialMOHFPModuleCore,
  SerialMOH80FPModuleCore,
  SerialMOSFPModuleCore,
  SerialBIOSFPModuleCore,
  SerialLockFPModuleCore,
  SerialSimpleFPModuleCore,
  SerialFPLoaderCore,
  SerialK815LoaderCore,
  BluetoothKeyboardCore,
  BluetoothPrinterCore,
  CCIDCommonCore,
  CCIDFPLoaderCore,
  HIDEWalletCore,
  HIDKeyboardCore,
  HIDLegacyKeyCore,
  HIDMultiCardCore,
  TervaneCore,
  TervaneUKeyCore,
  FPModuleCore,
  SKFCore,
  SKFMOSKeyCore,
  SKFUKeyCore,
  OrlenDiskCore,
  FPDiskLumoCore,
  SafeDiskCore,
  Safe2DiskCore,
  FPDiskType1Core,
  FPDiskType2Core,
  FPDiskType3Core,
  FPDiskLoaderCore,
  FPDiskTestCOSCore,
  TaxDiskCore,
  ZAvozTFCore,
  ZAvozBlockDiskCore,
  Count,
};

// A COS type's family and the descriptor's second constructor argument,
// for the families built with one.
struct COSFamilyRow {
  COSFamily family;
  bool hasArg;
  uint64_t arg;
};

// Builds the descriptor of one family for a COS type; the caller owns it.
using COSFamilyBuilder = VeskRet (*)(_COSAPI_COSTYPE cosType, const COSFamilyRow& row,
                                     CommonCore** out);

// The builder of a family, null while that family is not in this build.
// The one place where descriptors are plugged in (COSFactory_Families.cpp).
COSFamilyBuilder COSFactory_FamilyBuilder(COSFamily family);

class COSFactory {
 public:
  COSFactory() = delete;

  // A new descriptor for the COS type. NOT_SUPPORTED for a COS type
  // without a family, or whose family is not in this build.
  static VeskRet getCommonCore(_COSAPI_COSTYPE cosType, CommonCore** out);
  // The connection holder with every object of the COS type's family;
  // `device` is not used. On failure nothing built survives and *out is null.
  static VeskRet getCOSInstance(void* device, _COSAPI_COSTYPE cosType, COSInstance** out);
  // Destroys the holder and all it owns; null is ignored.
  static VeskRet releaseCOSInstance(COSInstance* holder);
  // The assembly step of getCOSInstance over a ready descriptor, which it
  // consumes: the channel, then every getter in slot order.
  static VeskRet assembleCOSInstance(std::unique_ptr<CommonCore> core, COSInstance** out);
  // The family row of a COS type; NOT_SUPPORTED when it has none.
  static VeskRet familyOfCOSType(_COSAPI_COSTYPE cosType, COSFamilyRow* out);

  // *count receives the number of COS types of the device type, in
  // enumeration order; when cosTypes is given, the list is written to it
  // (room for COSFACTORY_MAX_COSTYPES_PER_DEVTYPE entries).
  // DEV_TYPE_UNSUPPORT for a device type without a mapping.
  static VeskRet cosTypesFromDevType(_DEV_DEVTYPE devType, int* cosTypes, uint64_t* count);
  // DEV_TYPE_UNSUPPORT for a COS type without a mapping; *devType is
  // written only on success.
  static VeskRet devTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* devType);
};
