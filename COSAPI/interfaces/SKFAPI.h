// The SKF smart-key command set. u16 values are application, container and
// key handles.
#pragma once

#include "COSAPI/interfaces/InterfaceTypes.h"

// Records of the SKF families; defined with them.
struct _COSAPI_SKF_DevInfo;
// Forward declarations are enough because the interface only passes pointers to these records;
// code that reads a field needs the full definition.
struct _COSAPI_SKF_PinInfo;
struct _COSAPI_SKF_AppOpenInfo;
struct _COSAPI_SKF_FileAttr;
struct _COSAPI_SKF_FileInfo;
struct _COSAPI_SKF_ContainerInfo;
struct _COSAPI_SKF_RSAPRIVATEKEYBLOB;
struct Struct_cosAPPLICATIONINFO;

// Every operation is pure virtual, so a family must implement the whole set before it can be
// instantiated. Most parameters are unnamed and many neighbours share a type, so the compiler will
// accept swapped handles or swapped buffer pairs; check the order against the implementation when
// adding a call.
class SKFAPI {
 public:
  using Dev = DeviceIo_Handle*;
  using Ctx = _cosDeviceContext*;
  using u8 = uint8_t;
  using u16 = uint16_t;
  using u32 = uint32_t;
  using cbytes = const uint8_t*;

  SKFAPI() = default;
  SKFAPI(const SKFAPI&) = delete;
  SKFAPI& operator=(const SKFAPI&) = delete;

  // Utility slots, ahead of the destructor.
  virtual VeskRet checkSignType(u8 type) = 0;
  // The type and algorithm checks take no device or context, so they have only the value itself to
  // decide on.
  virtual VeskRet checkPinType(u8 type) = 0;
  virtual VeskRet checkPaddingType(u8 type) = 0;
  virtual VeskRet checkHashAlg(u32 alg) = 0;
  // The result code says whether the algorithm was accepted; the size itself comes back through
  // the pointer.
  virtual VeskRet getAlgBlockLen(u32 alg, size_t* length) = 0;
  virtual VeskRet getAlgKeyLen(u32 alg, size_t* length) = 0;
  // Three input buffers, each followed by its own length, come before the output pair.
  virtual VeskRet encryptCmd(Dev, Ctx, u32 alg, cbytes, size_t, cbytes, size_t, cbytes, size_t,
                             u8*, size_t*, bool) = 0;
  virtual VeskRet doCmdMAC(Dev, Ctx, u32 alg, cbytes, size_t, cbytes, size_t, u8*, size_t*) = 0;

  // Virtual slots follow declaration order, so the destructor comes after the eight utility slots.
  // Moving it, or adding a slot above it, shifts the later ones and breaks binaries built against
  // the old order.
  virtual ~SKFAPI();

  virtual VeskRet setLabel(Dev, Ctx, cbytes, size_t) = 0;
  virtual VeskRet getDevInfo(Dev, Ctx, _COSAPI_SKF_DevInfo*) = 0;
  virtual VeskRet devAuth(Dev, Ctx, u32, cbytes, size_t) = 0;
  virtual VeskRet changeDevAuthKey(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t) = 0;
  // Takes one buffer and no algorithm value, where changeDevAuthKey takes a u32 and two buffers.
  virtual VeskRet changeDevAuthKey_Plain(Dev, Ctx, cbytes, size_t) = 0;
  virtual VeskRet genRandom(Dev, Ctx, u8*, size_t) = 0;
  // The u8 and the u16 convert to each other implicitly, so passing them in the wrong order still
  // compiles.
  virtual VeskRet verifyPin(Dev, Ctx, u8, u16, cbytes, size_t) = 0;
  virtual VeskRet changePin(Dev, Ctx, u8, u16, cbytes, size_t, cbytes, size_t) = 0;
  virtual VeskRet unlockPin(Dev, Ctx, u16, cbytes, size_t, cbytes, size_t) = 0;
  virtual VeskRet getPinInfo(Dev, Ctx, u8, u16, _COSAPI_SKF_PinInfo*) = 0;
  virtual VeskRet clearSecureState(Dev, Ctx, u16) = 0;
  virtual VeskRet createApplication(Dev, Ctx, const Struct_cosAPPLICATIONINFO*) = 0;
  virtual VeskRet enumApplication(Dev, Ctx, u8*, size_t*) = 0;
  virtual VeskRet deleteApplication(Dev, Ctx, cbytes, size_t) = 0;
  // The application record is the only output. createApplication has no output argument, so
  // creating an application does not hand back a handle.
  virtual VeskRet openApplication(Dev, Ctx, cbytes, size_t, _COSAPI_SKF_AppOpenInfo*) = 0;
  virtual VeskRet closeApplication(Dev, Ctx, u16) = 0;
  virtual VeskRet createFile(Dev, Ctx, u16, const _COSAPI_SKF_FileAttr*) = 0;
  virtual VeskRet deleteFile(Dev, Ctx, u16, cbytes, size_t) = 0;
  virtual VeskRet enumFiles(Dev, Ctx, u16, u8*, size_t*) = 0;
  virtual VeskRet getFileInfo(Dev, Ctx, u16, cbytes, size_t, _COSAPI_SKF_FileInfo*) = 0;
  // Offset and length come before a further input buffer with its own size; the bytes read leave
  // through the last two arguments.
  virtual VeskRet readFile(Dev, Ctx, u16, size_t offset, size_t length, cbytes, size_t, u8*,
                           size_t*) = 0;
  virtual VeskRet writeFile(Dev, Ctx, u16, size_t offset, cbytes, size_t, cbytes, size_t) = 0;
  // Creating and opening a container both return its handle through the last u16 pointer, whereas
  // deleteContainer identifies it by bytes, not by handle.
  virtual VeskRet createContainer(Dev, Ctx, u16, cbytes, size_t, u16*) = 0;
  virtual VeskRet openContainer(Dev, Ctx, u16, cbytes, size_t, u16*) = 0;
  virtual VeskRet closeContainer(Dev, Ctx, u16, u16) = 0;
  virtual VeskRet enumContainer(Dev, Ctx, u16, u8*, size_t*) = 0;
  virtual VeskRet deleteContainer(Dev, Ctx, u16, cbytes, size_t) = 0;
  virtual VeskRet getContainerInfo(Dev, Ctx, u16, cbytes, size_t, _COSAPI_SKF_ContainerInfo*) = 0;
  virtual VeskRet importCertificate(Dev, Ctx, u16, u16, u8, cbytes, size_t) = 0;
  virtual VeskRet exportCertificate(Dev, Ctx, u16, u16, u8, u8*, size_t*) = 0;
  virtual VeskRet genECCKeyPair(Dev, Ctx, u16, u16, u32, u8*, size_t*) = 0;
  virtual VeskRet importECCKeyPair(Dev, Ctx, u16, u16, u32, u32, u32, cbytes, size_t, u32, cbytes,
                                   size_t, cbytes, size_t) = 0;
  virtual VeskRet eccSignData(Dev, Ctx, u16, u16, u8, cbytes, size_t, cbytes, size_t, u32*, u8*,
                              size_t*) = 0;
  // No application or container handle is passed, so what the check needs has to arrive in the u32
  // and the three buffers.
  virtual VeskRet eccVerify(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, cbytes, size_t) = 0;
  // Returns a key handle through the last pointer along with the exported bytes. The Ex form below
  // takes a third u16 by value instead and returns only bytes, so it works on a key that already
  // has a handle.
  virtual VeskRet eccExportSessionKey(Dev, Ctx, u16, u16, u32, cbytes, size_t, u32, u32*, u8*,
                                      size_t*, u16*) = 0;
  virtual VeskRet eccExportSessionKeyEx(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u32*, u8*,
                                        size_t*) = 0;
  virtual VeskRet extECCEncrypt(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, u32*, u8*,
                                size_t*) = 0;
  virtual VeskRet extECCDecrypt(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, u8*, size_t*) = 0;
  virtual VeskRet extECCSign(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, u8*, size_t*) = 0;
  // The three agreement calls differ in what they return: this one gives data and a u32 but no key
  // handle, the next gives both data and a key handle, and generateKeyWithECC gives only the key
  // handle.
  virtual VeskRet generateAgreementDataWithECC(Dev, Ctx, u16, u16, u32, cbytes, size_t, u32*, u8*,
                                               size_t*, u32*) = 0;
  virtual VeskRet generateAgreementDataAndKeyWithECC(Dev, Ctx, u16, u16, u32, u32, cbytes, size_t,
                                                     u32, cbytes, size_t, cbytes, size_t, cbytes,
                                                     size_t, u32*, u8*, size_t*, u16*) = 0;
  virtual VeskRet generateKeyWithECC(Dev, Ctx, u16, u16, u32, u32, cbytes, size_t, u32, cbytes,
                                     size_t, cbytes, size_t, u16*) = 0;
  virtual VeskRet exportPublicKey(Dev, Ctx, u16, u16, u8, u8*, u32*, u8*, size_t*) = 0;
  // The three import and set calls below each return a u16 through the last pointer, the form in
  // which later cipher and MAC calls take a key.
  virtual VeskRet importSessionKey(Dev, Ctx, u16, u16, u32, u8, u32, cbytes, size_t, u16*) = 0;
  virtual VeskRet importSymmKey(Dev, Ctx, u16, u16, u32, cbytes, size_t, u16*) = 0;
  virtual VeskRet setSymmKey(Dev, Ctx, u16, u16, u32, cbytes, size_t, u16*) = 0;
  // Init returns no data; the work then goes either through one encrypt call or through
  // encryptUpdate calls closed by encryptFinal. The three u16 values are repeated on each call and
  // must name the same key throughout.
  virtual VeskRet encryptInit(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u32, u32) = 0;
  virtual VeskRet encrypt(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) = 0;
  virtual VeskRet encryptUpdate(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) = 0;
  virtual VeskRet encryptFinal(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) = 0;
  virtual VeskRet decryptInit(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u32, u32) = 0;
  virtual VeskRet decrypt(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) = 0;
  virtual VeskRet decryptUpdate(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) = 0;
  virtual VeskRet decryptFinal(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) = 0;
  // The digest calls carry no u16 handle, so a caller cannot tell two running digests on the same
  // device and context apart.
  virtual VeskRet digestInit(Dev, Ctx, u32, u32, cbytes, size_t, cbytes, size_t) = 0;
  virtual VeskRet digest(Dev, Ctx, u32, cbytes, size_t, u8*, size_t*) = 0;
  virtual VeskRet digestUpdate(Dev, Ctx, cbytes, size_t) = 0;
  virtual VeskRet digestFinal(Dev, Ctx, u32, cbytes, size_t, u8*, size_t*) = 0;
  virtual VeskRet macInit(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u32, u32) = 0;
  virtual VeskRet mac(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) = 0;
  // Unlike encryptUpdate this has no output buffer; the MAC value comes from macFinal, or from mac
  // in one call.
  virtual VeskRet macUpdate(Dev, Ctx, u16, u16, u16, cbytes, size_t) = 0;
  virtual VeskRet macFinal(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) = 0;
  virtual VeskRet destroySessionKey(Dev, Ctx, u16, u16, u16) = 0;
  virtual VeskRet genExtRSAKey(Dev, Ctx, u16, _COSAPI_SKF_RSAPRIVATEKEYBLOB*) = 0;
  virtual VeskRet genRSAKeyPair(Dev, Ctx, u16, u16, u16, u8*, size_t*) = 0;
  // Lengths are u32 here, not size_t as in the ECC import, so a size_t argument narrows on a
  // 64-bit build.
  virtual VeskRet importRSAKeyPair(Dev, Ctx, u16, u16, u32, cbytes, u32, u32, cbytes, u32) = 0;
  virtual VeskRet RSASignData(Dev, Ctx, u16, u16, u8, u32, cbytes, size_t, u8*, size_t*) = 0;
  virtual VeskRet RSAVerify(Dev, Ctx, u8, u32, u32, cbytes, size_t, cbytes, size_t, cbytes,
                            size_t) = 0;
  // The RSA pair follows the ECC pair: this form returns a key handle, the Ex form takes one.
  virtual VeskRet RSAExportSessionKey(Dev, Ctx, u16, u16, u32, u32, cbytes, size_t, u8*, size_t*,
                                      u16*) = 0;
  virtual VeskRet RSAExportSessionKeyEx(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u8*,
                                        size_t*) = 0;
  virtual VeskRet extRSAPubKeyOperation(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, u8*,
                                        size_t*) = 0;
  // The key blob is passed by non-const pointer, so the signature does not promise that it stays
  // unchanged.
  virtual VeskRet extRSAPriKeyOperation(Dev, Ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB*, cbytes, size_t,
                                        u8*, size_t*) = 0;
  virtual VeskRet sendCommand(Dev, Ctx, cbytes, size_t, u8*, size_t*) = 0;
};
