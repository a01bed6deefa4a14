/*
 * Emulates a disk boot loader by matching CDBs byte by byte and applying accepted writes to a
 * flash image in memory. OnWrite splits a packet into CDB and data, passes it to Write unless the
 * fault record makes it fail, and logs it either way. OnRead serves the model text or the serial
 * record and logs refused requests too. Packets whose length does not fit their first byte are
 * turned away before anything is logged or counted.
 */
#include "support/loaderpeer/LoaderPeer.h"

#include <algorithm>
#include <cstring>

#include "support/UserRows.h"
#include "vesk_disk_constants.h"

namespace loaderpeer {

namespace {

constexpr uint8_t kOpcode = 0xFC;
constexpr size_t kLongCdb = 16;
constexpr size_t kUserArea = 0x21000;  // what clearing the user firmware erases

using Row = vesktest::PassThroughRow<LoaderPeer>;

uint32_t Le32(const Bytes& b, size_t at) {
  // The top byte is widened to unsigned before the shift, since as an int a value of 0x80 or more
  // would move into the sign bit. Bytes 00 10 00 00 give 0x1000.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The CDB after FC and the code: the first part with its zero fill.
bool CdbIs(const Bytes& cdb, uint8_t code, const Bytes& first) {
  if (cdb.size() != kLongCdb || cdb[0] != kOpcode || cdb[1] != code) return false;
  Bytes expected(first);
  // Pads to the 14 bytes that follow opcode and code, so stray non-zero bytes after the first part
  // make the match fail.
  expected.resize(kLongCdb - 2, 0);
  return std::equal(expected.begin(), expected.end(), cdb.begin() + 2);
}

bool ZerosFrom(const Bytes& cdb, size_t at) {
  return std::all_of(cdb.begin() + static_cast<long>(at), cdb.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

LoaderPeer::LoaderPeer(int32_t devType, std::string name)
    : model(vesk_disk_constants::disk_loader_model,
            vesk_disk_constants::disk_loader_model + sizeof vesk_disk_constants::disk_loader_model),
      flash(kFlashSize, 0xFF),
      devType_(devType),
      name_(std::move(name)) {
  const std::string sn = "LDR-0042";
  serialRecord.assign(32, 0);
  // The count byte is 8 here, the text fills bytes 1 to 8, and the remaining 23 bytes stay zero.
  serialRecord[0] = static_cast<uint8_t>(sn.size());
  std::copy(sn.begin(), sn.end(), serialRecord.begin() + 1);
  Row::Attach(this, devType_);
}

LoaderPeer::~LoaderPeer() { Row::Detach(this, devType_); }

std::vector<Bytes> LoaderPeer::cdbs() const {
  std::vector<Bytes> out;
  for (const Event& e : events_) out.push_back(e.cdb);
  return out;
}

void LoaderPeer::Erase(size_t from, size_t length) {
  std::fill(flash.begin() + static_cast<long>(from), flash.begin() + static_cast<long>(from + length), 0xFF);
}

DevRet LoaderPeer::OnWrite(const Bytes& bytes) {
  if (bytes.empty() || bytes.size() < 1u + bytes[0]) return DEV_RET_ARGUMENTBAD;
  Event e;
  e.write = true;
  e.cdb.assign(bytes.begin() + 1, bytes.begin() + 1 + bytes[0]);
  e.data.assign(bytes.begin() + 1 + bytes[0], bytes.end());
  // Counts well-formed writes over the peer's whole life; ClearEvents does not reset it, so
  // failWriteAt is an index from construction. A write failed this way never reaches the flash.
  const int index = writes_++;
  const DevRet ret = index == faults.failWriteAt ? DEV_RET_COMMUNICATE_FAIL : Write(e);
  events_.push_back(std::move(e));
  return ret;
}

DevRet LoaderPeer::Write(const Event& e) {
  const Bytes& c = e.cdb;
  if (c.size() != kLongCdb || c[0] != kOpcode) return DEV_RET_COMMUNICATE_FAIL;
  switch (c[1]) {
    case 0xC5: {  // length (2), address (4)
      const size_t length = static_cast<size_t>(c[2] | c[3] << 8);
      const uint32_t address = Le32(c, 4);
      // Testing the address first keeps kFlashSize - address from wrapping below zero. Two bytes
      // at 0x7FFFF are refused because 2 > 1.
      if (!ZerosFrom(c, 8) || e.data.size() != length || length == 0 || address > kFlashSize ||
          length > kFlashSize - address) {
        return DEV_RET_COMMUNICATE_FAIL;
      }
      // Programming can turn bits from 1 to 0 but not back: old F0 with data 3C leaves 30, while
      // an erased FF takes the data unchanged.
      for (size_t i = 0; i < length; ++i) flash[address + i] &= e.data[i];
      chunks.push_back({address, length});
      return DEV_RET_OK;
    }
    case 0xC3: {  // 00 00 address (4) 00 00, or the clear pattern
      if (!e.data.empty()) return DEV_RET_COMMUNICATE_FAIL;
      // The 02 of this pattern lands in CDB byte 8, which the sector form below requires to be
      // zero, so the two cannot be confused. Clearing wipes 33 sectors but adds nothing to the
      // erased list.
      if (CdbIs(c, 0xC3, {0, 0, 0, 0, 0, 0, 0x02, 0x00})) {
        Erase(0, kUserArea);
        ++clears;
        return DEV_RET_OK;
      }
      const uint32_t address = Le32(c, 4);
      if (c[2] != 0 || c[3] != 0 || !ZerosFrom(c, 8) || address % kSector != 0 || address >= kFlashSize) {
        return DEV_RET_COMMUNICATE_FAIL;
      }
      Erase(address, kSector);
      erased.push_back(address);
      return DEV_RET_OK;
    }
    case 0xC1:
      if (!e.data.empty()) return DEV_RET_COMMUNICATE_FAIL;
      if (CdbIs(c, 0xC1, {0, 0, 0, 0})) {
        ++switches;
        return DEV_RET_OK;
      }
      if (CdbIs(c, 0xC1, {0, 0, 1, 0})) {
        ++restarts;
        return DEV_RET_OK;
      }
      return DEV_RET_COMMUNICATE_FAIL;
    default:
      return DEV_RET_COMMUNICATE_FAIL;
  }
}

DevRet LoaderPeer::OnRead(const Bytes& request, uint8_t* in, uint64_t* inLen) {
  if (in == nullptr || inLen == nullptr || request.empty() || request.size() != 1u + request[0]) {
    return DEV_RET_ARGUMENTBAD;
  }
  Event e;
  e.cdb.assign(request.begin() + 1, request.end());
  // Taken now because *inLen is overwritten with the answer's size at the end.
  e.asked = *inLen;
  Bytes answer;
  DevRet ret = DEV_RET_OK;
  if (CdbIs(e.cdb, 0xC0, {0x04, 0x00, 'K', 'V', 'R', 0x00})) {
    answer = faults.handshakeReply.empty() ? model : faults.handshakeReply;
  } else if (CdbIs(e.cdb, 0xC4, {0x20, 0x00, 0x00, 0x90, 0x07, 0x00})) {
    answer = faults.shortSerial ? Bytes(serialRecord.begin(), serialRecord.begin() + 1) : serialRecord;
  } else {
    ret = DEV_RET_COMMUNICATE_FAIL;
  }
  events_.push_back(std::move(e));
  if (ret != DEV_RET_OK) return ret;
  // A caller asking for fewer bytes gets the front of the answer, so the copy never exceeds the
  // count it passed in.
  if (answer.size() > *inLen) answer.resize(static_cast<size_t>(*inLen));
  if (!answer.empty()) std::memcpy(in, answer.data(), answer.size());
  *inLen = answer.size();
  return DEV_RET_OK;
}

}  // namespace loaderpeer
