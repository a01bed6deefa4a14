// The Lumo disk's fingerprint module as the disk peer plays it: the
// authorised switch to the module's loader (framed 0x7A) and the firmware
// records that follow, one stream block each:
//   0: n+2 (2) | 2: record (n) | CRC-16 over the record | zeros | guard word
#include <algorithm>

#include "disk_channels/DiskVectors.h"
#include "support/diskpeer/DiskPeer.h"
#include "vesk_disk_constants.h"

namespace diskpeer {

namespace {

// Plays the fingerprint module's side of a firmware download. ModuleToLoader opens the gate when
// the authorisation bytes match, and WriteModuleRecord then unwraps each stream block with
// ParseStream, stores the record and prepares the status for the next reply read. Both share
// moduleInLoader, so records sent before the switch are refused with a status.
constexpr size_t kBlock = 512;
constexpr size_t kGuardAt = 508;
constexpr size_t kRecordHeader = 8;
constexpr uint8_t kOk = 0x00, kInvalid = 0x0B, kCommandInvalid = 0x0E;

bool ParseStream(const Bytes& b, Bytes* record) {
  if (b.size() != kBlock) return false;
  const size_t framed = static_cast<size_t>(b[0] << 8 | b[1]);
  // Length, record and CRC must end before the guard word: 2 + n + 2 <= 508, so a record holds at
  // most 504 bytes.
  if (framed < 2 || framed - 2 + 2 + 2 > kGuardAt) return false;
  const size_t n = framed - 2;
  if (static_cast<uint16_t>(b[2 + n] << 8 | b[3 + n]) != diskvec::Crc16(b.data() + 2, n)) return false;
  const Bytes guard(vesk_disk_constants::guard_word, vesk_disk_constants::guard_word + 4);
  if (!std::equal(b.begin() + kGuardAt, b.end(), guard.begin())) return false;
  record->assign(b.begin() + 2, b.begin() + 2 + static_cast<long>(n));
  return true;
}

}  // namespace

void DiskPeer::ModuleToLoader(const Bytes& data) {
  const Bytes auth(vesk_disk_constants::lumo_module_loader_auth,
                   vesk_disk_constants::lumo_module_loader_auth + sizeof vesk_disk_constants::lumo_module_loader_auth);
  if (kind_ != Kind::Lumo || data != auth) return Answer(kInvalid);
  moduleInLoader = true;
  ++moduleLoaderSwitches;
  Answer(kOk);
}

bool DiskPeer::WriteModuleRecord(Event& e) {
  Bytes record;
  // The block is tried in clear first, then decrypted under the link key; the reply later takes
  // the same form. When neither parses, false leaves the event and the pending reply untouched.
  if (ParseStream(e.wire, &record)) {
    e.plain = e.wire;
  } else if (e.wire.size() == kBlock && ParseStream(diskvec::Aes256Ecb(linkKey_, e.wire, false), &record)) {
    e.plain = diskvec::Aes256Ecb(linkKey_, e.wire, false);
    e.encrypted = true;
  } else {
    return false;
  }
  e.data = record;
  reply_ = Reply{};
  reply_.encrypted = e.encrypted;
  busyLeft_ = faults.busyBeforeReply;
  // Counts accepted records only, so a record refused by the scripted fault keeps its index and a
  // retry is refused again.
  const int index = static_cast<int>(moduleRecords.size());
  if (kind_ != Kind::Lumo || !moduleInLoader) {
    Answer(kCommandInvalid);
  } else if (record.size() < kRecordHeader ||
             record.size() != kRecordHeader + static_cast<size_t>(record[6] << 8 | record[7])) {
    Answer(kInvalid);
  } else if (index == faults.failModuleRecordAt) {
    Answer(faults.moduleRecordStatus);
  } else {
    moduleRecords.push_back(record);
    Answer(kOk);
  }
  return true;
}

}  // namespace diskpeer
