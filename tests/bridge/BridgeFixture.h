// Fixtures of the bridge tests: the simulated mouse on the USB double, and
// a fake device API for the faults the simulator cannot produce.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/fpsim/FpSim.h"
#include "support/fpsim/SimFixture.h"
#include "uafcore/authenticator/FingerCodes.h"
#include "uafcore/authenticator/FingerDevApi.h"
#include "uafcore/authenticator/FingerOpt.h"
#include "uafcore/authenticator/VKPSDevice.h"

namespace bridgetest {

using Bytes = std::vector<uint8_t>;

// Module commands the tests look for in the simulator's log.
constexpr int kCmdEnroll = 0x31;
constexpr int kCmdVerifyRange = 0x32;
constexpr int kCmdAbort = 0xF2;
constexpr int kCmdPoll = 0xF1;
constexpr int kCmdStoreTemplate = 0x51;

constexpr uint32_t kFinger = 7;
constexpr uint32_t kOtherFinger = 8;

// A module whose store has room for the feature slots (56-58).
fpsim::ModuleInfo WithCapacity(uint8_t capacity);

// Bytes to Base64 and the SM3 digest, by OpenSSL (not the library's own).
std::string B64(const Bytes& b);
Bytes OpenSslSm3(const Bytes& b);

class SimTest : public fpsim::SimFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Plugs a simulated mouse and creates the library's device object.
  void Plug(const fpsim::ModuleInfo& info = fpsim::ModuleInfo(), uint16_t productId = fpsim::kBulkModule);
};

// A device library that answers from tables and records what it was asked.
class FakeApi : public FingerDevApi {
 public:
  FakeApi();

  std::vector<VESK_FingerDev_DevRecord> devices;
  long connectResult = 0;
  long infoResult = 0;
  uint32_t capacity = 32;
  std::vector<std::pair<uint64_t, std::string>> templates;
  std::deque<long> enrollStates;  // one per poll; empty: waiting
  std::deque<long> verifyStates;  // one per poll; empty: waiting
  uint64_t matchIndex = 10;
  Bytes exportTemplate;
  std::function<void()> beforeEnrollPoll;
  // Answers of the template commands: a nonzero code fails every call of
  // that kind (a delete then deletes nothing); the hook runs first.
  long indexListResult = 0;
  long nameResult = 0;
  long deleteResult = 0;
  std::function<void()> beforeDelete;

  int enumerations = 0;
  int connects = 0;
  int disconnects = 0;
  int aborts = 0;
  int verifyStarts = 0;
  int lists = 0;       // GetFPList calls
  int indexLists = 0;  // GetFPIndexList calls
  std::vector<uint64_t> namesRead;
  std::vector<uint64_t> deletesAsked;  // one entry per template named in a delete
  std::string connectedName;
  bool nullContextSeen = false;
  std::vector<FingerDevCallContext> contexts;       // of every call but the aborts
  std::vector<FingerDevCallContext> abortContexts;
  bool unwipedBackupReleased = false;
  int backupsReleased = 0;

  long EnumDevice(VESK_FingerDev_DevRecord* list, uint64_t* count) override;
  long StopSystemService() override { return 0; }
  long Connect(const VESK_FingerDev_DevRecord* device, void* ctx, VESK_FingerDev_Handle** handle) override;
  long DisConnect(VESK_FingerDev_Handle* handle, void* ctx) override;
  long GetDeviceInfo(VESK_FingerDev_Handle* handle, void* ctx, VESK_FingerDev_DevInfo* info) override;
  long SetMultiFingerFlag(VESK_FingerDev_Handle*, void* ctx, uint8_t) override { return Note(ctx); }
  long SendFidoCommand(VESK_FingerDev_Handle*, void* ctx, const uint8_t*, uint64_t, uint8_t*, uint64_t* len) override;
  long EnrollFP(VESK_FingerDev_Handle*, void* ctx, const VESK_FingerDev_EnrollFPMessage*) override { return Note(ctx); }
  long GetEnrollFPState(VESK_FingerDev_Handle*, void* ctx, VESK_FingerDev_FPRecord* result) override;
  long VerifyFP(VESK_FingerDev_Handle*, void* ctx, const VESK_FingerDev_VerifyFPMessage*) override;
  long GetVerifyFPState(VESK_FingerDev_Handle*, void* ctx, VESK_FingerDev_VerifyFPResult* list,
                        uint64_t* count) override;
  long AbortFP(VESK_FingerDev_Handle*, void* ctx) override;
  long GetFPList(VESK_FingerDev_Handle*, void* ctx, VESK_FingerDev_FPRecord* list, uint64_t* count) override;
  long GetFPIndexList(VESK_FingerDev_Handle*, void* ctx, uint64_t* indexes, uint64_t* count) override;
  long GetFingerName(VESK_FingerDev_Handle*, void* ctx, VESK_FingerDev_FPRecord* record) override;
  long DeleteFP(VESK_FingerDev_Handle*, void* ctx, const VESK_FingerDev_FPRecord* list, uint64_t count) override;
  long ExportFingerBackupData(VESK_FingerDev_Handle*, void* ctx, const VESK_FingerDev_FPRecord* list,
                              uint64_t count, VESK_FingerDev_FingerBackupRecord** out) override;
  long ImportFingerBackupData(VESK_FingerDev_Handle*, void* ctx, const VESK_FingerDev_FingerBackupRecord* list,
                              uint64_t count) override;
  void DeleteFingerBackupRecords(VESK_FingerDev_FingerBackupRecord* records, uint64_t count) override;

 private:
  long Note(void* ctx);
};

class FakeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<FakeApi> api_ = std::make_shared<FakeApi>();
};

}  // namespace bridgetest
