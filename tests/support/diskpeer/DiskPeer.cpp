/*
 * Plays the disk's end of SCSI-style pass-through requests, each led by a length byte and a
 * command descriptor block (CDB). OnWrite sends framed command blocks through WriteFramed to
 * Execute, which leaves its result in reply_, and hands all other writes to WriteRaw. OnRead
 * mirrors this: ReplyFor turns reply_ into a framed answer and ReadRaw serves the rest. A framed
 * read therefore needs a framed command before it, and token authentication needs a challenge read
 * first. Well-formed requests are logged in events_, refused ones included.
 */
#include "support/diskpeer/DiskPeer.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "disk_channels/DiskVectors.h"
#include "support/UserRows.h"
#include "vesk_disk_constants.h"

namespace diskpeer {

namespace {

using diskvec::Aes256Ecb;

constexpr size_t kBlock = 512;
// The guard word fills the last four bytes of a block, 508 to 511.
constexpr size_t kGuardAt = 508;
constexpr size_t kSlot = 33;
// 200 slots of 33 bytes make a name table of 6600 bytes, so the last offset at which a whole slot
// fits is 6567.
constexpr size_t kSlots = 200;

template <size_t N>
Bytes B(const unsigned char (&a)[N]) {
  return Bytes(a, a + N);
}

Bytes Guard() { return B(vesk_disk_constants::guard_word); }

using Row = vesktest::PassThroughRow<DiskPeer>;

bool StartsWith(const Bytes& cdb, std::initializer_list<uint8_t> head) {
  // A CDB shorter than the pattern is a mismatch, which also keeps the comparison inside the
  // buffer.
  if (cdb.size() < head.size()) return false;
  return std::equal(head.begin(), head.end(), cdb.begin());
}

// A command block as the disk checks it: header, CRC, guard word.
bool ParseBlock(const Bytes& b, uint8_t* command, Bytes* data) {
  if (b.size() != kBlock) return false;
  if (b[2] != 0x55 || b[3] != 0xAA || b[4] != 0x00) return false;
  const size_t n = static_cast<size_t>(b[8] << 8 | b[9]);
  // Both lengths are big-endian and must agree: one data byte gives 11 in bytes 0-1 and 1 in bytes
  // 8-9. The second test keeps the CRC clear of the guard word, which limits the data to 496
  // bytes, and must precede the reads at 10 + n.
  if (static_cast<size_t>(b[0] << 8 | b[1]) != n + 10 || 10 + n + 2 > kGuardAt) return false;
  // The CRC starts after the leading length field and runs to the end of the data, hence 8 + n
  // bytes from offset 2.
  const uint16_t crc = diskvec::Crc16(b.data() + 2, 8 + n);
  if (static_cast<uint16_t>(b[10 + n] << 8 | b[11 + n]) != crc) return false;
  if (!std::equal(b.begin() + kGuardAt, b.end(), Guard().begin())) return false;
  *command = b[5];
  // The outputs are set only once every check has passed, so the caller can try the same variables
  // again on the decrypted block.
  data->assign(b.begin() + 10, b.begin() + 10 + static_cast<long>(n));
  return true;
}

}  // namespace

DiskPeer::DiskPeer(Kind kind, int32_t devType, std::string name)
    : names(kSlots * kSlot, 0), kind_(kind), devType_(devType), name_(std::move(name)) {
  switch (kind_) {
    case Kind::FPDisk:
      authKey0_ = B(vesk_disk_constants::fp_disk_auth_key_0);
      authKey1_ = B(vesk_disk_constants::fp_disk_auth_key_1);
      linkKey_ = B(vesk_disk_constants::safe_disk_link_key);
      break;
    case Kind::Lumo:
      authKey0_ = B(vesk_disk_constants::lumo_disk_auth_key_0);
      authKey1_ = B(vesk_disk_constants::lumo_disk_auth_key_1);
      linkKey_ = B(vesk_disk_constants::safe_disk_link_key);
      // PIN commands for this kind carry a leading type byte; the other kinds use PIN 0
      // throughout.
      typedPins_ = true;
      break;
    case Kind::SafeDisk:
      authKey0_ = B(vesk_disk_constants::safe_disk_auth_key_0);
      authKey1_ = B(vesk_disk_constants::safe_disk_auth_key_1);
      linkKey_ = B(vesk_disk_constants::safe_disk_link_key);
      break;
    case Kind::Orlen:
      // No authentication keys are loaded here, because this kind identifies itself with a block
      // under the reversed random bytes instead.
      linkKey_ = B(vesk_disk_constants::orlen_link_key);
      break;
  }
  versionRecord.assign(kBlock, 0);
  const Bytes version = {0x01, 0x02, 0x03, 0x04};
  std::copy(version.begin(), version.end(), versionRecord.begin());
  const std::string model = "VESK FINGER DISK TEST 24";
  // The model text takes every second byte from offset 4, with zeros between: the first letter is
  // at 4, the last at 50.
  for (size_t i = 0; i < 24; ++i) versionRecord[4 + 2 * i] = static_cast<uint8_t>(model[i]);
  orlenRandom = diskvec::Pattern(32, 9);
  diskInfo.assign(kBlock, 0);
  pins[0].value = {'1', '2', '3', '4', '5', '6'};
  // Attaching comes last, so a request routed here finds the keys and records already filled in.
  Row::Attach(this, devType_);
}

DiskPeer::~DiskPeer() { Row::Detach(this, devType_); }

std::vector<DiskPeer::Event> DiskPeer::framedWrites() const {
  std::vector<Event> out;
  for (const Event& e : events_) {
    // The framed mark is set before the block is parsed, so refused command blocks are returned
    // too.
    if (e.write && e.framed) out.push_back(e);
  }
  return out;
}

std::vector<Bytes> DiskPeer::cdbs() const {
  std::vector<Bytes> out;
  for (const Event& e : events_) out.push_back(e.cdb);
  return out;
}

uint8_t DiskPeer::LowestFree() const {
  // The counter is an int because a uint8_t would wrap before reaching 256 and never end the loop.
  // With fingers 0, 1 and 3 present the result is 2; with all 256 taken it is 0.
  for (int i = 0; i < 256; ++i) {
    if (fingers.count(static_cast<uint8_t>(i)) == 0) return static_cast<uint8_t>(i);
  }
  return 0;
}

DevRet DiskPeer::OnWrite(const Bytes& bytes) {
  // The first byte is the CDB length and the rest after the CDB is payload, which may be empty. A
  // request cut off inside its CDB is turned away without being logged.
  if (bytes.empty() || bytes.size() < 1u + bytes[0]) return DEV_RET_ARGUMENTBAD;
  Event e;
  e.write = true;
  e.cdb.assign(bytes.begin() + 1, bytes.begin() + 1 + bytes[0]);
  e.wire.assign(bytes.begin() + 1 + bytes[0], bytes.end());
  const bool commandCdb = StartsWith(e.cdb, {0x3B, 0x02, 0x05});
  const DevRet ret = commandCdb ? WriteFramed(e) : WriteRaw(e);
  // Logging waits until the handler has filled in the decrypted bytes, command and flags, and
  // takes place whatever the handler returned.
  events_.push_back(std::move(e));
  return ret;
}

DevRet DiskPeer::WriteFramed(Event& e) {
  e.framed = true;
  Bytes data;
  uint8_t command = 0;
  // The block is tried as plain text first and under the link key second. Which one worked is
  // remembered, since the reply has to travel the same way.
  if (ParseBlock(e.wire, &command, &data)) {
    e.plain = e.wire;
  } else if (e.wire.size() == kBlock && ParseBlock(Aes256Ecb(linkKey_, e.wire, false), &command, &data)) {
    e.plain = Aes256Ecb(linkKey_, e.wire, false);
    e.encrypted = true;
  } else if (WriteModuleRecord(e)) {
    return DEV_RET_OK;
  } else {
    return DEV_RET_COMMUNICATE_FAIL;  // the disk refuses a block it cannot read
  }
  e.command = command;
  e.data = data;
  reply_ = Reply{};
  reply_.detail = command;
  reply_.encrypted = e.encrypted;
  // This must precede Execute, because enrolment and verification replace the count with their
  // own.
  busyLeft_ = faults.busyBeforeReply;
  Execute(command, data);
  return DEV_RET_OK;
}

DevRet DiskPeer::WriteRaw(Event& e) {
  const Bytes& cdb = e.cdb;
  const auto underLink = [&] {
    e.encrypted = true;
    // Only a non-empty whole number of 16-byte cipher blocks is decrypted. Anything else leaves
    // plain empty, which the callers' size checks then refuse.
    e.plain = e.wire.size() % 16 == 0 && !e.wire.empty() ? Aes256Ecb(linkKey_, e.wire, false) : Bytes{};
  };
  if (StartsWith(cdb, {0x3B, 0x03, 0x05})) {
    underLink();
    if (faults.rejectModeSwitch || e.plain.size() != kBlock) return DEV_RET_COMMUNICATE_FAIL;
    // The first two bytes choose the mode: AA 55 turns it on, 55 AA turns it off.
    if (e.plain[0] == 0xAA && e.plain[1] == 0x55) thirdParty = true;
    else if (e.plain[0] == 0x55 && e.plain[1] == 0xAA) thirdParty = false;
    else return DEV_RET_COMMUNICATE_FAIL;
    return DEV_RET_OK;
  }
  if (StartsWith(cdb, {0x3B, 0x01})) {
    underLink();
    const Bytes text = B(vesk_disk_constants::loader_switch_text);
    if (e.plain.size() != kBlock || !std::equal(text.begin(), text.end(), e.plain.begin())) {
      return DEV_RET_COMMUNICATE_FAIL;
    }
    inLoader = true;
    return DEV_RET_OK;
  }
  if (StartsWith(cdb, {0x3B, 0x07, 0x01})) {
    if (kind_ == Kind::Orlen) {
      // The identification block under the reversed random bytes.
      e.encrypted = true;
      // The key is the 32 random bytes that the challenge read gives out, in reverse order. The
      // expected block is zero-filled to 512 bytes, so the padding is compared as well.
      Bytes key(orlenRandom.rbegin(), orlenRandom.rend());
      e.plain = e.wire.size() == kBlock ? Aes256Ecb(key, e.wire, false) : Bytes{};
      Bytes expected = B(vesk_disk_constants::orlen_id_block);
      expected.resize(kBlock, 0);
      if (faults.rejectIdentification || e.plain != expected) return DEV_RET_COMMUNICATE_FAIL;
      authenticated = true;
      return DEV_RET_OK;
    }
    underLink();
    // The selector is the fourth CDB byte. A missing one becomes -1 and is refused below, before
    // the key chosen for it is used.
    const int sel = cdb.size() > 3 ? cdb[3] : -1;
    const Bytes& key = sel == 0 ? authKey0_ : authKey1_;
    // A challenge that isn't 32 bytes long means none is outstanding: it was never read, or a
    // token has already used it up.
    if (faults.rejectToken || (sel != 0 && sel != 1) || e.plain.size() != kBlock || challenge_.size() != 32) {
      return DEV_RET_COMMUNICATE_FAIL;
    }
    Bytes x(32);
    // The token is 32 bytes picked by the host, then the encryption of those bytes XORed with the
    // challenge, then 448 zeros. The disk repeats the calculation and compares.
    for (size_t i = 0; i < 32; ++i) x[i] = challenge_[i] ^ e.plain[i];
    const Bytes c = Aes256Ecb(key, x, true);
    if (!std::equal(c.begin(), c.end(), e.plain.begin() + 32) ||
        !std::all_of(e.plain.begin() + 64, e.plain.end(), [](uint8_t b) { return b == 0; })) {
      // The challenge survives a refusal, so the host may try another token against it.
      return DEV_RET_COMMUNICATE_FAIL;
    }
    authenticated = true;
    authSelector = sel;
    challenge_.clear();  // one token per challenge
    return DEV_RET_OK;
  }
  e.plain = e.wire;
  if (StartsWith(cdb, {0x3B, 0x04})) {
    if (e.plain.size() != kBlock || !std::equal(e.plain.begin() + kGuardAt, e.plain.end(), Guard().begin())) {
      return DEV_RET_COMMUNICATE_FAIL;
    }
    // Byte 0 is the length. It can't exceed 255, so the copy stays inside the 512-byte block
    // checked above.
    serial.assign(e.plain.begin() + 1, e.plain.begin() + 1 + e.plain[0]);
    return DEV_RET_OK;
  }
  if (StartsWith(cdb, {0x3B, 0x05, 0x00})) {
    const uint32_t first = cdb[3] | cdb[4] << 8 | cdb[5] << 16 | static_cast<uint32_t>(cdb[6]) << 24;
    const uint32_t count = cdb[7] | cdb[8] << 8 | cdb[9] << 16 | static_cast<uint32_t>(cdb[10]) << 24;
    // The payload must match the sector count exactly; a count of 3 needs 1536 bytes. Widening
    // before the multiplication keeps a large count from wrapping where size_t is 64 bits.
    if (e.plain.size() != static_cast<size_t>(count) * kBlock) return DEV_RET_COMMUNICATE_FAIL;
    for (uint32_t i = 0; i < count; ++i) {
      iso[first + i].assign(e.plain.begin() + i * kBlock, e.plain.begin() + (i + 1) * kBlock);
    }
    return DEV_RET_OK;
  }
  DevRet partRet = DEV_RET_OK;
  if (WritePartitionArea(e, &partRet)) return partRet;
  return DEV_RET_COMMUNICATE_FAIL;
}

void DiskPeer::Answer(uint8_t status, Bytes data) {
  reply_.status = status;
  reply_.data = std::move(data);
  reply_.valid = true;
}

void DiskPeer::Execute(uint8_t command, const Bytes& data) {
  constexpr uint8_t kOk = 0x00, kInvalid = 0x0B, kWrongPin = 0x0D, kCommandInvalid = 0x0E, kState = 0x0F;
  // The start is clamped to the end of the data, so a command holding just a type byte yields an
  // empty PIN.
  const auto pinFrom = [&](size_t at) { return Bytes(data.begin() + static_cast<long>(std::min(at, data.size())), data.end()); };
  // In this mode command 0x00 never reaches the APDU case below.
  if (command == 0x00 && taxDisk) return Answer(kOk, TaxAnswer(data));
  switch (command) {
    case 0x00:  // an APDU (SafeDisk pass-through)
      return Answer(kOk, apduAnswer);
    case 0x55:
      ++formats;
      return Answer(kOk);
    case 0x7E:
      return Answer(kOk, secondId);
    case 0x7F:
      return Answer(kOk, description);
    case 0x07:
      ++calibrations;
      return Answer(kOk);
    case 0x05: {
      Bytes list;
      for (const auto& f : fingers) list.push_back(f.first);
      return Answer(kOk, list);
    }
    case 0x03:
      // No data means delete everything, names included. Deleting a single finger leaves its name
      // in the table.
      if (data.empty()) {
        fingers.clear();
        std::fill(names.begin(), names.end(), 0);
        return Answer(kOk);
      }
      if (fingers.erase(data[0]) == 0) return Answer(kInvalid);
      return Answer(kOk);
    case 0x57: {
      // The data is a big-endian offset, 00, the length 33 and then the name. Slot 2 starts at 66,
      // so its command begins 00 42 00 21.
      if (data.size() != 4 + kSlot) return Answer(kInvalid);
      const size_t at = static_cast<size_t>(data[0] << 8 | data[1]);
      if (at + kSlot > names.size() || data[2] != 0 || data[3] != kSlot) return Answer(kInvalid);
      std::copy(data.begin() + 4, data.end(), names.begin() + static_cast<long>(at));
      return Answer(kOk);
    }
    case 0x56: {
      if (data.size() != 4) return Answer(kInvalid);
      const size_t at = static_cast<size_t>(data[0] << 8 | data[1]);
      if (at + kSlot > names.size()) return Answer(kInvalid);
      return Answer(kOk, Bytes(names.begin() + static_cast<long>(at), names.begin() + static_cast<long>(at + kSlot)));
    }
    case 0x51: {
      if (data.size() != 1) return Answer(kInvalid);
      // The high nibble is the index and the low one the kind: 0x31 asks about PIN 3, 0x20 about
      // finger 2. Counting first keeps a mere query from adding a finger through operator[].
      const uint8_t which = static_cast<uint8_t>(data[0] >> 4);
      const bool verified = (data[0] & 0x0F) == 1 ? PinOf(which).verified
                                                  : fingers.count(which) != 0 && fingers[which];
      return Answer(verified ? kOk : kWrongPin);
    }
    case 0x01: {  // enrolment: the outcome waits for the pending read
      busyLeft_ = faults.busyBeforeOutcome;
      if (kind_ == Kind::Lumo) {
        if (data.size() != 1) return Answer(kInvalid);
        lumoEnrolIndex_ = data[0];
      } else if (!data.empty()) {
        return Answer(kInvalid);
      }
      if (enrolStatus == kOk) {
        if (!enrolAdds.empty()) {
          for (uint8_t i : enrolAdds) fingers[i] = false;
        } else {
          // A new finger starts unverified. Without a list in enrolAdds, Lumo uses the index the
          // host sent and the other kinds take the lowest free one.
          fingers[kind_ == Kind::Lumo ? static_cast<uint8_t>(lumoEnrolIndex_) : LowestFree()] = false;
        }
      }
      // The list serves one enrolment, even one that ends in a failure status.
      enrolAdds.clear();
      return Answer(enrolStatus);
    }
    case 0x02: {
      busyLeft_ = faults.busyBeforeOutcome;
      // These marks are what command 0x51 reports later.
      for (uint8_t i : verifyMatches) fingers[i] = true;
      return Answer(verifyStatus, verifyStatus == kOk ? verifyMatches : Bytes{});
    }
    case 0x04:
      return Answer(0x02);  // cancelled
    case 0x7A:
      return ModuleToLoader(data);
    case 0x53: {
      const uint8_t type = typedPins_ && !data.empty() ? data[0] : 0;
      Pin& p = PinOf(type);
      // With no tries left even the right PIN is refused, and the status differs from that of a
      // wrong PIN.
      if (p.tries <= 0) return Answer(kState);
      if (pinFrom(typedPins_ ? 1 : 0) != p.value) {
        --p.tries;
        p.verified = false;
        return Answer(kWrongPin);
      }
      // A correct PIN restores all five tries, so only wrong ones in a row lead to the lock.
      p.tries = 5;
      p.verified = true;
      return Answer(kOk);
    }
    case 0x54: {
      const uint8_t type = typedPins_ && !data.empty() ? data[0] : 0;
      const Bytes rest = pinFrom(typedPins_ ? 1 : 0);
      // The first FF ends the old PIN, and everything after it is the new one: 31 32 FF 33 34
      // changes "12" to "34".
      const auto sep = std::find(rest.begin(), rest.end(), 0xFF);
      if (sep == rest.end()) return Answer(kInvalid);
      Pin& p = PinOf(type);
      if (Bytes(rest.begin(), sep) != p.value) {
        --p.tries;
        return Answer(kWrongPin);
      }
      p.value.assign(sep + 1, rest.end());
      p.tries = 5;
      return Answer(kOk);
    }
    case 0x58: {
      if (!typedPins_ || data.empty()) return Answer(kCommandInvalid);
      Pin& p = PinOf(data[0]);
      p.value = pinFrom(1);
      p.tries = 5;
      p.initialised = true;
      return Answer(kOk);
    }
    case 0x52: {
      const uint8_t type = typedPins_ && !data.empty() ? data[0] : 0;
      const Pin& p = PinOf(type);
      // The first byte is inverted, 0 for an initialised PIN and 1 otherwise; the second is the
      // number of tries left.
      return Answer(kOk, Bytes{static_cast<uint8_t>(p.initialised ? 0 : 1), static_cast<uint8_t>(p.tries)});
    }
    default:
      return Answer(kCommandInvalid);
  }
}

Bytes DiskPeer::ReplyFor(uint64_t asked) {
  Bytes block;
  if (faults.alwaysBusy || busyLeft_ > 0) {
    // Each read uses up one busy answer: a count of 2 gives two busy blocks, and the third read
    // gets the reply. The reply isn't consumed, so it can be read again.
    if (busyLeft_ > 0) --busyLeft_;
    block = diskvec::BusyBlock(asked);
  } else {
    block = diskvec::ReplyBlock(reply_.detail, reply_.status, reply_.data, asked);
    // The bit is flipped before encryption. Flipped afterwards, it would garble a whole 16-byte
    // cipher block when decrypted.
    if (faults.badReplyCrc) block[8 + reply_.data.size() + 1] ^= 0x01;
  }
  if (reply_.encrypted && block.size() % 16 == 0) block = Aes256Ecb(linkKey_, block, true);
  return block;
}

Bytes DiskPeer::ReadRaw(const Bytes& cdb, uint64_t asked) {
  Bytes out;
  if (ReadPartitionArea(cdb, asked, &out)) return out;
  if (StartsWith(cdb, {0x3C, 0x06, 0x01})) {
    if (kind_ == Kind::Orlen) {
      // Two filler bytes precede the fixed random value, so the host has to skip them to find the
      // key material.
      out = Bytes(2, 0xA5);
      out.insert(out.end(), orlenRandom.begin(), orlenRandom.end());
    } else {
      challenge_.resize(32);
      // Every read replaces the challenge, so a token computed from an earlier one no longer fits.
      // The answer is 64 bytes, 32 of filler and then the challenge.
      RAND_bytes(challenge_.data(), 32);
      out = Bytes(32, 0x5A);
      out.insert(out.end(), challenge_.begin(), challenge_.end());
    }
  } else if (StartsWith(cdb, {0x3C, 0x03})) {
    out.push_back(static_cast<uint8_t>(serial.size()));
    out.insert(out.end(), serial.begin(), serial.end());
  } else if (StartsWith(cdb, {0x3C, 0x05, 0x01})) {
    if (kind_ == Kind::Orlen) return Aes256Ecb(linkKey_, diskInfo, true);
    out = versionRecord;
  } else if (StartsWith(cdb, {0x3C, 0x02, 0x00})) {
    const uint32_t first = cdb[3] | cdb[4] << 8 | cdb[5] << 16 | static_cast<uint32_t>(cdb[6]) << 24;
    const uint32_t count = cdb[7] | cdb[8] << 8 | cdb[9] << 16 | static_cast<uint32_t>(cdb[10]) << 24;
    for (uint32_t i = 0; i < count; ++i) {
      auto it = iso.find(first + i);
      // Sectors never written read as zeros.
      const Bytes sector = it != iso.end() ? it->second : Bytes(kBlock, 0);
      out.insert(out.end(), sector.begin(), sector.end());
    }
  }
  // Short answers, including the empty one for an unknown CDB, are filled with zeros to the
  // requested length. Longer ones are trimmed in OnRead.
  if (out.size() < asked) out.resize(static_cast<size_t>(asked), 0);
  return out;
}

DevRet DiskPeer::OnRead(const Bytes& request, uint8_t* in, uint64_t* inLen) {
  // A read request carries no payload, so its size must match exactly, where OnWrite accepts more
  // bytes.
  if (in == nullptr || inLen == nullptr || request.empty() || request.size() != 1u + request[0]) {
    return DEV_RET_ARGUMENTBAD;
  }
  Event e;
  e.cdb.assign(request.begin() + 1, request.end());
  e.asked = *inLen;
  Bytes answer;
  if (StartsWith(e.cdb, {0x3C, 0x01, 0x05})) {
    e.framed = true;
    if (!reply_.valid) {
      events_.push_back(std::move(e));
      return DEV_RET_COMMUNICATE_FAIL;  // nothing to answer
    }
    answer = ReplyFor(*inLen);
  } else {
    if ((faults.failChallengeRead && StartsWith(e.cdb, {0x3C, 0x06, 0x01})) ||
        (faults.failLockRead && StartsWith(e.cdb, {0x3C, 0x04, 0x05}))) {
      events_.push_back(std::move(e));
      return DEV_RET_COMMUNICATE_FAIL;
    }
    answer = ReadRaw(e.cdb, *inLen);
    if (StartsWith(e.cdb, {0x3C, 0x06, 0x01}) && faults.shortChallengeBy > 0) {
      // Shortening comes after the padding in ReadRaw, which would otherwise undo it. A value of
      // 10 leaves 54 bytes, and the clamp stops a value above 64 from wrapping.
      answer.resize(64 - std::min<size_t>(64, static_cast<size_t>(faults.shortChallengeBy)));
    }
  }
  // The log keeps the answer before it is cut to the host's buffer, and an encrypted reply is kept
  // in its encrypted form.
  e.plain = answer;
  events_.push_back(std::move(e));
  if (answer.size() > *inLen) answer.resize(static_cast<size_t>(*inLen));
  if (!answer.empty()) std::memcpy(in, answer.data(), answer.size());
  *inLen = answer.size();
  return DEV_RET_OK;
}

}  // namespace diskpeer
