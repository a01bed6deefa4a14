// A Kestrin fingerprint module at the wire, behind the scripted user-row
// transport (test only). It reads the host's command transfer (the 17-byte
// write block and a module frame) with its own frame reader, CRC and
// cipher (fpsim's SimCrypto, not the library's codecs), runs the command
// and answers with a module frame in the request's mode.
//
// Module side: a template store (indexes 0-255), a link session (0xB1
// draws an IV, 0xB5 takes an SM2-encrypted 16-byte key, decrypted with the
// test set's link private key), state polls answered from a queue, the
// chunked image from configured chunks. A misbehaviour record changes it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "support/FakeTransport.h"

namespace kestrinpeer {

using Bytes = std::vector<uint8_t>;

struct LogEntry {
  int command = -1;       // -1: the transfer did not parse
  bool encrypted = false;
  Bytes data;             // decrypted command data
  uint8_t status = 0;     // the status answered
};

// One answer to a state poll (0xF1): status and data.
struct PollAnswer {
  uint8_t status = 0x00;
  Bytes data;
};

struct Misbehaviour {
  int forceCommand = -1;     // this command byte is answered with forceStatus/forceData
  uint8_t forceStatus = 0;
  Bytes forceData;
  size_t trailingBytes = 0;  // filler after the reply frame
  bool badCrc = false;       // the reply's check value is wrong
  size_t cutReplyBy = 0;     // the reply loses its last bytes (its length field does not)
  bool silent = false;       // reads fail with a time-out
  int pendingCountPolls = 0; // 0x47 00 00 answers 0xE0 this many times (-1: for ever)
};

class Peer {
 public:
  explicit Peer(vesktest::FakeTransport& transport);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void SetMisbehaviour(const Misbehaviour& m);
  void QueuePoll(PollAnswer answer);
  void StoreTemplate(uint8_t index);
  std::set<uint8_t> Templates() const;
  void SetChunks(std::vector<Bytes> chunks);
  void SetDeviceInfo(Bytes a1Reply);

  std::vector<LogEntry> Log() const;
  bool LinkEncrypted() const;
  Bytes LinkKey() const;

 private:
  bool Respond(const Bytes& written, vesktest::FakeTransport::Reply* reply);
  void Run(uint8_t cmd, const Bytes& data, uint8_t* status, Bytes* out);
  Bytes Frame(uint8_t status, const Bytes& data, bool encrypt) const;

  vesktest::FakeTransport& transport_;
  mutable std::mutex mu_;
  Misbehaviour mis_;
  std::deque<PollAnswer> polls_;
  std::set<uint8_t> templates_;
  std::vector<Bytes> chunks_;
  Bytes deviceInfo_;
  Bytes iv_;
  Bytes key_;
  int countPolls_ = 0;
  std::vector<LogEntry> log_;
};

}  // namespace kestrinpeer
