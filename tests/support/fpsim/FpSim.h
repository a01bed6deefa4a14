// Simulated fingerprint mouse: the module side of the USB protocol, for
// tests only. Plug a Simulator into the USB double (it is a DeviceModel) and
// drive it from the test: finger events, faults, plug and unplug, either
// through this API or through the control socket (see README.md).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fpsim/SimCrypto.h"
#include "support/usbdouble/UsbDouble.h"

namespace fpsim {

// Product ids of the maker's devices (vendor 0x4B7D).
constexpr uint16_t kVendorId = 0x4B7D;
constexpr uint16_t kBulkModule = 0x1008;     // vendor class, "KDRB" packets
constexpr uint16_t kBulkFidoModule = 0x1013; // vendor class, same protocol
constexpr uint16_t kHidModule = 0x0F23;      // HID reports
constexpr uint16_t kHidLoader = 0x0F22;      // HID boot loader (APDU records)

// Module status bytes the simulator answers with.
namespace status {
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kWaiting = 0xE0;
constexpr uint8_t kFailed = 0xE2;      // no match, missing item, refused key
constexpr uint8_t kCancelled = 0xE3;
constexpr uint8_t kGoodPress = 0xE4;
constexpr uint8_t kBadImage = 0xE6;
constexpr uint8_t kNoFinger = 0xE7;
constexpr uint8_t kStorage = 0xE9;     // index outside the store
constexpr uint8_t kTimeout = 0xEA;
constexpr uint8_t kLiftFinger = 0xEB;
constexpr uint8_t kStateInvalid = 0xFB;
constexpr uint8_t kBadCommand = 0xFC;  // unknown command, bad data, bad frame
constexpr uint8_t kBusy = 0xFF;
}  // namespace status

// Module command bytes the tests name (the simulator answers more).
namespace command {
constexpr uint8_t kDelete = 0x0C;        // count slots from an index
constexpr uint8_t kList = 0x1F;          // bitmap of the slots holding a template
constexpr uint8_t kEnrollStart = 0x31;
constexpr uint8_t kVerifyStart = 0x32;
constexpr uint8_t kImport = 0x51;        // template bytes into a slot
constexpr uint8_t kExport = 0x52;        // a slot's template bytes
constexpr uint8_t kReadName = 0x56;
constexpr uint8_t kFido = 0x5F;          // the FIDO tunnel to the UAF authenticator
constexpr uint8_t kReadInfo = 0xA1;      // what an opening asks first
constexpr uint8_t kLinkSession = 0xB1;   // a new link session: the IV
constexpr uint8_t kLinkKey = 0xB5;       // the SM2-sealed link key
constexpr uint8_t kReadCounts = 0xB7;
constexpr uint8_t kPoll = 0xF1;          // the running operation's state
}  // namespace command

// A finger identity that no template carries.
constexpr uint32_t kWrongFinger = 0xFFFFFFFFu;

// Answers of the information commands (0xA1, 0xB7, 0xA7, 0xA9).
struct ModuleInfo {
  // COS version word as the module sends it: low nibble of byte 0 plus one
  // is the firmware line on the host; bytes 2-3 the version number.
  std::array<uint8_t, 4> version{{0x00, 0x00, 0x00, 0x0C}};
  // Room for ordinary fingers and the fingerprint-feature slots from 56.
  uint8_t capacity = 64;
  uint8_t infoByte = 0x01;
  // Identification block; byte 22 is the customer character.
  std::array<uint8_t, 32> id{};
  uint8_t counts = 10;
  uint16_t customer = 0x0001;
  std::string description = "Vesk simulated fingerprint mouse";
  // Defaults: firmware line 1, version 12, customer '0': the host's feature
  // decoding then asks for the secured link, list verification and the
  // validity check, and reads the customer code with 0xA7.
  ModuleInfo();
  // Version 1 of the same line: the host decodes no feature and keeps plain
  // frames.
  static ModuleInfo WithoutSecuredLink();
};

// One command the simulator received.
struct LogEntry {
  int command = -1;        // -1: the frame or report could not be read
  bool encrypted = false;  // the request frame was encrypted
  Bytes data;              // command data, decrypted
  uint8_t status = 0;      // status byte (loader: SW2) of the answer; 0 when none
  std::string note;        // why a request was refused, empty otherwise
};

struct Template {
  uint16_t index = 0;
  uint32_t finger = 0;  // identity carried in the template bytes
  std::string name;
  std::array<uint8_t, 32> hash{};
  Bytes data;
};

enum class Fault {
  kBadCrc,       // the next reply's CRC is wrong
  kWrongPrefix,  // the next reply's packet prefix or report tag is wrong
  kShortReply,   // the next reply is cut short
  kBusy,         // the next command is not run and answered 0xFF
  kWriteError,   // the next host write fails with the given libusb error
  kReadError,    // the next host read fails with the given libusb error
  kNoReply,      // the next command is run but never answered
};

// A kind of command, as Simulator::AnswerLate names it: a module command
// byte, or a UAF authenticator command carried in the FIDO tunnel (0x5F),
// named by the tag of the command's element (fpsim::uaf::cmd).
struct CommandKind {
  enum class Layer { kModule, kUaf };
  Layer layer = Layer::kModule;
  uint16_t code = 0;

  static CommandKind Module(uint8_t command) { return {Layer::kModule, command}; }
  static CommandKind Uaf(uint16_t command) { return {Layer::kUaf, command}; }
  bool operator==(const CommandKind& o) const { return layer == o.layer && code == o.code; }
};

// What the module knows besides the tunnelled command: the last
// verification that matched a finger.
struct FidoContext {
  bool matched = false;  // some verification matched since power-up or format
  uint16_t matchIndex = 0;
  Bytes matchSelfData;   // the 0x50 self data in force when it matched
};

// Handler of the FIDO tunnel (command 0x5F). Called with the simulator's
// lock held: a handler must not call back into the simulator.
class FidoHandler {
 public:
  virtual ~FidoHandler() = default;
  // Returns the response data; `*statusByte` starts at 0x00.
  virtual Bytes Handle(const Bytes& command, uint8_t* statusByte) = 0;
  // The same with the module's context; by default the context is unused.
  virtual Bytes Handle(const Bytes& command, const FidoContext&, uint8_t* statusByte) {
    return Handle(command, statusByte);
  }
  // Control lines beginning with "uaf" go here, without the simulator's lock.
  virtual std::string Control(const std::string&) { return "error unknown command"; }
};

// Answers every command with the command's own bytes.
class EchoFidoHandler : public FidoHandler {
 public:
  Bytes Handle(const Bytes& command, uint8_t* statusByte) override;
};

// Answers with queued responses in order, and keeps what it received; with
// the queue empty it answers status 0xE2 and no data.
class ScriptedFidoHandler : public FidoHandler {
 public:
  void Push(Bytes response, uint8_t statusByte = status::kOk);
  std::vector<Bytes> Received() const;
  Bytes Handle(const Bytes& command, uint8_t* statusByte) override;

 private:
  mutable std::mutex mu_;
  std::deque<std::pair<uint8_t, Bytes>> responses_;
  std::vector<Bytes> received_;
};

class ControlServer;

class Simulator : public usbdouble::DeviceModel {
 public:
  explicit Simulator(uint16_t productId = kBulkModule);
  ~Simulator() override;
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  uint16_t productId() const { return productId_; }
  // The USB description to plug in: interface class and endpoint kind follow
  // the product id.
  usbdouble::DeviceSpec Spec(uint8_t bus = 1, uint8_t address = 1) const;

  // usbdouble::DeviceModel
  int Write(uint8_t endpoint, const uint8_t* data, size_t len) override;
  int Read(uint8_t endpoint, size_t maxLen, Bytes* out) override;

  // ---- configuration ----
  void SetInfo(const ModuleInfo& info);
  ModuleInfo Info() const;
  void SetEnrollPresses(int presses);  // used when 0x31 asks for 0
  void SetMatchValue(uint16_t value);  // second value of a match result
  void SetFidoHandler(std::shared_ptr<FidoHandler> handler);
  void SetImage(uint8_t type, Bytes image);  // type 0..2
  void SetTrailingReport(bool on);           // HID: one report after each reply
  void SetLinkPrivateKey(Bytes key);         // default: the test key
  void SetSignPrivateKey(Bytes key);         // default: the test key
  void SetHashReplyLength(size_t len);       // 0x54 answers the first len hash bytes (default 32)
  void SetListBitmapLength(size_t len);      // 0x1F/0x1E answer len bitmap bytes (default 32)
  // Answers a command in place of the module: returning true sends the
  // given status byte and data, framed (and sealed) as usual; false lets
  // the module run the command. Called with the simulator's lock held.
  using ReplyOverride = std::function<bool(uint8_t command, const Bytes& data, uint8_t* status, Bytes* reply)>;
  void SetReplyOverride(ReplyOverride hook);

  // ---- finger events, consumed one per 0xF1 poll ----
  void Touch(uint32_t finger);
  void Lift();
  void Press(uint32_t finger);  // Touch then Lift
  void WrongFinger();           // Touch(kWrongFinger)
  void BadImage();
  void NoTouch();               // the sensor saw nothing: 0xE7
  void TimeOut();               // the operation times out: 0xEA, ends it
  void InjectStatus(uint8_t statusByte);  // the next poll answers this byte
  size_t PendingEvents() const;
  void ClearEvents();  // drops the events not yet consumed; the finger is up

  // ---- faults, each for the next exchange(s) ----
  void AddFault(Fault fault, int count = 1, int usbError = -1);
  // The next verification that matches a finger is answered, and the
  // count commands after it are not (a mouse that falls silent just after
  // the touch). ClearFaults drops it as well.
  void SilentAfterMatch(int count);
  // Commands of `kind` run at once, but their answer becomes readable only
  // `delay` after the request arrived: a mouse that is slow but answers
  // (kNoReply never answers). `count` such commands, 0: every one until
  // ClearFaults. A rule for the same kind replaces the earlier one. Meanwhile
  // the module is busy: the answer to a new request, which drops the held
  // one, waits as long (see README.md).
  void AnswerLate(CommandKind kind, std::chrono::milliseconds delay, unsigned count = 0);
  void ClearFaults();

  // ---- plug state ----
  // The handler plugs or unplugs this device in the USB double.
  void SetPlugHandler(std::function<void(bool plugIn)> handler);
  void Plug();
  void Unplug();

  // ---- inspection ----
  // The commands since the last clear, oldest first (the latest `count`
  // only, once KeepLatestCommands was called).
  std::vector<LogEntry> CommandLog() const;
  // Bounds the command log to the latest `count` commands: for a host
  // process that runs for long (the host polls the module back to back
  // while it waits for a finger, and the log lives in its memory).
  void KeepLatestCommands(size_t count);
  void ClearLog();
  bool LinkEncrypted() const;
  Bytes LinkIv() const;
  std::vector<Template> Templates() const;
  void StoreTemplate(uint16_t index, uint32_t finger);
  // Gives a stored template any name, also one the host could not write.
  void SetTemplateName(uint16_t index, const std::string& name);
  // Keeps the template store in `path`, as a module keeps it in its flash:
  // loads it now when the file exists, and writes it again after every
  // change, so a later process (a restarted host) meets the same store.
  // False when the file exists and cannot be read.
  bool KeepStoreIn(const std::string& path);
  bool MultiFinger() const;
  Bytes SelfData() const;
  // The last verification that matched (index and the self data it carried).
  FidoContext LastMatch() const;
  bool LoaderRequested() const;  // 0xFD accepted
  bool FirmwareErased() const;   // 0xFE erase accepted
  std::vector<Bytes> LoaderRecords() const;  // APDUs the loader took

  // ---- control ----
  // Runs one control line (see README.md); returns "ok ..." or "error ...".
  std::string Control(const std::string& line);
  // Serves Control() on a Unix socket at `path`.
  bool StartControl(const std::string& path);
  // The same, at the path in $FPSIM_CONTROL_SOCKET; false when unset.
  bool StartControlFromEnv();
  void StopControl();

  // The template of `finger`: its identity, then bytes drawn from the
  // finger and `take`. Take 0 is what `StoreTemplate` stores and a first
  // enrolment of the finger makes; each further enrolment of the same
  // finger makes the next take, as a module's captures differ each time.
  static Bytes MakeTemplate(uint32_t finger, size_t size = 256, uint32_t take = 0);

 private:
  enum class Op { kNone, kEnroll, kVerify };
  struct Event {
    enum Kind { kTouch, kLift, kBadImage, kNoTouch, kTimeOut, kStatus } kind;
    uint32_t value;
  };
  struct PendingFault {
    Fault fault;
    int usbError;
  };
  struct Reply {
    Bytes bytes;
  };
  using Clock = std::chrono::steady_clock;
  struct LateRule {
    CommandKind kind;
    std::chrono::milliseconds delay;
    unsigned left;  // commands still to hold back; 0: every one
  };

  // Transport layers (run under mu_).
  int WriteBulk(const uint8_t* data, size_t len);
  int WriteHid(const uint8_t* data, size_t len);
  void HandleMessage(const Bytes& message);
  Bytes HandleFrame(const Bytes& frame, LogEntry* entry, bool* answer);
  Bytes HandleApdu(const Bytes& apdu, LogEntry* entry);
  void QueueReply(Bytes message);
  bool TakeFault(Fault fault, int* usbError = nullptr);
  // The delay of the late rule for this request, its count spent; zero
  // when no rule applies.
  std::chrono::milliseconds TakeLate(int commandByte, const Bytes& tunnelled);

  // Module commands (run under mu_): status byte and reply data.
  uint8_t RunCommand(uint8_t cmd, const Bytes& data, Bytes* reply);
  uint8_t Poll(Bytes* reply);
  uint8_t EnrollPress(uint32_t finger, Bytes* reply);
  uint8_t VerifyTouch(uint32_t finger, Bytes* reply);
  uint8_t Finish(uint8_t statusByte, Bytes data, Bytes* reply);  // ends the operation
  Template* FindTemplate(uint16_t index);
  Template& Slot(uint16_t index);  // finds or adds the slot
  void Queue(std::initializer_list<Event> events);
  template <typename T>
  T Get(const T& field) const {
    std::lock_guard<std::mutex> lock(mu_);
    return field;
  }
  template <typename T, typename V>
  void Set(T& field, V&& value) {
    std::lock_guard<std::mutex> lock(mu_);
    field = std::forward<V>(value);
  }
  void ResetLink();
  void Record(LogEntry entry);  // under mu_
  void SaveStore();             // under mu_: writes the store file when it changed

  const uint16_t productId_;
  mutable std::mutex mu_;
  ModuleInfo info_;
  int enrollPresses_ = 4;
  uint16_t matchValue_ = 100;
  size_t listBitmapLength_ = 32;
  ReplyOverride replyOverride_;
  size_t hashReplyLength_ = 32;
  std::shared_ptr<FidoHandler> fido_;
  std::array<Bytes, 3> images_;
  bool trailingReport_ = true;
  Bytes linkPrivate_;
  Bytes signPrivate_;

  // Link.
  Bytes iv_;
  Bytes key_;
  bool encrypted_ = false;

  // Fingers and store.
  std::vector<Template> store_;
  Bytes selfData_;
  FidoContext lastMatch_;
  bool multiFinger_ = false;
  std::deque<Event> events_;
  bool fingerOn_ = false;
  Op op_ = Op::kNone;
  uint8_t finalStatus_ = status::kStateInvalid;
  Bytes finalData_;
  uint16_t enrollIndex_ = 0;
  int enrollNeeded_ = 0;
  int enrollAccepted_ = 0;
  uint32_t enrollFinger_ = 0;
  std::map<uint32_t, uint32_t> enrolmentsOf_;  // finger -> enrolments completed
  std::vector<uint16_t> candidates_;

  bool loaderRequested_ = false;
  bool erased_ = false;
  std::vector<Bytes> loaderRecords_;

  // Transport state.
  Bytes rx_;             // bulk: packet being assembled; HID: message
  size_t hidExpected_ = 0;
  uint8_t hidNextSeq_ = 0;
  bool hidAssembling_ = false;
  std::deque<Bytes> out_;  // transfers ready for the host
  std::deque<PendingFault> faults_;
  int silentAfterMatch_ = 0;  // commands left unanswered after the next match
  bool matchedNow_ = false;   // the command being handled matched a finger
  std::vector<LateRule> late_;
  Clock::time_point requestArrived_;  // the write that completed the request being handled
  // Nothing is readable before this: the module works on a late command
  // until then (the epoch: it is idle).
  Clock::time_point busyUntil_;
  std::deque<LogEntry> log_;
  size_t logCapacity_ = 0;  // 0: every command

  std::string storeFile_;   // empty: the store lives in memory only
  std::string storeSaved_;  // what the store file holds

  std::function<void(bool)> plugHandler_;
  std::unique_ptr<ControlServer> control_;
};

// Plugs `sim` into the USB double at (bus, address) and points its plug
// handler there, so that Unplug()/Plug() and the control lines "unplug" and
// "plug" move it out of and back into the double. Returns the double's id.
int AttachToUsbDouble(const std::shared_ptr<Simulator>& sim, uint8_t bus = 1,
                      uint8_t address = 1);

// Client side of the control socket: sends one line, returns the answer
// line ("error ..." when the socket cannot be reached in `timeoutMs`).
std::string SendControl(const std::string& socketPath, const std::string& line,
                        int timeoutMs = 2000);

}  // namespace fpsim
