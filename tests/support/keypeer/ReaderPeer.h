// The multi-slot card reader on the USB double: reader commands
// 80 <cmd> <slot> 00 <len> [APDU] in "KDRB" reports; each slot holds a card
// with an answer to reset and a table of APDU answers.
#pragma once

#include <map>

#include "support/keypeer/KeyPeer.h"

namespace keypeer {

class ReaderPeer : public KeyPeer {
 public:
  ReaderPeer();

  // A card in `slot`; unknown APDUs answer 6D 00.
  void InsertCard(uint8_t slot, Bytes atr);
  // The card's answer (data + status) to this APDU.
  void SetApduAnswer(uint8_t slot, Bytes apdu, Bytes answer);
  // The status word of power-off in that slot (default 90 00).
  void SetPowerOffStatus(uint8_t slot, uint16_t sw);
  bool Powered(uint8_t slot) const;

 protected:
  Bytes Answer(const Bytes& command) override;

 private:
  struct Card {
    Bytes atr;
    std::map<Bytes, Bytes> answers;
    uint16_t powerOffStatus = kSwOk;
    bool powered = false;
  };
  std::map<uint8_t, Card> cards_;
};

}  // namespace keypeer
