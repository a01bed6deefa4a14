// Containers inside an application and the certificates they hold.
#include "COSAPI/key/SKFAPI_SKFKey.h"
#include "COSAPI/key/SKFSymmReply.h"

namespace {

// A certificate and its 9 header bytes must fit one command's data field.
constexpr uint64_t kCertificateHeader = 2 + 2 + 1 + 4;
// 0xFFFF is 65535, so taking off the 9 header bytes leaves 65526 as the longest certificate. One
// byte more would need a field of 65536 bytes.
constexpr uint64_t kMaxCertificate = 0xFFFF - kCertificateHeader;

}  // namespace

// Shared path of the commands that name a container. Checks run in a fixed order: ready(), the
// name, then given, so a bad name is reported ahead of a missing output pointer. The field is the
// 2-byte application handle followed by the bare name without a length, so a 5-byte name makes a
// 7-byte field.
VeskRet SKFAPI_Common::runNamedContainer(Dev dev, Ctx ctx, const SKFCommand& row, u16 app, cbytes name,
                                         size_t length, bool given, CmdSet_UKeyEx* reply) const {
  VeskRet ret = ready();
  if (ret == VESK_RET_OK) ret = checkContainerName(name, length);
  if (ret != VESK_RET_OK) return ret;
  // Callers pass their output pointer test as given. It must be settled before run(), or a
  // container could be created whose handle cannot be handed back.
  if (!given) return VESK_RET_ARGUMENTBAD;
  SKFField field;
  field.be16(app).bytes(name, length);
  return run(dev, ctx, row, 0, 0, &field, reply);
}

VeskRet SKFAPI_Common::createContainer(Dev dev, Ctx ctx, u16 app, cbytes name, size_t length, u16* handle) {
  CmdSet_UKeyEx reply;
  const VeskRet ret = runNamedContainer(dev, ctx, skf::kCreateContainer, app, name, length, handle != nullptr, &reply);
  // The reply is read only after the command succeeded; on failure the error is passed on and
  // *handle is not written here.
  return ret != VESK_RET_OK ? ret : SKF_ReadKeyHandle(reply, handle);
}

VeskRet SKFAPI_Common::openContainer(Dev dev, Ctx ctx, u16 app, cbytes name, size_t length, u16* handle) {
  CmdSet_UKeyEx reply;
  const VeskRet ret = runNamedContainer(dev, ctx, skf::kOpenContainer, app, name, length, handle != nullptr, &reply);
  return ret != VESK_RET_OK ? ret : SKF_ReadKeyHandle(reply, handle);
}

VeskRet SKFAPI_Common::closeContainer(Dev dev, Ctx ctx, u16 app, u16 container) {
  const VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container);
  return run(dev, ctx, skf::kCloseContainer, 0, 0, &field, nullptr);
}

VeskRet SKFAPI_Common::enumContainer(Dev dev, Ctx ctx, u16 app, u8* out, size_t* outLen) {
  const VeskRet ret = ready(outLen != nullptr);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app);
  return runList(dev, ctx, skf::kEnumContainer, 0, 0, &field, out, outLen);
}

VeskRet SKFAPI_Common::deleteContainer(Dev dev, Ctx ctx, u16 app, cbytes name, size_t length) {
  // Deleting yields no data, so given is simply true and no reply object is passed.
  return runNamedContainer(dev, ctx, skf::kDeleteContainer, app, name, length, true, nullptr);
}

VeskRet SKFAPI_Common::getContainerInfo(Dev dev, Ctx ctx, u16 app, cbytes name, size_t length,
                                        _COSAPI_SKF_ContainerInfo* info) {
  CmdSet_UKeyEx reply;
  const VeskRet ret = runNamedContainer(dev, ctx, skf::kGetContainerInfo, app, name, length, info != nullptr, &reply);
  if (ret != VESK_RET_OK) return ret;
  SKFReplyReader data = SKF_ReplyData(reply);
  uint8_t b0 = 0, b9 = 0, b10 = 0;
  uint32_t w1 = 0, w5 = 0;
  // The fields are read strictly in wire order, 1 + 4 + 4 + 1 + 1 = 11 bytes, and the digits in
  // the names are their offsets: 0, 1, 5, 9 and 10. Reading into locals first leaves *info
  // untouched when the reply is too short.
  if (!data.u8(&b0) || !data.be32(&w1) || !data.be32(&w5) || !data.u8(&b9) || !data.u8(&b10)) {
    return VESK_RET_RECEIVE_DATA_INVALID;
  }
  info->infoByte0 = b0;
  info->infoWord1 = w1;
  info->infoWord5 = w5;
  info->infoByte9 = b9;
  info->infoByte10 = b10;
  return VESK_RET_OK;
}

VeskRet SKFAPI_Common::importCertificate(Dev dev, Ctx ctx, u16 app, u16 container, u8 kind, cbytes cert,
                                         size_t length) {
  VeskRet ret = ready(length != 0 && cert != nullptr);
  if (ret != VESK_RET_OK) return ret;
  // This check also makes the cast to 32 bits below lossless.
  if (length > kMaxCertificate) return VESK_RET_DATA_LEN_ERROR;
  SKFField field;
  field.be16(app).be16(container).u8(kind).be32(static_cast<uint32_t>(length)).bytes(cert, length);
  return run(dev, ctx, skf::kImportCertificate, 0, 0, &field, nullptr);
}

VeskRet SKFAPI_Common::exportCertificate(Dev dev, Ctx ctx, u16 app, u16 container, u8 kind, u8* out,
                                         size_t* outLen) {
  VeskRet ret = ready(outLen != nullptr);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container);
  CmdSet_UKeyEx reply;
  // Here kind travels as a command parameter, while importCertificate puts it into the data field
  // after the two handles.
  ret = run(dev, ctx, skf::kExportCertificate, kind, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  SKFReplyReader data = SKF_ReplyData(reply);
  uint32_t stated = 0;
  if (!data.be32(&stated)) return VESK_RET_RECEIVE_DATA_INVALID;
  SKFReplyReader certificate = data.sub(stated);
  // The 4-byte length at the front of the reply is not taken on its word: the view cut from the
  // data must hold exactly that many bytes, or the copy below would come up short.
  if (certificate.remaining() != stated) return VESK_RET_RECEIVE_DATA_INVALID;
  bool proceed = false;
  // Whether to copy is decided by proceed, not by ret. The command has already run by now, so
  // asking for the size first and the certificate second sends it twice.
  ret = COS_CheckCapacity(out, outLen, stated, ShortBuffer::KeepCapacity, &proceed);
  if (!proceed) return ret;
  certificate.bytes(out, stated);
  *outLen = stated;
  return VESK_RET_OK;
}
