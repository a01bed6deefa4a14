// A fingerprint or security disk of our own, reached through a user row of
// the device I/O registry in the SCSI pass-through form:
//   write (mode 1): <CDB length> <CDB> <data block>
//   read  (mode 2): <CDB length> <CDB>, the byte count asked for
// It checks what it is sent the way a disk would (CRC, guard word, link
// cipher, external-authentication token, identification block, loader
// text), keeps its state (vendor command mode, serial number, ISO sectors,
// fingers with names, PINs) and answers the next read of the reply CDB
// with the reply block of the last command, or busy as scripted. Nothing
// here calls the production codecs: blocks are built with the vectors of
// the disk channel tests and AES runs straight through OpenSSL EVP.
// Faults come from one record.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"

namespace diskpeer {

using Bytes = std::vector<uint8_t>;

enum class Kind { FPDisk, Lumo, SafeDisk, Orlen };

struct Faults {
  int busyBeforeReply = 0;    // busy answers before each framed reply
  int busyBeforeOutcome = 0;  // busy answers before an enrolment or verification outcome
  bool alwaysBusy = false;
  bool badReplyCrc = false;
  bool rejectToken = false;           // the token write fails
  bool rejectIdentification = false;  // the identification write fails
  bool rejectModeSwitch = false;      // AA 55 / 55 AA writes fail
  bool failChallengeRead = false;
  int shortChallengeBy = 0;  // the challenge read comes back this many bytes short
  // Partitions, locks, hidden blocks and tax APDUs.
  bool failLockRead = false;   // the lock-state read fails
  bool failLockWrite = false;  // the lock-block write fails
  int shortPartReadBy = 0;     // table, lock-state and block reads come back this many bytes short
  uint16_t taxStatus = 0x9000; // the status word of every tax answer
  int shortTaxBy = 0;          // tax answer data this many bytes short
  // Lumo module firmware (DiskPeerModule.cpp)
  int failModuleRecordAt = -1;       // this record (0 first) is answered with moduleRecordStatus
  uint8_t moduleRecordStatus = 0x0B;
};

struct Pin {
  Bytes value;
  int tries = 5;
  bool verified = false;
  bool initialised = true;
};

class DiskPeer {
 public:
  // One exchange as the disk saw it.
  struct Event {
    bool write = false;
    Bytes cdb;
    Bytes wire;       // the bytes after the CDB (writes)
    Bytes plain;      // the block as the disk read it (decrypted when it came under a key)
    bool encrypted = false;
    bool framed = false;  // a command block (write) or a reply-block read
    uint8_t command = 0;  // framed writes
    Bytes data;           // framed writes
    uint64_t asked = 0;   // reads
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();  // when the disk saw it
  };

  // Registers the disk's user row for `devType` under `name`.
  DiskPeer(Kind kind, int32_t devType, std::string name = "disk-peer-0");
  ~DiskPeer();
  DiskPeer(const DiskPeer&) = delete;
  DiskPeer& operator=(const DiskPeer&) = delete;

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const Bytes& linkKey() const { return linkKey_; }

  const std::vector<Event>& events() const { return events_; }
  std::vector<Event> framedWrites() const;
  void ClearEvents() { events_.clear(); }
  // The CDBs in order (writes and reads).
  std::vector<Bytes> cdbs() const;

  Faults faults;

  // Device content.
  Bytes serial = {'S', 'N', '-', '0', '0', '1'};
  Bytes versionRecord;  // 512 bytes: version (4), then 24 UTF-16LE characters
  Bytes description = {'V', 'E', 'S', 'K', '-', 'v', '1', '.', '2', '3', 0};
  Bytes secondId = {0x11, 0x22, 0x33, 0x44};
  Bytes orlenRandom;  // 32 bytes at offset 2 of the random read
  Bytes diskInfo;     // 512 bytes, sent under the link key
  std::map<uint32_t, Bytes> iso;  // sector -> 512 bytes
  std::map<uint8_t, bool> fingers;  // index -> verified
  Bytes names;                       // 200 slots of 33 bytes
  std::map<uint8_t, Pin> pins;       // by PIN type
  // Outcome of the next enrolment: indexes added (empty: the lowest free
  // index, or the Lumo disk's given index) and its status.
  std::vector<uint8_t> enrolAdds;
  uint8_t enrolStatus = 0;
  // Outcome of the next verification.
  std::vector<uint8_t> verifyMatches;
  uint8_t verifyStatus = 0;
  Bytes apduAnswer = {0x90, 0x00};

  // State.
  bool thirdParty = false;
  bool inLoader = false;
  bool authenticated = false;
  int authSelector = -1;
  int formats = 0;
  int calibrations = 0;
  int connects = 0;
  int disconnects = 0;
  // Lumo module firmware (DiskPeerModule.cpp): the module takes records
  // only after the authorised switch to its loader.
  bool moduleInLoader = false;
  int moduleLoaderSwitches = 0;
  std::vector<Bytes> moduleRecords;  // as the module received them

  // Partitions, locks and hidden blocks.
  std::map<uint8_t, Bytes> lockStates;  // selector -> bytes 0-1 of its state read (unset: 55 AA)
  std::vector<Bytes> lockBlocks;        // the lock blocks written, as the disk read them
  Bytes partitionTable;                 // the table read (3C 04 02), 512 bytes; the table write replaces it
  Bytes orlenTable;                     // the Orlen table form, 512 bytes
  std::map<uint32_t, Bytes> blocks;     // 512-byte blocks of 3B 05 05 / 3C 02 05, by disk block
  // Tax-disk APDUs in code-0 command blocks (taxDisk on).
  bool taxDisk = false;
  std::vector<Bytes> taxApdus;          // as received
  Bytes taxKey;                         // set by the key set-up
  Bytes taxAuthState = {0, 0, 0};
  uint8_t taxWorkMode = 0;
  int taxExternalAuths = 0;

  // Handlers of the registry row (public for the trampolines).
  DevRet OnWrite(const Bytes& bytes);
  DevRet OnRead(const Bytes& request, uint8_t* in, uint64_t* inLen);

 private:
  struct Reply {
    uint8_t detail = 0;
    uint8_t status = 0;
    Bytes data;
    bool encrypted = true;
    bool valid = false;
  };

  DevRet WriteRaw(Event& e);
  DevRet WriteFramed(Event& e);
  void Execute(uint8_t command, const Bytes& data);
  void Answer(uint8_t status, Bytes data = {});
  Bytes ReplyFor(uint64_t asked);
  Bytes ReadRaw(const Bytes& cdb, uint64_t asked);
  Pin& PinOf(uint8_t type) { return pins[type]; }
  uint8_t LowestFree() const;
  // Partitions, locks, hidden blocks (DiskPeerPartitions.cpp) and tax APDUs
  // (DiskPeerTax.cpp): true when the CDB or command is theirs.
  bool WritePartitionArea(Event& e, DevRet* ret);
  bool ReadPartitionArea(const Bytes& cdb, uint64_t asked, Bytes* out);
  Bytes TaxAnswer(const Bytes& apdu);
  void ModuleToLoader(const Bytes& data);
  bool WriteModuleRecord(Event& e);

  Kind kind_;
  int32_t devType_;
  std::string name_;
  Bytes linkKey_;
  Bytes authKey0_, authKey1_;
  Bytes challenge_;
  std::vector<Event> events_;
  Reply reply_;
  int busyLeft_ = 0;
  bool typedPins_ = false;
  uint64_t lumoEnrolIndex_ = 0;
};

}  // namespace diskpeer
