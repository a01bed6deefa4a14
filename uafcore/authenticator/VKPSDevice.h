// The fingerprint device over the exported device library. Each single
// device call runs under the object's call mutex, so that no call meets a
// connection being closed. A cancel never talks to the device: it marks
// the operation's token (LibGlobals.h), and the loops of the thread that
// runs the operation read it between their calls and send the abort.
//
// A mouse that stops answering is waited for once per connection: a call
// that waited out its time-out (a poll: twice, the poll is asked again once
// unless a cancel came) marks the connection, and that call and every later
// one on it fail at once with kNoDevice until the next opening, so the flow
// ends with a device failure, never with a user's time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uafcore/authenticator/FingerDevApi.h"
#include "uafcore/authenticator/VKDevice.h"

class VKPSDevice : public VKDevice {
 public:
  static constexpr uint32_t kFirstIndex = 10;
  static constexpr uint32_t kFeatureIndex = 56;  // feature slots 56..58
  static constexpr uint32_t kFeatureSlots = 3;
  static constexpr uint32_t kTransmitMinCapacity = 2048;
  static constexpr int kVerifyResults = 256;
  static constexpr int kPubVerifyAttempts = 5;
  // Every abort's time-out, the HID module's own figure: an abort is a
  // best-effort stop and never waits the operation's limit.
  static constexpr int kAbortSeconds = 1;
  // Every other call's time-out: the module answers a command at once (the
  // finger wait is a series of polls), so a silent mouse holds a call, a
  // cancel or a leave no longer than the WBF module's own poll wait.
  static constexpr int kAnswerSeconds = 2;
  // A module's answer comes in milliseconds; a call that failed with the
  // time-out code after this long waited out its transfer time-out (the
  // shortest a call here is given is 900 ms) and got no answer.
  static constexpr std::chrono::milliseconds kUnansweredAfter{500};

  explicit VKPSDevice(std::shared_ptr<FingerDevApi> api = FingerDevApi::Current());
  ~VKPSDevice() override;
  VKPSDevice(const VKPSDevice&) = delete;
  VKPSDevice& operator=(const VKPSDevice&) = delete;

  int OpenDevice() override;
  int CloseDevice() override;
  int TransmitCmd(const unsigned char* in, uint32_t inLen, unsigned char* out, uint32_t* outLen) override;
  int GetFingerStatus() override;
  int KeptFingerState() const override { return m_fingerState.load(); }
  void KeepFingerState(int state) override { m_fingerState = state; }
  int EnrollFingerPrint(const unsigned char* alias, uint32_t aliasLen) override;
  int VerifyFingerPrint(const unsigned char* selfData, uint32_t len) override;
  int CancelFingerPrint() override;
  int DeleteFingerPrint(uint32_t index, const unsigned char* alias, uint32_t aliasLen) override;
  int GetFingerListInfo(finger_list_info* list, int capacity, int* count) override;
  int isFingerEnrolled() override;
  int GetLastVerifyID() override;
  int PubEnrollFinger() override;
  int PubVerifyFeature(const std::vector<std::string>& features, std::string& hash) override;

  int CheckEnrolledFinger();
  int CheckEnrolledName(const unsigned char* alias, uint32_t aliasLen);
  int GetNextEnrolledIndex(uint32_t* next);
  // Deletes the feature templates at `count` indexes from `first`.
  int DeleteImportFinger(uint32_t count, uint32_t first);

  // The raw device or bridge code behind GetFingerStatus.
  int fingerState() const { return m_fingerState.load(); }
  uint32_t highestIndex() const { return m_maxIndex.load(); }

  // Whether a template name marks an imported or enrolled feature.
  static bool IsFeatureName(const char* name);
  static bool IsFeatureSlot(uint64_t index) { return index >= kFeatureIndex && index < kFeatureIndex + kFeatureSlots; }

 private:
  struct Record {
    uint64_t index;
    std::string name;
  };

  // Runs one device call on the open connection under the call mutex with
  // a context bounded by `seconds`, asked up to `attempts` times while
  // the mouse misses the reply; without a connection, or on one that left
  // a call unanswered, 0x80000000 (at once on the latter). A cancelled
  // operation never asks twice.
  template <class F>
  int Call(int seconds, F&& f, int attempts = 1);
  template <class F>
  int CallLocked(int seconds, F&& f, int attempts = 1);  // m_callMutex held
  // A poll of the finger wait: a missed reply is asked again once.
  template <class F>
  int Poll(F&& f);
  int ListRecords(int seconds, std::vector<Record>* out);
  // Aborts the module's operation, bounded by kAbortSeconds.
  void Abort();
  void ForgetConnection();  // m_callMutex held: no handle, nothing pending
  // Deletes the feature templates any earlier flow left in the feature
  // slots, whichever process ran it: found by their names on the device,
  // since a flow that could not delete them may have ended with its process.
  int ClearFeatureSlots();
  int Fail(int code);  // sets the finger state, returns the code
  // Polls an enrolment started on the device to its end. Both loops end
  // as cancelled, sending the abort themselves, once the operation's token
  // is marked, whenever it was: also before the device's operation or the
  // library's call started.
  int RunEnrollLoop(const char* who, bool feature);
  // Polls a verification started on the device; on a match *matched gets
  // the indexes of the results, in the device's order.
  int RunVerifyLoop(const char* who, std::vector<uint64_t>* matched);
  int StartVerify(uint64_t first, uint64_t count, const unsigned char* selfData);
  int ExportFeature(uint64_t index);
  int ImportFeature(uint32_t index, const std::vector<unsigned char>& tmpl);
  int CheckFeatureSlots(uint32_t first, uint32_t count);

  std::shared_ptr<FingerDevApi> m_api;
  std::mutex m_callMutex;
  VESK_FingerDev_Handle* m_devHandle = nullptr;  // guarded by m_callMutex
  bool m_unanswered = false;                      // guarded by m_callMutex
  std::atomic<bool> m_connected{false};           // m_devHandle != nullptr, read without the mutex
  std::atomic<uint32_t> m_startIndex{kFirstIndex};
  std::atomic<uint32_t> m_maxIndex{0};
  std::atomic<int> m_fingerState;
  std::atomic<uint32_t> m_lastVerifyId{0};
};
