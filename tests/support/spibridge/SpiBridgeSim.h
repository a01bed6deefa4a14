// A simulated USB-to-SPI bridge with a sensor on its bus, behind the USB
// double (test only; vendor class, bulk, 4B7D:0201). It reads the host's
// bridge commands with its own parser:
//   91/92 reset low/high, 93/94 chip select low/high (no answer),
//   A1 len(2, big-endian) data: SPI write, answered with a status byte,
//   A2 len(2): SPI read, answered with a status byte and len sensor bytes,
//   A3 00 01: interrupt line, answered with a status byte and the level.
// A command it cannot parse is answered with status 0x01.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "usbdouble/UsbDouble.h"

namespace spibridge {

using Bytes = std::vector<uint8_t>;

// How the bridge misbehaves; holds until changed.
struct Misbehaviour {
  int forcedStatus = -1;   // every answer carries this status byte
  size_t extraBytes = 0;   // a read answers this many bytes beyond those asked for
  bool statusOnly = false; // answers carry the status byte alone
  bool silent = false;     // nothing is answered
};

class BridgeSim : public usbdouble::DeviceModel {
 public:
  static usbdouble::DeviceSpec Spec(uint8_t bus = 1, uint8_t address = 3);

  int Write(uint8_t endpoint, const uint8_t* data, size_t len) override;
  int Read(uint8_t endpoint, size_t maxLen, std::vector<uint8_t>* out) override;

  void SetMisbehaviour(const Misbehaviour& m);
  void SetSensorBytes(Bytes bytes);  // what SPI reads return, in order, then zeros
  void SetIntLevel(uint8_t level);

  std::vector<Bytes> Requests() const;  // every write, as it came
  Bytes SpiWritten() const;             // the SPI bytes written
  bool ResetHigh() const;
  bool CsHigh() const;

 private:
  mutable std::mutex mu_;
  Misbehaviour mis_;
  std::deque<uint8_t> sensor_;
  uint8_t intLevel_ = 0;
  std::vector<Bytes> requests_;
  Bytes spiWritten_;
  bool reset_ = false;
  bool cs_ = false;
  bool answerReady_ = false;
  Bytes answer_;
};

}  // namespace spibridge
