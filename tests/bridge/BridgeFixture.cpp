/*
 * Gives the bridge tests two ways to stand in for a fingerprint device. SimTest plugs a module
 * simulator into the USB double and lets the library open it, while FakeTest installs a FakeApi in
 * place of the device library's interface. FakeApi answers from fields and queues that a test
 * fills beforehand, and records the calls and contexts it receives for the test to check
 * afterwards. Both fixtures put the library's global state back before and after each test,
 * because handles, timeouts and finger status outlive a single test.
 */
#include "BridgeFixture.h"

#include <openssl/evp.h>

#include <cstring>

#include "uafcore/authenticator/LibGlobals.h"
#include "utils/Log.h"

namespace bridgetest {

namespace {

// Only the address matters: it gives a handle that is not null and can be recognised in
// DisConnect. Nothing may be read through it, since no real handle object lies behind it.
char g_fakeConnection;
VESK_FingerDev_Handle* FakeHandle() { return reinterpret_cast<VESK_FingerDev_Handle*>(&g_fakeConnection); }

// Runs at both ends of a test, so that no test inherits changed timeouts, status values or an
// installed API. The device is shut down first, before the installed API is taken away.
void ResetLibraryState() {
  LOGTAG = 0;  // the tests leave no daily log files behind
  FPDeviceUnInit();
  FingerDevApi::Install(nullptr);
  BeginOperation();
  VKPSDevice::SetCommandSecondsForTests(0);
  enrollTimeOut = 30;
  verifyTimeOut = 30;
  fingerOpt::fingerProcessStatus = PROCESS_VERIFYING;
  fingerOpt::fingerEnrollStatus = FP_STATUS_STARTED;
  fingerOpt::fingerRetryCount = 0;
}

}  // namespace

fpsim::ModuleInfo WithCapacity(uint8_t capacity) {
  fpsim::ModuleInfo info;
  info.capacity = capacity;
  return info;
}

std::string B64(const Bytes& b) {
  // EVP_EncodeBlock writes four characters for every three bytes begun, plus a zero byte that its
  // result does not count. Five bytes need 8 + 1 = 9 characters, and the resize below cuts the
  // string back to 8.
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), b.data(), static_cast<int>(b.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Computes the digest with OpenSSL, so that a test has a reference value from outside the library.
Bytes OpenSslSm3(const Bytes& b) {
  Bytes md(32);
  unsigned int len = 0;
  EVP_Digest(b.data(), b.size(), md.data(), &len, EVP_sm3(), nullptr);
  md.resize(len);
  return md;
}

// ---- simulator ----------------------------------------------------------

void SimTest::SetUp() {
  usbdouble::ResetAll();
  ResetLibraryState();
}

// Reverses the order of SetUp: the library lets go of its device while the USB double still has it
// plugged in.
void SimTest::TearDown() {
  ResetLibraryState();
  usbdouble::ResetAll();
}

// The module data must be set and the simulator attached before FPDeviceInit, which looks for the
// device. A failed ASSERT here leaves only this function, not the calling test.
void SimTest::Plug(const fpsim::ModuleInfo& info, uint16_t productId) {
  sim_ = std::make_shared<fpsim::Simulator>(productId);
  sim_->SetInfo(info);
  fpsim::AttachToUsbDouble(sim_);
  FPDeviceInit();
  ASSERT_TRUE(FPDevice());
}

// ---- fake device library -------------------------------------------------

FakeApi::FakeApi() {
  VESK_FingerDev_DevRecord mouse{};
  mouse.type = VESK_FINGERDEV_DEVTYPE_WBF_MOC;
  std::strcpy(mouse.name, "mouse");
  devices.push_back(mouse);
}

// Stores a copy of the context, so the record stays valid after the caller's object has changed or
// gone. It returns 0 so that a method can pass its result straight on.
long FakeApi::Note(void* ctx) {
  if (ctx == nullptr) {
    nullContextSeen = true;
  } else {
    contexts.push_back(*static_cast<FingerDevCallContext*>(ctx));
  }
  return 0;
}

// A null list asks only for the number of devices. Both kinds of call raise enumerations, and a
// list that is too small is refused without touching *count, unlike in GetFPList.
long FakeApi::EnumDevice(VESK_FingerDev_DevRecord* list, uint64_t* count) {
  ++enumerations;
  if (list == nullptr) {
    *count = devices.size();
    return 0;
  }
  if (*count < devices.size()) return 0x80000008;
  for (size_t i = 0; i < devices.size(); ++i) list[i] = devices[i];
  *count = devices.size();
  return 0;
}

// Failed attempts are counted too, but they leave the name and *handle untouched.
long FakeApi::Connect(const VESK_FingerDev_DevRecord* device, void* ctx, VESK_FingerDev_Handle** handle) {
  Note(ctx);
  ++connects;
  if (connectResult != 0) return connectResult;
  connectedName = device->name;
  *handle = FakeHandle();
  return 0;
}

long FakeApi::DisConnect(VESK_FingerDev_Handle* handle, void* ctx) {
  Note(ctx);
  EXPECT_EQ(handle, FakeHandle());
  ++disconnects;
  return 0;
}

long FakeApi::GetDeviceInfo(VESK_FingerDev_Handle*, void* ctx, VESK_FingerDev_DevInfo* info) {
  Note(ctx);
  if (infoResult != 0) return infoResult;
  *info = VESK_FingerDev_DevInfo{};
  // The text is exactly 16 characters, so no terminating zero is copied with it.
  std::memcpy(info->idBlock, "FAKE-SERIAL-0001", 16);
  info->templateCapacity = capacity;
  return 0;
}

// Writes nothing to the reply buffer and still reports success: a length of 64 comes back as 65,
// which the caller has to notice by itself.
long FakeApi::SendFidoCommand(VESK_FingerDev_Handle*, void* ctx, const uint8_t*, uint64_t, uint8_t*, uint64_t* len) {
  Note(ctx);
  // A library that claims more than the buffer held.
  *len += 1;
  return 0;
}

long FakeApi::GetEnrollFPState(VESK_FingerDev_Handle*, void* ctx, VESK_FingerDev_FPRecord*) {
  Note(ctx);
  // The hook runs before the queue is looked at, so a state it adds can be returned by this very
  // poll.
  if (beforeEnrollPoll) beforeEnrollPoll();
  if (enrollStates.empty()) return 0x8000001B;
  const long c = enrollStates.front();
  enrollStates.pop_front();
  return c;
}

long FakeApi::VerifyFP(VESK_FingerDev_Handle*, void* ctx, const VESK_FingerDev_VerifyFPMessage*) {
  ++verifyStarts;
  return Note(ctx);
}

long FakeApi::GetVerifyFPState(VESK_FingerDev_Handle*, void* ctx, VESK_FingerDev_VerifyFPResult* list,
                               uint64_t* count) {
  Note(ctx);
  if (verifyStates.empty()) return 0x8000001B;
  const long c = verifyStates.front();
  verifyStates.pop_front();
  // Only code 0 delivers a match, and it writes one record without checking for room. Any other
  // code leaves list and count as they were.
  if (c == 0) {
    list[0] = VESK_FingerDev_VerifyFPResult{};
    list[0].record.index = matchIndex;
    *count = 1;
  }
  return c;
}

// Keeps abort contexts in a list of their own, so they do not mix with those recorded by Note.
long FakeApi::AbortFP(VESK_FingerDev_Handle*, void* ctx) {
  ++aborts;
  if (ctx == nullptr) {
    nullContextSeen = true;
  } else {
    abortContexts.push_back(*static_cast<FingerDevCallContext*>(ctx));
  }
  return 0;
}

long FakeApi::GetFPList(VESK_FingerDev_Handle*, void* ctx, VESK_FingerDev_FPRecord* list, uint64_t* count) {
  Note(ctx);
  ++lists;
  if (list == nullptr) {
    *count = templates.size();
    return 0;
  }
  // Reports the number needed along with the error, so the caller can retry with a larger list.
  if (*count < templates.size()) {
    *count = templates.size();
    return 0x80000008;
  }
  for (size_t i = 0; i < templates.size(); ++i) {
    list[i] = VESK_FingerDev_FPRecord{};
    list[i].index = templates[i].first;
    std::strncpy(list[i].name, templates[i].second.c_str(), sizeof list[i].name - 1);
  }
  *count = templates.size();
  return 0;
}

long FakeApi::GetFPIndexList(VESK_FingerDev_Handle*, void* ctx, uint64_t* indexes, uint64_t* count) {
  Note(ctx);
  ++indexLists;
  if (indexListResult != 0) return indexListResult;
  if (indexes != nullptr && *count < templates.size()) {
    *count = templates.size();
    return 0x80000008;
  }
  for (size_t i = 0; indexes != nullptr && i < templates.size(); ++i) indexes[i] = templates[i].first;
  *count = templates.size();
  return 0;
}

long FakeApi::GetFingerName(VESK_FingerDev_Handle*, void* ctx, VESK_FingerDev_FPRecord* record) {
  Note(ctx);
  // Noted before any failure is returned, so the list also holds reads that were refused or hit an
  // empty slot.
  namesRead.push_back(record->index);
  if (nameResult != 0) return nameResult;
  for (const auto& t : templates) {
    if (t.first != record->index) continue;
    std::memset(record->name, 0, sizeof record->name);
    std::strncpy(record->name, t.second.c_str(), sizeof record->name - 1);
    return 0;
  }
  return 0x8000001E;  // the module's answer for an empty slot
}

// A null list deletes every template. The requested indexes are recorded and the hook runs before
// deleteResult is looked at, so a failing delete leaves its trace but removes nothing. An index
// that is not stored is passed over without an error.
long FakeApi::DeleteFP(VESK_FingerDev_Handle*, void* ctx, const VESK_FingerDev_FPRecord* list, uint64_t count) {
  Note(ctx);
  for (uint64_t i = 0; list != nullptr && i < count; ++i) deletesAsked.push_back(list[i].index);
  if (beforeDelete) beforeDelete();
  if (deleteResult != 0) return deleteResult;
  if (list == nullptr) {
    templates.clear();
    return 0;
  }
  for (uint64_t i = 0; i < count; ++i) {
    for (auto it = templates.begin(); it != templates.end(); ++it) {
      if (it->first == list[i].index) {
        templates.erase(it);
        // erase invalidates the iterator, so the inner loop must end here.
        break;
      }
    }
  }
  return 0;
}

// Fills only the first record, so list needs at least one entry, and exportTemplate must fit the
// record's template buffer. The records belong to the caller, who returns them through
// DeleteFingerBackupRecords.
long FakeApi::ExportFingerBackupData(VESK_FingerDev_Handle*, void* ctx, const VESK_FingerDev_FPRecord* list,
                                     uint64_t count, VESK_FingerDev_FingerBackupRecord** out) {
  Note(ctx);
  const long ret = NewFingerBackupRecords(count, out);
  if (ret != 0) return ret;
  std::memcpy((*out)[0].templateData, exportTemplate.data(), exportTemplate.size());
  (*out)[0].templateLen = exportTemplate.size();
  (*out)[0].record = list[0];
  return 0;
}

long FakeApi::ImportFingerBackupData(VESK_FingerDev_Handle*, void* ctx, const VESK_FingerDev_FingerBackupRecord* list,
                                     uint64_t count) {
  Note(ctx);
  for (uint64_t i = 0; i < count; ++i) templates.emplace_back(list[i].record.index, list[i].record.name);
  return 0;
}

// Looks for template bytes that were not zeroed, which has to happen before the base class
// releases the records. Once set, the flag stays set through later releases.
void FakeApi::DeleteFingerBackupRecords(VESK_FingerDev_FingerBackupRecord* records, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    for (size_t b = 0; b < VESK_FINGERDEV_TEMPLATE_SIZE; ++b) {
      if (records[i].templateData[b] != 0) unwipedBackupReleased = true;
    }
  }
  ++backupsReleased;
  FingerDevApi::DeleteFingerBackupRecords(records, count);
}

void FakeTest::SetUp() {
  // Must come before Install, since the reset itself installs a null API and would remove the
  // fake.
  ResetLibraryState();
  FingerDevApi::Install(api_);
}

void FakeTest::TearDown() { ResetLibraryState(); }

}  // namespace bridgetest
