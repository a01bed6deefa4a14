// The fingerprint device over the exported device library. Each single
// device call runs under the object's call mutex, so that no call meets a
// connection being closed. A cancel never talks to the device: it marks
// the operation's token (LibGlobals.h), and the loops of the thread that
// runs the operation read it between their calls and send the abort.
//
// A slow module is not a broken one: a command waits as long as a working
// module may take (kCommandSeconds), and only its operation's cancel ends
// it sooner (the library looks at the token while it waits). Such a call
// leaves its command without an answer: the connection takes no further
// call, so the flow closes it and the next opening starts afresh; the
// command is never sent again. The finger polls and the abort keep the
// module's own short time-outs and are never cut, so a cancel in the
// finger wait still aborts the module's operation.
//
// A mouse that stops answering is waited for once per connection: a call
// that waited out its time-out (one that is safe to repeat, twice: it is
// asked again once unless a cancel came) marks the connection, and that
// call and every later one on it fail at once with kNoDevice until the
// next opening, so the flow ends with a device failure, never with a
// user's time-out.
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
  // A finger poll's time-out, the WBF module's own wait for a poll.
  static constexpr int kPollSeconds = 2;
  // Every other command's: the module's commands have no time limit of
  // their own, and a sensor or authenticator may take seconds (a key
  // generation, a template import). As long as the library's own limit of
  // a finger operation: only a silent mouse waits this out.
  static constexpr int kCommandSeconds = 30;
  // A module's answer comes in milliseconds; a call that failed with the
  // time-out code after this long waited out its transfer time-out (the
  // shortest a call here is given is 900 ms) and got no answer.
  static constexpr std::chrono::milliseconds kUnansweredAfter{500};

  // The wait of a command with no time-out of its own, kCommandSeconds
  // unless a test set a shorter one to meet a silent mouse sooner.
  static int CommandSeconds();
  static void SetCommandSecondsForTests(int seconds);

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

  // How one device call waits.
  struct Wait {
    int seconds;       // 0: the command bound (CommandSeconds)
    int attempts;      // asked again while the mouse misses the reply
    bool cancellable;  // the operation's cancel ends the wait
    // A flow's clean-up (deleting a feature template): it runs after the
    // flow's cancel too, then bounded by kPollSeconds instead, so that a
    // silent mouse holds a cancelled flow no longer than an abort does. A
    // template it could not delete goes at the next opening.
    bool cleanUp;
  };
  static constexpr Wait kCommand{0, 1, true, false};
  static constexpr Wait kRepeatable{0, 2, true, false};  // reads: safe to ask twice
  static constexpr Wait kCleanUp{0, 1, true, true};
  static constexpr Wait kPoll{kPollSeconds, 2, false, false};
  static constexpr Wait kAbortCall{kAbortSeconds, 1, false, false};

  // Runs one device call on the open connection under the call mutex with
  // a context bounded as `wait` says, under the running operation's
  // token; without a connection, or on one that left a call unanswered,
  // 0x80000000 (at once on the latter). A cancelled operation never asks
  // twice, and a call that fails once its operation was cancelled answers
  // kUserCancel.
  template <class F>
  int Call(const Wait& wait, F&& f);
  template <class F>
  int CallLocked(const Wait& wait, F&& f);  // m_callMutex held
  // A poll of the finger wait: a missed reply is asked again once.
  template <class F>
  int Poll(F&& f);
  int ListRecords(std::vector<Record>* out, const Wait& wait = kRepeatable);
  // The occupied feature slots with their names: the module's index list,
  // then one name read per occupied feature slot, so the cost does not grow
  // with the fingers enrolled. A slot whose name the module refuses to
  // read is in *unread, not in *out.
  int ListFeatureSlots(std::vector<Record>* out, std::vector<uint64_t>* unread, const Wait& wait = kRepeatable);
  // Aborts the module's operation, bounded by kAbortSeconds.
  void Abort();
  void ForgetConnection();  // m_callMutex held: no handle, nothing pending
  // Deletes the feature templates any earlier flow left in the feature
  // slots, whichever process ran it: found by their names on the device,
  // since a flow that could not delete them may have ended with its process.
  // A slot the module refuses to read or clear (it answers a status of its
  // own) is logged and left for the next opening: the verification never
  // passes on a feature slot, so such a template cannot sign meanwhile.
  // Fails only when the connection ends (a silent mouse, a cancel), a
  // transfer fails or the module cannot list its templates.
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
  bool m_unanswered = false;                      // guarded by m_callMutex: no further call on this connection
  std::atomic<bool> m_connected{false};           // m_devHandle != nullptr, read without the mutex
  std::atomic<uint32_t> m_startIndex{kFirstIndex};
  std::atomic<uint32_t> m_maxIndex{0};
  std::atomic<int> m_fingerState;
  std::atomic<uint32_t> m_lastVerifyId{0};
};
