/*
 * Answers the commands of a fingerprint key in three dialects, on top of the report handling in
 * KeyPeer. A complete command enters at Answer, which tries canned answers, then the shared device
 * information, then the handler of the dialect. A start command selects the enrolment or
 * verification script and rewinds it, and later state polls step through that script. KeyPeer
 * already holds the mutex when it calls Answer, which is why the lock taken again here has to be
 * recursive.
 */
#include "support/keypeer/FingerKeyPeer.h"

#include <cstring>

namespace keypeer {

namespace {

bool Finished(uint8_t state) { return state == 0xD1 || state == 0xE1 || state == 0xF1; }

// Offsets into a command: CLA INS P1 P2, then (extended) 00 Lc/Le(2), data.
uint8_t Ins(const Bytes& c) { return c.size() > 1 ? c[1] : 0; }
// A missing byte reads as 0, so a command cut short takes the branch for P1 == 0; for the delete
// command 80 F3 that means clearing the whole table.
uint8_t P1(const Bytes& c) { return c.size() > 2 ? c[2] : 0; }
uint8_t P2(const Bytes& c) { return c.size() > 3 ? c[3] : 0; }
// Takes everything after the 7 header bytes, without comparing it with the length field.
Bytes ExtData(const Bytes& c) { return c.size() > 7 ? Bytes(c.begin() + 7, c.end()) : Bytes(); }

}  // namespace

// Byte i is index * 7 + i, cut to 8 bits: index 2 gives 14, 15 and so on up to 45. The first byte
// alone differs for all 256 indexes, since 7 is odd.
Bytes ModuleKeyId(uint8_t index) {
  Bytes id(32);
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(index * 7 + i);
  return id;
}

FingerKeyPeer::FingerKeyPeer(Dialect dialect, uint16_t productId, ReportFormat format)
    : KeyPeer(productId, std::move(format)), dialect_(dialect) {}

void FingerKeyPeer::AddTemplate(uint8_t index) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // Only the presence of the key counts; the mapped value is not read.
  templates_[index] = true;
}

std::vector<uint8_t> FingerKeyPeer::Templates() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::vector<uint8_t> out;
  for (const auto& t : templates_) out.push_back(t.first);
  return out;
}

void FingerKeyPeer::ScriptEnrolment(std::vector<uint8_t> states, std::vector<uint8_t> newSlots) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  enrolStates_ = std::move(states);
  newSlots_ = std::move(newSlots);
  // The start command rewinds this position too, so one script can serve several enrolments, but
  // its new slots are stored only once.
  enrolPos_ = 0;
}

void FingerKeyPeer::ScriptVerification(std::vector<uint8_t> states, std::vector<uint8_t> matches) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  verifyStates_ = std::move(states);
  matches_ = std::move(matches);
  verifyPos_ = 0;
}

void FingerKeyPeer::ScriptImage(std::vector<uint8_t> pollStates, std::vector<Bytes> blocks) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  imageStates_ = std::move(pollStates);
  blocks_ = std::move(blocks);
  imagePos_ = 0;
}

Bytes FingerKeyPeer::WrittenSerial() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return writtenSerial_;
}

void FingerKeyPeer::SetExport(Bytes data, Bytes module) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  exportData_ = std::move(data);
  exportModule_ = std::move(module);
}

Bytes FingerKeyPeer::ImportedData() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return importedData_;
}

Bytes FingerKeyPeer::ImportedModule() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return importedModule_;
}

// Answer looks up exactly the first four bytes of a command, so a header of another length would
// never match.
void FingerKeyPeer::SetAnswer(Bytes header4, Bytes answer) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (answer.empty()) {
    canned_.erase(header4);
  } else {
    canned_[std::move(header4)] = std::move(answer);
  }
}

int FingerKeyPeer::Aborts() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return aborts_;
}

// The text must be the whole data field, with an extended length of three bytes before it. For
// "u2f enroll fp", 13 characters, byte 6 is 13 and the command is 20 bytes long.
bool FingerKeyPeer::HasText(const Bytes& c, const char* text) const {
  const size_t n = std::strlen(text);
  return c.size() == 7 + n && c[4] == 0 && c[5] == 0 && c[6] == n && std::memcmp(c.data() + 7, text, n) == 0;
}

// Entries come in ascending slot order, one byte each, or 32 bytes each in the module dialect.
Bytes FingerKeyPeer::List() const {
  Bytes out;
  for (const auto& t : templates_) {
    if (dialect_ == Dialect::kModuleKey) {
      const Bytes id = ModuleKeyId(t.first);
      out.insert(out.end(), id.begin(), id.end());
    } else {
      out.push_back(t.first);
    }
  }
  return out;
}

Bytes FingerKeyPeer::NextState(bool enrolment) {
  std::vector<uint8_t>& states = enrolment ? enrolStates_ : verifyStates_;
  size_t& pos = enrolment ? enrolPos_ : verifyPos_;
  if (states.empty()) return WithStatus({0xD0}, kSwOk);
  // The clamp makes the last state repeat: a script of D0, D1 answers D0, D1, D1 and so on. The
  // empty script was handled above, as size() - 1 would wrap around.
  const uint8_t s = states[std::min(pos, states.size() - 1)];
  if (pos < states.size()) ++pos;
  if (enrolment && Finished(s)) {
    for (uint8_t slot : newSlots_) templates_[slot] = true;
    // Emptied so that further polls of the repeated finishing state do not bring back templates
    // deleted in the meantime.
    newSlots_.clear();
  }
  return WithStatus({s}, kSwOk);
}

// Returns the scripted matches as they are, without checking that the slots are in the table or
// that the verification has finished.
Bytes FingerKeyPeer::MatchList() const {
  Bytes out;
  for (uint8_t m : matches_) {
    if (dialect_ == Dialect::kModuleKey) {
      const Bytes id = ModuleKeyId(m);
      out.insert(out.end(), id.begin(), id.end());
    } else {
      out.push_back(m);
    }
  }
  return WithStatus(out, kSwOk);
}

// Hands out the scripted states one by one, then the block count on each further poll. With one
// state D0 and three blocks the answers are D0, then D1 03 with withBlockCount set, or just 03
// without it.
Bytes FingerKeyPeer::PollImage(bool withBlockCount) {
  if (imagePos_ < imageStates_.size()) return WithStatus({imageStates_[imagePos_++]}, kSwOk);
  Bytes r;
  if (withBlockCount) r.push_back(0xD1);
  r.push_back(static_cast<uint8_t>(blocks_.size()));
  return WithStatus(r, kSwOk);
}

Bytes FingerKeyPeer::Block(uint8_t i) const {
  if (i >= blocks_.size()) return WithStatus({}, kSwNotFound);
  return WithStatus(blocks_[i], kSwOk);
}

Bytes FingerKeyPeer::Answer(const Bytes& c) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (c.size() >= 4) {
    // Canned answers come first so that a test can override any command with a full header,
    // including the ones handled below.
    const auto canned = canned_.find(Bytes(c.begin(), c.begin() + 4));
    if (canned != canned_.end()) return canned->second;
  }
  bool known = false;
  Bytes info = AnswerDeviceInfo(c, &known);
  if (known) return info;
  switch (dialect_) {
    case Dialect::kFingerKey: return AnswerFinger(c);
    case Dialect::kModuleKey: return AnswerModule(c);
    case Dialect::kSkfKey: return AnswerSkf(c);
  }
  return WithStatus({}, kSwInsNotSupported);
}

// Reports through known whether the header was recognised, because an error status can also be a
// valid answer here.
Bytes FingerKeyPeer::AnswerDeviceInfo(const Bytes& c, bool* known) {
  *known = true;
  // Copying at most four bytes lets a shorter command simply compare unequal to each header.
  const Bytes h(c.begin(), c.begin() + std::min<size_t>(4, c.size()));
  if (h == Bytes{0x80, 0x30, 0, 0}) {
    // 25 bytes: 9 bytes of other fields, the 8 serial bytes, 8 more.
    Bytes r(9, 0x11);
    r.insert(r.end(), serial_.begin(), serial_.end());
    // The answer stays 25 bytes long whatever serial was set; a serial over 16 bytes loses its
    // end.
    r.resize(25, 0x22);
    return WithStatus(r, kSwOk);
  }
  if (h == Bytes{0x80, 0x38, 0, 0} && c.size() >= 5) {
    // The data is kept even when the length byte disagrees with it, so WrittenSerial shows what
    // arrived.
    writtenSerial_.assign(c.begin() + 5, c.end());
    return WithStatus({}, c[4] == writtenSerial_.size() ? kSwOk : kSwWrongData);
  }
  if (h == Bytes{0x00, 0xFA, 0, 0}) return WithStatus(challenge_, kSwOk);
  if (h == Bytes{0x80, 0x3A, 0, 0}) return WithStatus(version_, kSwOk);
  if (h == Bytes{0x80, 0x39, 0, 0}) return WithStatus(serial_, kSwOk);
  // Limited to this dialect because kFingerKey uses the same header to start an image capture,
  // which AnswerFinger must receive.
  if (dialect_ == Dialect::kModuleKey && h == Bytes{0xFE, 0x77, 0, 0}) {
    // The description, and the image enrolment too: same bytes.
    return WithStatus(Bytes(description_.begin(), description_.end()), kSwOk);
  }
  *known = false;
  return {};
}

Bytes FingerKeyPeer::AnswerFinger(const Bytes& c) {
  if (c.empty() || c[0] != 0xFE) return WithStatus({}, kSwInsNotSupported);
  switch (Ins(c)) {
    case 0x71:
      if (!HasText(c, "u2f enroll fp")) return WithStatus({}, kSwWrongData);
      enrolling_ = true;
      enrolPos_ = 0;
      return WithStatus({}, kSwOk);
    case 0x72:
      if (!HasText(c, "u2f verify fp")) return WithStatus({}, kSwWrongData);
      enrolling_ = false;
      verifyPos_ = 0;
      return WithStatus({}, kSwOk);
    case 0x73:
      if (!HasText(c, "u2f delete fp")) return WithStatus({}, kSwWrongData);
      if (P1(c) == 0) {
        templates_.clear();
      } else if (templates_.erase(static_cast<uint8_t>(P1(c) - 1)) == 0) {
        return WithStatus({}, kSwNotFound);
      }
      return WithStatus({}, kSwOk);
    // The same poll serves both operations; the last start command decides which script it reads.
    case 0x75: return NextState(enrolling_);
    case 0x76: return WithStatus(List(), kSwOk);
    case 0x10: ++aborts_; return WithStatus({}, kSwOk);
    case 0x77: imagePos_ = 0; return WithStatus({}, kSwOk);
    case 0x78: return P1(c) == 0 ? PollImage(true) : Block(P2(c));
    default: return WithStatus({}, kSwInsNotSupported);
  }
}

Bytes FingerKeyPeer::AnswerModule(const Bytes& c) {
  if (c.empty() || c[0] != 0xFE) return WithStatus({}, kSwInsNotSupported);
  switch (Ins(c)) {
    case 0x71: enrolling_ = true; enrolPos_ = 0; return WithStatus({}, kSwOk);
    case 0x72: enrolling_ = false; verifyPos_ = 0; return WithStatus({}, kSwOk);
    case 0x73: {
      if (P1(c) == 0) {
        templates_.clear();
        return WithStatus({}, kSwOk);
      }
      const Bytes d = ExtData(c);
      // The slot is given twice and must agree: data byte 04 needs P2 = 05. The cast makes slot
      // 255 pair with P2 = 0.
      if (d.size() != 1 || P2(c) != static_cast<uint8_t>(d[0] + 1)) return WithStatus({}, kSwWrongData);
      return WithStatus({}, templates_.erase(d[0]) ? kSwOk : kSwNotFound);
    }
    case 0x74: ++aborts_; return WithStatus({}, kSwOk);
    case 0x75: return P1(c) == 0 ? NextState(enrolling_) : MatchList();
    case 0x76: return WithStatus(List(), kSwOk);
    // No command of this dialect rewinds the image states; only ScriptImage does.
    case 0x79: return P1(c) == 0 ? PollImage(false) : Block(P2(c));
    // Imports are only recorded: they change neither the template table nor what the export
    // commands return.
    case 0x7C: importedModule_ = ExtData(c); return WithStatus({}, kSwOk);
    case 0x7D: return WithStatus(exportModule_, kSwOk);
    case 0x7E: importedData_ = ExtData(c); return WithStatus({}, kSwOk);
    case 0x7F: return WithStatus(exportData_, kSwOk);
    default: return WithStatus({}, kSwInsNotSupported);
  }
}

// Takes the slot for a deletion from P1 alone, one-based as in AnswerFinger, and needs no text or
// data in its commands.
Bytes FingerKeyPeer::AnswerSkf(const Bytes& c) {
  if (c.empty() || c[0] != 0x80) return WithStatus({}, kSwInsNotSupported);
  switch (Ins(c)) {
    case 0xF1: enrolling_ = true; enrolPos_ = 0; return WithStatus({}, kSwOk);
    case 0xF2: enrolling_ = false; verifyPos_ = 0; return WithStatus({}, kSwOk);
    case 0xF3:
      if (P1(c) == 0) {
        templates_.clear();
        return WithStatus({}, kSwOk);
      }
      return WithStatus({}, templates_.erase(static_cast<uint8_t>(P1(c) - 1)) ? kSwOk : kSwNotFound);
    case 0xF4: ++aborts_; return WithStatus({}, kSwOk);
    case 0xF5: return P1(c) == 0 ? NextState(enrolling_) : MatchList();
    case 0xF6: return WithStatus(List(), kSwOk);
    default: return WithStatus({}, kSwInsNotSupported);
  }
}

}  // namespace keypeer
