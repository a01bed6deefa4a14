/*
 * Every host write is parsed and answered at once, and the answer waits in answer_ until one read
 * takes it. Write unwraps the command, numbers and records it, lets the misbehaviour settings
 * override the normal answer, and wraps the reply again for the WBF kind. The observers copy state
 * out under the same mutex that Write and Read hold, so a test may look while transfers run on
 * another thread.
 */
#include "bootsim/BootSim.h"

#include <libusb-1.0/libusb.h>

#include <cstring>

namespace bootsim {
namespace {

const uint8_t kTag[] = {'K', 'D', 'R', 'B', 0xC0};

uint16_t Kermit(const Bytes& data) {
  uint16_t crc = 0;
  for (uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as an int
// would reach the sign bit.
uint32_t LE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

usbdouble::DeviceSpec BootLoaderSim::Spec(uint8_t bus, uint8_t address) {
  usbdouble::DeviceSpec spec;
  spec.bus = bus;
  spec.address = address;
  spec.vendorId = 0x4B7D;
  spec.productId = 0x1008;
  spec.interfaceClass = 0xFF;
  return spec;
}

void BootLoaderSim::SetMisbehaviour(const Misbehaviour& m) {
  std::lock_guard<std::mutex> lock(mu_);
  mis_ = m;
}

std::vector<Bytes> BootLoaderSim::Commands() const {
  std::lock_guard<std::mutex> lock(mu_);
  return commands_;
}

std::vector<EgisWrite> BootLoaderSim::Writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

Bytes BootLoaderSim::Memory() const {
  std::lock_guard<std::mutex> lock(mu_);
  Bytes mem;
  for (const EgisWrite& w : writes_) {
    // Writes are replayed in arrival order, so a later one wins where they overlap. With the
    // region at 0x1000, 4 bytes at 0x1000 and 2 at 0x1010 give 18 bytes, the gap zero.
    const size_t at = w.address - regionStart_;
    if (mem.size() < at + w.data.size()) mem.resize(at + w.data.size());
    if (!w.data.empty()) std::memcpy(mem.data() + at, w.data.data(), w.data.size());
  }
  return mem;
}

bool BootLoaderSim::Closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

int BootLoaderSim::BadPackets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return badPackets_;
}

Bytes BootLoaderSim::AnswerWbf(const Bytes& body) {
  const uint8_t status = 0x00;
  Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, status};
  (void)body;
  // The CRC goes out low byte first, unlike the length before it. For status 0x00 it is 0, so the
  // frame ends 00 00 00.
  const uint16_t crc = Kermit(Bytes{status});
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

Bytes BootLoaderSim::AnswerEgis(const Bytes& cmd) {
  const Bytes ok = {0x00, 0x00}, bad = {0x00, 0xFF};
  if (cmd.empty()) return bad;
  switch (cmd[0]) {
    case 0x10:
      return cmd.size() == 1 ? ok : bad;
    case 0x22:
      if (cmd.size() != 12 || cmd[9] != 0 || cmd[10] != 0 || cmd[11] != 0) return bad;
      regionStart_ = LE32(&cmd[1]);
      return ok;
    case 0x21: {
      if (cmd.size() < 10 || cmd[5] != 0x01 || cmd[8] != 0 || cmd[9] != 0) return bad;
      const size_t len = static_cast<size_t>(cmd[6]) | (static_cast<size_t>(cmd[7]) << 8);
      // The length is little-endian: 00 01 means 256 data bytes and a 266-byte command. 4096
      // itself is still accepted.
      if (cmd.size() != 10 + len || len > 4096) return bad;
      const uint32_t address = LE32(&cmd[1]);
      if (address < regionStart_) return bad;
      writes_.push_back(EgisWrite{address, Bytes(cmd.begin() + 10, cmd.end())});
      return ok;
    }
    case 0x12:
      if (cmd.size() != 2 || cmd[1] != 0x01) return bad;
      closed_ = true;
      return ok;
    default:
      return bad;
  }
}

int BootLoaderSim::Write(uint8_t, const uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> lock(mu_);
  Bytes in(data, data + len);
  // An unread answer is dropped before parsing, so a bad packet or a silenced command can't be
  // followed by a stale reply.
  answerReady_ = false;
  Bytes command;
  if (kind_ == Kind::kWbfLoader) {
    if (in.size() < 7 || std::memcmp(in.data(), kTag, sizeof kTag) != 0 ||
        in.size() != 7 + ((static_cast<size_t>(in[5]) << 8) | in[6])) {
      ++badPackets_;
      // Bad packets stay out of commands_, so they don't shift the command numbers that the
      // misbehaviour settings refer to.
      return 0;  // not a packet: no answer
    }
    command.assign(in.begin() + 7, in.end());
  } else {
    command = in;
  }
  const int index = static_cast<int>(commands_.size());
  commands_.push_back(command);
  // A silenced command is recorded but not carried out; a refused one likewise never reaches
  // AnswerEgis, so neither changes the memory.
  if (index == mis_.silentAt) return 0;

  Bytes reply;
  if (index == mis_.refuseAt) {
    if (kind_ == Kind::kEgis) {
      reply = mis_.refusal;
    } else {
      const uint8_t status = mis_.refusal.empty() ? 0xFC : mis_.refusal[0];
      reply = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, status};
      const uint16_t crc = Kermit(Bytes{status});
      reply.push_back(static_cast<uint8_t>(crc));
      reply.push_back(static_cast<uint8_t>(crc >> 8));
    }
  } else {
    reply = kind_ == Kind::kEgis ? AnswerEgis(command) : AnswerWbf(command);
  }
  // The cut comes before the WBF wrapping, so the packet stays well formed and its length field
  // gives the shortened size.
  if (index == mis_.shortAt && reply.size() > mis_.shortLength) reply.resize(mis_.shortLength);
  if (kind_ == Kind::kWbfLoader) {
    Bytes packet(kTag, kTag + sizeof kTag);
    packet.push_back(static_cast<uint8_t>(reply.size() >> 8));
    packet.push_back(static_cast<uint8_t>(reply.size()));
    packet.insert(packet.end(), reply.begin(), reply.end());
    reply.swap(packet);
  }
  answer_ = reply;
  answerReady_ = true;
  return 0;
}

int BootLoaderSim::Read(uint8_t, size_t maxLen, std::vector<uint8_t>* out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!answerReady_) return 0;
  // The answer stays ready after an overflow, so a retry with a larger buffer still gets it.
  if (answer_.size() > maxLen) return LIBUSB_ERROR_OVERFLOW;
  *out = answer_;
  answerReady_ = false;
  return 1;
}

}  // namespace bootsim
