// The boot loader of a fingerprint disk as a peer of our own, behind a user
// row of the device I/O registry in the SCSI pass-through form:
//   write (mode 1): <CDB length> FC <code> <first part> <data part>
//   read  (mode 2): <CDB length> FC <code> <first part>, the count asked for
// It answers the handshake with its model text and the serial read with
// its serial record, and keeps a flash image that behaves like NOR flash:
// an erase sets a 4 KB sector to FF, a chunk write can only clear bits
// (new = old AND data), so a write over unerased flash shows. It also takes
// the test firmware's restart. No cipher, no CRC; nothing here calls the
// production codecs. Faults come from one record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace loaderpeer {

using Bytes = std::vector<uint8_t>;

constexpr size_t kFlashSize = 0x80000;
constexpr size_t kSector = 0x1000;

struct Faults {
  int failWriteAt = -1;      // this write (0 first) fails in the transport
  Bytes handshakeReply;      // replaces the model text when not empty
  bool shortSerial = false;  // the serial read stops after its length byte
};

class LoaderPeer {
 public:
  struct Event {
    bool write = false;
    Bytes cdb;          // the CDB as sent (2 or 16 bytes)
    Bytes data;         // writes: the data part
    uint64_t asked = 0; // reads
  };
  struct Chunk {
    uint32_t address;
    size_t length;
  };

  // Registers the loader's user row for `devType` under `name`.
  explicit LoaderPeer(int32_t devType, std::string name = "loader-peer-0");
  ~LoaderPeer();
  LoaderPeer(const LoaderPeer&) = delete;
  LoaderPeer& operator=(const LoaderPeer&) = delete;

  const std::string& name() const { return name_; }
  const std::vector<Event>& events() const { return events_; }
  std::vector<Bytes> cdbs() const;
  void ClearEvents() { events_.clear(); }

  Faults faults;

  // Content.
  Bytes model;         // 4-character model text
  Bytes serialRecord;  // 32 bytes: n, then n bytes
  Bytes flash;         // kFlashSize bytes

  // What the loader did.
  std::vector<uint32_t> erased;  // sector addresses, in order
  std::vector<Chunk> chunks;
  int switches = 0;
  int restarts = 0;
  int clears = 0;

  // Handlers of the registry row (public for the trampolines).
  DevRet OnWrite(const Bytes& bytes);
  DevRet OnRead(const Bytes& request, uint8_t* in, uint64_t* inLen);

 private:
  DevRet Write(const Event& e);
  void Erase(size_t from, size_t length);

  int32_t devType_;
  std::string name_;
  std::vector<Event> events_;
  int writes_ = 0;
};

}  // namespace loaderpeer
