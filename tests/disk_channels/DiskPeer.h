// A disk of our own behind the scripted user-row transport. It takes the
// writes as <CDB length:1> <CDB> <data>, keeps the 512-byte command blocks
// (decrypted with its own AES when it has a link key) and answers each
// read with a reply block of the length asked for, encrypted the same
// way. Its faults come from one record.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "DiskVectors.h"
#include "support/FakeTransport.h"

namespace diskvec {

struct DiskMisbehaviour {
  int busyReads = 0;            // reads answered busy before the reply
  bool alwaysBusy = false;      // every read answered busy
  size_t cutReplyTo = SIZE_MAX;  // the reply stops after this many bytes
  bool badCrc = false;          // the reply's CRC is off by one bit
  Bytes replyKey;               // encrypt replies with this key instead
};

class DiskPeer {
 public:
  struct Command {
    Bytes cdb;
    Bytes data;  // decrypted when the peer has a key
  };

  DiskPeer(vesktest::FakeTransport& fake, Bytes key = {}) : fake_(fake), key_(std::move(key)) {
    fake_.SetResponder([this](const Bytes&, vesktest::FakeTransport::Reply* r) { return Respond(r); });
  }

  DiskMisbehaviour misbehave;
  // The reply the disk gives once it is ready.
  uint8_t detail = 0;
  uint8_t status = 0;
  Bytes answer;

  const std::vector<Command>& commands() {
    Sync();
    return commands_;
  }
  int reads() const { return static_cast<int>(readsAt_.size()); }
  // When each read came, in order.
  const std::vector<std::chrono::steady_clock::time_point>& readsAt() const { return readsAt_; }

 private:
  void Sync() {
    const auto& sent = fake_.sent();
    for (; synced_ < sent.size(); ++synced_) {
      const Bytes& b = sent[synced_].bytes;
      Command c;
      if (!b.empty() && b.size() >= 1u + b[0]) {
        c.cdb.assign(b.begin() + 1, b.begin() + 1 + b[0]);
        c.data.assign(b.begin() + 1 + b[0], b.end());
        if (!key_.empty() && c.data.size() % 16 == 0 && !c.data.empty()) c.data = Aes256Ecb(key_, c.data, false);
      }
      commands_.push_back(std::move(c));
    }
  }

  bool Respond(vesktest::FakeTransport::Reply* r) {
    Sync();
    readsAt_.push_back(std::chrono::steady_clock::now());
    const size_t asked = fake_.reads().empty() ? kBlock : static_cast<size_t>(fake_.reads().back().asked);
    Bytes block;
    if (misbehave.alwaysBusy || busyServed_ < misbehave.busyReads) {
      ++busyServed_;
      block = BusyBlock(asked);
    } else {
      block = ReplyBlock(detail, status, answer, asked);
      if (misbehave.badCrc) block[8 + answer.size() + 1] ^= 0x01;
    }
    const Bytes& key = misbehave.replyKey.empty() ? key_ : misbehave.replyKey;
    if (!key.empty()) block = Aes256Ecb(key, block, true);
    if (block.size() > misbehave.cutReplyTo) block.resize(misbehave.cutReplyTo);
    r->bytes = std::move(block);
    return true;
  }

  vesktest::FakeTransport& fake_;
  Bytes key_;
  std::vector<Command> commands_;
  size_t synced_ = 0;
  std::vector<std::chrono::steady_clock::time_point> readsAt_;
  int busyServed_ = 0;
};

}  // namespace diskvec
