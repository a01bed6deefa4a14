// Reply readers of the key, module-key, SKF-key and card-reader objects.
// A HID key channel whose transfers answer from the input: byte 0 picks
// the operation, then each exchange takes its reply message (data and
// status word) as length(2, big-endian) bytes(length). Running out of
// input fails the exchange.
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/key/DevAPI_HIDKey.h"
#include "COSAPI/key/DevAPI_ModuleKey.h"
#include "COSAPI/key/FPAPI_Key.h"
#include "COSAPI/key/FPAPI_ModuleKey.h"
#include "COSAPI/key/FPAPI_SKFKey.h"
#include "COSAPI/key/ReaderAPI_HIDMultiCard.h"

namespace {

// Runs one operation of a key, fingerprint or card-reader object per input, over a channel whose
// replies come from the input. The entry point builds the channel on the bytes after the first and
// calls the chosen object, which calls transfer for each exchange; transfer moves a shared read
// position forward, so later replies depend on how much earlier ones used. No result is checked,
// and the records are released at the end whichever operation ran.
class FuzzChannel : public BaseAPIEx_HIDKey {
 public:
  FuzzChannel(const uint8_t* p, size_t n) : p_(p), left_(n) {}

 protected:
  VeskRet transfer(void*, const _cosDeviceContext*, ProtocalParam*, const uint8_t*, uint64_t, uint8_t* in,
                   uint64_t* inLen) override {
    if (left_ < 2) return VESK_RET_DEV_TIMEOUT;
    // Big-endian length: bytes 01 02 announce a message of 258 bytes.
    size_t n = (size_t{p_[0]} << 8) | p_[1];
    p_ += 2;
    left_ -= 2;
    // A length beyond the input is cut to what is left, so 00 10 followed by three bytes gives a
    // three-byte reply rather than a failure.
    if (n > left_) n = left_;
    // The length bytes are already used up here but the body is not, so after this refusal the
    // next exchange takes its length from the first two body bytes.
    if (n > *inLen) return VESK_RET_BUFFER_TOO_SMALL;
    if (n != 0) std::memcpy(in, p_, n);
    *inLen = n;
    p_ += n;
    left_ -= n;
    return VESK_RET_OK;
  }

 private:
  // Points into the input without owning it, so the input must outlive the channel.
  const uint8_t* p_;
  size_t left_;
};

void FreeRecords(_COSAPI_FPRecord* r, size_t n) {
  for (size_t i = 0; i < n; ++i) COSAPI_FreeFPRecord(&r[i]);
}

void FreeResults(_COSAPI_VerifyFPResult* r, size_t n) {
  for (size_t i = 0; i < n; ++i) COSAPI_FreeFPRecord(&r[i].record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzChannel ch(data + 1, size - 1);
  _cosDeviceContext ctx{};
  _COSAPI_DevInfo info{};
  _COSAPI_FPRecord records[4] = {};
  _COSAPI_VerifyFPResult results[4] = {};
  std::vector<uint8_t> buf(8192);
  // Both are capacities going in: len for buf, and count for the four entries of records or
  // results.
  size_t len = buf.size(), count = 4;
  switch (data[0] % 12) {
    case 0: DevAPI_HIDKey(&ch).getDeviceInfo(nullptr, &ctx, COSAPI_DEVINFO_IDBLOCK, &info); break;
    case 1: DevAPI_HIDLegacyKey(&ch).getDeviceInfo(nullptr, &ctx, COSAPI_DEVINFO_IDBLOCK, &info); break;
    case 2:
      DevAPI_ModuleKey(&ch).getDeviceInfo(
          nullptr, &ctx, COSAPI_DEVINFO_IDBLOCK | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_DESCRIPTION, &info);
      break;
    case 3: DevAPI_HIDKey(&ch).getChallenge(nullptr, &ctx, buf.data(), &len); break;
    case 4: {
      // One object serves both calls. The result of enrollFP is ignored, so the state query runs
      // even after a failed enrolment and reads on from where that left the input.
      FPAPI_Key fp(&ch, 0);
      fp.enrollFP(nullptr, &ctx, nullptr);
      fp.getEnrollFPState(nullptr, &ctx, nullptr, records);
      break;
    }
    case 5: FPAPI_Key(&ch, 0).getSensorImage(nullptr, &ctx, FPKEY_IMAGE_TYPE, buf.data(), &len); break;
    case 6: {
      FPAPI_ModuleKey fp(&ch);
      fp.enrollFP(nullptr, &ctx, nullptr);
      fp.getEnrollFPState(nullptr, &ctx, nullptr, records);
      break;
    }
    case 7: FPAPI_ModuleKey(&ch).getVerifyFPState(nullptr, &ctx, nullptr, results, &count); break;
    case 8: FPAPI_ModuleKey(&ch).getSensorImage(nullptr, &ctx, FPMODULEKEY_IMAGE_TYPE, buf.data(), &len); break;
    case 9: FPAPI_SKFKey(&ch).getVerifyFPState(nullptr, &ctx, nullptr, results, &count); break;
    case 10: FPAPI_ModuleKey(&ch).getFPList(nullptr, &ctx, records, &count); break;
    case 11: {
      // The command can be fixed because transfer ignores what is sent; only the reply varies.
      const uint8_t apdu[4] = {0x00, 0xA4, 0x04, 0x00};
      ReaderAPI_HIDMultiCard(&ch).sendAPDU(nullptr, &ctx, 1, apdu, sizeof apdu, buf.data(), &len);
      break;
    }
  }
  // All four entries are released, filled or not; their zero initialisation gives untouched ones a
  // defined state.
  FreeRecords(records, 4);
  FreeResults(results, 4);
  return 0;
}
