// A program that knows nothing of the tests: it finds the fingerprint mouse
// through the exported device API, asks its authenticator for GetInfo,
// waits (bounded) for a finger to match, then registers with the
// verification's self data as the final challenge hash. The launcher test
// runs it under fpsim_run. Exit 0 when every step worked, else the number
// of the step that failed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "COSAPI/VESK_FingerDev.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr long kOk = 0;
constexpr long kWaiting = 0x8000001B;
constexpr long kFingerOff = 0x80000055;
constexpr uint64_t kFirstIndex = 10;
constexpr uint64_t kIndexCount = 20;
constexpr int kWaitMs = 20000;

Bytes Tlv(uint16_t tag, const Bytes& value) {
  Bytes out = {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8),
               static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8)};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The answer of one tunnelled command, empty on failure.
Bytes Tunnel(VESK_FingerDev_Handle* h, const Bytes& command) {
  Bytes reply(8192);
  uint64_t len = reply.size();
  if (VESK_FingerDev_SendFidoCommand(h, nullptr, command.data(), command.size(), reply.data(),
                                     &len) != kOk) {
    return {};
  }
  reply.resize(len);
  return reply;
}

// Outer tag and status word of an answer that holds the status first.
bool AnswerOk(const Bytes& a, uint16_t outerTag) {
  return a.size() >= 10 && a[0] == static_cast<uint8_t>(outerTag) &&
         a[1] == static_cast<uint8_t>(outerTag >> 8) && a[4] == 0x08 && a[5] == 0x28 &&
         a[8] == 0 && a[9] == 0;
}

int Fail(int step, const char* what, long code = 0) {
  std::fprintf(stderr, "fpsim_probe: step %d (%s) failed, code 0x%lx\n", step, what,
               static_cast<unsigned long>(code));
  return step;
}

int Run(VESK_FingerDev_Handle* h) {
  const Bytes info = Tunnel(h, {0x01, 0x34, 0x00, 0x00});
  const char aaid[] = "7E21#0C4B";
  if (!AnswerOk(info, 0x3601) ||
      std::search(info.begin(), info.end(), aaid, aaid + 9) == info.end()) {
    return Fail(3, "GetInfo");
  }
  std::puts("getinfo ok");
  std::fflush(stdout);

  const Bytes selfData(32, 0x5A);
  VESK_FingerDev_VerifyFPMessage* msg = nullptr;
  VESK_FingerDev_VerifyFPResult* results = nullptr;
  long r = VESK_FingerDev_NewVerifyFPMessage_Range(kFirstIndex, kIndexCount, selfData.data(),
                                                   selfData.size(), &msg);
  if (r == kOk) r = VESK_FingerDev_NewVerifyFPResults(1, &results);
  if (r == kOk) r = VESK_FingerDev_VerifyFP(h, nullptr, msg);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (r == kOk || r == kWaiting || r == kFingerOff) {
    uint64_t count = 1;
    r = VESK_FingerDev_GetVerifyFPState(h, nullptr, results, &count);
    if (r == kOk) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  VESK_FingerDev_DeleteVerifyFPMessage(msg);
  VESK_FingerDev_DeleteVerifyFPResults(results, 1);
  if (r != kOk) return Fail(4, "verification", r);
  std::puts("matched");

  const Bytes app = {'h', 't', 't', 'p', 's', ':', '/', '/', 'p', 'r', 'o', 'b', 'e'};
  const Bytes reg = Tunnel(
      h, Tlv(0x3402, Cat({Tlv(0x280D, {0}), Tlv(0x2804, app), Tlv(0x2E0A, selfData),
                          Tlv(0x2806, {'p', 'r', 'o', 'b', 'e'}), Tlv(0x2807, {0x08, 0x3E}),
                          Tlv(0x2805, Bytes(32, 0x33))})));
  if (!AnswerOk(reg, 0x3602)) return Fail(5, "Register");
  std::puts("registered");
  return 0;
}

}  // namespace

int main() {
  VESK_FingerDev_DevRecord devices[4];
  uint64_t count = 4;
  long r = VESK_FingerDev_EnumDevice(nullptr, devices, &count);
  if (r != kOk || count == 0) return Fail(1, "enumeration", r);
  VESK_FingerDev_Handle* h = nullptr;
  r = VESK_FingerDev_Connect(&devices[0], nullptr, &h);
  if (r != kOk) return Fail(2, "connection", r);
  const int result = Run(h);
  VESK_FingerDev_DisConnect(h, nullptr);
  return result;
}
