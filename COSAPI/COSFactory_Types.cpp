// The type tables: device type to COS types, and COS type to family. Both
// are written as lists and turned into lookup arrays at compile time; a
// COS type listed twice does not compile. The types the exported API
// reaches go by their names (COSTypes.h, DEVIO_TYPE_*); the others are
// numbers that only these tables give a meaning.
#include <array>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSTypes.h"
#include "COSAPI/DeviceIo/DeviceIo.h"

namespace {

// Ends each list and marks empty entries in kDevTypeOfCOS. It has to be negative because 0 is a
// real COS type, listed under HIDEWalletCore.
constexpr int kEnd = -1;
// One more than the maximum, because COSAPI_COSTYPE_MAX is itself a valid index.
constexpr size_t kCOSTypes = COSAPI_COSTYPE_MAX + 1;

// ---- COS type to family ----------------------------------------------------

struct FamilyGroup {
  COSFamily family;
  // Tells a real argument of 0 from no argument: type 25 has hasArg set with arg 0, while type 24
  // has arg 0 only as filler.
  bool hasArg;
  uint64_t arg;
  // The longest list, the first WBFMOCFPModuleCore row, has 17 types and kEnd, which fills all 18
  // slots. A longer list needs a larger array here, and the end mark must always fit, since the
  // loop in buildFamilyTable stops only on it.
  int types[18];  // ends with kEnd
};

using F = COSFamily;

// A family may take several rows when its types need different arguments: WBFMOCFPModuleCore has
// 15 for type 172 and 0 for its other types. A type may be missing here and still have a device
// type below. Type 3 is such a case: devTypeFromCOSType gives 7 for it, but getCommonCore answers
// VESK_RET_NOT_SUPPORTED.
constexpr FamilyGroup kFamilyGroups[] = {
    {F::WBFVESKMOCFPModuleCore, false, 0, {COSTYPE_WBF_VESK_MOC, COSTYPE_WBF_VESK_MOC_FIDO, kEnd}},
    {F::WBFVESKMOH160FPModuleCore, false, 0, {COSTYPE_WBF_VESK_MOH160, kEnd}},
    {F::WBFVESKMOH160FPModulePureCore, false, 0, {COSTYPE_WBF_VESK_MOH160_PURE, kEnd}},
    {F::HIDVESKMOCFPModuleCore, false, 0, {COSTYPE_HID_VESK_MOC, kEnd}},
    {F::EWalletLoaderCore, false, 0, {31, 35, 38, 65, 68, 72, 116, 135, 145, 163, kEnd}},
    {F::WBFMOCFPModuleCore, true, 0,
     {56, 79, 80, 82, 84, 85, 87, 89, 92, 104, 113, 117, 120, 124, 127, 149, 150, kEnd}},
    {F::WBFMOCFPModuleCore, true, 15, {172, kEnd}},
    {F::WBFMOCFPModulePureCore, false, 0, {128, 148, 151, kEnd}},
    {F::WBFMOH160FPModuleCore, false, 0, {81, 86, 88, 93, 95, 118, 121, 123, 125, 161, 171, kEnd}},
    {F::WBFMOH160FPModulePureCore, false, 0, {94, 96, 107, 119, 122, 126, 137, 170, kEnd}},
    {F::WBFMOH96FPModuleCore, false, 0, {106, 109, 114, kEnd}},
    {F::WBFMOH96FPModulePureCore, false, 0, {110, 115, kEnd}},
    {F::WBFMOHFPModuleCore, true, 0, {25, kEnd}},
    {F::WBFMOHFPModuleCore, true, 1, {37, 54, 55, 64, 67, 83, 90, 105, 129, 138, 166, kEnd}},
    {F::WBFMOHFPModulePureCore, false, 0, {108, 130, 139, 164, kEnd}},
    {F::WBFMOSFPModuleCore, false, 0, {63, 74, 75, 77, 97, 99, 101, 162, kEnd}},
    {F::WBFMOSFPModulePureCore, false, 0, {62, 76, 78, 98, 100, kEnd}},
    {F::WBFFPLoaderCore, false, 0, {103, kEnd}},
    {F::USBEgisBootLoaderCore, false, 0, {160, kEnd}},
    {F::USBMockSPICore, false, 0, {141, kEnd}},
    {F::HIDMOCFPModuleCore, false, 0, {24, 36, 48, 51, 53, 58, 61, 66, 71, 111, 112, kEnd}},
    {F::HIDFPModulePureCore, false, 0, {45, 131, kEnd}},
    {F::MassKestrinK470Core, false, 0, {33, kEnd}},
    {F::MassKestrinK470PureCore, false, 0, {46, kEnd}},
    {F::SerialMOCFPModuleCore, false, 0, {20, kEnd}},
    {F::SerialFPModulePureCore, false, 0, {47, kEnd}},
    {F::SerialMOHFPModuleCore, true, 0, {52, kEnd}},
    {F::SerialMOH80FPModuleCore, true, 0, {144, kEnd}},
    {F::SerialMOSFPModuleCore, false, 0, {91, kEnd}},
    {F::SerialBIOSFPModuleCore, false, 0, {102, kEnd}},
    {F::SerialLockFPModuleCore, false, 0, {159, kEnd}},
    {F::SerialSimpleFPModuleCore, false, 0, {142, kEnd}},
    {F::SerialFPLoaderCore, false, 0, {32, kEnd}},
    {F::SerialK815LoaderCore, false, 0, {34, kEnd}},
    {F::BluetoothKeyboardCore, false, 0, {42, kEnd}},
    {F::BluetoothPrinterCore, false, 0, {69, kEnd}},
    {F::CCIDCommonCore, false, 0, {27, kEnd}},
    {F::CCIDFPLoaderCore, false, 0, {60, kEnd}},
    {F::HIDEWalletCore, false, 0, {0, 1, kEnd}},
    {F::HIDKeyboardCore, false, 0, {41, kEnd}},
    {F::HIDLegacyKeyCore, false, 0, {70, kEnd}},
    {F::HIDMultiCardCore, false, 0, {21, kEnd}},
    {F::TervaneCore, false, 0, {7, kEnd}},
    {F::TervaneUKeyCore, false, 0, {40, kEnd}},
    {F::FPModuleCore, false, 0, {16, kEnd}},
    {F::SKFCore, false, 0, {9, kEnd}},
    {F::SKFMOSKeyCore, false, 0, {140, kEnd}},
    {F::SKFUKeyCore, false, 0, {169, kEnd}},
    {F::OrlenDiskCore, false, 0, {13, 14, 15, kEnd}},
    {F::FPDiskLumoCore, false, 0, {17, kEnd}},
    {F::SafeDiskCore, false, 0, {19, 50, kEnd}},
    {F::Safe2DiskCore, false, 0, {175, kEnd}},
    {F::FPDiskType1Core, false, 0, {22, kEnd}},
    {F::FPDiskType2Core, false, 0, {29, kEnd}},
    {F::FPDiskType3Core, false, 0, {30, kEnd}},
    {F::FPDiskLoaderCore, false, 0, {23, kEnd}},
    {F::FPDiskTestCOSCore, false, 0, {26, kEnd}},
    {F::TaxDiskCore, false, 0, {59, kEnd}},
    {F::ZAvozTFCore, false, 0, {39, 43, kEnd}},
    {F::ZAvozBlockDiskCore, false, 0, {44, kEnd}},
};

// Spreads the groups into an array indexed by COS type, so a lookup is one access. For example,
// the group {19, 50} writes the same SafeDiskCore row at index 19 and at index 50.
constexpr std::array<COSFamilyRow, kCOSTypes> buildFamilyTable() {
  std::array<COSFamilyRow, kCOSTypes> table{};
  for (const FamilyGroup& group : kFamilyGroups) {
    for (int i = 0; group.types[i] != kEnd; ++i) {
      const int cos = group.types[i];
      // The range test comes first because table[cos] is read in the same condition. The duplicate
      // test relies on an untouched entry holding COSFamily::None.
      if (cos < 0 || cos > COSAPI_COSTYPE_MAX || table[cos].family != COSFamily::None) {
        // Reaching a throw during constant evaluation is a compile error, so this never runs in
        // the program.
        throw "COS type out of range or given two families";
      }
      table[cos] = {group.family, group.hasArg, group.arg};
    }
  }
  return table;
}

// Being constexpr is what forces buildFamilyTable to run in the compiler and makes its checks
// binding.
constexpr std::array<COSFamilyRow, kCOSTypes> kFamilyTable = buildFamilyTable();

// ---- device type to COS types ----------------------------------------------

struct DevTypeRow {
  int devType;
  // The extra slot is for kEnd, so a row can hold the full COSFACTORY_MAX_COSTYPES_PER_DEVTYPE
  // types.
  int cosTypes[COSFACTORY_MAX_COSTYPES_PER_DEVTYPE + 1];  // ends with kEnd
};

// The order inside a row matters, as cosTypesFromDevType hands the types out just as they stand:
// device type 35 gives 36, 45, 37. Keep one row per device type, because findDevType stops at the
// first match and the compile-time check looks at COS types only.
constexpr DevTypeRow kDevTypes[] = {
    {5, {0, kEnd}},
    {6, {1, 31, kEnd}},
    {7, {3, kEnd}},
    {8, {4, kEnd}},
    {9, {5, kEnd}},
    {10, {6, kEnd}},
    {11, {7, 40, 41, kEnd}},
    {12, {8, kEnd}},
    {13, {27, kEnd}},
    {14, {10, kEnd}},
    {15, {11, kEnd}},
    {16, {12, kEnd}},
    {17, {13, kEnd}},
    {18, {14, kEnd}},
    {19, {15, kEnd}},
    {20, {20, 18, 32, 34, 47, 52, 91, 102, 142, 144, 156, 157, 159, kEnd}},
    {21, {9, 140, kEnd}},
    {22, {16, kEnd}},
    {23, {17, kEnd}},
    {24, {19, kEnd}},
    {26, {21, kEnd}},
    {27, {22, kEnd}},
    {28, {23, kEnd}},
    {29, {24, kEnd}},
    {30, {25, kEnd}},
    {31, {26, kEnd}},
    {32, {29, kEnd}},
    {33, {30, kEnd}},
    {34, {33, 46, kEnd}},
    {35, {36, 45, 37, kEnd}},
    {36, {35, kEnd}},
    {37, {38, kEnd}},
    {38, {39, kEnd}},
    {39, {42, kEnd}},
    {40, {43, kEnd}},
    {41, {44, kEnd}},
    {42, {48, kEnd}},
    {43, {50, kEnd}},
    {44, {51, kEnd}},
    {45, {70, kEnd}},
    {46, {53, kEnd}},
    {47, {54, kEnd}},
    {48, {55, 56, kEnd}},
    {49, {57, 58, kEnd}},
    {50, {59, kEnd}},
    {52, {60, kEnd}},
    {53, {61, kEnd}},
    {54, {63, 62, kEnd}},
    {55, {64, kEnd}},
    {56, {65, kEnd}},
    {57, {66, kEnd}},
    {58, {67, kEnd}},
    {59, {68, kEnd}},
    {60, {69, kEnd}},
    {61, {71, kEnd}},
    {62, {72, kEnd}},
    {63, {73, kEnd}},
    {64, {74, 123, 137, kEnd}},
    {65, {75, kEnd}},
    {66, {77, 84, 161, kEnd}},
    {67, {79, 95, 96, kEnd}},
    {68, {80, 81, kEnd}},
    {69, {82, 83, kEnd}},
    {70, {85, 86, 107, kEnd}},
    {71, {87, 88, 97, kEnd}},
    {72, {89, 90, kEnd}},
    {73, {92, 93, 94, kEnd}},
    {74, {99, 98, kEnd}},
    {75, {101, 100, kEnd}},
    {76, {103, kEnd}},
    {77, {104, 105, 108, kEnd}},
    {78, {106, kEnd}},
    {79, {109, 110, kEnd}},
    {80, {111, kEnd}},
    {81, {112, 131, kEnd}},
    {82, {113, 114, 115, kEnd}},
    {83, {116, kEnd}},
    {84, {117, 118, 119, kEnd}},
    {85, {120, 121, 122, kEnd}},
    {86, {124, 125, 126, kEnd}},
    {87, {127, 128, 162, kEnd}},
    {88, {129, 130, kEnd}},
    {DEVIO_TYPE_USBWBF_MOCH_ZR204, {COSTYPE_WBF_VESK_MOC, COSTYPE_WBF_VESK_MOH160, COSTYPE_WBF_VESK_MOH160_PURE, kEnd}},
    {DEVIO_TYPE_HID_ZR204_LOADER, {COSTYPE_HID_LOADER, kEnd}},
    {DEVIO_TYPE_HID_ZR204, {COSTYPE_HID_VESK_MOC, kEnd}},
    {92, {138, 139, kEnd}},
    {93, {141, kEnd}},
    {94, {143, 158, kEnd}},
    {95, {160, kEnd}},
    {96, {145, kEnd}},
    {97, {146, 147, kEnd}},
    {98, {149, 148, kEnd}},
    {99, {150, 151, kEnd}},
    {100, {152, 153, kEnd}},
    {101, {154, 155, 167, 168, kEnd}},
    {103, {163, kEnd}},
    {DEVIO_TYPE_USBWBF_MOCH_FIDO_OSTREL, {COSTYPE_WBF_MOH_PURE_164, COSTYPE_WBF_VESK_MOC_FIDO, COSTYPE_WBF_MOH_166, kEnd}},
    {105, {169, 170, 171, kEnd}},
    {106, {172, 173, 174, kEnd}},
    {107, {175, kEnd}},
};

// COS types that are connected by type but never enumerated.
struct ExtraDevType {
  int cosType;
  int devType;
};
// These pairs feed only the reverse table. devTypeFromCOSType(76) gives 65, yet
// cosTypesFromDevType(65) lists just 75.
constexpr ExtraDevType kExtraDevTypes[] = {{76, 65}, {78, 66}};

// Inverts kDevTypes into an array indexed by COS type. The row {11, {7, 40, 41}} becomes the value
// 11 at indexes 7, 40 and 41.
constexpr std::array<int, kCOSTypes> buildDevTypeTable() {
  std::array<int, kCOSTypes> table{};
  // Marks all entries as unused first; the zeros from the initialiser could not be told from a
  // device type number.
  for (int& t : table) t = kEnd;
  auto put = [&table](int cos, int dev) {
    // Refusing an entry that is already set keeps the reverse lookup unambiguous: a COS type
    // belongs to one device type at most.
    if (cos < 0 || cos > COSAPI_COSTYPE_MAX || table[cos] != kEnd) {
      throw "COS type out of range or under two device types";
    }
    table[cos] = dev;
  };
  for (const DevTypeRow& row : kDevTypes) {
    for (int i = 0; row.cosTypes[i] != kEnd; ++i) put(row.cosTypes[i], row.devType);
  }
  // The extra pairs pass through the same check, so a type that already stands in a kDevTypes row
  // cannot be repeated here.
  for (const ExtraDevType& extra : kExtraDevTypes) put(extra.cosType, extra.devType);
  return table;
}

constexpr std::array<int, kCOSTypes> kDevTypeOfCOS = buildDevTypeTable();

// Scans the rows in order and returns null when no row matches. The pointer goes into the constant
// table, so it stays valid and nobody frees it.
const DevTypeRow* findDevType(int devType) {
  for (const DevTypeRow& row : kDevTypes) {
    if (row.devType == devType) return &row;
  }
  return nullptr;
}

}  // namespace

VeskRet COSFactory::familyOfCOSType(_COSAPI_COSTYPE cosType, COSFamilyRow* out) {
  if (out == nullptr) return VESK_RET_ARGUMENTBAD;
  // Both bounds are checked before the cast to size_t, which would turn a negative type into a
  // huge index.
  if (cosType < 0 || cosType > COSAPI_COSTYPE_MAX) return VESK_RET_NOT_SUPPORTED;
  const COSFamilyRow& row = kFamilyTable[static_cast<size_t>(cosType)];
  // A number within range that no group lists, such as 2, ends here. The caller's row is left
  // unwritten on each error path.
  if (row.family == COSFamily::None) return VESK_RET_NOT_SUPPORTED;
  *out = row;
  return VESK_RET_OK;
}

// Goes from COS type to family row, then from family to builder, and lets the builder create the
// descriptor. On success the caller owns the result; getCOSInstance puts it into a unique_ptr at
// once.
VeskRet COSFactory::getCommonCore(_COSAPI_COSTYPE cosType, CommonCore** out) {
  if (out == nullptr) return VESK_RET_ARGUMENTBAD;
  *out = nullptr;
  COSFamilyRow row{};
  VeskRet ret = familyOfCOSType(cosType, &row);
  if (ret != VESK_RET_OK) return ret;
  COSFamilyBuilder build = COSFactory_FamilyBuilder(row.family);
  if (build == nullptr) return VESK_RET_NOT_SUPPORTED;
  // The whole row is passed on, because types of one family can differ in their argument.
  return build(cosType, row, out);
}

// With a null cosTypes only the number is reported, so a caller can ask for the size first. count
// is output only and is not read as a capacity: a non-null array needs room for the whole row, at
// most COSFACTORY_MAX_COSTYPES_PER_DEVTYPE entries. Device type 11 writes 7, 40, 41 and sets the
// count to 3.
VeskRet COSFactory::cosTypesFromDevType(_DEV_DEVTYPE devType, int* cosTypes, uint64_t* count) {
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  const DevTypeRow* row = findDevType(devType);
  if (row == nullptr) return VESK_RET_DEV_TYPE_UNSUPPORT;
  uint64_t n = 0;
  for (; row->cosTypes[n] != kEnd; ++n) {
    if (cosTypes != nullptr) cosTypes[n] = row->cosTypes[n];
  }
  *count = n;
  return VESK_RET_OK;
}

// Reads the reverse table: type 40 gives 11, and type 2, which no row names, gives
// VESK_RET_DEV_TYPE_UNSUPPORT with devType untouched.
VeskRet COSFactory::devTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* devType) {
  if (devType == nullptr) return VESK_RET_ARGUMENTBAD;
  if (cosType < 0 || cosType > COSAPI_COSTYPE_MAX) return VESK_RET_DEV_TYPE_UNSUPPORT;
  const int dev = kDevTypeOfCOS[static_cast<size_t>(cosType)];
  if (dev == kEnd) return VESK_RET_DEV_TYPE_UNSUPPORT;
  *devType = dev;
  return VESK_RET_OK;
}
