/*
 * Carries commands and answers between a USB host and a simulated key. Write gathers reports, or
 * bulk pieces, in rx_ until the declared length is reached; Finish then records the command and
 * obtains an answer from Answer or from the configured faults. QueueReply cuts that answer into
 * packets, and each Read takes one of them. The shared state is guarded by a recursive mutex,
 * because Answer runs inside Write and may lock again.
 */
#include "support/keypeer/KeyPeer.h"

#include <algorithm>

namespace keypeer {

namespace {
constexpr int kLibusbOverflow = -8;
}

// A first report spends 4 + 1 + 2 bytes on tag, channel and length, leaving 57 of 64 for data; a
// later one spends 4 + 1 and leaves 59.
ReportFormat KdrbReports(uint8_t channel, bool trailing) {
  ReportFormat f;
  f.tag = {'K', 'D', 'R', 'B'};
  f.channelByte = true;
  f.channel = channel;
  f.reportSize = 64;
  f.trailingReport = trailing;
  return f;
}

ReportFormat LegacyReports() {
  ReportFormat f;
  f.tag = {0xF1};
  f.channelByte = false;
  f.channel = 0;
  f.reportSize = 255;
  f.trailingReport = true;
  return f;
}

ReportFormat WbfPackets() {
  ReportFormat f = KdrbReports();
  f.bulk = true;
  f.trailingReport = false;
  return f;
}

// Appends the status high byte first, so 0x9000 becomes 90 00.
Bytes WithStatus(Bytes data, uint16_t sw) {
  data.push_back(static_cast<uint8_t>(sw >> 8));
  data.push_back(static_cast<uint8_t>(sw));
  return data;
}

KeyPeer::KeyPeer(uint16_t productId, ReportFormat format) : productId_(productId), format_(std::move(format)) {}

usbdouble::DeviceSpec KeyPeer::Spec() const {
  usbdouble::DeviceSpec s;
  s.vendorId = kVendor;
  s.productId = productId_;
  s.interfaceClass = format_.bulk ? 0xFF : 3;
  s.maxPacketSize = 64;
  return s;
}

// self must own this very object, since the description comes from this and the double calls self.
int KeyPeer::Plug(const std::shared_ptr<KeyPeer>& self) { return usbdouble::PlugDevice(Spec(), self); }

// Legacy keys answer with tag F2 on reports that came in as F1.
static Bytes ReplyTag(const ReportFormat& f) {
  if (f.tag.size() == 1 && f.tag[0] == 0xF1) return {0xF2};
  return f.tag;
}

// Returns 0 even for a report it drops, so the host notices a malformed command only by the
// missing answer.
int KeyPeer::Write(uint8_t, const uint8_t* data, size_t len) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  ++reportsWritten_;
  if (format_.bulk) return WriteBulk(data, len);
  const size_t t = format_.tag.size();
  if (len < t + 1 || !std::equal(format_.tag.begin(), format_.tag.end(), data)) {
    assembling_ = false;
    return 0;  // not ours: dropped
  }
  if (!assembling_) {
    // The header is 7 bytes with the KDRB tag and a channel, and 3 for legacy reports.
    const size_t head = t + (format_.channelByte ? 1 : 0) + 2;
    if (len < head || (format_.channelByte && data[t] != format_.channel)) return 0;
    out_.clear();  // a new command drops an unread answer
    expected_ = (size_t{data[head - 2]} << 8) | data[head - 1];
    // Hosts fill R - t - 3 bytes of a first report whether or not it has
    // a channel byte; a legacy report's last byte is padding.
    const size_t room = format_.reportSize - t - 3;
    const size_t n = std::min({expected_, len - head, room});
    rx_.assign(data + head, data + head + n);
    nextSeq_ = 0;
    assembling_ = true;
  } else {
    // Continuation numbers start at 0; a gap or repeat abandons the whole command.
    if (data[t] != nextSeq_++) {
      assembling_ = false;
      return 0;
    }
    // Leaves out the padding of the last report: of a 100-byte command, 57 bytes come first and 43
    // are taken from the second report.
    const size_t n = std::min(expected_ - rx_.size(), len - t - 1);
    rx_.insert(rx_.end(), data + t + 1, data + t + 1 + n);
  }
  if (rx_.size() >= expected_) Finish();
  return 0;
}

int KeyPeer::WriteBulk(const uint8_t* data, size_t len) {
  // An empty rx_ marks the start of a new command, which discards an unread answer.
  if (rx_.empty()) out_.clear();
  rx_.insert(rx_.end(), data, data + len);
  const size_t head = format_.tag.size() + 3;
  if (rx_.size() < head) return 0;
  // On a wrong tag or channel everything gathered so far is dropped, as there is no search for a
  // later tag.
  if (!std::equal(format_.tag.begin(), format_.tag.end(), rx_.begin()) || rx_[head - 3] != format_.channel) {
    rx_.clear();
    return 0;
  }
  const size_t n = (size_t{rx_[head - 2]} << 8) | rx_[head - 1];
  if (rx_.size() < head + n) return 0;
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(head));
  rx_.resize(n);
  Finish();
  rx_.clear();
  return 0;
}

void KeyPeer::Finish() {
  assembling_ = false;
  // Recorded before the faults apply, so Commands also shows those left unanswered.
  commands_.push_back(rx_);
  if (faults_.silent > 0) {
    --faults_.silent;
    return;
  }
  Bytes answer;
  if (!faults_.replace.empty()) {
    // A replacement skips Answer, so the command has no effect on the state of the derived peer.
    answer = faults_.replace.front();
    faults_.replace.pop_front();
  } else {
    answer = Answer(rx_);
  }
  if (faults_.truncate) {
    // Shortened before framing, so the length sent matches the shortened answer.
    answer.resize(std::min(answer.size(), *faults_.truncate));
    faults_.truncate.reset();
  }
  QueueReply(std::move(answer));
}

void KeyPeer::QueueReply(Bytes message) {
  const Bytes tag = ReplyTag(format_);
  if (format_.bulk) {
    Bytes packet = tag;
    if (faults_.wrongTag) packet[0] ^= 0x55;
    faults_.wrongTag = false;
    packet.push_back(format_.channel);
    packet.push_back(static_cast<uint8_t>(message.size() >> 8));
    packet.push_back(static_cast<uint8_t>(message.size()));
    packet.insert(packet.end(), message.begin(), message.end());
    out_.push_back(std::move(packet));
    return;
  }
  const size_t r = format_.reportSize;
  size_t pos = 0;
  uint8_t seq = 0;
  bool first = true;
  // The body runs at least once, so an empty message still yields a report with length 0.
  do {
    Bytes report = tag;
    if (first && faults_.wrongTag) {
      report[0] ^= 0x55;
      faults_.wrongTag = false;
    }
    if (first) {
      if (format_.channelByte) report.push_back(format_.channel);
      report.push_back(static_cast<uint8_t>(message.size() >> 8));
      report.push_back(static_cast<uint8_t>(message.size()));
    } else {
      report.push_back(seq++);
    }
    const size_t n = std::min(r - report.size(), message.size() - pos);
    report.insert(report.end(), message.begin() + static_cast<long>(pos),
                  message.begin() + static_cast<long>(pos + n));
    pos += n;
    report.resize(r, 0);
    out_.push_back(std::move(report));
    first = false;
  } while (pos < message.size());
  if (format_.trailingReport) {
    Bytes report = tag;  // channel byte 0: not a reply
    report.resize(r, 0);
    out_.push_back(std::move(report));
  }
}

int KeyPeer::Read(uint8_t, size_t maxLen, std::vector<uint8_t>* out) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (out_.empty()) return 0;
  // The packet stays queued, so a later read with enough room can still get it.
  if (out_.front().size() > maxLen) return kLibusbOverflow;
  *out = std::move(out_.front());
  out_.pop_front();
  return 1;
}

std::vector<Bytes> KeyPeer::Commands() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return commands_;
}

void KeyPeer::ClearCommands() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  commands_.clear();
}

size_t KeyPeer::ReportsWritten() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return reportsWritten_;
}

void KeyPeer::Misbehave(const Misbehaviour& m) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  faults_ = m;
}

}  // namespace keypeer
