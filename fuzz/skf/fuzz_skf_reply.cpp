// SKF replies as received (data then status word) through every
// operation that reads reply data, and the checked cursor on its own.
// Input: one byte choosing the operation, then the reply. Outputs live in
// exact-size heap buffers, so a read or write past them is caught.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "skf/ScriptedSkf.h"

namespace {

using skftest::Bytes;
using skftest::ScriptedDev;
using skftest::ScriptedSkf;

// Two bytes with no terminator, so each call must pass sizeof kName, which is 2, as the length.
const uint8_t kName[] = {'f', '1'};

// Aborting makes a broken rule a crash that the fuzzer records; an assert would vanish in a build
// with NDEBUG.
void Check(bool ok) {
  if (!ok) abort();
}

// The reply data the operation may have taken: the reply less its status word.
size_t DataOf(const Bytes& reply) { return reply.size() >= 2 ? reply.size() - 2 : 0; }

// The remainder of op by 14 picks the operation, so several byte values reach the same one: 4, 18
// and 32 all choose enumFiles. Most cases ignore the return value, because a refusal is a fair
// answer to a malformed reply.
void RunOperation(uint8_t op, const Bytes& reply) {
  ScriptedSkf skf;
  // The same reply is queued four times because one case may run more than one exchange, such as
  // the size query and the fetch below.
  for (int i = 0; i < 4; ++i) skf.link_.ReplyRaw(reply);
  const size_t data = DataOf(reply);
  switch (op % 14) {
    case 0: {
      _COSAPI_SKF_DevInfo info;
      skf.getDevInfo(nullptr, nullptr, &info);
      break;
    }
    case 1: {
      std::vector<uint8_t> out(16);
      skf.genRandom(nullptr, nullptr, out.data(), out.size());
      break;
    }
    case 2: {
      _COSAPI_SKF_PinInfo info;
      skf.getPinInfo(nullptr, nullptr, 1, 1, &info);
      break;
    }
    case 3:
    case 4: {
      const bool files = op % 14 == 4;
      auto list = [&](uint8_t* out, size_t* len) {
        return files ? skf.enumFiles(nullptr, nullptr, 1, out, len) : skf.enumApplication(nullptr, nullptr, out, len);
      };
      size_t len = 0;
      if (list(nullptr, &len) == VESK_RET_OK) {
        // An empty list still reports one byte, while any other list reports the data size: a
        // 2-byte reply gives 1, a 6-byte reply gives 4.
        Check(len == (data == 0 ? 1 : data));
        std::vector<uint8_t> out(len);
        Check(list(out.data(), &len) == VESK_RET_OK);
      }
      break;
    }
    case 5: {
      _COSAPI_SKF_AppOpenInfo info;
      skf.openApplication(nullptr, nullptr, kName, sizeof kName, &info);
      break;
    }
    case 6: {
      _COSAPI_SKF_FileInfo info;
      skf.getFileInfo(nullptr, nullptr, 1, kName, sizeof kName, &info);
      break;
    }
    case 7: {
      const size_t want = 5000;
      std::vector<uint8_t> out(want);
      size_t len = want;
      skf.readFile(nullptr, nullptr, 1, 0, want, kName, sizeof kName, out.data(), &len);
      // The length must still read 5000 after the call, whether the read succeeded or failed.
      Check(len == want);
      break;
    }
    case 8:
    case 9: {
      uint16_t handle = 0;
      if (op % 14 == 8) {
        skf.createContainer(nullptr, nullptr, 1, kName, sizeof kName, &handle);
      } else {
        skf.openContainer(nullptr, nullptr, 1, kName, sizeof kName, &handle);
      }
      break;
    }
    case 10: {
      size_t len = 0;
      if (skf.enumContainer(nullptr, nullptr, 1, nullptr, &len) == VESK_RET_OK) {
        // Unlike the two lists above, a container list without data must not succeed.
        Check(len == data && len != 0);
        std::vector<uint8_t> out(len);
        skf.enumContainer(nullptr, nullptr, 1, out.data(), &len);
      }
      break;
    }
    case 11: {
      _COSAPI_SKF_ContainerInfo info;
      skf.getContainerInfo(nullptr, nullptr, 1, kName, sizeof kName, &info);
      break;
    }
    case 12: {
      size_t len = 0;
      if (skf.exportCertificate(nullptr, nullptr, 1, 1, 1, nullptr, &len) == VESK_RET_OK) {
        // Four bytes of data come off before the certificate's length is bounded: 10 bytes of data
        // allow at most 6. The first test also keeps the unsigned subtraction from wrapping.
        Check(data >= 4 && len <= data - 4);
        std::vector<uint8_t> out(len);
        Check(skf.exportCertificate(nullptr, nullptr, 1, 1, 1, out.data(), &len) == VESK_RET_OK);
      }
      break;
    }
    default: {
      // This operation belongs to another class with a link of its own, so the replies queued on
      // skf do not serve it.
      ScriptedDev dev;
      dev.link_.ReplyRaw(reply);
      _COSAPI_DevInfo info{};
      dev.getDeviceInfo(nullptr, nullptr, 0x121818, &info);
      break;
    }
  }
}

// The cursor driven by the input itself: never past its bytes.
void RunCursor(const Bytes& in) {
  SKFReplyReader r(in.data(), in.size());
  size_t step = 0;
  // The input serves both as the bytes read and as the list of picks. The bound on step is needed
  // because a pick can ask for nothing: 18 selects bytes with length 0.
  while (r.remaining() != 0 && step < in.size()) {
    const uint8_t pick = in[step++];
    const uint64_t before = r.remaining();
    uint8_t buf[8];
    uint16_t h = 0;
    uint32_t w = 0;
    bool ok = false;
    switch (pick % 5) {
      case 0: ok = r.u8(buf); break;
      case 1: ok = r.be16(&h); break;
      case 2: ok = r.be32(&w); break;
      // The length runs from 0 to 8, so the largest request just fills buf; pick 8 asks for all 8
      // bytes.
      case 3: ok = r.bytes(buf, pick % 9); break;
      default: {
        SKFReplyReader sub = r.sub(pick % 7);
        Check(sub.remaining() <= before);
        ok = true;
        break;
      }
    }
    // A refused read must leave the cursor where it was, and a successful one must never give
    // bytes back.
    Check(ok ? r.remaining() <= before : r.remaining() == before);
    if (!ok) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes reply(data + 1, data + size);
  RunOperation(data[0], reply);
  RunCursor(reply);
  return 0;
}
