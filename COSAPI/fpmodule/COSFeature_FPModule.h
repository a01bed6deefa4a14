// Optional commands a fingerprint module's firmware supports and the
// customer it was built for, decoded from the module's COS version word
// and the second half of its device identification block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/COSAPI_Records.h"
#include "COSAPI/COSCommon.h"

class COSFeature_FPModule {
 public:
  static constexpr uint32_t kNoCustomer = 0xFFFF;
  static constexpr size_t kVersionLen = 4;
  static constexpr size_t kInfoLen = 16;
  static constexpr size_t kCustomerByte = 6;  // in the info block

  COSFeature_FPModule() = default;
  COSFeature_FPModule(const COSFeature_FPModule&) = delete;
  COSFeature_FPModule& operator=(const COSFeature_FPModule&) = delete;
  virtual ~COSFeature_FPModule();

  // Decodes by firmware line (low nibble of version[0]). Only ever sets
  // flags; a line outside 1..5 changes nothing and is no failure.
  virtual VeskRet setFeatures(_COSAPI_COSTYPE cosType, const uint8_t* version, size_t versionLen,
                              const uint8_t* info, size_t infoLen);

  VeskRet setTovikFeatures(const uint8_t* version, size_t versionLen, const uint8_t* info,
                           size_t infoLen);
  VeskRet setTovikCustomers(_COSAPI_COSTYPE cosType, const uint8_t* version, size_t versionLen,
                            const uint8_t* info, size_t infoLen);
  VeskRet setOrlenFeatures(const uint8_t* version, size_t versionLen, const uint8_t* info,
                           size_t infoLen);
  VeskRet setOrlenCustomers(_COSAPI_COSTYPE cosType, const uint8_t* version, size_t versionLen,
                            const uint8_t* info, size_t infoLen);
  VeskRet setZNQFeatures(const uint8_t* version, size_t versionLen, const uint8_t* info,
                         size_t infoLen);

  // 0 for the serial COS types (18, 20, 32, 34, 52), else IN_DATA_INVALID.
  static VeskRet isSerialCOSType(_COSAPI_COSTYPE cosType);

  uint8_t m_supportCommKey = 0;
  uint8_t m_supportVerifyList = 0;
  uint8_t m_supportCheckValid = 0;
  uint8_t m_extFeature1 = 0;
  uint8_t m_pushState = 0;
  uint8_t m_supportCustomerQuery = 0;
  uint8_t m_extFeature2 = 0;
  uint32_t m_customer = kNoCustomer;
  uint8_t m_extFeature3 = 0;
  uint8_t m_extFeature4 = 0;
  uint8_t m_extFeature5 = 0;
  uint8_t m_extFeature6 = 0;

 private:
  void setBaseFlags();
  void setLateFlags();  // m_extFeature2 to m_extFeature6
};
