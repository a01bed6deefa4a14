/*
 * Plays a multi-slot card reader from a table of cards keyed by slot, which a test fills through
 * the setters. Answer checks the header and length, finds the slot's card, then powers it on,
 * powers it off or looks up an APDU. Setters and Answer share the base class's mutex; it is
 * recursive because the base already holds it around Answer.
 */
#include "support/keypeer/ReaderPeer.h"

namespace keypeer {

namespace {
constexpr uint16_t kSwNoCard = 0x6A82;
constexpr uint16_t kSwNotPowered = 0x6985;
constexpr uint16_t kSwBadLength = 0x6700;
}  // namespace

ReaderPeer::ReaderPeer() : KeyPeer(kProductMultiCard, KdrbReports()) {}

void ReaderPeer::InsertCard(uint8_t slot, Bytes atr) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // A second insert replaces just the answer to reset: scripted APDU answers, the power-off status
  // and the power state stay as they were.
  cards_[slot].atr = std::move(atr);
}

void ReaderPeer::SetApduAnswer(uint8_t slot, Bytes apdu, Bytes answer) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // Creates the slot if needed, so Answer then finds a card there even without InsertCard.
  cards_[slot].answers[std::move(apdu)] = std::move(answer);
}

void ReaderPeer::SetPowerOffStatus(uint8_t slot, uint16_t sw) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  cards_[slot].powerOffStatus = sw;
}

bool ReaderPeer::Powered(uint8_t slot) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  const auto it = cards_.find(slot);
  return it != cards_.end() && it->second.powered;
}

Bytes ReaderPeer::Answer(const Bytes& c) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (c.size() < 5 || c[0] != 0x80 || c[3] != 0) return WithStatus({}, kSwInsNotSupported);
  if (c.size() != 5u + c[4]) return WithStatus({}, kSwBadLength);
  const auto it = cards_.find(c[2]);
  if (it == cards_.end()) return WithStatus({}, kSwNoCard);
  Card& card = it->second;
  switch (c[1]) {
    case 0x20:
      card.powered = true;
      return WithStatus(card.atr, kSwOk);
    case 0x24:
      card.powered = false;
      return WithStatus({}, card.powerOffStatus);
    case 0x22: {
      if (!card.powered) return WithStatus({}, kSwNotPowered);
      const auto answer = card.answers.find(Bytes(c.begin() + 5, c.end()));
      return answer == card.answers.end() ? WithStatus({}, kSwInsNotSupported) : answer->second;
    }
    default:
      return WithStatus({}, kSwInsNotSupported);
  }
}

}  // namespace keypeer
