/*
 * Simulates a serial module by turning the host's recorded writes into commands and queueing
 * scripted answers as a byte stream. Sync feeds new writes into in_, the Take methods cut complete
 * units from it and log them, and the Answer methods build replies that Emit appends to out_.
 * Respond then hands out_ to the host read by read. Nothing runs in the background: work happens
 * when the transport calls the responder or a test calls received() or commands().
 */
#include "serialpeer/SerialPeer.h"

#include <openssl/evp.h>

#include <algorithm>

namespace serialpeer {

namespace {
constexpr size_t kFrameHeader = 8;
constexpr size_t kLockHeader = 9;
constexpr uint8_t kBusy = 0xFF;
const Bytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF};

// Does no bounds check; callers first make sure the whole header has arrived.
size_t Be16At(const Bytes& b, size_t at) { return (static_cast<size_t>(b[at]) << 8) | b[at + 1]; }

}  // namespace

Bytes Sm4Cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // PKCS#7 adds 1 to 16 bytes when encrypting, so 16 bytes of input become 32; the spare room
  // covers that.
  Bytes out(in.size() + 32);
  int n1 = 0, n2 = 0;
  bool ok = ctx != nullptr && EVP_CipherInit_ex(ctx, EVP_sm4_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {};
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

SerialPeer::SerialPeer(vesktest::FakeTransport& fake, Wire wire) : fake_(fake), wire_(wire) {
  // The lambda holds this, so the peer must stay alive at the same address for as long as the
  // transport may call it.
  fake_.SetResponder([this](const Bytes&, vesktest::FakeTransport::Reply* r) { return Respond(r); });
}

void SerialPeer::Script(uint8_t command, uint8_t status, Bytes data) {
  script_[command] = {Answer{status, std::move(data)}};
}

void SerialPeer::ScriptQueue(uint8_t command, std::vector<Answer> answers) {
  script_[command] = std::deque<Answer>(answers.begin(), answers.end());
}

SerialPeer::Answer SerialPeer::NextAnswer(uint8_t command) {
  auto it = script_.find(command);
  if (it == script_.end() || it->second.empty()) return Answer{};
  Answer a = it->second.front();
  // The last answer is kept, so a queue of A, B yields A, B, B and so on.
  if (it->second.size() > 1) it->second.pop_front();
  return a;
}

const std::vector<SerialPeer::Received>& SerialPeer::received() {
  Sync();
  return received_;
}

std::vector<uint8_t> SerialPeer::commands() {
  std::vector<uint8_t> c;
  for (const Received& r : received()) c.push_back(r.command);
  return c;
}

void SerialPeer::Sync() {
  const auto& sent = fake_.sent();
  if (synced_ > sent.size()) synced_ = 0;  // the test cleared the record
  for (; synced_ < sent.size(); ++synced_) {
    const Bytes& b = sent[synced_].bytes;
    // Entries for pure reads carry no command bytes for the module; the loop still steps past
    // them.
    if (sent[synced_].mode == DEVIO_MODE_READ_ONLY) continue;
    in_.insert(in_.end(), b.begin(), b.end());
    if (wire_ == Wire::Raw) {
      Received r;
      r.raw = in_;
      r.data = in_;
      received_.push_back(r);
      in_.clear();
      if (!rawAnswers.empty() && !misbehave.silent) {
        Emit(rawAnswers.front());
        rawAnswers.pop_front();
      }
      continue;
    }
    // A write may hold several units or just part of one; an incomplete tail stays in in_ until
    // later writes finish it.
    TakeUnits();
  }
}

void SerialPeer::TakeUnits() {
  for (;;) {
    bool took = false;
    if (wire_ == Wire::Lock) {
      took = TakeLockPacket();
    } else if (!in_.empty() && in_[0] == 'U') {
      took = TakeLine();
    } else {
      took = TakeModuleFrame();
    }
    if (!took) return;
  }
}

bool SerialPeer::TakeModuleFrame() {
  if (in_.size() < kFrameHeader) return false;
  const size_t l = Be16At(in_, 6);
  // Header, L payload bytes and a 2-byte CRC: with L = 1 the unit is 11 bytes. Nothing is consumed
  // until all have arrived.
  if (in_.size() < kFrameHeader + l + 2) return false;
  Received r;
  r.raw.assign(in_.begin(), in_.begin() + static_cast<long>(kFrameHeader + l + 2));
  in_.erase(in_.begin(), in_.begin() + static_cast<long>(r.raw.size()));
  r.encrypted = (r.raw[5] & 1) != 0;
  Bytes payload(r.raw.begin() + kFrameHeader, r.raw.end() - 2);
  // Without a usable key and IV the payload stays encrypted, and the command logged is its first
  // cipher byte.
  if (r.encrypted && linkKey.size() == 16 && linkIv.size() >= 16) {
    payload = Sm4Cbc(linkKey, Bytes(linkIv.begin(), linkIv.begin() + 16), payload, false);
  }
  if (!payload.empty()) {
    r.command = payload[0];
    r.data.assign(payload.begin() + 1, payload.end());
  }
  received_.push_back(r);
  AnswerModule(r);
  return true;
}

bool SerialPeer::TakeLine() {
  auto lf = std::find(in_.begin(), in_.end(), '\n');
  if (lf == in_.end()) return false;
  Received r;
  r.command = 'U';
  r.raw.assign(in_.begin(), lf + 1);
  r.data.assign(in_.begin() + 1, lf);
  in_.erase(in_.begin(), lf + 1);
  received_.push_back(r);
  // Returning true still reports the line as taken, so parsing goes on; the queued line answers
  // are left unused.
  if (misbehave.silent) return true;
  std::pair<Bytes, uint16_t> a{{}, 0x9000};
  if (!lineAnswers.empty()) {
    a = lineAnswers.front();
    lineAnswers.pop_front();
  }
  Emit(ReplyLine(a.first, a.second));
  return true;
}

bool SerialPeer::TakeLockPacket() {
  if (in_.size() < kLockHeader) return false;
  const size_t l = Be16At(in_, 7);
  if (in_.size() < kLockHeader + l) return false;
  Received r;
  r.raw.assign(in_.begin(), in_.begin() + static_cast<long>(kLockHeader + l));
  in_.erase(in_.begin(), in_.begin() + static_cast<long>(r.raw.size()));
  // L counts the 2-byte sum as well, so a command byte exists only from 3 up. With L = 7 the unit
  // is 16 bytes: the command at 9, four data bytes, then the sum.
  if (l >= 3) {
    r.command = r.raw[9];
    r.data.assign(r.raw.begin() + 10, r.raw.end() - 2);
  }
  received_.push_back(r);
  AnswerLock(r);
  return true;
}

void SerialPeer::AnswerModule(const Received& r) {
  if (misbehave.silent || misbehave.ignore.count(r.command)) return;
  Answer a;
  // With busyAnswers = 2 a command gets busy, busy, then its real answer, and the count starts
  // over. Busy replies do not use up the script.
  if (busyServed_[r.command] < misbehave.busyAnswers) {
    ++busyServed_[r.command];
    a.status = kBusy;
  } else {
    busyServed_[r.command] = 0;
    a = NextAnswer(r.command);
  }
  Bytes payload = Cat({a.status}, a.data);
  Bytes frame;
  if (r.encrypted && linkKey.size() == 16 && linkIv.size() >= 16) {
    frame = ModuleFrame(Sm4Cbc(linkKey, Bytes(linkIv.begin(), linkIv.begin() + 16), payload, true), true);
  } else {
    frame = ModuleFrame(payload);
  }
  if (misbehave.badCrc) frame.back() ^= 0x01;
  Emit(frame);
}

void SerialPeer::AnswerLock(const Received& r) {
  if (misbehave.silent || misbehave.ignore.count(r.command)) return;
  const Answer a = NextAnswer(r.command);
  Emit(LockPacket(kBroadcast, kLockAck, Cat({a.status}, a.data)));
}

void SerialPeer::Emit(Bytes unit) {
  // The cut applies to the answer alone; noise is put in front afterwards. A 10-byte answer cut to
  // 4 with 2 noise bytes queues 6.
  if (unit.size() > misbehave.cutAnswerTo) unit.resize(misbehave.cutAnswerTo);
  out_.insert(out_.end(), misbehave.noise.begin(), misbehave.noise.end());
  out_.insert(out_.end(), unit.begin(), unit.end());
}

bool SerialPeer::Respond(vesktest::FakeTransport::Reply* reply) {
  // Must come before the empty check, or the answer to a command just written would be missed and
  // the read would time out.
  Sync();
  ++reads_;
  if (out_.empty()) {
    reply->ret = DEV_RET_TIMEOUT;
    return true;
  }
  size_t n = fake_.reads().empty() ? out_.size() : static_cast<size_t>(fake_.reads().back().asked);
  n = std::min(n, out_.size());
  if (misbehave.readCap != 0) n = std::min(n, misbehave.readCap);
  reply->bytes.assign(out_.begin(), out_.begin() + static_cast<long>(n));
  // Bytes beyond this read stay queued: an 11-byte answer read 8 at a time comes as 8, then 3.
  out_.erase(out_.begin(), out_.begin() + static_cast<long>(n));
  return true;
}

}  // namespace serialpeer
