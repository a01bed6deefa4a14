// A fingerprint key on the USB double: a template table, scripted
// enrolment, verification and image-capture states, the image in blocks,
// and the device-information commands of the HID keys. Three dialects:
//  - kFingerKey: class FE, texts in enrol/verify/delete, one-byte indexes,
//    image by FE 77 / FE 78;
//  - kModuleKey: class FE, 32-byte template identifiers, template
//    export/import, image by FE 79;
//  - kSkfKey: class 80, F1..F6, one-byte indexes.
// Commands it does not know answer 6D 00 unless a canned answer is set.
#pragma once

#include <map>
#include <string>

#include "support/keypeer/KeyPeer.h"

namespace keypeer {

enum class Dialect { kFingerKey, kModuleKey, kSkfKey };

// The identifier the module key gives the template in slot `index`.
Bytes ModuleKeyId(uint8_t index);

class FingerKeyPeer : public KeyPeer {
 public:
  FingerKeyPeer(Dialect dialect, uint16_t productId, ReportFormat format);

  // Template table.
  void AddTemplate(uint8_t index);
  std::vector<uint8_t> Templates() const;
  // Enrolment: the state bytes FE 75 / 80 F5 00 answer after a start, in
  // order (the last repeats); a finishing state (D1, E1, F1) stores a
  // template in `newSlots` (each one, once).
  void ScriptEnrolment(std::vector<uint8_t> states, std::vector<uint8_t> newSlots);
  // Verification: states as above; then the matching templates.
  void ScriptVerification(std::vector<uint8_t> states, std::vector<uint8_t> matches);
  // Image: poll states before the image is ready, then the blocks.
  void ScriptImage(std::vector<uint8_t> pollStates, std::vector<Bytes> blocks);
  // Device information.
  void SetSerial(Bytes serial8) { serial_ = std::move(serial8); }
  void SetVersion(Bytes version) { version_ = std::move(version); }
  void SetDescription(std::string text) { description_ = std::move(text); }
  void SetChallenge(Bytes challenge) { challenge_ = std::move(challenge); }
  Bytes WrittenSerial() const;
  // Template data and module of the module key (export and import).
  void SetExport(Bytes data, Bytes module);
  Bytes ImportedData() const;
  Bytes ImportedModule() const;
  // A canned answer (data + status) for a command with this exact header;
  // an empty answer removes it.
  void SetAnswer(Bytes header4, Bytes answer);
  int Aborts() const;

 protected:
  Bytes Answer(const Bytes& command) override;

 private:
  Bytes AnswerFinger(const Bytes& c);
  Bytes AnswerModule(const Bytes& c);
  Bytes AnswerSkf(const Bytes& c);
  Bytes AnswerDeviceInfo(const Bytes& c, bool* known);
  Bytes List() const;
  Bytes NextState(bool enrolment);
  Bytes MatchList() const;
  Bytes PollImage(bool withBlockCount);
  Bytes Block(uint8_t i) const;
  bool HasText(const Bytes& c, const char* text) const;

  Dialect dialect_;
  std::map<uint8_t, bool> templates_;
  std::vector<uint8_t> enrolStates_, newSlots_, verifyStates_, matches_, imageStates_;
  size_t enrolPos_ = 0, verifyPos_ = 0, imagePos_ = 0;
  bool enrolling_ = false;
  std::vector<Bytes> blocks_;
  Bytes serial_ = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes version_ = {1, 0, 2, 0};
  std::string description_ = "fingerprint module key";
  Bytes challenge_ = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8};
  Bytes writtenSerial_;
  Bytes exportData_, exportModule_, importedData_, importedModule_;
  std::map<Bytes, Bytes> canned_;
  int aborts_ = 0;
};

}  // namespace keypeer
