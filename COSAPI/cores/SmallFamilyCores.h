// Descriptors of the Bluetooth keyboard and printer and of the CCID
// smart-card device and fingerprint loader: one channel each, built with
// its default constructor, and their device (and printer) objects.
#pragma once

#include "COSAPI/CommonCore.h"
#include "COSAPI/smallfamilies/DevAPI_SmallFamilies.h"

template <class ChannelT, class Dev>
class SmallFamilyCore : public CommonCore {
 public:
  using Channel = ChannelT;
  using CommonCore::CommonCore;

  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return CommonCore::makeObject<Channel>(out);
  }
  VeskRet getDevAPI(DevAPI** out) override { return makeAPI<Dev, Channel>(out); }
};

class BluetoothKeyboardCore : public SmallFamilyCore<BaseAPIEx_Bluetooth, DevAPI_BluetoothKeyboard> {
 public:
  using SmallFamilyCore::SmallFamilyCore;
};

class BluetoothPrinterCore : public SmallFamilyCore<BaseAPIEx_Bluetooth, DevAPI_BluetoothPrinter> {
 public:
  using SmallFamilyCore::SmallFamilyCore;
  VeskRet getPrinterAPI(PrinterAPI** out) override { return makeAPI<PrinterAPI_BluetoothPrinter, Channel>(out); }
};

class CCIDCommonCore : public SmallFamilyCore<BaseAPIEx_CCIDKey, DevAPI_CCIDCommon> {
 public:
  using SmallFamilyCore::SmallFamilyCore;
};

class CCIDFPLoaderCore : public SmallFamilyCore<BaseAPIEx_CCIDKey, DevAPI_CCIDFPLoader> {
 public:
  using SmallFamilyCore::SmallFamilyCore;
};
