// Reply readers of the fingerprint operations: the exported calls run
// against the simulated mouse on the USB double, which answers each command
// after the connection with a status byte and data taken from the input,
// inside valid (and, once the link key is in, sealed) frames.
//
// Input: byte 0 picks the module (bit 0: WBF or HID); then per operation
// one selector byte, and the replies the operation's commands take, each
// as status(1) length(2, big-endian) data(length). Running out of input
// answers 0xE2 with no data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/VESK_FingerDev.h"
#include "support/fpsim/FpSim.h"
#include "support/usbdouble/UsbDouble.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Cursor {
  const uint8_t* p = nullptr;
  size_t left = 0;
  bool take(size_t n, const uint8_t** out) {
    if (n > left) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
  int byte() {
    const uint8_t* b = nullptr;
    return take(1, &b) ? *b : -1;
  }
};

Cursor g_in;

bool Answer(uint8_t /*command*/, const Bytes& /*data*/, uint8_t* status, Bytes* reply) {
  const int st = g_in.byte();
  const int hi = g_in.byte();
  const int lo = g_in.byte();
  if (st < 0 || hi < 0 || lo < 0) {
    *status = 0xE2;
    reply->clear();
    return true;
  }
  size_t len = (static_cast<size_t>(hi) << 8 | static_cast<size_t>(lo)) % 4200;
  if (len > g_in.left) len = g_in.left;
  const uint8_t* d = nullptr;
  g_in.take(len, &d);
  *status = static_cast<uint8_t>(st);
  reply->assign(d, d + len);
  return true;
}

struct Modules {
  std::shared_ptr<fpsim::Simulator> wbf = std::make_shared<fpsim::Simulator>(fpsim::kBulkModule);
  std::shared_ptr<fpsim::Simulator> hid = std::make_shared<fpsim::Simulator>(fpsim::kHidModule);
  Modules() {
    usbdouble::SetGuardTimeMs(200);  // a read nobody answers fails fast
    fpsim::AttachToUsbDouble(wbf, 1, 1);
    fpsim::AttachToUsbDouble(hid, 1, 2);
  }
};

VESK_FingerDev_Handle* Connect(int32_t type) {
  uint64_t count = 0;
  if (VESK_FingerDev_EnumDevice(nullptr, nullptr, &count) != VESK_FINGERDEV_RET_OK || count == 0) abort();
  std::vector<VESK_FingerDev_DevRecord> list(count);
  if (VESK_FingerDev_EnumDevice(nullptr, list.data(), &count) != VESK_FINGERDEV_RET_OK) abort();
  for (uint64_t i = 0; i < count; ++i) {
    VESK_FingerDev_Handle* h = nullptr;
    if (list[i].type == type && VESK_FingerDev_Connect(&list[i], nullptr, &h) == VESK_FINGERDEV_RET_OK) return h;
  }
  abort();
}

void RunOne(VESK_FingerDev_Handle* h, int op) {
  switch (op % 8) {
    case 0: {
      VESK_FingerDev_DevInfo info;
      VESK_FingerDev_GetDeviceInfo(h, nullptr, &info);
      break;
    }
    case 1: {
      uint64_t count = 0;
      if (VESK_FingerDev_GetFPList(h, nullptr, nullptr, &count) != VESK_FINGERDEV_RET_OK || count == 0) break;
      count = count > 300 ? 300 : count;
      std::vector<VESK_FingerDev_FPRecord> list(count);
      VESK_FingerDev_GetFPList(h, nullptr, list.data(), &count);
      std::vector<uint64_t> indexes(list.size());
      count = indexes.size();
      if (VESK_FingerDev_GetFPIndexList(h, nullptr, indexes.data(), &count) == VESK_FINGERDEV_RET_OK &&
          count > indexes.size()) {
        abort();
      }
      break;
    }
    case 2: {
      const uint8_t self[VESK_FINGERDEV_SELFDATA_SIZE] = {0};
      VESK_FingerDev_VerifyFPMessage* msg = nullptr;
      if (VESK_FingerDev_NewVerifyFPMessage_Range(0, 32, self, sizeof self, &msg) != VESK_FINGERDEV_RET_OK) abort();
      VESK_FingerDev_VerifyFP(h, nullptr, msg);
      VESK_FingerDev_VerifyFPResult results[4];
      uint64_t count = 4;
      VESK_FingerDev_GetVerifyFPState(h, nullptr, results, &count);
      VESK_FingerDev_DeleteVerifyFPMessage(msg);
      break;
    }
    case 3: {
      VESK_FingerDev_FPRecord rec{};
      rec.index = 1;
      VESK_FingerDev_FingerBackupRecord* backup = nullptr;
      if (VESK_FingerDev_ExportFingerBackupData(h, nullptr, &rec, 1, &backup) == VESK_FINGERDEV_RET_OK) {
        if (backup == nullptr || backup->templateLen > VESK_FINGERDEV_TEMPLATE_SIZE) abort();
        VESK_FingerDev_DeleteFingerBackupRecords(backup, 1);
      }
      break;
    }
    case 4: {
      uint8_t flag = 0;
      VESK_FingerDev_GetMultiFingerFlag(h, nullptr, &flag);
      break;
    }
    case 5: {
      const uint8_t cmd[] = {0x02, 0x01, 0x00, 0x00};
      uint8_t reply[2048];
      uint64_t len = sizeof reply;
      if (VESK_FingerDev_SendFidoCommand(h, nullptr, cmd, sizeof cmd, reply, &len) == VESK_FINGERDEV_RET_OK &&
          len > sizeof reply) {
        abort();
      }
      break;
    }
    case 6: {
      VESK_FingerDev_EnrollFPMessage* msg = nullptr;
      if (VESK_FingerDev_NewEnrollFPMessage(2, "f", &msg) != VESK_FINGERDEV_RET_OK) abort();
      VESK_FingerDev_EnrollFP(h, nullptr, msg);
      VESK_FingerDev_DeleteEnrollFPMessage(msg);
      VESK_FingerDev_FPRecord made;
      VESK_FingerDev_GetEnrollFPState(h, nullptr, &made);
      break;
    }
    default: {
      uint64_t count = 0;
      VESK_FingerDev_FPRecord rec{};
      VESK_FingerDev_GetVerifyFPState(h, nullptr, nullptr, &count);
      rec.index = 3;
      VESK_FingerDev_SetFingerName(h, nullptr, &rec);
      if (VESK_FingerDev_GetFingerName(h, nullptr, &rec) == VESK_FINGERDEV_RET_OK &&
          std::memchr(rec.name, 0, sizeof rec.name) == nullptr) {
        abort();  // a name read always ends within its field
      }
      break;
    }
  }
}

}  // namespace

// Freed memory stays poisoned for 16 MB instead of 256: recycling the
// quarantine of the frame and command buffers each exchange makes was a
// third of the time an input took; a use after free within an input and
// the inputs just before is still caught.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Modules* modules = new Modules();
  // One connection per module for the whole run (connecting costs a wait
  // on the module); no reply of these operations touches the link state.
  static VESK_FingerDev_Handle* wbfHandle = Connect(VESK_FINGERDEV_DEVTYPE_WBF_MOC);
  static VESK_FingerDev_Handle* hidHandle = Connect(VESK_FINGERDEV_DEVTYPE_HID_MOC);
  if (size == 0) return 0;
  const bool hid = (data[0] & 1) != 0;
  fpsim::Simulator& sim = hid ? *modules->hid : *modules->wbf;
  VESK_FingerDev_Handle* h = hid ? hidHandle : wbfHandle;
  // Exact-size copy so reads past the input are caught.
  std::vector<uint8_t> in(data + 1, data + size);
  g_in.p = in.data();
  g_in.left = in.size();
  sim.SetReplyOverride(Answer);
  for (int ops = 0; ops < 16; ++ops) {
    const int op = g_in.byte();
    if (op < 0) break;
    RunOne(h, op);
  }
  sim.SetReplyOverride(nullptr);
  // The simulator's command log and the double's call record only grow.
  sim.ClearLog();
  usbdouble::ClearTrace();
  return 0;
}
