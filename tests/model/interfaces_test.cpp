// Defaults of the abstract device interfaces.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "COSAPI/interfaces/AuthAPI.h"
#include "COSAPI/interfaces/COSFeature.h"
#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/interfaces/DiskAPI.h"
#include "COSAPI/interfaces/EWalletAPI.h"
#include "COSAPI/interfaces/FPAPI.h"
#include "COSAPI/interfaces/HalbroAPI.h"
#include "COSAPI/interfaces/PrinterAPI.h"
#include "COSAPI/interfaces/ReaderAPI.h"
#include "COSAPI/interfaces/SKFAPI.h"
#include "COSAPI/interfaces/SPIAPI.h"
#include "COSAPI/interfaces/TaxAPI.h"
#include "COSAPI/interfaces/TestAPI.h"
#include "COSAPI/interfaces/VESKAPI.h"
#include "support/FakeTransport.h"

namespace {

// Checks what the device interfaces answer when a subclass overrides as little as possible. Each
// test creates such a subclass, which by itself shows that no pure virtual method is left in it,
// and then calls the inherited methods. Device handles and contexts are null except where a
// transport is being closed, so the answers have to come from the default bodies alone. Nearly all
// of them are kNS. The defaults that do real work are checked by their results: the info mask, the
// confirmation value, closing the transport and comparing two FP records.
constexpr VeskRet kNS = VESK_RET_NOT_SUPPORTED;

// A device class that only answers what it must.
class MinimalDev : public DevAPI {
 public:
  explicit MinimalDev(uint32_t supported) : supported_(supported) {}
  // This override is the one place that reads supported_, so the inherited checkInfoMask can learn
  // the mask only by calling it.
  VeskRet getSupportedDevInfo(uint32_t* mask) override {
    if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
    *mask = supported_;
    return VESK_RET_OK;
  }
  // Ignores handle and context and never fills the info structure, so the tests can pass null for
  // all three and see just the result of the mask check.
  VeskRet getDeviceInfo(DeviceIo_Handle*, _cosDeviceContext*, uint32_t mask,
                        _COSAPI_DevInfo*) override {
    return checkInfoMask(mask);
  }

 private:
  // Bits this device claims to support, set once by the constructor; 0 gives a device that
  // supports no information at all.
  uint32_t supported_;
};

// These empty classes can be created only while every method of their interface has a body. A new
// pure virtual method in one of the interfaces breaks the build here instead of showing up at run
// time.
class PlainFP : public FPAPI {};
class PlainAuth : public AuthAPI {};
class PlainHalbro : public HalbroAPI {};
class PlainTax : public TaxAPI {};
class PlainPrinter : public PrinterAPI {};
class PlainTest : public TestAPI {};
class PlainFeature : public COSFeature {};
class PlainEWallet : public EWalletAPI {};

// Handle and context are null in each call, and the answer must still be kNS and not an argument
// error. A default that began to check its arguments first would fail this test.
TEST(DevAPIDefaults, OperationsAnswerNotSupported) {
  MinimalDev dev(0x169818);
  uint8_t buf[8] = {};
  size_t len = sizeof buf;
  EXPECT_EQ(dev.formatDevice(nullptr, nullptr, 0, buf, 1), kNS);
  EXPECT_EQ(dev.signWithSM2(nullptr, nullptr, buf, 1, buf, &len), kNS);
  // The one operation in this list that succeeds by default, so a class without set-up work of its
  // own need not override it.
  EXPECT_EQ(dev.initdevice(nullptr, nullptr, buf, 1), VESK_RET_OK);
  EXPECT_EQ(dev.clearCOS(nullptr, nullptr), kNS);
  EXPECT_EQ(dev.downloadCOS(nullptr, nullptr, buf, 1, nullptr, nullptr), kNS);
  EXPECT_EQ(dev.updateCOS(nullptr, nullptr, buf, 1, nullptr, nullptr, 1), kNS);
  // The list holds one entry, so the two refusals below do not come from an empty list.
  const COSImagePart part{buf, 1, 0};
  EXPECT_EQ(dev.downloadCOSImages(nullptr, nullptr, &part, 1), kNS);
  EXPECT_EQ(dev.updateCOSImages(nullptr, nullptr, &part, 1, nullptr, nullptr, 2), kNS);
  EXPECT_EQ(dev.toLoader(nullptr, nullptr, 0, 0, 1), kNS);
  EXPECT_EQ(dev.getChallenge(nullptr, nullptr, buf, &len), kNS);
  EXPECT_EQ(dev.externalAuth(nullptr, nullptr, 1), kNS);
  EXPECT_EQ(dev.writeISO(nullptr, nullptr, 0, buf, 1), kNS);
  EXPECT_EQ(dev.readISO(nullptr, nullptr, 0, buf, &len), kNS);
  EXPECT_EQ(dev.writeSN(nullptr, nullptr, buf, 1), kNS);
  EXPECT_EQ(dev.switchSerialParameter(nullptr, nullptr, 115200, 8, 0, 1, 0), kNS);
  EXPECT_EQ(dev.setCommCryptKey(nullptr, nullptr, buf, 1), kNS);
  EXPECT_EQ(dev.importCommCryptKey(nullptr, nullptr, buf, 1), kNS);
  EXPECT_EQ(dev.sendCommand(nullptr, nullptr, buf, 1, buf, &len), kNS);
  EXPECT_EQ(dev.sendCommandEx(nullptr, nullptr, static_cast<_COSAPI_CMDSET_TYPE>(3), buf, 1, buf,
                              &len),
            kNS);
}

// A request passes when each bit it asks for is also in the supported mask; otherwise the whole
// request is refused and not trimmed to the supported part.
TEST(DevAPIDefaults, InfoMaskAndConfirmation) {
  MinimalDev dev(0x169818);
  // 0x129818 is 0x169818 without the bit 0x40000, so it is a proper subset and passes.
  EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x129818, nullptr), VESK_RET_OK);
  // An empty request is a subset of every mask and succeeds.
  EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0, nullptr), VESK_RET_OK);
  // The single extra bit 0x2 is enough for a refusal, although all the other bits are supported.
  EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x169818 | 0x2, nullptr), kNS);
  MinimalDev none(0);
  EXPECT_EQ(none.getDeviceInfo(nullptr, nullptr, 0x8, nullptr), kNS);

  // 1 confirms, while 2 is refused just as 0 is, so the check is no plain test for a non-zero
  // value.
  EXPECT_EQ(DevAPI::checkConfirmation(1), VESK_RET_OK);
  EXPECT_EQ(DevAPI::checkConfirmation(0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(DevAPI::checkConfirmation(2), VESK_RET_ARGUMENTBAD);
}

// The default uninitdevice disconnects the handle it is given and translates the transport's
// result into a device result code.
TEST(DevAPIDefaults, UninitdeviceClosesTheTransport) {
  vesktest::FakeTransport fake(211);
  DeviceIo_DevRecord rec = {};
  // The same number as the fake transport was given; the count of disconnects below depends on
  // this connection reaching the fake.
  rec.devType = 211;
  std::snprintf(rec.name, sizeof rec.name, "fake-device-0");
  DeviceIo_Handle* handle = nullptr;
  ASSERT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &handle), DEV_RET_OK);
  MinimalDev dev(0);
  EXPECT_EQ(dev.uninitdevice(handle, nullptr), VESK_RET_OK);
  // The count shows that the connection was really closed, and closed once, which the result code
  // alone would not tell.
  EXPECT_EQ(fake.disconnects(), 1);

  // A transport failure comes back as a device result code.
  ASSERT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &handle), DEV_RET_OK);
  // From here the fake fails its disconnect. DEV_RET_TIMEOUT has to come out as
  // VESK_RET_DEV_TIMEOUT, because callers of the device classes compare with the VESK_RET codes.
  fake.disconnectResult = DEV_RET_TIMEOUT;
  EXPECT_EQ(dev.uninitdevice(handle, nullptr), VESK_RET_DEV_TIMEOUT);
  fake.disconnectResult = DEV_RET_OK;
  // The same handle is passed again, so a failed close must leave it usable for another try. This
  // call also closes the second connection.
  EXPECT_EQ(dev.uninitdevice(handle, nullptr), VESK_RET_OK);
  // A null handle is a bad argument, unlike the null context that every call in this test passes.
  EXPECT_EQ(dev.uninitdevice(nullptr, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST(FPAPIDefaults, NothingOverriddenStillCompares) {
  PlainFP fp;
  _COSAPI_EnrollFPMessage enroll;
  COSAPI_InitEnrollFPMessage(&enroll);
  _COSAPI_VerifyFPMessage verify;
  COSAPI_InitVerifyFPMessage(&verify);
  _COSAPI_FPRecord a, b;
  // Two separate objects with the same index, so the comparison at the end can succeed only by
  // looking at their contents.
  COSAPI_InitFPRecord_Index(&a, 4);
  COSAPI_InitFPRecord_Index(&b, 4);
  _COSAPI_FPSensorParam sensor = {};
  uint8_t buf[4] = {};
  size_t len = sizeof buf;
  char name[8] = {};
  EXPECT_EQ(fp.enrollFP(nullptr, nullptr, &enroll), kNS);
  EXPECT_EQ(fp.getEnrollFPState(nullptr, nullptr, nullptr, &a), kNS);
  EXPECT_EQ(fp.verifyFP(nullptr, nullptr, &verify), kNS);
  // The type of the argument picks the overload that takes a 16-bit number; the call above picks
  // the one that takes a message pointer.
  EXPECT_EQ(fp.verifyFP(nullptr, nullptr, uint16_t{3}), kNS);
  EXPECT_EQ(fp.getVerifyFPState(nullptr, nullptr, nullptr, nullptr, &len), kNS);
  EXPECT_EQ(fp.abortFP(nullptr, nullptr), kNS);
  EXPECT_EQ(fp.calibrateFP(nullptr, nullptr), kNS);
  EXPECT_EQ(fp.getFPList(nullptr, nullptr, nullptr, &len), kNS);
  EXPECT_EQ(fp.getFPListBios(nullptr, nullptr, nullptr, &len), kNS);
  EXPECT_EQ(fp.deleteFP(nullptr, nullptr, nullptr, 0), kNS);
  EXPECT_EQ(fp.getEnrollFPData(nullptr, nullptr, buf, &len), kNS);
  EXPECT_EQ(fp.getEnrollFPModule(nullptr, nullptr, buf, &len), kNS);
  EXPECT_EQ(fp.importFPData(nullptr, nullptr, buf, 1), kNS);
  EXPECT_EQ(fp.importFPModule(nullptr, nullptr, buf, 1), kNS);
  EXPECT_EQ(fp.enrollImage(nullptr, nullptr), kNS);
  EXPECT_EQ(fp.getSensorImage(nullptr, nullptr, 0, buf, &len), kNS);
  EXPECT_EQ(fp.writeFPName(nullptr, nullptr, &a, "x"), kNS);
  EXPECT_EQ(fp.readFPName(nullptr, nullptr, &a, name, &len), kNS);
  EXPECT_EQ(fp.getFPVerifyState(nullptr, nullptr, &a, buf), kNS);
  EXPECT_EQ(fp.setFPSensorParam(nullptr, nullptr, &sensor), kNS);
  EXPECT_EQ(fp.getFPSensorParam(nullptr, nullptr, &sensor), kNS);

  // The comparison works without a device. Index 4 against 4 gives VESK_RET_OK and 4 against 5
  // gives VESK_RET_DEV_FP_COMMON_ERROR, so a caller must not read the result as a boolean. A
  // missing record is an argument error, not a difference.
  EXPECT_EQ(fp.isFPRecordsEqual(nullptr, nullptr, &a, &b), VESK_RET_OK);
  COSAPI_InitFPRecord_Index(&b, 5);
  EXPECT_EQ(fp.isFPRecordsEqual(nullptr, nullptr, &a, &b), VESK_RET_DEV_FP_COMMON_ERROR);
  EXPECT_EQ(fp.isFPRecordsEqual(nullptr, nullptr, &a, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST(KeyInterfaceDefaults, AuthTaxPrinterTestFeature) {
  const uint8_t pin[4] = {1, 2, 3, 4};
  uint8_t out[8] = {};
  size_t len = sizeof out;
  uint32_t u32 = 0;
  char text[8] = {};

  PlainAuth auth;
  EXPECT_EQ(auth.initPIN(nullptr, nullptr, 1, pin, 4), kNS);
  EXPECT_EQ(auth.verifyPIN(nullptr, nullptr, 1, pin, 4), kNS);
  EXPECT_EQ(auth.changePIN(nullptr, nullptr, 1, pin, 4, pin, 4), kNS);
  EXPECT_EQ(auth.reloadPIN(nullptr, nullptr, 1, pin, 4, 2, pin, 4), kNS);
  EXPECT_EQ(auth.getRetryCount(nullptr, nullptr, 1, &len), kNS);
  EXPECT_EQ(auth.getPINInitState(nullptr, nullptr, 1, out), kNS);
  EXPECT_EQ(auth.clearPINState(nullptr, nullptr, 1), kNS);
  EXPECT_EQ(auth.getPINVerifyState(nullptr, nullptr, 1, out), kNS);

  PlainTax tax;
  // The length goes by value here, while getChallenge of DevAPI takes a pointer to it.
  EXPECT_EQ(tax.getChallenge(nullptr, nullptr, out, 8), kNS);
  EXPECT_EQ(tax.initKey(nullptr, nullptr, out, 8), kNS);
  EXPECT_EQ(tax.importManagePubKey(nullptr, nullptr, pin, 4), kNS);
  EXPECT_EQ(tax.readProtectPubKey(nullptr, nullptr, out, &len), kNS);
  EXPECT_EQ(tax.exportKeys(nullptr, nullptr, 0, out, &len), kNS);
  EXPECT_EQ(tax.internalAuth(nullptr, nullptr, pin, 4, out, &len), kNS);
  EXPECT_EQ(tax.openDiskOnline(nullptr, nullptr, pin, 4, out, &len), kNS);
  EXPECT_EQ(tax.openDiskOffline(nullptr, nullptr, pin, 4, out, &len), kNS);
  EXPECT_EQ(tax.externalAuth(nullptr, nullptr, 0, pin, 4, pin, 4), kNS);
  EXPECT_EQ(tax.getAuthState(nullptr, nullptr, 0, &u32), kNS);
  EXPECT_EQ(tax.clearAuthState(nullptr, nullptr), kNS);
  EXPECT_EQ(tax.setWorkMode(nullptr, nullptr, 1), kNS);
  EXPECT_EQ(tax.getWorkMode(nullptr, nullptr, out), kNS);

  PlainPrinter printer;
  EXPECT_EQ(printer.setPrinterConfig(nullptr, nullptr, "cfg"), kNS);
  EXPECT_EQ(printer.getPrinterConfig(nullptr, nullptr, text, sizeof text), kNS);

  PlainTest test;
  EXPECT_EQ(test.testSM4(nullptr, nullptr, 0), kNS);
  EXPECT_EQ(test.testSM2(nullptr, nullptr, out, &len), kNS);
  EXPECT_EQ(test.checkDeviceValid(nullptr, nullptr), kNS);

  PlainFeature feature;
  // Two overloads, the second with a number in front of the two buffers. Neither takes a handle or
  // a context.
  EXPECT_EQ(feature.setFeatures(pin, 4, pin, 4), kNS);
  EXPECT_EQ(feature.setFeatures(21, pin, 4, pin, 4), kNS);

  // Only a name: it exists so that a holder can carry its (always null) slot.
  std::unique_ptr<EWalletAPI> wallet(new PlainEWallet());
  // The pointer has the base type, so the deletion at the end of the test goes through EWalletAPI
  // and relies on a virtual destructor there.
  EXPECT_NE(wallet, nullptr);
}

// Lengths are passed as uint32_t pointers here, where the FP, Auth and Tax calls above use size_t.
// A pointer of the wrong type would not compile, so these calls also pin down the signatures.
TEST(KeyInterfaceDefaults, HalbroOverridingNothing) {
  PlainHalbro h;
  const uint8_t in[16] = {};
  uint8_t out[16] = {};
  uint32_t len = sizeof out;
  EXPECT_EQ(h.getKeyID(nullptr, nullptr, 0, out, &len), kNS);
  EXPECT_EQ(h.keyLoaded(nullptr, nullptr, 0, out), kNS);
  EXPECT_EQ(h.genKeyPair(nullptr, nullptr, 0, 0, 0), kNS);
  EXPECT_EQ(h.exportPubKey(nullptr, nullptr, 0, out, &len), kNS);
  EXPECT_EQ(h.importMainKey(nullptr, nullptr, in, in, 0, 0, 0), kNS);
  EXPECT_EQ(h.importWorkKey(nullptr, nullptr, in, in, 0, 0, 0, 0, 0), kNS);
  EXPECT_EQ(h.encryptWithWorkKey(nullptr, nullptr, in, 16, in, out, &len), kNS);
  EXPECT_EQ(h.decryptWithWorkKey(nullptr, nullptr, in, 16, in, out, &len), kNS);
  EXPECT_EQ(h.destroySEKey(nullptr, nullptr), kNS);
  EXPECT_EQ(h.whoAmI(nullptr, nullptr, out, &len), kNS);
  EXPECT_EQ(h.getFlashID(nullptr, nullptr, out, &len), kNS);
  EXPECT_EQ(h.writeCert(nullptr, nullptr, 0, in, 16), kNS);
  EXPECT_EQ(h.deleteCert(nullptr, nullptr, 0), kNS);
  EXPECT_EQ(h.readCert(nullptr, nullptr, 0, out, &len), kNS);
  EXPECT_EQ(h.getFreeSpaceSize(nullptr, nullptr, &len), kNS);
  EXPECT_EQ(h.deleteAllCerts(nullptr, nullptr), kNS);
}

// DiskAPI: the three operations with a default.
class MinimalDisk : public DiskAPI {
 public:
  // The five overrides let the class be created; DiskDefaults calls none of them itself and tests
  // only what is inherited.
  VeskRet readBlockData(DeviceIo_Handle*, _cosDeviceContext*, uint64_t, uint8_t*, size_t) override {
    return VESK_RET_OK;
  }
  VeskRet writeBlockData(DeviceIo_Handle*, _cosDeviceContext*, uint64_t, const uint8_t*,
                         size_t) override {
    return VESK_RET_OK;
  }
  VeskRet getSectorSize(DeviceIo_Handle*, _cosDeviceContext*, size_t* size) override {
    *size = 512;
    return VESK_RET_OK;
  }
  VeskRet lockDisk(DeviceIo_Handle*, _cosDeviceContext*, uint64_t) override { return VESK_RET_OK; }
  VeskRet unlockDisk(DeviceIo_Handle*, _cosDeviceContext*, uint64_t) override {
    return VESK_RET_OK;
  }
};

// The partition pointer is null as well, and the expected answer is still kNS and not an argument
// error.
TEST(KeyInterfaceDefaults, DiskDefaults) {
  MinimalDisk disk;
  size_t count = 0;
  uint8_t status = 0;
  EXPECT_EQ(disk.getPartitionInfo(nullptr, nullptr, nullptr, &count), kNS);
  EXPECT_EQ(disk.setPartitionInfo(nullptr, nullptr, nullptr, 0), kNS);
  EXPECT_EQ(disk.getLockStatus(nullptr, nullptr, 0, &status), kNS);
}

}  // namespace
