// Wire-level peers of the HID keys and the card reader on the USB double,
// written apart from the production report layer and codecs.
//
// A key takes a command message in HID reports and answers with data and a
// status word in reports of the same geometry:
//   first:   tag | [channel byte] | length (2, big-endian) | part | zeros
//   further: tag | sequence byte (0, 1, ...)              | part | zeros
// and, when the key has one, a trailing report (tag, then zeros).
// A misbehaviour record states the faults of the next replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "support/usbdouble/UsbDouble.h"

namespace keypeer {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kVendor = 0x4B7D;
// Product ids the library binds to the key device types.
constexpr uint16_t kProductFingerKey = 0x0F31;
constexpr uint16_t kProductModuleKey = 0x0F32;
constexpr uint16_t kProductMultiCard = 0x0F33;
constexpr uint16_t kProductLegacyKey = 0x0F34;

struct ReportFormat {
  Bytes tag;                  // both directions
  bool channelByte = true;    // first reports carry the channel byte
  uint8_t channel = 0xC0;
  size_t reportSize = 64;
  bool trailingReport = true;
  bool bulk = false;          // WBF: one packet "KDRB" C0 | length (2) | body each way
};
// "KDRB" reports of 64 bytes on `channel`.
ReportFormat KdrbReports(uint8_t channel = 0xC0, bool trailing = true);
// Legacy keys: F1 reports in, F2 reports out, 255 bytes, no channel byte.
ReportFormat LegacyReports();
// The WBF twin: vendor-class bulk packets.
ReportFormat WbfPackets();

// Faults of the next replies, taken in this order of precedence.
struct Misbehaviour {
  int silent = 0;                  // messages left unanswered
  std::deque<Bytes> replace;       // answers (data + status) used instead
  std::optional<size_t> truncate;  // next answer cut to this many bytes
  bool wrongTag = false;           // next reply's first report has a bad tag
};

class KeyPeer : public usbdouble::DeviceModel {
 public:
  KeyPeer(uint16_t productId, ReportFormat format);

  usbdouble::DeviceSpec Spec() const;
  // Plugs the peer into the double (the caller keeps it alive).
  int Plug(const std::shared_ptr<KeyPeer>& self);

  int Write(uint8_t endpoint, const uint8_t* data, size_t len) override;
  int Read(uint8_t endpoint, size_t maxLen, std::vector<uint8_t>* out) override;

  // Every complete command message received, in order.
  std::vector<Bytes> Commands() const;
  void ClearCommands();
  // Reports written to the peer (all of them).
  size_t ReportsWritten() const;
  void Misbehave(const Misbehaviour& m);

 protected:
  // The answer to one command: data followed by the status word.
  virtual Bytes Answer(const Bytes& command) = 0;
  mutable std::recursive_mutex mu_;  // guards the subclass's state too; held around Answer

 private:
  int WriteBulk(const uint8_t* data, size_t len);
  void Finish();
  void QueueReply(Bytes message);

  uint16_t productId_;
  ReportFormat format_;
  Misbehaviour faults_;
  Bytes rx_;
  size_t expected_ = 0;
  bool assembling_ = false;
  uint8_t nextSeq_ = 0;
  std::deque<Bytes> out_;
  std::vector<Bytes> commands_;
  size_t reportsWritten_ = 0;
};

// Status words the peers answer.
constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwNotFound = 0x6A82;
constexpr uint16_t kSwWrongData = 0x6A80;
constexpr uint16_t kSwInsNotSupported = 0x6D00;
Bytes WithStatus(Bytes data, uint16_t sw);

}  // namespace keypeer
