// A serial module of our own behind the scripted user-row transport. It
// reads the host's writes as a byte stream (module frames and loader
// lines, or lock packets, or raw bytes), answers each command from its
// script, and hands its answer bytes out as the host reads them, never more
// than a read asks for. Faults come from one record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "serialpeer/SerialWire.h"
#include "support/FakeTransport.h"

namespace serialpeer {

enum class Wire {
  Module,  // module frames, and loader lines ("U" ... LF) on the same line
  Lock,    // lock-module packets
  Raw,     // bytes as they come
};

struct Misbehaviour {
  Bytes noise;                   // sent before every answer
  size_t readCap = 0;            // a read returns at most this many bytes (0: as asked)
  bool silent = false;           // nothing is ever answered: every read times out
  std::set<uint8_t> ignore;      // module or lock commands left unanswered
  int busyAnswers = 0;           // module: status 0xFF this many times before each real answer
  bool badCrc = false;           // module: the answer's CRC is off by one bit
  size_t cutAnswerTo = SIZE_MAX;  // every answer stops after this many bytes
};

class SerialPeer {
 public:
  struct Received {
    uint8_t command = 0;  // module command, lock command, or 'U' for a line
    Bytes data;           // the rest: command data, lock payload, line text
    bool encrypted = false;
    Bytes raw;            // the whole unit as written
  };
  struct Answer {
    uint8_t status = 0;
    Bytes data;
  };

  SerialPeer(vesktest::FakeTransport& fake, Wire wire);

  Misbehaviour misbehave;

  // The answers to a command byte, in turn; the last one keeps answering.
  // A command without a script answers status 0 and no data.
  void Script(uint8_t command, uint8_t status, Bytes data = {});
  void ScriptQueue(uint8_t command, std::vector<Answer> answers);
  // Loader lines: answered in turn by these (data, status word); 9000 and
  // no data once they run out.
  std::deque<std::pair<Bytes, uint16_t>> lineAnswers;
  // Raw wire: each write is answered by the next of these (none when empty).
  std::deque<Bytes> rawAnswers;
  // Bytes the module sends without being asked (a pushed report).
  void Push(const Bytes& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

  // Module frames: with a 16-byte key and IV, encrypted commands are
  // decrypted and answers to them encrypted (SM4-CBC, PKCS#7).
  Bytes linkKey;
  Bytes linkIv;

  const std::vector<Received>& received();
  std::vector<uint8_t> commands();  // the command bytes received, in order
  int reads() const { return reads_; }
  size_t pendingOutput() const { return out_.size(); }

 private:
  void Sync();
  void TakeUnits();
  bool TakeModuleFrame();
  bool TakeLine();
  bool TakeLockPacket();
  void AnswerModule(const Received& r);
  void AnswerLock(const Received& r);
  void Emit(Bytes unit);
  bool Respond(vesktest::FakeTransport::Reply* reply);
  Answer NextAnswer(uint8_t command);

  vesktest::FakeTransport& fake_;
  Wire wire_;
  size_t synced_ = 0;
  Bytes in_;
  std::deque<uint8_t> out_;
  std::vector<Received> received_;
  std::map<uint8_t, std::deque<Answer>> script_;
  std::map<uint8_t, int> busyServed_;
  int reads_ = 0;
};

// SM4-CBC with PKCS#7 through OpenSSL, for the peer and the tests.
Bytes Sm4Cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt);

}  // namespace serialpeer
