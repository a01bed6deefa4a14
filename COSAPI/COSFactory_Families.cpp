// Family descriptors available in this build. Each family adds its row
// here once its descriptor exists, e.g.
//   {COSFamily::WBFVESKMOCFPModuleCore, &buildSomeCore},
// Every family without a row answers NOT_SUPPORTED through getCommonCore.

#include "COSAPI/COSFactory.h"

namespace {

struct BuilderRow {
  COSFamily family;
  COSFamilyBuilder build;
};

constexpr BuilderRow kBuilders[] = {
    {COSFamily::None, nullptr},
};

}  // namespace

COSFamilyBuilder COSFactory_FamilyBuilder(COSFamily family) {
  for (const BuilderRow& row : kBuilders) {
    if (row.family == family) return row.build;
  }
  return nullptr;
}
