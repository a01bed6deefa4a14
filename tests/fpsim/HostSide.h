// The host side as the self-tests write it: frames, packets and reports
// built byte by byte here, independent of the simulator's own code and of
// the production codecs.
#pragma once

#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fpsim/FpSim.h"

namespace hostside {

using Bytes = std::vector<uint8_t>;

// Table-driven CRC-16/KERMIT (the simulator computes it bit by bit).
uint16_t Crc(const Bytes& data);

struct Link {
  Bytes key;  // empty: plain frames
  Bytes iv;
};

Bytes Frame(uint8_t cmd, const Bytes& data, const Link& link);
// Parses a reply frame; false (with `why`) when it is malformed.
bool ParseFrame(const Bytes& frame, const Link& link, uint8_t* status, Bytes* data,
                bool* encrypted, std::string* why);

Bytes Packet(const Bytes& body);                   // "KDRB", C0, length, body
std::vector<Bytes> Reports(const Bytes& message);  // 64-byte HID reports

struct Reply {
  bool ok = false;  // a well-formed reply arrived
  uint8_t status = 0;
  Bytes data;
  bool encrypted = false;
  std::string why;
};

// Where the test's transfers go: straight into a simulator's Write/Read,
// or through libusb to the USB double.
class Port {
 public:
  virtual ~Port() = default;
  virtual int Write(const Bytes& data) = 0;          // 0 or a negative error
  virtual int Read(size_t maxLen, Bytes* out) = 0;   // 1 with data, else failed
};

class DirectPort : public Port {
 public:
  explicit DirectPort(fpsim::Simulator& sim) : sim_(sim) {}
  int Write(const Bytes& data) override { return sim_.Write(0x01, data.data(), data.size()); }
  int Read(size_t maxLen, Bytes* out) override { return sim_.Read(0x81, maxLen, out); }

 private:
  fpsim::Simulator& sim_;
};

// One command through the vendor-class transport (write, then read).
Reply Bulk(Port& port, uint8_t cmd, const Bytes& data = {}, const Link& link = {});
// One message through HID reports; reads the reply reports and the trailing
// report. Returns the reassembled reply message (empty on failure).
Bytes HidExchange(Port& port, const Bytes& message, bool readTrailing = true);
Reply Hid(Port& port, uint8_t cmd, const Bytes& data = {}, const Link& link = {});

// The same straight into a simulator.
inline Reply Bulk(fpsim::Simulator& sim, uint8_t cmd, const Bytes& data = {},
                  const Link& link = {}) {
  DirectPort port(sim);
  return Bulk(port, cmd, data, link);
}
inline Bytes HidExchange(fpsim::Simulator& sim, const Bytes& message, bool readTrailing = true) {
  DirectPort port(sim);
  return HidExchange(port, message, readTrailing);
}
inline Reply Hid(fpsim::Simulator& sim, uint8_t cmd, const Bytes& data = {},
                 const Link& link = {}) {
  DirectPort port(sim);
  return Hid(port, cmd, data, link);
}

// Transfers through libusb on one open device: bulk endpoints for the
// vendor-class products, interrupt endpoints for the HID ones.
class UsbPort : public Port {
 public:
  UsbPort(libusb_device_handle* handle, bool interrupt) : h_(handle), interrupt_(interrupt) {}
  int Write(const Bytes& data) override;
  int Read(size_t maxLen, Bytes* out) override;

 private:
  int Transfer(uint8_t ep, uint8_t* data, int len, int* n);
  libusb_device_handle* h_;
  bool interrupt_;
};

// SM4-CBC through EVP.
Bytes Sm4(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in);
// SM4-ECB without padding through EVP (whole blocks only; empty on failure).
Bytes Sm4Ecb(bool encrypt, const Bytes& key, const Bytes& in);

// UAF authenticator elements as the tests read them: tag and length
// little-endian, composite when bit 0x1000 of the tag is set.
Bytes Tlv(uint16_t tag, const Bytes& value);
Bytes Le16(uint16_t v);
struct TlvNode {
  uint16_t tag = 0;
  Bytes value;
  Bytes whole;  // header and value as received
};
// Every element with `tag`, depth first in stream order; parsing stops at
// the first element that runs past its parent.
std::vector<TlvNode> TlvFindAll(const Bytes& in, uint16_t tag);
// The first one; false when there is none.
bool TlvFind(const Bytes& in, uint16_t tag, TlvNode* out);
uint32_t Le32At(const Bytes& b, size_t pos);

// Verifies an SM2 signature (r||s) over `message` with the SM3 digest and
// the default user ID, by the openssl command line, against the raw
// public key (X||Y, or 04 X Y).
bool OpensslSm2Verify(const Bytes& publicKey, const Bytes& message, const Bytes& rs,
                      const std::string& dir);

// Runs a program with an argument vector (no shell); its exit status, or -1
// when it could not run or did not end within `timeoutMs`.
int Run(const std::vector<std::string>& argv, int timeoutMs = 20000);

// SM2-encrypts `plain` to the 64-byte public key with the openssl command
// line and returns the raw C1C3C2 form (empty on failure).
Bytes OpensslSm2Encrypt(const Bytes& publicKey, const Bytes& plain, const std::string& dir);
// Verifies an r||s signature over the 32-byte value e.
bool Sm2VerifyDigest(const Bytes& publicKey, const Bytes& e, const Bytes& rs);

}  // namespace hostside
