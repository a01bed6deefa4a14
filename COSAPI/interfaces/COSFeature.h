// Base of the feature-decoding objects of the card-reader families; takes
// no device or context.
#pragma once

#include "COSAPI/interfaces/InterfaceTypes.h"

class COSFeature {
 public:
  COSFeature() = default;
  COSFeature(const COSFeature&) = delete;
  COSFeature& operator=(const COSFeature&) = delete;
  virtual ~COSFeature();

  virtual VeskRet setFeatures(const uint8_t* /*version*/, size_t /*versionLen*/,
                              const uint8_t* /*info*/, size_t /*infoLen*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
  virtual VeskRet setFeatures(_COSAPI_COSTYPE /*cosType*/, const uint8_t* /*version*/,
                              size_t /*versionLen*/, const uint8_t* /*info*/, size_t /*infoLen*/) {
    return VESK_RET_NOT_SUPPORTED;
  }
};
