/*
 * Plays a fingerprint module behind a fake transport, so host code can be run against a wire-level
 * partner. Each written transfer reaches Respond, which unwraps, checks and decrypts it, logs it,
 * lets Run act on the module state and has Frame build the reply. The configuring methods may be
 * called from another thread, because they and Respond share one mutex. Run and Frame do not lock
 * and rely on Respond holding it.
 */
#include "kestrinpeer/KestrinPeer.h"

#include <cstring>

#include "fpsim_test_keys.h"
#include "support/fpsim/SimCrypto.h"

namespace kestrinpeer {
namespace {

// The bytes after the first three are zero, and Respond compares all 17, so a nonzero byte there
// makes the transfer unparsed.
const uint8_t kWriteBlock[17] = {0x10, 0xEF, 0x01};

Bytes Const(const uint8_t* p, size_t n) { return Bytes(p, p + n); }

}  // namespace

Peer::Peer(vesktest::FakeTransport& transport) : transport_(transport) {
  // Line 1, version 12, capacity 255, an identity block of zeros.
  deviceInfo_ = {0x00, 0x00, 0x00, 0x0C, 0xFF, 0x01};
  deviceInfo_.resize(38, 0x00);
  transport_.SetResponder([this](const Bytes& written, vesktest::FakeTransport::Reply* r) {
    return Respond(written, r);
  });
}

// The responder captured a raw pointer to this object, so it is detached here. The transport must
// therefore outlive the peer.
Peer::~Peer() { transport_.SetResponder(nullptr); }

void Peer::SetMisbehaviour(const Misbehaviour& m) {
  std::lock_guard<std::mutex> lock(mu_);
  mis_ = m;
  // Restarting the count makes pendingCountPolls apply in full to the new record.
  countPolls_ = 0;
}

void Peer::QueuePoll(PollAnswer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  polls_.push_back(std::move(answer));
}

void Peer::StoreTemplate(uint8_t index) {
  std::lock_guard<std::mutex> lock(mu_);
  templates_.insert(index);
}

std::set<uint8_t> Peer::Templates() const {
  std::lock_guard<std::mutex> lock(mu_);
  return templates_;
}

void Peer::SetChunks(std::vector<Bytes> chunks) {
  std::lock_guard<std::mutex> lock(mu_);
  chunks_ = std::move(chunks);
}

void Peer::SetDeviceInfo(Bytes a1Reply) {
  std::lock_guard<std::mutex> lock(mu_);
  deviceInfo_ = std::move(a1Reply);
}

std::vector<LogEntry> Peer::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

bool Peer::LinkEncrypted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !key_.empty();
}

Bytes Peer::LinkKey() const {
  std::lock_guard<std::mutex> lock(mu_);
  return key_;
}

// The status travels as the first payload byte and is sealed together with the data. The length
// and the CRC cover the payload as sent, after encryption. A plain status with one data byte has
// length 00 02 and makes 8 + 2 + 2 = 12 bytes.
Bytes Peer::Frame(uint8_t status, const Bytes& data, bool encrypt) const {
  Bytes payload{status};
  payload.insert(payload.end(), data.begin(), data.end());
  if (encrypt) {
    Bytes sealed;
    fpsim::Sm4CbcEncrypt(key_, iv_, payload, &sealed);
    payload.swap(sealed);
  }
  Bytes f = {0xEF, 0x01, 0xFF, 0xFF, 0x00, static_cast<uint8_t>(encrypt ? 0x01 : 0x00),
             static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  uint16_t crc = fpsim::Crc16Kermit(payload.data(), payload.size());
  // Flips one bit in each CRC byte, so the result can never equal the right value.
  if (mis_.badCrc) crc ^= 0x0101;
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

bool Peer::Respond(const Bytes& written, vesktest::FakeTransport::Reply* reply) {
  std::lock_guard<std::mutex> lock(mu_);
  // A silent peer neither logs the transfer nor changes its state.
  if (mis_.silent) {
    reply->ret = DEV_RET_TIMEOUT;
    return true;
  }
  LogEntry entry;
  uint8_t status = 0xFC;
  Bytes out;
  bool encrypted = false;
  const size_t b = sizeof kWriteBlock;
  // The smallest transfer is 17 + 11 = 28 bytes: 8 of frame header, 1 of payload and 2 of CRC.
  // Checking this first keeps the header reads below in range.
  if (written.size() >= b + 11 && std::memcmp(written.data(), kWriteBlock, b) == 0 && written[b] == 0xEF &&
      written[b + 1] == 0x01 && written[b + 2] == 0xFF && written[b + 3] == 0xFF) {
    const size_t len = (static_cast<size_t>(written[b + 6]) << 8) | written[b + 7];
    // The size must match exactly, so both missing and surplus bytes leave the logged command at
    // -1 and the status at 0xFC.
    if (len >= 1 && written.size() == b + 10 + len) {
      const Bytes payload(written.begin() + b + 8, written.begin() + b + 8 + len);
      const uint16_t crc = static_cast<uint16_t>((written[b + 8 + len] << 8) | written[b + 9 + len]);
      encrypted = (written[b + 5] & 0x01) != 0;
      Bytes plain = payload;
      bool ok = fpsim::Crc16Kermit(payload.data(), payload.size()) == crc;
      // The CRC is checked on the sealed bytes before decryption. An encrypted request needs a key
      // from an earlier 0xB5, and an empty plaintext is refused because its first byte is read as
      // the command.
      if (ok && encrypted) ok = !key_.empty() && fpsim::Sm4CbcDecrypt(key_, iv_, payload, &plain) && !plain.empty();
      if (ok) {
        entry.command = plain[0];
        entry.encrypted = encrypted;
        entry.data.assign(plain.begin() + 1, plain.end());
        // The default of -1 matches no command byte. A forced answer bypasses Run, so templates,
        // keys and polls stay as they were.
        if (entry.command == mis_.forceCommand) {
          status = mis_.forceStatus;
          out = mis_.forceData;
        } else {
          Run(plain[0], entry.data, &status, &out);
        }
      }
    }
  }
  entry.status = status;
  log_.push_back(entry);
  // 0xB5 and 0xB1 change the link: their own answers go plain, as asked.
  Bytes frame = Frame(status, out, encrypted && !key_.empty());
  // The cut comes after framing, so the length field still announces the full payload. A cut as
  // long as the frame or longer is ignored.
  if (mis_.cutReplyBy != 0 && frame.size() > mis_.cutReplyBy) frame.resize(frame.size() - mis_.cutReplyBy);
  frame.insert(frame.end(), mis_.trailingBytes, 0x5A);
  reply->bytes = frame;
  reply->ret = DEV_RET_OK;
  return true;
}

void Peer::Run(uint8_t cmd, const Bytes& data, uint8_t* status, Bytes* out) {
  *status = 0x00;
  out->clear();
  switch (cmd) {
    case 0xA1:
      *out = deviceInfo_;
      return;
    case 0xB7:
      *out = {10};
      return;
    case 0xA7:
      *out = Bytes(64, 0);
      (*out)[1] = 0x01;
      return;
    case 0xB1:
      // A new session drops the old key, so encrypted requests fail until 0xB5 delivers another.
      iv_ = fpsim::RandomBytes(16);
      key_.clear();
      *out = iv_;
      return;
    case 0xB5: {
      Bytes key;
      // The key is replaced only after a successful decryption to 16 bytes; a failed attempt keeps
      // the previous one.
      if (!fpsim::Sm2Decrypt(Const(fpsim_test_keys::link_private_key, 32), data, &key) || key.size() != 16) {
        *status = 0xE2;
        return;
      }
      key_ = key;
      if (iv_.empty()) iv_ = Bytes(16, 0);  // no session yet: the zero IV
      return;
    }
    case 0xB0:
    case 0xB2:
    case 0x08:
    case 0xF2:
      if (cmd == 0xB2) templates_.clear();
      return;
    case 0xB4:
      if (data.size() != 32 ||
          !fpsim::Sm2SignDigest(Const(fpsim_test_keys::sensor_sign_private_key, 32), data, out)) {
        *status = 0xFC;
      }
      return;
    case 0xFE:
      if (data.size() == 1 && data[0] == 0x00) {
        *out = Bytes(64, 0x3C);
      } else if (data.size() != 1 || (data[0] != 0x01 && data[0] != 0x02)) {
        *status = 0xFC;
      }
      return;
    case 0x31:
      if (data.size() != 5 || data[0] != 0) *status = 0xE9;
      return;
    case 0x32:
    case 0x33:
      return;
    case 0xF1:
      // Each queued answer is used once; an empty queue answers 0xE0.
      if (polls_.empty()) {
        *status = 0xE0;
        return;
      }
      *status = polls_.front().status;
      *out = polls_.front().data;
      polls_.pop_front();
      return;
    case 0x1F:
      *out = Bytes(32, 0);
      // One bit per index, lowest bit first: index 10 sets bit 2 of byte 1, the value 0x04.
      for (uint8_t i : templates_) (*out)[i / 8] = static_cast<uint8_t>((*out)[i / 8] | (1u << (i % 8)));
      return;
    case 0x0C:
      if (data.size() == 4 && data[0] == 0) {
        // Erasing an index that is not stored still answers 0x00.
        templates_.erase(data[1]);
      } else {
        *status = 0xFC;
      }
      return;
    case 0x0D:
      templates_.clear();
      return;
    // The reply length grows with the command: 100 bytes for 0x43, 200 for 0x44 and 300 for 0x45.
    case 0x43:
    case 0x44:
    case 0x45:
      *out = Bytes(static_cast<size_t>(100 * (cmd - 0x42)), static_cast<uint8_t>(cmd));
      return;
    case 0x46:
      countPolls_ = 0;
      return;
    case 0x47:
      if (data.size() == 2 && data[0] == 0x00) {
        // With pendingCountPolls at 2, the first two polls answer 0xE0 and the third gives the
        // chunk count. Command 0x46 starts this over.
        if (mis_.pendingCountPolls < 0 || countPolls_ < mis_.pendingCountPolls) {
          ++countPolls_;
          *status = 0xE0;
          return;
        }
        *out = {static_cast<uint8_t>(chunks_.size())};
        return;
      }
      if (data.size() == 2 && data[0] == 0x01 && data[1] < chunks_.size()) {
        *out = chunks_[data[1]];
        return;
      }
      *status = 0xFC;
      return;
    default:
      *status = 0xFC;
      return;
  }
}

}  // namespace kestrinpeer
