/*
 * Plays the key's side of the USB exchange, so host code can be tested without hardware. Write
 * gathers transfers into one message, OnMessage parses and logs it, Handle passes it by
 * instruction code to a group of commands, and the reply data with its status word is queued in
 * packets that Read hands out one by one. The handlers share the device key, the current challenge
 * and the map of applications, so order matters: a challenge comes before the commands that prove
 * a key, and an application must be open before its PINs, files or containers can be reached. One
 * mutex guards this state. The public entry points here lock it, and the private handlers run with
 * it already held.
 */
#include "skfpeer/SkfPeer.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace skfpeer {

namespace {

constexpr uint8_t kTag[4] = {'K', 'D', 'R', 'B'};
constexpr uint8_t kHidChannel = 0xD0;
constexpr uint8_t kWbfChannel = 0xC0;
// A reply's first report carries 64 - 7 = 57 message bytes, each further one 64 - 5 = 59.
constexpr size_t kReport = 64;
constexpr size_t kHidHeader = 7;   // tag, channel byte, length
constexpr size_t kHidFurther = 5;  // tag, sequence byte
constexpr size_t kDevInfoLength = 234;

namespace sw {
constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kSecurity = 0x6982;
constexpr uint16_t kBlocked = 0x6983;
constexpr uint16_t kBadMac = 0x6988;
constexpr uint16_t kBadData = 0x6A80;
constexpr uint16_t kNoSpace = 0x6A84;
constexpr uint16_t kNotFound = 0x6A82;
constexpr uint16_t kExists = 0x6A89;
constexpr uint16_t kBadIns = 0x6D00;
// The low four bits take the tries left: with 3 left the answer is 0x63C0 | 3 = 0x63C3.
constexpr uint16_t kWrongPin = 0x63C0;
}  // namespace sw

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// Each of the upper bytes is widened to 32 unsigned bits first, as a plain int shifted by 24 could
// run into its sign bit.
uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
void PutBe16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}
void PutBe32(Bytes* b, uint32_t v) {
  PutBe16(b, v >> 16);
  PutBe16(b, v & 0xFFFF);
}
// A fixed-size text field up to its first zero byte.
std::string Text(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(p, p + len);
}
// The caller must make sure that from + n stays within b.
std::string Str(const Bytes& b, size_t from, size_t n) { return std::string(b.begin() + from, b.begin() + from + n); }

}  // namespace

// Tells the accepted forms apart by total size: 4 bytes is a bare header, 7 has Le only, 7 + Lc
// has data, 9 + Lc has data and Le. *out is written only on success.
bool ParseApdu(const Bytes& raw, Apdu* out) {
  Apdu a;
  a.raw = raw;
  if (raw.size() < 4) return false;
  a.cla = raw[0], a.ins = raw[1], a.p1 = raw[2], a.p2 = raw[3];
  if (raw.size() == 4) {
    *out = a;
    return true;
  }
  // A zero fifth byte marks extended lengths. Sizes 5 and 6 cannot hold that marker and a two-byte
  // length, so the short form with a one-byte length is refused here.
  if (raw.size() < 7 || raw[4] != 0) return false;
  if (raw.size() == 7) {  // Le only
    a.hasLe = true;
    a.le = Be16(&raw[5]);
    *out = a;
    return true;
  }
  const size_t lc = Be16(&raw[5]);
  // With Lc = 2 the command must be 9 bytes long, or 11 with Le. Any other size is rejected rather
  // than cut.
  if (raw.size() != 7 + lc && raw.size() != 9 + lc) return false;
  a.data.assign(raw.begin() + 7, raw.begin() + 7 + static_cast<long>(lc));
  if (raw.size() == 9 + lc) {
    a.hasLe = true;
    a.le = Be16(&raw[7 + lc]);
  }
  *out = a;
  return true;
}

SkfPeer::SkfPeer(Wire wire) : wire_(wire), devAuthKey_(16, 0x11) {}

usbdouble::DeviceSpec SkfPeer::Spec() const {
  usbdouble::DeviceSpec s;
  s.vendorId = kVendorId;
  s.productId = wire_ == Wire::Hid ? kHidProductId : kWbfProductId;
  // USB class 3 is HID, 0xFF the vendor-specific class.
  s.interfaceClass = wire_ == Wire::Hid ? 3 : 0xFF;
  s.maxPacketSize = 64;
  return s;
}

int SkfPeer::Attach(const std::shared_ptr<SkfPeer>& peer) { return usbdouble::PlugDevice(peer->Spec(), peer); }

// ---- transport ----------------------------------------------------------------

int SkfPeer::Write(uint8_t, const uint8_t* data, size_t len) {
  // The lock is kept through OnMessage, so the whole reply is queued before Write returns.
  std::lock_guard<std::mutex> lock(mu_);
  // The minimum of 5 lets the channel byte be read and keeps len - kHidFurther from going below
  // zero further down.
  const bool tagged = len >= 5 && std::equal(kTag, kTag + 4, data);
  if (wire_ == Wire::Wbf) {
    if (!assembling_) {
      if (!tagged || len < 7 || data[4] != kWbfChannel) return 0;
      // A new command drops whatever the host left unread of the previous reply.
      out_.clear();
      firstWrite_.assign(data, data + len);
      expected_ = Be16(data + 5);
      rx_.assign(data + 7, data + len);
      assembling_ = true;
    } else {
      // On this wire only the first transfer has a header; the following ones are plain message
      // bytes.
      rx_.insert(rx_.end(), data, data + len);
    }
  } else if (!assembling_) {
    if (!tagged || len < kHidHeader || data[4] != kHidChannel) return 0;
    out_.clear();
    firstWrite_.assign(data, data + len);
    expected_ = Be16(data + 5);
    // The report is padded, so no more than the announced length is taken: a 10-byte command gives
    // min(10, 57) = 10.
    rx_.assign(data + kHidHeader, data + kHidHeader + std::min(expected_, len - kHidHeader));
    assembling_ = true;
  } else {
    // An untagged report in the middle of a command abandons it, and the host has to start again
    // with a first report.
    if (!tagged) {
      assembling_ = false;
      return 0;
    }
    // Takes only what is still missing. For a 100-byte command the first report gave 57, so this
    // one gives min(43, 59) = 43 and the padding is left out.
    const size_t n = std::min(expected_ - rx_.size(), len - kHidFurther);
    rx_.insert(rx_.end(), data + kHidFurther, data + kHidFurther + n);
  }
  // WBF transfers are appended whole and may run past the announced length, hence the >= and the
  // resize that cuts the surplus.
  if (rx_.size() >= expected_) {
    assembling_ = false;
    rx_.resize(expected_);
    Bytes message;
    message.swap(rx_);
    OnMessage(message);
  }
  return 0;
}

int SkfPeer::Read(uint8_t, size_t maxLen, Bytes* out) {
  std::lock_guard<std::mutex> lock(mu_);
  // Read does not wait: 0 means nothing is queued, which is also what a host sees after a silent
  // fault.
  if (out_.empty()) return 0;
  Bytes next = std::move(out_.front());
  out_.pop_front();
  // The packet has already left the queue, so the part beyond maxLen is lost to the host.
  if (next.size() > maxLen) next.resize(maxLen);
  *out = std::move(next);
  return 1;
}

// WBF gets one packet of any length, HID a chain of full 64-byte reports. A 100-byte reply becomes
// a first report with 57 bytes, report 0 with 43 and the trailing one.
void SkfPeer::QueueReply(const Bytes& message) {
  if (wire_ == Wire::Wbf) {
    Bytes packet(kTag, kTag + 4);
    packet.push_back(kWbfChannel);
    PutBe16(&packet, static_cast<uint32_t>(message.size()));
    packet.insert(packet.end(), message.begin(), message.end());
    out_.push_back(std::move(packet));
    return;
  }
  Bytes report(kTag, kTag + 4);
  report.push_back(kHidChannel);
  PutBe16(&report, static_cast<uint32_t>(message.size()));
  size_t done = std::min(message.size(), kReport - kHidHeader);
  report.insert(report.end(), message.begin(), message.begin() + static_cast<long>(done));
  // Zero padding is not marked in any way; the host finds the end by the length in the first
  // header.
  report.resize(kReport, 0);
  out_.push_back(report);
  for (uint8_t seq = 0; done < message.size(); ++seq) {
    const size_t take = std::min(message.size() - done, kReport - kHidFurther);
    report.assign(kTag, kTag + 4);
    report.push_back(seq);
    report.insert(report.end(), message.begin() + static_cast<long>(done),
                  message.begin() + static_cast<long>(done + take));
    report.resize(kReport, 0);
    out_.push_back(report);
    done += take;
  }
  // The trailing report the host reads and drops.
  report.assign(kTag, kTag + 4);
  report.push_back(kHidChannel);
  report.resize(kReport, 0);
  out_.push_back(report);
}

// Each message gets one reply unless a silent fault applies. Bytes that are no APDU are answered
// 6A80 and not logged, and since a.ins is then still 0, only faults for any INS can match them.
void SkfPeer::OnMessage(const Bytes& message) {
  Apdu a;
  Bytes data;
  uint16_t status = sw::kBadData;
  if (ParseApdu(message, &a)) {
    log_.push_back(a);
    status = Handle(a, &data);
  }
  // Comparing the raw bytes keeps an unparsed message from overwriting the reply logged for an
  // earlier command.
  if (!log_.empty() && log_.back().raw == message) log_.back().reply = data;
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->ins != 0 && it->ins != a.ins) continue;
    // Copied because the next line may erase the entry it points to.
    const Misbehaviour m = *it;
    // A count of 1 ends with its first match; a negative count is not lowered, so that fault
    // stays.
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    // The handler has already run, so its changes to the key's state stand although no answer is
    // sent.
    if (m.silent) return;
    if (m.statusWord != 0) status = m.statusWord;
    if (m.replaceData) data = m.data;
    // Runs after the replacement, so a length also cuts or pads replaced data.
    if (m.dataLength >= 0) data.resize(static_cast<size_t>(m.dataLength), 0);
    // One command meets one fault at most; later matching entries wait for the next command.
    break;
  }
  data.push_back(static_cast<uint8_t>(status >> 8));
  data.push_back(static_cast<uint8_t>(status));
  QueueReply(data);
}

// ---- commands -----------------------------------------------------------------

uint16_t SkfPeer::Handle(const Apdu& a, Bytes* data) {
  switch (a.ins) {
    case 0x02: case 0x04: case 0x10: case 0x12: case 0x50:
      return DeviceCommand(a, data);
    case 0x14: case 0x16: case 0x18: case 0x1A: case 0x1C:
      return PinCommand(a, data);
    case 0x20: case 0x22: case 0x24: case 0x26: case 0x28:
      return AppCommand(a, data);
    case 0x30: case 0x32: case 0x34: case 0x36: case 0x38: case 0x3A:
      return FileCommand(a, data);
    case 0x40: case 0x42: case 0x44: case 0x46: case 0x48: case 0x4A: case 0x4C: case 0x4E:
      return ContainerCommand(a, data);
    case 0x8C: case 0xA0: case 0xA2: case 0xA4: case 0xA6: case 0xA8: case 0xAA: case 0xAC: case 0xAE: case 0xB0: case 0xB2: case 0xB4: case 0xB6: case 0xB8: case 0xBA: case 0xBC: case 0xBE: case 0xC0: case 0xC2: case 0xC4:
      return SymmCommand(a, data);
    case 0x52: case 0x54: case 0x56: case 0x58: case 0x5A: case 0x5C: case 0x5E: case 0x60: case 0x62:
    case 0x70: case 0x72: case 0x74: case 0x76: case 0x78: case 0x7A: case 0x7C: case 0x7E:
    case 0x80: case 0x82: case 0x84: case 0x86: case 0x88:
      return AsymCommand(a, data);
    default:
      return sw::kBadIns;
  }
}

// Recomputes the MAC and compares the last four data bytes with the first four of the final cipher
// block. It leaves the challenge in place, so a caller that wants it used once must clear it
// afterwards.
bool SkfPeer::MacOk(const Apdu& a, const Bytes& key) const {
  if (a.data.size() < 4 || challenge_.size() < 8) return false;
  // The MAC covers the header as sent (CLA with bit 04, Lc counting the
  // MAC) and the data before the MAC, padded 80 00...
  Bytes input(a.raw.begin(), a.raw.begin() + 7);
  input.insert(input.end(), a.data.begin(), a.data.end() - 4);
  input.push_back(0x80);
  while (input.size() % 16 != 0) input.push_back(0);
  // Eight challenge bytes and eight zeros form the IV, which ties a MAC to the current challenge.
  Bytes iv(challenge_.begin(), challenge_.begin() + 8);
  iv.resize(16, 0);
  const Bytes cipher = Sm4Cbc(key, iv, input);
  if (cipher.size() < 16) return false;
  return std::equal(a.data.end() - 4, a.data.end(), cipher.end() - 16);
}

uint16_t SkfPeer::DeviceCommand(const Apdu& a, Bytes* data) {
  switch (a.ins) {
    case 0x02:
      // The device record has 32 bytes for the label, from 132 up to the serial number at 164. A
      // longer one would run into the serial.
      if (a.data.size() > 32) return sw::kWrongLength;
      label_.assign(a.data.begin(), a.data.end());
      return sw::kOk;
    case 0x04:
      *data = BuildDevInfo();
      return sw::kOk;
    case 0x50: {
      // In an extended APDU an Le of 0000 asks for 65536 bytes.
      const size_t n = a.le == 0 ? 65536 : a.le;
      data->resize(n);
      RAND_bytes(data->data(), static_cast<int>(n));
      // A request for fewer than eight bytes leaves a short challenge, which the commands that
      // need eight then refuse.
      challenge_.assign(data->begin(), data->begin() + static_cast<long>(std::min<size_t>(8, n)));
      return sw::kOk;
    }
    case 0x10: {
      // The host proves the key: SM4-ECB of the challenge, zero-padded.
      if (a.p2 != 0 || challenge_.size() != 8) return sw::kSecurity;
      Bytes block = challenge_;
      block.resize(16, 0);
      authenticated_ = a.data == Sm4Ecb(devAuthKey_, block, true);
      // Spent whether the proof was right or wrong, so another attempt needs a new challenge. A
      // wrong proof also takes away an earlier authentication.
      challenge_.clear();
      return authenticated_ ? sw::kOk : sw::kSecurity;
    }
    case 0x12:
      // With CLA 84 the new key comes encrypted and MACed under the current one, which is proof
      // enough. The plain form relies on an earlier authentication instead.
      if (a.cla == 0x84) {
        if (!MacOk(a, devAuthKey_)) return sw::kBadMac;
        const Bytes cipher(a.data.begin(), a.data.end() - 4);
        const Bytes key = Sm4Ecb(devAuthKey_, cipher, false);
        if (key.size() != 16) return sw::kBadData;
        devAuthKey_ = key;
        return sw::kOk;
      }
      if (!authenticated_) return sw::kSecurity;
      if (a.data.size() != 16) return sw::kWrongLength;
      devAuthKey_ = a.data;
      return sw::kOk;
  }
  return sw::kBadIns;
}

SkfPeer::App* SkfPeer::AppByHandle(uint16_t handle) {
  // A closed application keeps its old handle value, so the open flag has to be tested as well.
  for (auto& [name, app] : apps_) {
    if (app.open && app.handle == handle) return &app;
  }
  return nullptr;
}

// Counts one wrong try and gives the status for it: from 3 left to 63C2, from 1 left to 6983.
uint16_t SkfPeer::PinFailed(Pin* pin) {
  pin->verified = false;
  if (pin->left > 0) --pin->left;
  return pin->left == 0 ? sw::kBlocked : static_cast<uint16_t>(sw::kWrongPin | pin->left);
}

uint16_t SkfPeer::PinCommand(const Apdu& a, Bytes* data) {
  if (a.data.size() < 2) return sw::kWrongLength;
  App* app = AppByHandle(Be16(a.data.data()));
  if (app == nullptr) return sw::kNotFound;
  // Unlocking concerns the user PIN whatever P2 says.
  const uint8_t type = a.ins == 0x1A ? 1 : a.p2;
  // The type indexes a two-element array, so larger values must stop here.
  if (type > 1) return 0x6A86;
  Pin& pin = app->pins[type];
  switch (a.ins) {
    case 0x14:
      *data = {pin.maxRetry, pin.left, 0};
      return sw::kOk;
    case 0x1C:
      app->pins[0].verified = app->pins[1].verified = false;
      return sw::kOk;
    case 0x18: {
      // A blocked PIN is refused even if the right one is presented, and the challenge is not used
      // up.
      if (pin.left == 0) return sw::kBlocked;
      if (a.data.size() != 18 || challenge_.size() != 8) return sw::kWrongLength;
      // The host encrypts 08 00, the eight challenge bytes, 80 and five zeros, 16 bytes in all,
      // under the PIN's key.
      Bytes expect = {0x08, 0x00};
      expect.insert(expect.end(), challenge_.begin(), challenge_.end());
      expect.push_back(0x80);
      expect.resize(16, 0);
      challenge_.clear();
      if (Sm4Ecb(PinKey(pin.value), Bytes(a.data.begin() + 2, a.data.end()), false) != expect) return PinFailed(&pin);
      pin.verified = true;
      pin.left = pin.maxRetry;
      return sw::kOk;
    }
    default: {  // change (own PIN) or unlock (administrator PIN sets the user PIN)
      // 38 bytes are the application handle (2), two encrypted blocks (32) and the MAC (4).
      if (a.cla != 0x84 || a.data.size() != 38) return sw::kWrongLength;
      // For an unlock the administrator PIN keys the command and bears the failed tries, while the
      // user PIN is the one rewritten.
      Pin& keyPin = a.ins == 0x1A ? app->pins[0] : pin;
      if (keyPin.left == 0) return sw::kBlocked;
      const Bytes key = PinKey(keyPin.value);
      const bool macOk = MacOk(a, key);
      // Cleared only after MacOk, which takes its IV from it, and before the result is looked at,
      // so a failed try spends it too.
      challenge_.clear();
      if (!macOk) return PinFailed(&keyPin);
      const Bytes plain = Sm4Ecb(key, Bytes(a.data.begin() + 2, a.data.begin() + 34), false);
      // The plain text is 10 00, sixteen PIN bytes and then 80, which therefore sits at 2 + 16 =
      // 18.
      if (plain.size() != 32 || plain[0] != 0x10 || plain[1] != 0x00 || plain[18] != 0x80) return sw::kBadData;
      keyPin.left = keyPin.maxRetry;
      pin.value = Text(plain.data() + 2, 16);
      pin.left = pin.maxRetry;
      // The new PIN has to be presented before it opens anything.
      pin.verified = false;
      return sw::kOk;
    }
  }
}

uint16_t SkfPeer::AppCommand(const Apdu& a, Bytes* data) {
  switch (a.ins) {
    case 0x20: {
      if (a.data.size() != 80) return sw::kWrongLength;
      if (!authenticated_) return sw::kSecurity;
      const uint8_t* d = a.data.data();
      // The field holds the name at 0, the administrator PIN at 32 with its tries at 48, and the
      // user PIN at 52 with its tries at 68.
      const std::string name = Text(d, 32);
      if (apps_.count(name) != 0) return sw::kExists;
      App app;
      app.pins[0] = {Text(d + 32, 16), static_cast<uint8_t>(Be32(d + 48)), static_cast<uint8_t>(Be32(d + 48)), false};
      app.pins[1] = {Text(d + 52, 16), static_cast<uint8_t>(Be32(d + 68)), static_cast<uint8_t>(Be32(d + 68)), false};
      apps_[name] = app;
      return sw::kOk;
    }
    case 0x22:
      // Each name ends in a zero and one more closes the list: A and B give 41 00 42 00 00.
      // Without applications the reply is empty.
      for (const auto& [name, app] : apps_) {
        data->insert(data->end(), name.begin(), name.end());
        data->push_back(0);
      }
      if (!data->empty()) data->push_back(0);
      return sw::kOk;
    case 0x24:
      if (!authenticated_) return sw::kSecurity;
      return apps_.erase(Str(a.data, 0, a.data.size())) != 0 ? sw::kOk : sw::kNotFound;
    case 0x26: {
      auto it = apps_.find(Str(a.data, 0, a.data.size()));
      if (it == apps_.end()) return sw::kNotFound;
      App& app = it->second;
      // Opening an open application again returns the same handle; after a close it gets a new
      // one.
      if (!app.open) app.handle = nextHandle_++;
      app.open = true;
      PutBe32(data, app.handle);
      data->push_back(app.pins[0].left);
      data->push_back(app.pins[1].left);
      PutBe16(data, 0);
      PutBe16(data, static_cast<uint32_t>(app.files.size()));
      return sw::kOk;
    }
    case 0x28: {
      if (a.data.size() != 2) return sw::kWrongLength;
      App* app = AppByHandle(Be16(a.data.data()));
      if (app == nullptr) return sw::kNotFound;
      app->open = false;
      app->pins[0].verified = app->pins[1].verified = false;
      return sw::kOk;
    }
  }
  return sw::kBadIns;
}

uint16_t SkfPeer::FileCommand(const Apdu& a, Bytes* data) {
  const uint8_t* d = a.data.data();
  const size_t n = a.data.size();
  // Read and write name the application in the data field, the others in P1 P2.
  const bool transfer = a.ins == 0x38 || a.ins == 0x3A;
  // Ensures that the fixed fields of a read or write can be fetched before their own lengths are
  // checked.
  if (transfer && n < 8) return sw::kWrongLength;
  App* app = AppByHandle(transfer ? Be16(d) : static_cast<uint16_t>((a.p1 << 8) | a.p2));
  if (app == nullptr) return sw::kNotFound;
  switch (a.ins) {
    case 0x30: {
      if (n != 44) return sw::kWrongLength;
      if (!app->pins[1].verified && !app->pins[0].verified) return sw::kSecurity;
      const std::string name = Text(d, 32);
      if (app->files.count(name) != 0) return sw::kExists;
      // The content gets its full size at once, filled with zeros, and writes do not extend it.
      app->files[name] = File{Bytes(Be32(d + 32), 0), Be32(d + 36), Be32(d + 40)};
      return sw::kOk;
    }
    case 0x32:
      if (!app->pins[1].verified && !app->pins[0].verified) return sw::kSecurity;
      return app->files.erase(Str(a.data, 0, n)) != 0 ? sw::kOk : sw::kNotFound;
    case 0x34:
      for (const auto& [name, file] : app->files) {
        data->insert(data->end(), name.begin(), name.end());
        data->push_back(0);
      }
      if (!data->empty()) data->push_back(0);
      return sw::kOk;
    case 0x36: {
      auto it = app->files.find(Str(a.data, 0, n));
      if (it == app->files.end()) return sw::kNotFound;
      PutBe32(data, static_cast<uint32_t>(it->second.content.size()));
      PutBe32(data, it->second.readRights);
      PutBe32(data, it->second.writeRights);
      return sw::kOk;
    }
    case 0x38: {
      const size_t offset = Be16(d + 2), length = Be16(d + 4), nameLen = Be16(d + 6);
      if (n != 8 + nameLen) return sw::kWrongLength;
      auto it = app->files.find(Str(a.data, 8, nameLen));
      if (it == app->files.end()) return sw::kNotFound;
      const Bytes& c = it->second.content;
      // Both numbers come from 16 bits, so the sum cannot wrap. In a 10-byte file offset 8 with
      // length 2 is served, with length 3 refused.
      if (offset + length > c.size()) return 0x6B00;
      data->assign(c.begin() + static_cast<long>(offset), c.begin() + static_cast<long>(offset + length));
      return sw::kOk;
    }
    case 0x3A: {
      // Here the name comes before the data length: a 3-byte name fills 6 to 8, the length is at 9
      // and the content starts at 11.
      const size_t offset = Be16(d + 2), nameLen = Be16(d + 4);
      if (n < 8 + nameLen) return sw::kWrongLength;
      const size_t length = Be16(d + 6 + nameLen);
      if (n != 8 + nameLen + length) return sw::kWrongLength;
      if (!app->pins[1].verified) return sw::kSecurity;
      auto it = app->files.find(Str(a.data, 6, nameLen));
      if (it == app->files.end()) return sw::kNotFound;
      Bytes& c = it->second.content;
      if (offset + length > c.size()) return sw::kNoSpace;
      std::copy(a.data.begin() + static_cast<long>(8 + nameLen), a.data.end(), c.begin() + static_cast<long>(offset));
      return sw::kOk;
    }
  }
  return sw::kBadIns;
}

uint16_t SkfPeer::ContainerCommand(const Apdu& a, Bytes* data) {
  if (a.data.size() < 2) return sw::kWrongLength;
  App* app = AppByHandle(Be16(a.data.data()));
  if (app == nullptr) return sw::kNotFound;
  // Commands that name a container by handle find the handle in these same bytes and ignore the
  // string.
  const std::string name = Str(a.data, 2, a.data.size() - 2);
  auto byHandle = [&](uint16_t h) -> Container* {
    for (auto& [n, c] : app->containers) {
      if (c.handle == h) return &c;
    }
    return nullptr;
  };
  switch (a.ins) {
    case 0x40: {
      if (!app->pins[1].verified) return sw::kSecurity;
      if (name.empty() || app->containers.count(name) != 0) return sw::kExists;
      Container c;
      // Containers and applications draw on one counter. The key pairs are kept by container
      // handle alone, so handles must differ across applications too.
      c.handle = nextHandle_++;
      app->containers[name] = c;
      PutBe16(data, c.handle);
      return sw::kOk;
    }
    case 0x42: {
      auto it = app->containers.find(name);
      if (it == app->containers.end()) return sw::kNotFound;
      PutBe16(data, it->second.handle);
      return sw::kOk;
    }
    case 0x44:
      return a.data.size() == 4 && byHandle(Be16(&a.data[2])) != nullptr ? sw::kOk : sw::kNotFound;
    case 0x46:
      for (const auto& [n, c] : app->containers) {
        data->insert(data->end(), n.begin(), n.end());
        data->push_back(0);
      }
      if (!data->empty()) data->push_back(0);
      return sw::kOk;
    case 0x48:
      if (!app->pins[1].verified) return sw::kSecurity;
      return app->containers.erase(name) != 0 ? sw::kOk : sw::kNotFound;
    case 0x4A: {
      auto it = app->containers.find(name);
      if (it == app->containers.end()) return sw::kNotFound;
      const auto& certs = it->second.certificates;
      // A certificate that is not stored counts as length 0.
      auto length = [&](uint8_t kind) {
        auto c = certs.find(kind);
        return c == certs.end() ? 0u : static_cast<uint32_t>(c->second.size());
      };
      data->push_back(certs.empty() ? 0 : 1);
      PutBe32(data, length(1));
      PutBe32(data, length(0));
      data->push_back(0);
      data->push_back(0);
      return sw::kOk;
    }
    case 0x4C: {
      if (a.data.size() < 9) return sw::kWrongLength;
      Container* c = byHandle(Be16(&a.data[2]));
      if (c == nullptr) return sw::kNotFound;
      if (!app->pins[1].verified) return sw::kSecurity;
      // The field is application handle, container handle, kind at 4, length at 5 and the
      // certificate from 9. One of the same kind is replaced.
      const uint32_t length = Be32(&a.data[5]);
      if (a.data.size() != 9 + length) return sw::kWrongLength;
      c->certificates[a.data[4]] = Bytes(a.data.begin() + 9, a.data.end());
      return sw::kOk;
    }
    case 0x4E: {
      if (a.data.size() != 4) return sw::kWrongLength;
      Container* c = byHandle(Be16(&a.data[2]));
      if (c == nullptr) return sw::kNotFound;
      auto it = c->certificates.find(a.p1);
      if (it == c->certificates.end()) return sw::kNotFound;
      PutBe32(data, static_cast<uint32_t>(it->second.size()));
      data->insert(data->end(), it->second.begin(), it->second.end());
      return sw::kOk;
    }
  }
  return sw::kBadIns;
}

// ---- test access ----------------------------------------------------------------

void SkfPeer::Inject(const Misbehaviour& m) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.push_back(m);
}

Bytes SkfPeer::FirstWrite() const {
  std::lock_guard<std::mutex> lock(mu_);
  return firstWrite_;
}

std::vector<Apdu> SkfPeer::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

void SkfPeer::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

Bytes SkfPeer::DevAuthKey() const {
  std::lock_guard<std::mutex> lock(mu_);
  return devAuthKey_;
}

void SkfPeer::SetDevAuthKey(const Bytes& key) {
  std::lock_guard<std::mutex> lock(mu_);
  devAuthKey_ = key;
}

bool SkfPeer::Authenticated() const {
  std::lock_guard<std::mutex> lock(mu_);
  return authenticated_;
}

Bytes SkfPeer::LastChallenge() const {
  std::lock_guard<std::mutex> lock(mu_);
  return challenge_;
}

std::string SkfPeer::Label() const {
  std::lock_guard<std::mutex> lock(mu_);
  return label_;
}

Bytes SkfPeer::DevInfoRecord() const {
  // The lock is taken here and not in BuildDevInfo, which DeviceCommand calls with the mutex held;
  // std::mutex cannot be locked twice by one thread.
  std::lock_guard<std::mutex> lock(mu_);
  return BuildDevInfo();
}

Bytes SkfPeer::BuildDevInfo() const {
  // Starting from zeros leaves shorter texts zero-terminated in their fixed fields.
  Bytes r(kDevInfoLength, 0);
  r[0] = 1, r[1] = 0;
  const std::string maker = "Vesk test key", serial = "SKF0000000000042";
  std::copy(maker.begin(), maker.end(), r.begin() + 4);
  std::copy(label_.begin(), label_.end(), r.begin() + 132);
  std::copy(serial.begin(), serial.end(), r.begin() + 164);
  r[196] = 2, r[197] = 1;
  r[198] = 3, r[199] = 7;                     // firmware version
  r[200] = 0x00, r[201] = 0x00, r[202] = 0x04, r[203] = 0x01;  // SM4 ECB
  for (size_t i = 0; i < 4; ++i) r[216 + i] = static_cast<uint8_t>(0x10 + i);
  return r;
}

Bytes SkfPeer::FileContent(const std::string& app, const std::string& file) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto a = apps_.find(app);
  // An unknown application or file gives empty content, the same as a file of size 0.
  if (a == apps_.end()) return {};
  auto f = a->second.files.find(file);
  return f == a->second.files.end() ? Bytes() : f->second.content;
}

std::string SkfPeer::UserPin(const std::string& app) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto a = apps_.find(app);
  return a == apps_.end() ? std::string() : a->second.pins[1].value;
}

bool SkfPeer::UserPinVerified(const std::string& app) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto a = apps_.find(app);
  return a != apps_.end() && a->second.pins[1].verified;
}

}  // namespace skfpeer
