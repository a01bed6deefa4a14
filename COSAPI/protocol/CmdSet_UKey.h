// APDU, stream and card-reader command sets, and the status-word reply that
// the APDU-carrying codecs share.
#pragma once

#include <cstdint>
#include "COSAPI/protocol/CmdSet.h"
#include "COSAPI/protocol/SecureBytes.h"

// A command set whose reply ends in a 2-byte status word.
class CmdSet_StatusWordReply : public CmdSet {
 public:
  using CmdSet::CmdSet;
  uint16_t statusWord = 0;  // SW1 in the high byte
};

// Splits `len` reply bytes into data and the trailing status word; fewer
// than 2 bytes give 0x8000000F.
VeskRet CmdSet_ParseStatusWordReply(const uint8_t* in, uint64_t len, CmdSet_StatusWordReply* reply);

// Fields and compose forms shared by the three APDU sets; the length
// encoding is the subclass's.
class CmdSet_Apdu : public CmdSet_StatusWordReply {
 public:
  enum class LengthForm { Short, Extended, ExtendedLittleEndian };

  VeskRet compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2);
  VeskRet compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le);
  VeskRet compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t lc);
  VeskRet compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const uint8_t* data, uint64_t lc, uint64_t le);

  // Two-call output. Case outside 1..4: 0x80000057. A length that its
  // field cannot hold gives 0x80000035 (Le 256 short and 65536 extended are
  // the zero encodings and pass).
  VeskRet serializeApdu(uint8_t* out, uint64_t* outLen) const;

  int32_t apduCase = 0;
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  const uint8_t* data = nullptr;  // borrowed
  uint64_t lc = 0;
  uint64_t le = 0;

 protected:
  CmdSet_Apdu(const char* name, LengthForm form) : CmdSet_StatusWordReply(name), m_form(form) {}

 private:
  LengthForm m_form;
};

class CmdSet_UKey : public CmdSet_Apdu {
 public:
  CmdSet_UKey() : CmdSet_Apdu(CMDSET_NAME_UKEY, LengthForm::Short) {}
  VeskRet serialize(uint8_t* out, uint64_t* outLen) const { return serializeApdu(out, outLen); }
};

class CmdSet_UKeyEx : public CmdSet_Apdu {
 public:
  CmdSet_UKeyEx() : CmdSet_Apdu(CMDSET_NAME_UKEYEX, LengthForm::Extended) {}
  virtual VeskRet serialize(uint8_t* out, uint64_t* outLen) const { return serializeApdu(out, outLen); }
};

class CmdSet_UKeyEx_LittleEndian : public CmdSet_Apdu {
 public:
  CmdSet_UKeyEx_LittleEndian() : CmdSet_Apdu(CMDSET_NAME_UKEYEX_LE, LengthForm::ExtendedLittleEndian) {}
  virtual VeskRet serialize(uint8_t* out, uint64_t* outLen) const { return serializeApdu(out, outLen); }
};

// Ready APDU bytes, held as an owned copy (wiped when released).
class CmdSet_UKeyBin : public CmdSet {
 public:
  CmdSet_UKeyBin() : CmdSet(CMDSET_NAME_UKEYBIN) {}
  VeskRet compose(const uint8_t* bytes, uint64_t len);
  virtual VeskRet serialize(uint8_t* out, uint64_t* outLen) const;
  const SecureBytes& bytes() const { return m_bytes; }

 private:
  SecureBytes m_bytes;
};

// Raw bytes, framed by the family's codec (BinStream) or sent as they are
// (PureBinStream).
class CmdSet_StreamBase : public CmdSet {
 public:
  VeskRet compose(const uint8_t* d, uint64_t len);
  const uint8_t* data = nullptr;  // borrowed
  uint64_t dataLen = 0;

 protected:
  using CmdSet::CmdSet;
};

class CmdSet_BinStream : public CmdSet_StreamBase {
 public:
  CmdSet_BinStream() : CmdSet_StreamBase(CMDSET_NAME_BINSTREAM) {}
};

class CmdSet_PureBinStream : public CmdSet_StreamBase {
 public:
  CmdSet_PureBinStream() : CmdSet_StreamBase(CMDSET_NAME_PUREBINSTREAM) {}
};

// Card-reader command: 80 h1 h2 h3 <len:1> data; reply data then status.
class CmdSet_Reader : public CmdSet_StatusWordReply {
 public:
  CmdSet_Reader() : CmdSet_StatusWordReply(CMDSET_NAME_READER) {}
  VeskRet compose(uint8_t h1, uint8_t h2, uint8_t h3, const uint8_t* d, uint64_t len);
  // Two-call output; more than 255 data bytes gives 0x80000035.
  VeskRet serialize(uint8_t* out, uint64_t* outLen) const;

  uint8_t header[3] = {0, 0, 0};
  const uint8_t* data = nullptr;  // borrowed
  uint64_t dataLen = 0;
};
