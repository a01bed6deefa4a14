/*
 * Plays a USB-to-SPI bridge by treating each write as one whole command and preparing the answer
 * for a later read. Write records the bytes, changes the line levels or moves SPI data, then
 * shapes the answer by the configured misbehaviour; Read hands it out once. There is one answer
 * slot, so a new write drops an answer not yet read. A mutex guards the state, since tests set and
 * inspect it while the host side reads and writes.
 */
#include "spibridge/SpiBridgeSim.h"

#include <libusb-1.0/libusb.h>

namespace spibridge {

usbdouble::DeviceSpec BridgeSim::Spec(uint8_t bus, uint8_t address) {
  usbdouble::DeviceSpec spec;
  spec.bus = bus;
  spec.address = address;
  spec.vendorId = 0x4B7D;
  spec.productId = 0x0201;
  spec.interfaceClass = 0xFF;
  return spec;
}

void BridgeSim::SetMisbehaviour(const Misbehaviour& m) {
  std::lock_guard<std::mutex> lock(mu_);
  mis_ = m;
}

void BridgeSim::SetSensorBytes(Bytes bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  sensor_.assign(bytes.begin(), bytes.end());
}

void BridgeSim::SetIntLevel(uint8_t level) {
  std::lock_guard<std::mutex> lock(mu_);
  intLevel_ = level;
}

std::vector<Bytes> BridgeSim::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

Bytes BridgeSim::SpiWritten() const {
  std::lock_guard<std::mutex> lock(mu_);
  return spiWritten_;
}

bool BridgeSim::ResetHigh() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reset_;
}

bool BridgeSim::CsHigh() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cs_;
}

int BridgeSim::Write(uint8_t, const uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> lock(mu_);
  const Bytes in(data, data + len);
  requests_.push_back(in);
  answerReady_ = false;
  if (in.empty()) return 0;
  uint8_t status = 0x00;
  Bytes body;
  // Big-endian length from bytes 1 and 2, or 0 when the command is too short to hold one: A1 00 03
  // needs three more bytes, six in all.
  const size_t field = in.size() >= 3 ? (static_cast<size_t>(in[1]) << 8) | in[2] : 0;
  switch (in[0]) {
    case 0x91: case 0x92:
      // Line commands return before the answer is built, so no status follows them. With extra
      // bytes they leave the level alone.
      if (in.size() == 1) reset_ = in[0] == 0x92;
      return 0;
    case 0x93: case 0x94:
      if (in.size() == 1) cs_ = in[0] == 0x94;
      return 0;
    case 0xA1:
      if (in.size() < 3 || in.size() != 3 + field) {
        status = 0x01;
      } else {
        spiWritten_.insert(spiWritten_.end(), in.begin() + 3, in.end());
      }
      break;
    case 0xA2:
      if (in.size() != 3) {
        status = 0x01;
        break;
      }
      // Asking for 4 with extraBytes 2 takes 6 bytes off the sensor queue.
      for (size_t i = 0; i < field + mis_.extraBytes; ++i) {
        if (sensor_.empty()) {
          body.push_back(0);
        } else {
          body.push_back(sensor_.front());
          sensor_.pop_front();
        }
      }
      break;
    case 0xA3:
      if (in.size() != 3 || field != 1) {
        status = 0x01;
      } else {
        body.push_back(intLevel_);
      }
      break;
    default:
      status = 0x01;
      break;
  }
  // The command has already taken effect by now; only its answer is withheld.
  if (mis_.silent) return 0;
  if (mis_.forcedStatus >= 0) status = static_cast<uint8_t>(mis_.forcedStatus);
  answer_ = {status};
  if (!mis_.statusOnly) answer_.insert(answer_.end(), body.begin(), body.end());
  answerReady_ = true;
  return 0;
}

int BridgeSim::Read(uint8_t, size_t maxLen, std::vector<uint8_t>* out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!answerReady_) return 0;
  // The answer stays ready, so a read with a larger buffer can still fetch it.
  if (answer_.size() > maxLen) return LIBUSB_ERROR_OVERFLOW;
  *out = answer_;
  answerReady_ = false;
  return 1;
}

}  // namespace spibridge
