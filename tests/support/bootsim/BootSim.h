// Simulated USB boot loaders behind the USB double (test only): the WBF
// fingerprint module's loader and the Egis sensor's loader. Written apart
// from the library's codecs: each parses the host's bytes itself and
// records what it understood.
//
// WBF module loader (4B7D:1008, vendor class, bulk): a request is one packet
// "KDRB" C0 len(2, big-endian) body; the body is the loader command as
// sent. Each is answered "KDRB" C0 len(2) with a module frame
// EF 01 FF FF 00 00 len(2) status CRC(2), CRC-16/KERMIT over the status.
//
// Egis loader (same USB identity, raw bulk bytes): 10 (open), 22 (region:
// address, size, three zero bytes), 21 (block write: address(4) 01 len(2)
// 00 00 data), 12 01 (close). Each is answered 00 00; a block write is kept
// in the loader's memory by address. A command the loader cannot parse is
// answered 00 FF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "usbdouble/UsbDouble.h"

namespace bootsim {

using Bytes = std::vector<uint8_t>;

enum class Kind { kWbfLoader, kEgis };

// How the loader misbehaves; holds until changed. Commands are counted from
// 0 in the order received.
struct Misbehaviour {
  int refuseAt = -1;          // this command is answered with `refusal`
  Bytes refusal = {0x00, 0x01};  // Egis answer; a WBF loader answers status refusal[0]
  int silentAt = -1;          // this command gets no answer at all
  int shortAt = -1;           // this command's answer is cut to `shortLength` bytes
  size_t shortLength = 1;
};

struct EgisWrite {
  uint32_t address = 0;
  Bytes data;
};

class BootLoaderSim : public usbdouble::DeviceModel {
 public:
  explicit BootLoaderSim(Kind kind) : kind_(kind) {}

  // Vendor-class bulk device 4B7D:1008 at bus/address.
  static usbdouble::DeviceSpec Spec(uint8_t bus = 1, uint8_t address = 1);

  int Write(uint8_t endpoint, const uint8_t* data, size_t len) override;
  int Read(uint8_t endpoint, size_t maxLen, std::vector<uint8_t>* out) override;

  void SetMisbehaviour(const Misbehaviour& m);

  // Every command as the loader took it (WBF: the packet body; Egis: the
  // raw bytes), in order.
  std::vector<Bytes> Commands() const;
  // Egis: the block writes, in order, and the memory they built (from the
  // region's first address, gaps zero).
  std::vector<EgisWrite> Writes() const;
  Bytes Memory() const;
  bool Closed() const;
  // WBF: requests whose packet did not parse.
  int BadPackets() const;

 private:
  Bytes AnswerWbf(const Bytes& body);
  Bytes AnswerEgis(const Bytes& cmd);

  const Kind kind_;
  mutable std::mutex mu_;
  Misbehaviour mis_;
  std::vector<Bytes> commands_;
  std::vector<EgisWrite> writes_;
  uint32_t regionStart_ = 0;
  bool closed_ = false;
  int badPackets_ = 0;
  bool answerReady_ = false;
  Bytes answer_;
};

}  // namespace bootsim
