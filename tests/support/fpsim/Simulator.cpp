/*
 * Plays a fingerprint module behind the USB double. Host writes are reassembled into messages,
 * checked, decrypted if needed and run as commands, and the answers wait in a queue for the host's
 * reads; bulk and HID products differ in how messages are cut into packets, and the HID loader
 * takes APDUs instead of frames. Queued finger events move an enrolment or verification forward,
 * one event per poll. Faults and delays are applied between running a command and queueing its
 * answer. One mutex guards this state: the entry points take it, and helpers such as RunCommand
 * and SaveStore expect it held.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "fpsim_test_keys.h"
#include "support/fpsim/ControlServer.h"
#include "support/fpsim/FpSim.h"
#include "vesk_module_constants.h"

namespace fpsim {
namespace {

constexpr uint8_t kTag[4] = {'K', 'D', 'R', 'B'};
constexpr uint8_t kChannelByte = 0xC0;
constexpr size_t kReportSize = 64;
// 57 bytes in the first report and 59 in later ones, so a 100-byte message needs two reports.
constexpr size_t kFirstReportRoom = kReportSize - 7;  // tag, channel, length
constexpr size_t kNextReportRoom = kReportSize - 5;   // tag, sequence
constexpr size_t kPacketHeader = 7;                   // "KDRB", C0, length
constexpr uint8_t kTemplateMagic[4] = {'F', 'S', 'I', 'M'};
// Same value as LIBUSB_ERROR_OVERFLOW.
constexpr int kLibusbOverflow = -8;

bool IsHid(uint16_t pid) { return pid == kHidModule || pid == kHidLoader; }

void PutBe16(Bytes* b, size_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}

// The CRC covers the payload alone, as sent, so for an encrypted frame it covers the ciphertext. A
// one-byte payload makes 11 bytes: 8 of header, 1 of payload, 2 of CRC.
Bytes BuildFrame(const Bytes& payload, bool encrypted) {
  Bytes f = {0xEF, 0x01, 0xFF, 0xFF, 0x00, static_cast<uint8_t>(encrypted ? 1 : 0)};
  PutBe16(&f, payload.size());
  f.insert(f.end(), payload.begin(), payload.end());
  PutBe16(&f, Crc16Kermit(payload.data(), payload.size()));
  return f;
}

Bytes FromConst(const unsigned char* p, size_t n) { return Bytes(p, p + n); }

// Identity carried in a template made by MakeTemplate; kWrongFinger - 1 for
// foreign bytes, which then match nothing.
uint32_t TemplateFinger(const Bytes& t) {
  // Nine bytes are the least that hold the magic, the version byte and the four finger bytes read
  // below.
  if (t.size() < 9 || !std::equal(kTemplateMagic, kTemplateMagic + 4, t.begin())) {
    return kWrongFinger - 1;
  }
  return (uint32_t{t[5]} << 24) | (uint32_t{t[6]} << 16) | (uint32_t{t[7]} << 8) | t[8];
}

std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

}  // namespace

ModuleInfo::ModuleInfo() {
  const char text[] = "VESK-FPSIM-0001-TESTMODULE-00000";
  // Copies 32 characters and leaves the terminating zero out.
  std::copy(text, text + 32, id.begin());
  id[22] = '0';  // customer character
}

// Changes just the version a host reads; the command code here does not look at it and still runs
// the link commands.
ModuleInfo ModuleInfo::WithoutSecuredLink() {
  ModuleInfo info;
  info.version = {0x00, 0x00, 0x00, 0x01};
  return info;
}

// Leaves the status byte as the caller preset it; RunCommand presets kOk.
Bytes EchoFidoHandler::Handle(const Bytes& command, uint8_t*) { return command; }

void ScriptedFidoHandler::Push(Bytes response, uint8_t statusByte) {
  std::lock_guard<std::mutex> lock(mu_);
  responses_.emplace_back(statusByte, std::move(response));
}

std::vector<Bytes> ScriptedFidoHandler::Received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

// Logs the command even when no response is scripted. Responses are used in the order pushed, one
// per command, and an exhausted script answers kFailed without data.
Bytes ScriptedFidoHandler::Handle(const Bytes& command, uint8_t* statusByte) {
  std::lock_guard<std::mutex> lock(mu_);
  received_.push_back(command);
  if (responses_.empty()) {
    *statusByte = status::kFailed;
    return {};
  }
  auto next = std::move(responses_.front());
  responses_.pop_front();
  *statusByte = next.first;
  return std::move(next.second);
}

Simulator::Simulator(uint16_t productId)
    : productId_(productId),
      fido_(std::make_shared<EchoFidoHandler>()),
      linkPrivate_(FromConst(fpsim_test_keys::link_private_key, 32)),
      signPrivate_(FromConst(fpsim_test_keys::sensor_sign_private_key, 32)) {
  // Default images: a recognisable ramp per type, 96x96, 96x48, 48x48.
  const size_t sizes[3] = {96 * 96, 96 * 48, 48 * 48};
  for (size_t t = 0; t < 3; ++t) {
    images_[t].resize(sizes[t]);
    // The cast wraps the ramp every 256 pixels, and adding t makes the types differ: type 2 starts
    // 2, 3, 4.
    for (size_t i = 0; i < sizes[t]; ++i) images_[t][i] = static_cast<uint8_t>(i + t);
  }
}

// Control lines call into this object, so the control side stops while the members still exist.
Simulator::~Simulator() { StopControl(); }

usbdouble::DeviceSpec Simulator::Spec(uint8_t bus, uint8_t address) const {
  usbdouble::DeviceSpec s;
  s.bus = bus;
  s.address = address;
  s.vendorId = kVendorId;
  s.productId = productId_;
  // Class 3 is HID and 0xFF is vendor-specific.
  s.interfaceClass = IsHid(productId_) ? 3 : 0xFF;
  s.maxPacketSize = 64;
  return s;
}

// ---------------------------------------------------------------- transport

int Simulator::Write(uint8_t, const uint8_t* data, size_t len) {
  // Taken before the lock: a late answer counts from the request's arrival.
  const Clock::time_point arrived = Clock::now();
  std::lock_guard<std::mutex> lock(mu_);
  requestArrived_ = arrived;
  int err = 0;
  // Checked before the data is looked at, so a failed write adds nothing to a message under
  // assembly and runs no command. A faked error goes back as the return value, 0 means success.
  if (TakeFault(Fault::kWriteError, &err)) return err;
  const int ret = IsHid(productId_) ? WriteHid(data, len) : WriteBulk(data, len);
  // Done after each accepted write, because a command may have changed the store; SaveStore skips
  // the file when its text is unchanged.
  SaveStore();
  return ret;
}

// Returns 1 with one packet or report, 0 when nothing is ready, or a negative USB error.
int Simulator::Read(uint8_t, size_t maxLen, Bytes* out) {
  std::lock_guard<std::mutex> lock(mu_);
  // A late answer is simply not there yet; the host's transfer polls again.
  if (out_.empty() || Clock::now() < busyUntil_) return 0;
  int err = 0;
  if (TakeFault(Fault::kReadError, &err)) {
    // A bulk exchange is over once its read failed; a HID read may be tried
    // again, so its reports stay.
    if (!IsHid(productId_)) out_.clear();
    return err;
  }
  Bytes next = std::move(out_.front());
  out_.pop_front();
  // The packet has already left the queue, so the host cannot fetch it again with a larger buffer.
  if (next.size() > maxLen) return kLibusbOverflow;
  *out = std::move(next);
  return 1;
}

int Simulator::WriteBulk(const uint8_t* data, size_t len) {
  if (rx_.empty()) out_.clear();  // a new request drops an unread answer
  rx_.insert(rx_.end(), data, data + len);
  // A transfer may carry any part of a packet, so nothing is judged before the whole 7-byte header
  // is in.
  if (rx_.size() < kPacketHeader) return 0;
  if (!std::equal(kTag, kTag + 4, rx_.begin()) || rx_[4] != kChannelByte) {
    LogEntry e;
    e.note = "bad packet prefix";
    e.status = status::kBadCommand;
    Record(std::move(e));
    rx_.clear();
    QueueReply(BuildFrame({status::kBadCommand}, false));
    return 0;
  }
  // Big-endian length of the message behind the header: 00 0B means 11 bytes, so the packet is
  // complete at 18. Bytes past that are dropped with the buffer.
  const size_t m = (size_t{rx_[5]} << 8) | rx_[6];
  if (rx_.size() < kPacketHeader + m) return 0;  // more transfers to come
  Bytes body(rx_.begin() + kPacketHeader, rx_.begin() + static_cast<long>(kPacketHeader + m));
  rx_.clear();
  HandleMessage(body);
  return 0;
}

int Simulator::WriteHid(const uint8_t* data, size_t len) {
  const bool tagged = len >= 5 && std::equal(kTag, kTag + 4, data);
  if (!hidAssembling_) {
    // A stray report is logged but not answered, and an unread answer stays queued.
    if (!tagged || len < 7 || data[4] != kChannelByte) {
      LogEntry e;
      e.note = "bad first report";
      Record(std::move(e));
      return 0;
    }
    out_.clear();
    hidExpected_ = (size_t{data[5]} << 8) | data[6];
    // Reports are padded, so the announced length decides what counts: a message of 11 bytes takes
    // 11 of the 57 and ignores the padding.
    const size_t n = std::min({hidExpected_, kFirstReportRoom, len - 7});
    rx_.assign(data + 7, data + 7 + n);
    hidNextSeq_ = 0;
    hidAssembling_ = true;
  } else {
    // Further reports are numbered from 0. A gap or repeat drops the whole message without an
    // answer, and the next report must be a first one again.
    if (!tagged || data[4] != hidNextSeq_) {
      LogEntry e;
      e.note = "bad further report";
      Record(std::move(e));
      hidAssembling_ = false;
      rx_.clear();
      return 0;
    }
    ++hidNextSeq_;
    // The subtraction cannot wrap: assembly ends as soon as rx_ reaches the expected size. For 100
    // bytes the second report supplies 43.
    const size_t n = std::min({hidExpected_ - rx_.size(), kNextReportRoom, len - 5});
    rx_.insert(rx_.end(), data + 5, data + 5 + n);
  }
  // An announced length of 0 is complete at once; the empty message then goes on and is refused
  // there as too short.
  if (rx_.size() >= hidExpected_) {
    hidAssembling_ = false;
    Bytes message;
    message.swap(rx_);
    HandleMessage(message);
  }
  return 0;
}

// Runs one complete message, logs it, and then decides what happens to the answer. A command whose
// answer is dropped, spoilt or late has therefore been run and logged like others.
void Simulator::HandleMessage(const Bytes& message) {
  LogEntry entry;
  bool answer = true;
  Bytes reply = productId_ == kHidLoader ? HandleApdu(message, &entry)
                                         : HandleFrame(message, &entry, &answer);
  // The loader's records are no module commands: never late.
  const int commandByte = productId_ == kHidLoader ? -1 : entry.command;
  // Copied out because the entry is moved into the log on the next line, while TakeLate still
  // needs the tunnelled tag.
  const Bytes tunnelled = commandByte == command::kFido ? entry.data : Bytes();
  Record(std::move(entry));
  // The match is answered; the commands after it are not.
  const bool silenceNow = std::exchange(matchedNow_, false) && silentAfterMatch_ > 0;
  // The silences go to the front, ahead of faults already queued, so they hit the very next
  // answers. The match's own answer skips the no-reply check; with a count of 2 it goes out and
  // the two answers after it are lost.
  if (silenceNow) {
    faults_.insert(faults_.begin(), static_cast<size_t>(silentAfterMatch_), PendingFault{Fault::kNoReply, -1});
    silentAfterMatch_ = 0;
  }
  if (!answer || (!silenceNow && TakeFault(Fault::kNoReply))) return;
  // Flips bits in the last byte, the low half of the CRC, so the frame keeps its correct length
  // and fails on the checksum alone.
  if (productId_ != kHidLoader && TakeFault(Fault::kBadCrc)) reply.back() ^= 0x5A;
  const std::chrono::milliseconds late = TakeLate(commandByte, tunnelled);
  // Counted from the arrival of the request, not from now. The maximum keeps an earlier, longer
  // hold from being shortened.
  if (late.count() > 0) busyUntil_ = std::max(busyUntil_, requestArrived_ + late);
  QueueReply(std::move(reply));
}

std::chrono::milliseconds Simulator::TakeLate(int commandByte, const Bytes& tunnelled) {
  if (commandByte < 0) return {};
  // A tunnelled command is one element whose tag, little-endian, names it.
  // Its own rule comes before one for the whole tunnel.
  std::vector<CommandKind> kinds;
  if (commandByte == command::kFido && tunnelled.size() >= 2) {
    // The bytes 34 12 name the tag 0x1234.
    kinds.push_back(CommandKind::Uaf(static_cast<uint16_t>(tunnelled[0] | (tunnelled[1] << 8))));
  }
  kinds.push_back(CommandKind::Module(static_cast<uint8_t>(commandByte)));
  for (const CommandKind& kind : kinds) {
    const auto rule = std::find_if(late_.begin(), late_.end(), [&](const LateRule& r) { return r.kind == kind; });
    if (rule == late_.end()) continue;
    const std::chrono::milliseconds delay = rule->delay;
    // A count of 0 means no limit. Otherwise the rule is removed with its last use, which is why
    // the delay is copied first.
    if (rule->left != 0 && --rule->left == 0) late_.erase(rule);
    return delay;
  }
  return {};
}

void Simulator::QueueReply(Bytes message) {
  // Both faults can hit one answer, but only if the prefix fault is queued first. In the other
  // order the prefix fault is not at the front when asked for and waits for the next answer.
  const bool wrongPrefix = TakeFault(Fault::kWrongPrefix);
  const bool shortReply = TakeFault(Fault::kShortReply);
  if (!IsHid(productId_)) {
    Bytes packet(kTag, kTag + 4);
    packet.push_back(wrongPrefix ? 0xD0 : kChannelByte);
    PutBe16(&packet, message.size());
    packet.insert(packet.end(), message.begin(), message.end());
    // Cut below the announced length: the host must not read past it.
    if (shortReply) packet.resize(packet.size() - std::min<size_t>(3, message.size()));
    out_.push_back(std::move(packet));
    return;
  }
  // Cut before the reports are made, so their length field agrees with the shortened message and
  // the mismatch lies in the frame inside. The bulk path above cuts after writing the length.
  if (shortReply) message.resize(message.size() - std::min<size_t>(2, message.size()));
  size_t pos = 0;
  uint8_t seq = 0;
  bool first = true;
  // Runs at least once, so an empty message still yields a report. An answer of 120 bytes goes out
  // as 57, 59 and 4 bytes, the last two reports numbered 0 and 1.
  do {
    Bytes r(kTag, kTag + 4);
    if (first && wrongPrefix) r[3] = 'A';
    size_t room = kNextReportRoom;
    if (first) {
      r.push_back(kChannelByte);
      PutBe16(&r, message.size());
      room = kFirstReportRoom;
    } else {
      r.push_back(seq++);
    }
    const size_t n = std::min(room, message.size() - pos);
    r.insert(r.end(), message.begin() + static_cast<long>(pos),
             message.begin() + static_cast<long>(pos + n));
    pos += n;
    // Zeros fill the report to its fixed 64 bytes; the host tells them from data by the announced
    // length.
    r.resize(kReportSize, 0);
    out_.push_back(std::move(r));
    first = false;
  } while (pos < message.size());
  if (trailingReport_) {
    // Channel byte 0: a host that does not expect this report skips it.
    Bytes r(kTag, kTag + 4);
    r.resize(kReportSize, 0);
    out_.push_back(std::move(r));
  }
}

// Looks at the front of the queue alone, so faults strike in the order they were added. One whose
// moment has not come holds back those behind it.
bool Simulator::TakeFault(Fault fault, int* usbError) {
  if (faults_.empty() || faults_.front().fault != fault) return false;
  if (usbError) *usbError = faults_.front().usbError;
  faults_.pop_front();
  return true;
}

// Checks a frame from the outside in: header, length, CRC, then decryption. Refusals go out
// unencrypted even for an encrypted request, and their reason is kept in the log entry.
Bytes Simulator::HandleFrame(const Bytes& frame, LogEntry* entry, bool* answer) {
  auto refuse = [&](uint8_t st, const char* why) {
    entry->note = why;
    entry->status = st;
    return BuildFrame({st}, false);
  };
  static const uint8_t header[5] = {0xEF, 0x01, 0xFF, 0xFF, 0x00};
  // 11 bytes are the 8 of header, at least 1 of payload and 2 of CRC.
  if (frame.size() < 11 || !std::equal(header, header + 5, frame.begin())) {
    return refuse(status::kBadCommand, "bad frame header");
  }
  const size_t l = (size_t{frame[6]} << 8) | frame[7];
  // The payload length must account for the whole frame. For l = 1 the frame has 11 bytes and the
  // CRC sits at 9 and 10, high byte first.
  if (l == 0 || l + 10 != frame.size()) return refuse(status::kBadCommand, "bad frame length");
  const uint16_t crc = static_cast<uint16_t>((frame[8 + l] << 8) | frame[9 + l]);
  if (crc != Crc16Kermit(frame.data() + 8, l)) return refuse(status::kBadCommand, "bad CRC");
  Bytes body(frame.begin() + 8, frame.begin() + static_cast<long>(8 + l));
  const bool encrypted = (frame[5] & 1) != 0;
  entry->encrypted = encrypted;
  // Answers go out in the request's mode, with the key the request used.
  const Bytes key = key_;
  // Copies, because the command may change the originals: 0xB1 sets a new IV and clears the key,
  // yet its own encrypted answer must still use the old pair.
  const Bytes iv = iv_;
  if (encrypted) {
    if (!encrypted_) return refuse(status::kStateInvalid, "encrypted frame without link key");
    Bytes plain;
    // An empty plaintext is refused because the command byte is read from body[0]; a plain frame
    // has that byte thanks to the length check.
    if (!Sm4CbcDecrypt(key, iv, body, &plain) || plain.empty()) {
      return refuse(status::kBadCommand, "cannot decrypt");
    }
    body.swap(plain);
  }
  entry->command = body[0];
  entry->data.assign(body.begin() + 1, body.end());
  Bytes data;
  uint8_t st = status::kBusy;
  // A busy fault leaves the preset kBusy and the command is not run. An override that returns true
  // replaces the command too, and its status and data go out instead.
  if (!TakeFault(Fault::kBusy) && !(replyOverride_ && replyOverride_(body[0], entry->data, &st, &data))) {
    st = RunCommand(body[0], entry->data, &data);
  }
  entry->status = st;
  // The answer is the status byte followed by the data, before any encryption.
  Bytes plain(1, st);
  plain.insert(plain.end(), data.begin(), data.end());
  if (!encrypted) return BuildFrame(plain, false);
  Bytes cipher;
  if (!Sm4CbcEncrypt(key, iv, plain, &cipher)) {
    *answer = false;
    entry->note = "cannot encrypt";
    return {};
  }
  return BuildFrame(cipher, true);
}

// Loader records: little-endian extended APDUs, each answered 90 00.
Bytes Simulator::HandleApdu(const Bytes& apdu, LogEntry* entry) {
  auto sw = [&](uint8_t sw1, uint8_t sw2, const char* why) {
    // The log keeps the second status byte, which is 0 for 90 00, 67 00 and 6F 00 alike. The note
    // tells a refusal from a success.
    entry->status = sw2;
    if (why) entry->note = why;
    return Bytes{sw1, sw2};
  };
  if (apdu.size() < 4) return sw(0x67, 0x00, "short APDU");
  entry->command = apdu[1];
  entry->data = apdu;
  if (TakeFault(Fault::kBusy)) return sw(0x6F, 0x00, "busy");
  if (apdu.size() > 4) {
    // Case 2 (00 Le), 3 (00 Lc data) or 4 (00 Lc data Le), lengths low byte first.
    const size_t lc = apdu.size() >= 7 ? (size_t{apdu[6]} << 8) | apdu[5] : 0;
    const bool shaped = apdu.size() >= 7 && apdu[4] == 0 &&
                        (apdu.size() == 7 || apdu.size() == 7 + lc || apdu.size() == 9 + lc);
    if (!shaped) return sw(0x67, 0x00, "bad APDU length");
  }
  // Just well-formed records are kept here; refused ones appear in the command log alone.
  loaderRecords_.push_back(apdu);
  return sw(0x90, 0x00, nullptr);
}

// ----------------------------------------------------------------- commands

uint8_t Simulator::RunCommand(uint8_t cmd, const Bytes& d, Bytes* reply) {
  using namespace status;
  // Runs one command, with d holding the data after the command byte. A status other than kOk for
  // a bad length or value is returned before state changes. The mutex is held, so nothing called
  // from here may use a locking method of the simulator.
  auto needLen = [&](size_t n) { return d.size() == n; };
  switch (cmd) {
    case 0xA1:
      reply->assign(info_.version.begin(), info_.version.end());
      reply->push_back(info_.capacity);
      reply->push_back(info_.infoByte);
      reply->insert(reply->end(), info_.id.begin(), info_.id.end());
      return kOk;
    case 0xB7:
      reply->assign(1, info_.counts);
      return kOk;
    case 0xA7:
      // The customer number comes first, high byte before low; the rest of the 64 bytes is zero.
      reply->assign(64, 0);
      (*reply)[0] = static_cast<uint8_t>(info_.customer >> 8);
      (*reply)[1] = static_cast<uint8_t>(info_.customer);
      return kOk;
    case 0xA9:
      reply->assign(info_.description.begin(),
                    info_.description.begin() +
                        static_cast<long>(std::min<size_t>(127, info_.description.size())));
      return kOk;
    case 0xB1:
      // A new link session: fresh IV, no key until the next 0xB5.
      iv_ = RandomBytes(16);
      key_.clear();
      encrypted_ = false;
      *reply = iv_;
      return kOk;
    case 0xB5: {
      // The IV is drawn by 0xB1, so that command must come first; after a reset of the link 0xB5
      // is refused until it does.
      if (iv_.empty()) return kStateInvalid;
      Bytes key;
      // The payload is an SM4 key encrypted to the link key. A wrong size is refused, and a failed
      // exchange leaves key_ and encrypted_ as they were.
      if (!Sm2Decrypt(linkPrivate_, d, &key) || key.size() != 16) return kFailed;
      key_ = key;
      encrypted_ = true;
      return kOk;
    }
    case 0xB0:
      return kOk;  // taken as it is; only the log keeps it
    case 0xB2:
      // Wipes the stored fingers and what was learned from them. The link session, the queued
      // finger events and the last poll result stay.
      store_.clear();
      selfData_.clear();
      lastMatch_ = FidoContext();
      multiFinger_ = false;
      op_ = Op::kNone;
      return kOk;
    case 0xB4: {
      if (d.empty()) return kBadCommand;
      // Exactly 32 bytes are taken as a finished digest and signed as they are; other lengths are
      // hashed with SM3 first. A 32-byte message therefore cannot be signed as a message.
      const Bytes e = d.size() == 32 ? d : Sm3(d);
      return Sm2SignDigest(signPrivate_, e, reply) ? kOk : kFailed;
    }
    case 0xFD:
      if (d != FromConst(vesk_module_constants::loader_argument, 4)) return kBadCommand;
      // Sets a flag for tests to read; the product ID and the running commands stay the same.
      loaderRequested_ = true;
      return kOk;
    case 0xFE:
      // The data length picks the meaning: 128 bytes must equal the erase block, and one byte
      // selects a self-test. The erase sets a flag and leaves the stored templates alone.
      if (d.size() == 128) {
        if (d != FromConst(vesk_module_constants::erase_block, 128)) return kBadCommand;
        erased_ = true;
        return kOk;
      }
      if (needLen(1) && (d[0] == 0x01 || d[0] == 0x02)) return kOk;  // SM4 self-test
      if (needLen(1) && d[0] == 0x00) {                                // SM2 self-test
        return Sm2SignDigest(signPrivate_, Sm3(Bytes{'s', 'e', 'l', 'f'}), reply) ? kOk : kFailed;
      }
      return kBadCommand;
    case 0x08:
      return kOk;
    case 0x31: {
      if (!needLen(5)) return kBadCommand;
      const uint16_t index = static_cast<uint16_t>((d[0] << 8) | d[1]);
      if (index >= info_.capacity) return kStorage;
      // Starts the operation without opening the slot. The template is written on the last press,
      // so a cancelled or timed-out enrolment leaves the store as it was.
      op_ = Op::kEnroll;
      enrollIndex_ = index;
      // A press count of 0 in the command selects the configured default.
      enrollNeeded_ = d[2] != 0 ? d[2] : enrollPresses_;
      enrollAccepted_ = 0;
      enrollFinger_ = 0;
      return kOk;
    }
    case 0xF1:
      return Poll(reply);
    case 0x32: {
      if (!needLen(4)) return kBadCommand;
      const size_t first = (size_t{d[0]} << 8) | d[1];
      const size_t n = (size_t{d[2]} << 8) | d[3];
      candidates_.clear();
      // 00 02 00 03 makes the candidates 2, 3 and 4. The bound at 0xFFFF stops the index from
      // wrapping to 0 in the cast.
      for (size_t i = first; i < first + n && i <= 0xFFFF; ++i) {
        candidates_.push_back(static_cast<uint16_t>(i));
      }
      op_ = Op::kVerify;
      return kOk;
    }
    case 0x33:
      // Each data byte is one template index, so this form reaches 0 to 255.
      candidates_.assign(d.begin(), d.end());
      op_ = Op::kVerify;
      return kOk;
    case 0x50:
      if (!needLen(32)) return kBadCommand;
      selfData_ = d;
      return kOk;
    case 0xF2:
      // The cancel command itself answers kOk; kCancelled is kept as the result that the next poll
      // reports. Without a running operation the earlier result stays.
      if (op_ != Op::kNone) {
        Bytes ignored;
        Finish(kCancelled, {}, &ignored);
      }
      return kOk;
    case 0x40:
      return kOk;
    case 0x1F:
    case 0x1E:
      reply->assign(listBitmapLength_, 0);
      for (const Template& t : store_) {
        // Low bit first: index 10 sets bit 2 of byte 1. Slots without template bytes and indices
        // past the bitmap are left out.
        if (!t.data.empty() && t.index < listBitmapLength_ * 8) (*reply)[t.index / 8] |= 1 << (t.index % 8);
      }
      return kOk;
    case 0x0C: {
      if (!needLen(4)) return kBadCommand;
      const size_t first = (size_t{d[0]} << 8) | d[1];
      const size_t n = (size_t{d[2]} << 8) | d[3];
      // The range is half open, from first up to but without first + n. Empty slots inside it are
      // no error.
      store_.erase(std::remove_if(store_.begin(), store_.end(),
                                  [&](const Template& t) {
                                    return t.index >= first && t.index < first + n;
                                  }),
                   store_.end());
      return kOk;
    }
    case 0x0D:
      store_.clear();
      return kOk;
    // The codes are consecutive, so the code minus 0x43 is the image type.
    case 0x43:
    case 0x44:
    case 0x45:
      *reply = images_[cmd - 0x43];
      return kOk;
    case 0x51: {
      if (d.size() < 2) return kBadCommand;
      if (d[0] >= info_.capacity) return kStorage;
      Template& t = Slot(d[0]);
      t.data.assign(d.begin() + 1, d.end());
      // Reads the finger back from the bytes, so a template that a host saved and restored still
      // matches the same finger.
      t.finger = TemplateFinger(t.data);
      return kOk;
    }
    case 0x52:
    case 0x54:
    case 0x56: {
      if (!needLen(1)) return kBadCommand;
      const Template* t = FindTemplate(d[0]);
      if (!t) return kFailed;
      if (cmd == 0x52) {
        // A slot opened by a name or hash alone has no bytes to give, though 0x54 and 0x56 already
        // answer for it.
        if (t->data.empty()) return kFailed;
        *reply = t->data;
      } else if (cmd == 0x54) {
        // The configured length can shorten the reply but not stretch it past the stored hash.
        reply->assign(t->hash.begin(), t->hash.begin() + std::min(hashReplyLength_, t->hash.size()));
      } else {
        reply->assign(t->name.begin(), t->name.end());
        reply->push_back(0);
      }
      return kOk;
    }
    case 0x53:
    case 0x55: {
      // One index byte plus 32 bytes of hash, or 96 bytes of name field.
      if (!needLen(cmd == 0x53 ? 33 : 97)) return kBadCommand;
      // A restore writes name and hash before the template bytes, so both
      // may open a slot; it is listed once it holds a template.
      if (d[0] >= info_.capacity) return kStorage;
      Template* t = &Slot(d[0]);
      if (cmd == 0x53) {
        std::copy(d.begin() + 1, d.end(), t->hash.begin());
      } else {
        // The name ends at the first zero byte, or fills the whole field when there is none.
        const auto end = std::find(d.begin() + 1, d.end(), 0);
        t->name.assign(d.begin() + 1, end);
      }
      return kOk;
    }
    case 0x5F: {
      // Preset, so a handler that leaves the status alone reports success. The handler also gets
      // the last match, the link between a verified finger and the tunnelled command.
      uint8_t st = kOk;
      *reply = fido_->Handle(d, lastMatch_, &st);
      return st;
    }
    case 0xA6:
      if (!needLen(1) || (d[0] != 0x55 && d[0] != 0xFF)) return kBadCommand;
      multiFinger_ = d[0] == 0x55;
      return kOk;
    case 0xA5:
      reply->assign(1, multiFinger_ ? 0x55 : 0xFF);
      return kOk;
    default:
      return kBadCommand;
  }
}

// Advances the running operation by at most one event. Without an operation it repeats the last
// result and leaves the events queued, so a test can queue touches before the host starts.
uint8_t Simulator::Poll(Bytes* reply) {
  using namespace status;
  if (op_ == Op::kNone) {
    *reply = finalData_;
    return finalStatus_;
  }
  // Nothing new happened: a finger still resting gets the request to lift it, otherwise the module
  // keeps waiting.
  if (events_.empty()) return fingerOn_ ? kLiftFinger : kWaiting;
  const Event ev = events_.front();
  events_.pop_front();
  switch (ev.kind) {
    case Event::kStatus:
      // Reported once; the operation goes on with the next poll.
      return static_cast<uint8_t>(ev.value);
    case Event::kLift:
      fingerOn_ = false;
      return kWaiting;
    case Event::kBadImage:
      return kBadImage;
    case Event::kNoTouch:
      return kNoFinger;
    case Event::kTimeOut:
      return Finish(kTimeout, {}, reply);
    case Event::kTouch:
      break;
  }
  // A touch while the finger is still down is used up without counting as a press. This is why
  // Press queues a lift too: its first poll reports the press, its second the lift as kWaiting.
  if (fingerOn_) return kLiftFinger;
  fingerOn_ = true;
  return op_ == Op::kEnroll ? EnrollPress(ev.value, reply) : VerifyTouch(ev.value, reply);
}

uint8_t Simulator::EnrollPress(uint32_t finger, Bytes* reply) {
  // The first press decides whose template it becomes; later presses count whatever finger made
  // them.
  if (enrollAccepted_++ == 0) enrollFinger_ = finger;
  // With 5 presses needed, the first four answer kGoodPress and the fifth stores the template and
  // ends the enrolment.
  if (enrollAccepted_ < enrollNeeded_) return status::kGoodPress;
  Template& t = Slot(enrollIndex_);
  // The counter gives a repeated enrolment of one finger different bytes, as it rises with each
  // finished one.
  t.data = MakeTemplate(enrollFinger_, 256, enrolmentsOf_[enrollFinger_]++);
  t.finger = enrollFinger_;
  return Finish(status::kOk, {}, reply);
}

uint8_t Simulator::VerifyTouch(uint32_t finger, Bytes* reply) {
  // Candidates are tried in the order given, and the first template of this finger wins.
  for (uint16_t index : candidates_) {
    const Template* t = FindTemplate(index);
    if (t && !t->data.empty() && t->finger == finger) {
      lastMatch_ = FidoContext{true, index, selfData_};
      // Read and cleared by HandleMessage for the same request, to start the silence set by
      // SilentAfterMatch.
      matchedNow_ = true;
      Bytes data;
      // Index, then match value, both big-endian: index 3 with value 100 gives 00 03 00 64.
      PutBe16(&data, index);
      PutBe16(&data, matchValue_);
      return Finish(status::kOk, data, reply);
    }
  }
  return Finish(status::kFailed, {}, reply);
}

// Ends the operation but keeps its result, so a host that polls again gets the same status and
// data.
uint8_t Simulator::Finish(uint8_t st, Bytes data, Bytes* reply) {
  op_ = Op::kNone;
  finalStatus_ = st;
  finalData_ = std::move(data);
  *reply = finalData_;
  return st;
}

// The pointer refers into store_ and goes stale as soon as the store grows or shrinks.
Template* Simulator::FindTemplate(uint16_t index) {
  for (Template& t : store_) {
    if (t.index == index) return &t;
  }
  return nullptr;
}

// Opens an empty slot when the index is new. Adding one can move the others, so earlier references
// into store_ must not be used after this call.
Template& Simulator::Slot(uint16_t index) {
  if (Template* t = FindTemplate(index)) return *t;
  store_.push_back(Template{});
  store_.back().index = index;
  return store_.back();
}

// Drops what lives in the module's volatile memory. Templates, queued finger events, faults and
// the log stay, as a replugged device keeps its flash and a test keeps its script.
void Simulator::ResetLink() {
  iv_.clear();
  key_.clear();
  encrypted_ = false;
  rx_.clear();
  hidAssembling_ = false;
  out_.clear();
  busyUntil_ = Clock::time_point();  // a late command dies with the power
  op_ = Op::kNone;
  fingerOn_ = false;
}

Bytes Simulator::MakeTemplate(uint32_t finger, size_t size, uint32_t take) {
  Bytes t(kTemplateMagic, kTemplateMagic + 4);
  t.push_back(1);  // format version
  // High byte first, the order in which TemplateFinger reads it: 0x01020304 is stored as 01 02 03
  // 04.
  for (int s = 24; s >= 0; s -= 8) t.push_back(static_cast<uint8_t>(finger >> s));
  // The filler depends on finger and take alone, so the same pair gives the same bytes. The
  // unsigned arithmetic wraps by design.
  uint32_t x = finger * 2654435761u + 1 + take * 0x9E3779B9u;
  // At least 9 bytes even for a smaller size, so the finger can be read back.
  while (t.size() < std::max<size_t>(size, 9)) {
    x = x * 1103515245u + 12345u;
    t.push_back(static_cast<uint8_t>(x >> 16));
  }
  return t;
}

// ------------------------------------------------------------ configuration

void Simulator::SetInfo(const ModuleInfo& info) { Set(info_, info); }

ModuleInfo Simulator::Info() const { return Get(info_); }

void Simulator::SetEnrollPresses(int presses) {
  std::lock_guard<std::mutex> lock(mu_);
  // Kept within 1 to 255, the range a nonzero count byte of the enrol command has.
  enrollPresses_ = std::max(1, std::min(255, presses));
}

void Simulator::SetMatchValue(uint16_t value) { Set(matchValue_, value); }

void Simulator::SetFidoHandler(std::shared_ptr<FidoHandler> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  // A null handler brings the echo back, so command 0x5F has a handler to call.
  fido_ = handler ? std::move(handler) : std::make_shared<EchoFidoHandler>();
}

void Simulator::SetImage(uint8_t type, Bytes image) {
  std::lock_guard<std::mutex> lock(mu_);
  if (type < images_.size()) images_[type] = std::move(image);
}

void Simulator::SetTrailingReport(bool on) { Set(trailingReport_, on); }

void Simulator::SetLinkPrivateKey(Bytes key) { Set(linkPrivate_, std::move(key)); }

void Simulator::SetSignPrivateKey(Bytes key) { Set(signPrivate_, std::move(key)); }

void Simulator::SetHashReplyLength(size_t len) { Set(hashReplyLength_, len); }

// One bit per index: a length of 4 lists 0 to 31, and templates above that are missing from the
// answer.
void Simulator::SetListBitmapLength(size_t len) { Set(listBitmapLength_, len); }

// The hook runs with the mutex held, so calling a locking method of the simulator from it would
// deadlock.
void Simulator::SetReplyOverride(ReplyOverride hook) { Set(replyOverride_, std::move(hook)); }

// ------------------------------------------------------------ finger events

void Simulator::Touch(uint32_t finger) { Queue({{Event::kTouch, finger}}); }

void Simulator::Lift() { Queue({{Event::kLift, 0}}); }

void Simulator::Press(uint32_t finger) {
  // Queued in one step, so an event from another thread cannot fall between touch and lift.
  Queue({{Event::kTouch, finger}, {Event::kLift, 0}});
}

void Simulator::WrongFinger() { Touch(kWrongFinger); }

void Simulator::BadImage() { Queue({{Event::kBadImage, 0}}); }

void Simulator::NoTouch() { Queue({{Event::kNoTouch, 0}}); }

void Simulator::TimeOut() { Queue({{Event::kTimeOut, 0}}); }

void Simulator::InjectStatus(uint8_t statusByte) { Queue({{Event::kStatus, statusByte}}); }

void Simulator::Queue(std::initializer_list<Event> events) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.insert(events_.end(), events);
}

size_t Simulator::PendingEvents() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_.size();
}

void Simulator::ClearEvents() {
  std::lock_guard<std::mutex> lock(mu_);
  events_.clear();
  // A lift dropped with them would leave the finger down for good.
  fingerOn_ = false;
}

// ------------------------------------------------------------------- faults

void Simulator::AddFault(Fault fault, int count, int usbError) {
  std::lock_guard<std::mutex> lock(mu_);
  // One entry per wanted failure; usbError matters to the read and write faults alone.
  for (int i = 0; i < count; ++i) faults_.push_back({fault, usbError});
}

void Simulator::SilentAfterMatch(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  // Arms the silence for the next successful match, which uses it up; a second call replaces the
  // count.
  silentAfterMatch_ = count;
}

void Simulator::AnswerLate(CommandKind kind, std::chrono::milliseconds delay, unsigned count) {
  std::lock_guard<std::mutex> lock(mu_);
  // A command has at most one rule, so a new one replaces the old with its remaining count.
  late_.erase(std::remove_if(late_.begin(), late_.end(), [&](const LateRule& r) { return r.kind == kind; }),
              late_.end());
  late_.push_back({kind, std::max(delay, std::chrono::milliseconds(0)), count});
}

// An answer already held back keeps its time, as an answer that a fault
// already spoilt stays spoilt.
void Simulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
  silentAfterMatch_ = 0;
  late_.clear();
}

// --------------------------------------------------------------- plug state

void Simulator::SetPlugHandler(std::function<void(bool)> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  plugHandler_ = std::move(handler);
}

void Simulator::Plug() {
  std::function<void(bool)> h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The handler is copied and called after the lock is released, because plugging may lead
    // straight back into methods that take the mutex.
    h = plugHandler_;
  }
  if (h) h(true);
}

void Simulator::Unplug() {
  std::function<void(bool)> h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Reset before the handler hears of it, so no half-read message or link key survives to the
    // next plug.
    ResetLink();  // power is gone: the link and any operation with it
    h = plugHandler_;
  }
  if (h) h(false);
}

// --------------------------------------------------------------- inspection

void Simulator::Record(LogEntry entry) {
  log_.push_back(std::move(entry));
  // A capacity of 0 means no limit. With a limit, positions shift as old entries go, so an index
  // remembered from an earlier log no longer fits.
  if (logCapacity_ != 0 && log_.size() > logCapacity_) log_.pop_front();
}

void Simulator::KeepLatestCommands(size_t count) {
  std::lock_guard<std::mutex> lock(mu_);
  logCapacity_ = count;
  while (count != 0 && log_.size() > count) log_.pop_front();
}

std::vector<LogEntry> Simulator::CommandLog() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::vector<LogEntry>(log_.begin(), log_.end());
}

void Simulator::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

bool Simulator::LinkEncrypted() const { return Get(encrypted_); }

Bytes Simulator::LinkIv() const { return Get(iv_); }

std::vector<Template> Simulator::Templates() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Works on a copy, because store_ is in order of creation and callers want it by index. Slots
  // without template bytes are included.
  std::vector<Template> all = store_;
  std::sort(all.begin(), all.end(),
            [](const Template& a, const Template& b) { return a.index < b.index; });
  return all;
}

void Simulator::StoreTemplate(uint16_t index, uint32_t finger) {
  std::lock_guard<std::mutex> lock(mu_);
  // An existing slot keeps its name and hash; the bytes and the finger are replaced.
  Template& t = Slot(index);
  t.data = MakeTemplate(finger);
  t.finger = finger;
  SaveStore();
}

void Simulator::SetTemplateName(uint16_t index, const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  Slot(index).name = name;
  SaveStore();
}

namespace {

// One line a template: index, finger, then name, hash and bytes in hex.
std::string StoreText(std::vector<Template> store) {
  // Sorted so that equal stores give equal text, on which the comparison in SaveStore relies.
  std::sort(store.begin(), store.end(), [](const Template& a, const Template& b) { return a.index < b.index; });
  std::string text;
  for (const Template& t : store) {
    // The closing dash keeps an empty name or empty bytes a visible field for the reader. Finger 7
    // at index 3 named "ab" starts its line with 3 7 6162-.
    text += std::to_string(t.index) + " " + std::to_string(t.finger) + " " +
            Hex(Bytes(t.name.begin(), t.name.end())) + "- " + Hex(Bytes(t.hash.begin(), t.hash.end())) + " " +
            Hex(t.data) + "-\n";
  }
  return text;
}

bool FromHex(std::string text, Bytes* out) {
  if (text.empty() || text.back() != '-') return false;  // a dash ends each field: empty ones too
  text.pop_back();
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &v) != 1) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

bool ParseStore(const std::string& text, std::vector<Template>* store) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    unsigned long index = 0;
    unsigned long finger = 0;
    std::string name;
    std::string hash;
    std::string data;
    Bytes bytes;
    // Five fields are required, so a blank or cut line refuses the whole file. The numbers are
    // read wide and checked before they are narrowed.
    if (!(in >> index >> finger >> name >> hash >> data) || index > 0xFFFF || finger > 0xFFFFFFFFul) return false;
    Template t;
    t.index = static_cast<uint16_t>(index);
    t.finger = static_cast<uint32_t>(finger);
    if (!FromHex(name, &bytes)) return false;
    t.name.assign(bytes.begin(), bytes.end());
    // The hash has a fixed size and is written without a dash, so one is added to satisfy FromHex.
    if (!FromHex(hash + "-", &bytes) || bytes.size() != t.hash.size()) return false;
    std::copy(bytes.begin(), bytes.end(), t.hash.begin());
    if (!FromHex(data, &t.data)) return false;
    store->push_back(std::move(t));
  }
  return true;
}

}  // namespace

bool Simulator::KeepStoreIn(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  storeFile_ = path;
  std::ifstream in(path);
  // A missing file is no error; the store starts as it is and the file appears with the first save
  // that has something to write.
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    // Parsed into a separate list, so a file with a bad line leaves the current templates in
    // place.
    std::vector<Template> loaded;
    if (!ParseStore(text.str(), &loaded)) return false;
    store_ = std::move(loaded);
    // Remembers the text as read, so an unchanged store is not written back.
    storeSaved_ = text.str();
  }
  SaveStore();
  return true;
}

void Simulator::SaveStore() {
  if (storeFile_.empty()) return;
  const std::string text = StoreText(store_);
  if (text == storeSaved_) return;
  // Whole or not at all: a host killed mid-write leaves the last store.
  const std::string tmp = storeFile_ + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
    // On failure storeSaved_ keeps its old text, so the next call tries again.
    if (!out.flush()) return;
  }
  // The inner block has closed the new file by now. On POSIX systems the rename replaces the old
  // file in one step.
  if (std::rename(tmp.c_str(), storeFile_.c_str()) == 0) storeSaved_ = text;
}

bool Simulator::MultiFinger() const { return Get(multiFinger_); }

Bytes Simulator::SelfData() const { return Get(selfData_); }

FidoContext Simulator::LastMatch() const { return Get(lastMatch_); }

bool Simulator::LoaderRequested() const { return Get(loaderRequested_); }

bool Simulator::FirmwareErased() const { return Get(erased_); }

std::vector<Bytes> Simulator::LoaderRecords() const { return Get(loaderRecords_); }

// ------------------------------------------------------------ control lines

namespace {

constexpr unsigned long kMaxLateMs = 600000;  // a longer delay is a typing slip

// Digits of `base` only: no sign, no space, no prefix that stoul would take.
bool AllDigits(const std::string& s, int base) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char ch) {
    return base == 16 ? std::isxdigit(static_cast<unsigned char>(ch)) != 0
                      : std::isdigit(static_cast<unsigned char>(ch)) != 0;
  });
}

bool ParseNumber(const std::string& s, int base, unsigned long* v) {
  try {
    size_t used = 0;
    *v = std::stoul(s, &used, base);
    // Refuses text with something after the number, such as 12x; a number too large for the type
    // throws and ends up below.
    return used == s.size();
  } catch (...) {
    return false;
  }
}

}  // namespace

// Runs one text line and returns one line, starting with ok or error except for uaf, whose reply
// comes from the handler. It takes no lock itself, because the methods it calls do.
std::string Simulator::Control(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  auto number = [&](unsigned long* v, int base = 10) {
    std::string s;
    if (!(in >> s)) return false;
    try {
      size_t used = 0;
      *v = std::stoul(s, &used, base);
      return used == s.size();
    } catch (...) {
      return false;
    }
  };
  unsigned long a = 0;
  if (verb == "ping") return "ok";
  if (verb == "touch" || verb == "press") {
    if (!number(&a) || a > 0xFFFFFFFEul) return "error finger id";
    verb == "touch" ? Touch(static_cast<uint32_t>(a)) : Press(static_cast<uint32_t>(a));
    return "ok";
  }
  if (verb == "lift") return Lift(), "ok";
  if (verb == "wrong") return WrongFinger(), "ok";
  if (verb == "bad-image") return BadImage(), "ok";
  if (verb == "no-touch") return NoTouch(), "ok";
  if (verb == "timeout") return TimeOut(), "ok";
  if (verb == "status") {
    // The status byte is read as hex, unlike the decimal finger ids and counts.
    if (!number(&a, 16) || a > 0xFF) return "error status byte";
    InjectStatus(static_cast<uint8_t>(a));
    return "ok";
  }
  if (verb == "events") return "ok " + std::to_string(PendingEvents());
  if (verb == "clear-events") return ClearEvents(), "ok";
  if (verb == "plug") return Plug(), "ok";
  if (verb == "unplug") return Unplug(), "ok";
  if (verb == "fault") {
    static const std::pair<const char*, Fault> kinds[] = {
        {"crc", Fault::kBadCrc},         {"prefix", Fault::kWrongPrefix},
        {"short", Fault::kShortReply},   {"busy", Fault::kBusy},
        {"write-error", Fault::kWriteError}, {"read-error", Fault::kReadError},
        {"no-reply", Fault::kNoReply}};
    std::string kind;
    in >> kind;
    for (const auto& k : kinds) {
      if (kind != k.first) continue;
      // Both arguments are optional: fault busy queues one, and fault read-error 2 -7 makes two
      // reads fail with -7.
      unsigned long count = 1;
      long err = -1;
      std::string s;
      if (in >> s) {
        try {
          count = std::stoul(s);
          if (in >> s) err = std::stol(s);
        } catch (...) {
          return "error fault arguments";
        }
      }
      // The error must be negative, since 0 and 1 are ordinary results of Write and Read and would
      // not look like a failure.
      if (count == 0 || count > 1000 || err >= 0) return "error fault arguments";
      AddFault(k.second, static_cast<int>(count), static_cast<int>(err));
      return "ok";
    }
    return "error unknown fault";
  }
  if (verb == "silent-after-match") {
    if (!number(&a) || a == 0 || a > 1000) return "error silent-after-match count";
    SilentAfterMatch(static_cast<int>(a));
    return "ok";
  }
  if (verb == "late") {
    // late CC MS [count] for a module command, late CCCC MS [count] for a
    // tunnelled UAF command: the digit count names the layer.
    std::string code;
    in >> code;
    const bool module = code.size() == 2;
    unsigned long c = 0;
    unsigned long ms = 0;
    // Without a count the rule holds until clear-faults.
    unsigned long count = 0;
    // The digit check keeps out what std::stoul would accept: 0x5F has four characters and would
    // otherwise pass as a tunnelled command code.
    if ((!module && code.size() != 4) || !AllDigits(code, 16) || !ParseNumber(code, 16, &c)) {
      return "error late command code";
    }
    std::string s;
    if (!(in >> s) || !AllDigits(s, 10) || !ParseNumber(s, 10, &ms) || ms == 0 || ms > kMaxLateMs) {
      return "error late delay";
    }
    if (in >> s && (!AllDigits(s, 10) || !ParseNumber(s, 10, &count) || count > 1000)) {
      return "error late count";
    }
    // A fourth word is an error. When the count was missing, the stream has already failed and
    // this read fails too.
    if (in >> s) return "error late arguments";
    AnswerLate(module ? CommandKind::Module(static_cast<uint8_t>(c)) : CommandKind::Uaf(static_cast<uint16_t>(c)),
               std::chrono::milliseconds(ms), static_cast<unsigned>(count));
    return "ok";
  }
  if (verb == "clear-faults") return ClearFaults(), "ok";
  if (verb == "store") {
    unsigned long finger = 0;
    if (!number(&a) || a > 0xFFFF || !number(&finger) || finger > 0xFFFFFFFEul) {
      return "error store arguments";
    }
    std::string name;
    in >> name;  // optional: the template's name, as a host would have written it
    StoreTemplate(static_cast<uint16_t>(a), static_cast<uint32_t>(finger));
    // The name is one word without spaces. Without it an existing slot keeps the name it has.
    if (!name.empty()) SetTemplateName(static_cast<uint16_t>(a), name);
    return "ok";
  }
  if (verb == "templates") {
    std::string s = "ok";
    for (const Template& t : Templates()) {
      s += " " + std::to_string(t.index) + ":" + std::to_string(t.finger);
    }
    return s;
  }
  if (verb == "encrypted") return LinkEncrypted() ? "ok 1" : "ok 0";
  if (verb == "log") {
    // Command, mode, data length and status only: data may hold templates.
    std::string s = "ok";
    for (const LogEntry& e : CommandLog()) {
      // An encrypted command 0x31 with five data bytes shows as 31/e/5/ and its status; a message
      // with no command byte shows as two dashes.
      s += " " + (e.command < 0 ? std::string("--") : Hex({static_cast<uint8_t>(e.command)})) +
           (e.encrypted ? "/e/" : "/p/") + std::to_string(e.data.size()) + "/" +
           Hex({e.status});
    }
    return s;
  }
  if (verb == "clear-log") return ClearLog(), "ok";
  if (verb == "uaf") {
    std::string rest;
    // Skips the blanks after the verb and hands over the rest of the line whole, spaces included.
    std::getline(in >> std::ws, rest);
    return Get(fido_)->Control(rest);
  }
  return "error unknown command";
}

}  // namespace fpsim
