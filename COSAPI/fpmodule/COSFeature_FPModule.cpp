/*
 * Turns a fingerprint module's version bytes and identification block into feature flags and a
 * customer number. setFeatures picks a decoder by firmware line; the feature step runs first,
 * because the customer tables are consulted only while m_supportCustomerQuery is still zero.
 * Results stay in the object's public members, and the flags are raised but not cleared here. Each
 * decoder checks its own buffers, so it can also be called directly.
 */
#include "COSAPI/fpmodule/COSFeature_FPModule.h"

#include "COSAPI/COSTypes.h"

namespace {

enum : uint8_t {
  kLineTovik = 1,
  kLineOrlenFirst = 2,
  kLineOrlenLast = 4,
  kLineZNQ = 5,
};

uint8_t lineOf(const uint8_t* version) { return version[0] & 0x0F; }

// Version number: bytes 2-3, big-endian.
uint32_t versionNumber(const uint8_t* version) {
  // For example, bytes 2-3 of 00 0E give 14, and 01 02 give 258, so the thresholds below compare
  // the full 16-bit number.
  return static_cast<uint32_t>(version[2]) << 8 | version[3];
}

bool versionOk(const uint8_t* version, size_t versionLen) {
  return version != nullptr && versionLen >= COSFeature_FPModule::kVersionLen;
}

bool infoOk(const uint8_t* info, size_t infoLen) {
  return info != nullptr && infoLen >= COSFeature_FPModule::kInfoLen;
}

bool isCustomerDigit(uint8_t k) { return k >= '0' && k <= '4'; }

}  // namespace

COSFeature_FPModule::~COSFeature_FPModule() = default;

void COSFeature_FPModule::setBaseFlags() {
  m_supportCommKey = 1;
  m_supportVerifyList = 1;
  m_supportCheckValid = 1;
}

void COSFeature_FPModule::setLateFlags() {
  m_extFeature2 = 1;
  m_extFeature3 = 1;
  m_extFeature4 = 1;
  m_extFeature5 = 1;
  m_extFeature6 = 1;
}

VeskRet COSFeature_FPModule::setFeatures(_COSAPI_COSTYPE cosType, const uint8_t* version,
                                         size_t versionLen, const uint8_t* info, size_t infoLen) {
  // One byte is enough to choose the line; the decoders demand the full kVersionLen themselves. A
  // one-byte version of an unlisted line therefore still succeeds.
  if (version == nullptr || versionLen == 0) return VESK_RET_ARGUMENTBAD;
  const uint8_t line = lineOf(version);
  if (line == kLineTovik) {
    VeskRet ret = setTovikFeatures(version, versionLen, info, infoLen);
    // When the query flag is set, m_customer is left as it was and the table is skipped.
    if (ret != VESK_RET_OK || m_supportCustomerQuery) return ret;
    return setTovikCustomers(cosType, version, versionLen, info, infoLen);
  }
  if (line >= kLineOrlenFirst && line <= kLineOrlenLast) {
    VeskRet ret = setOrlenFeatures(version, versionLen, info, infoLen);
    if (ret != VESK_RET_OK || m_supportCustomerQuery) return ret;
    return setOrlenCustomers(cosType, version, versionLen, info, infoLen);
  }
  if (line == kLineZNQ) return setZNQFeatures(version, versionLen, info, infoLen);
  return VESK_RET_OK;
}

VeskRet COSFeature_FPModule::setTovikFeatures(const uint8_t* version, size_t versionLen,
                                              const uint8_t* info, size_t infoLen) {
  if (!versionOk(version, versionLen) || !infoOk(info, infoLen)) return VESK_RET_ARGUMENTBAD;
  const uint32_t v = versionNumber(version);
  const uint8_t k = info[kCustomerByte];
  // Unknown customers get the base flags and the first extension whatever
  // the version; the known ones earn them from version 2 and 8.
  const bool known = isCustomerDigit(k);
  if (!known || v >= 2) setBaseFlags();
  if (!known || v >= 8) m_extFeature1 = 1;
  // Customer '4' gets the query two versions earlier: at version 10 it has the flag, while
  // customer '0' at version 10 still goes through setTovikCustomers.
  const uint32_t customerQueryFrom = k == '4' ? 10 : 12;
  if (v >= customerQueryFrom) m_supportCustomerQuery = 1;
  // Version 14 lies above both query thresholds, so the late flags come together with the customer
  // query.
  if (v >= 14) setLateFlags();
  return VESK_RET_OK;
}

VeskRet COSFeature_FPModule::setTovikCustomers(_COSAPI_COSTYPE cosType, const uint8_t*, size_t,
                                               const uint8_t* info, size_t infoLen) {
  if (!infoOk(info, infoLen)) return VESK_RET_ARGUMENTBAD;
  switch (info[kCustomerByte]) {
    case '0':
      m_customer = 0;
      break;
    case '1':
      // Only customer '1' depends on the COS type: serial types give 1, COSTYPE_HID_MOC_51 gives
      // 14, and others give kNoCustomer.
      if (isSerialCOSType(cosType) == VESK_RET_OK) {
        m_customer = 1;
      } else {
        m_customer = cosType == COSTYPE_HID_MOC_51 ? 14 : kNoCustomer;
      }
      break;
    // The number is not the digit's value: '2' maps to 3 and '3' maps to 2, so this cannot become
    // a subtraction of '0'.
    case '2':
      m_customer = 3;
      break;
    case '3':
      m_customer = 2;
      break;
    case '4':
      m_customer = 4;
      break;
    default:
      m_customer = kNoCustomer;
      break;
  }
  return VESK_RET_OK;
}

VeskRet COSFeature_FPModule::setOrlenFeatures(const uint8_t* version, size_t versionLen,
                                              const uint8_t*, size_t) {
  if (!versionOk(version, versionLen)) return VESK_RET_ARGUMENTBAD;
  const uint32_t v = versionNumber(version);
  if (v >= 2) setBaseFlags();
  if (v >= 7) m_extFeature1 = 1;
  if (v >= 11) m_supportCustomerQuery = 1;
  return VESK_RET_OK;
}

VeskRet COSFeature_FPModule::setOrlenCustomers(_COSAPI_COSTYPE cosType, const uint8_t* version,
                                               size_t versionLen, const uint8_t*, size_t) {
  if (!versionOk(version, versionLen)) return VESK_RET_ARGUMENTBAD;
  // The COS type takes precedence over the version bytes: a type listed here returns at once,
  // whatever line the firmware reports.
  switch (cosType) {
    case COSTYPE_KESTRIN_K470:
      m_customer = 12;
      return VESK_RET_OK;
    case COSTYPE_HID_MOC_24:
      m_customer = 5;
      return VESK_RET_OK;
    case COSTYPE_HID_MOC_53:
    case COSTYPE_HID_MOC_61:
    case COSTYPE_WBF_MOS_63:
      m_customer = 4;
      return VESK_RET_OK;
    case COSTYPE_HID_MOC_66:
    case COSTYPE_WBF_MOC_150:
    case COSTYPE_WBF_MOC_PURE_151:
      m_customer = 16;
      return VESK_RET_OK;
    case COSTYPE_WBF_MOS_75:
      m_customer = 32;
      return VESK_RET_OK;
    default:
      break;
  }
  // From here on the line decides, but for serial types only; other unlisted types end without a
  // customer.
  if (isSerialCOSType(cosType) != VESK_RET_OK) {
    m_customer = kNoCustomer;
    return VESK_RET_OK;
  }
  switch (lineOf(version)) {
    case 3:
      m_customer = 5;
      break;
    case 4:
      m_customer = 6;
      break;
    case 2:
      if (version[1] == 0 || version[1] == 2) {
        m_customer = 13;
      } else if (version[1] == 3) {
        m_customer = 4;
      } else {
        m_customer = kNoCustomer;
      }
      break;
    default:
      // Not reached from setFeatures (lines 2-4 only); keep the record.
      break;
  }
  return VESK_RET_OK;
}

// There are no version thresholds: any version of sufficient length gets the same flags. As the
// query flag is among them, no customer table follows and m_customer keeps its value.
VeskRet COSFeature_FPModule::setZNQFeatures(const uint8_t* version, size_t versionLen,
                                            const uint8_t*, size_t) {
  if (!versionOk(version, versionLen)) return VESK_RET_ARGUMENTBAD;
  setBaseFlags();
  m_extFeature1 = 1;
  m_supportCustomerQuery = 1;
  return VESK_RET_OK;
}

// The answer is a result code, not a truth value: success means serial, so callers must compare
// with VESK_RET_OK.
VeskRet COSFeature_FPModule::isSerialCOSType(_COSAPI_COSTYPE cosType) {
  switch (cosType) {
    case COSTYPE_SERIAL_PORT_18:
    case COSTYPE_SERIAL_MOC:
    case COSTYPE_SERIAL_FP_LOADER:
    case COSTYPE_SERIAL_K815_LOADER:
    case COSTYPE_SERIAL_MOH:
      return VESK_RET_OK;
    default:
      return VESK_RET_IN_DATA_INVALID;
  }
}
