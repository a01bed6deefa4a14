// Peers of the CCID, ZAvoz and Bluetooth channel tests, behind the scripted
// user-row transport, written apart from the library's codecs: their own
// APDU reading, T=0 status handling, module frame, CRC and SM4 (OpenSSL
// straight). Each one's faults come from one misbehaviour record.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/FakeTransport.h"

namespace cardpeer {

using Bytes = std::vector<uint8_t>;
using vesktest::FakeTransport;

// ---- a T=0 smart card (also the ZAvoz TF card, which answers at once) -------

struct CardMisbehaviour {
  bool silent = false;           // every answer empty
  bool oneByte = false;          // every answer a single byte
  bool askLe = false;            // 6C xx while the command's last byte is not the answer's length
  size_t chunk = 0;              // answers of more data go out as 61 xx, GET RESPONSE parts of this size
  bool endlessMoreData = false;  // GET RESPONSE answers 61 00 with no data, for ever
  size_t firstAnswerData = 0;    // data bytes the first 61 xx answer carries too (to be dropped)
};

class CardPeer {
 public:
  explicit CardPeer(FakeTransport& fake) : fake_(fake) {
    fake_.SetResponder([this](const Bytes& w, FakeTransport::Reply* r) { return Respond(w, r); });
  }

  CardMisbehaviour misbehave;
  // The answer of the next command: data and status word.
  Bytes data;
  uint16_t sw = 0x9000;

  // Every command the card received (GET RESPONSE included).
  const std::vector<Bytes>& commands() const { return commands_; }
  int getResponses() const { return getResponses_; }

 private:
  static bool IsGetResponse(const Bytes& c) {
    return c.size() == 5 && c[0] == 0x00 && c[1] == 0xC0 && c[2] == 0x00 && c[3] == 0x00;
  }
  static Bytes WithSw(Bytes body, uint8_t sw1, uint8_t sw2) {
    body.push_back(sw1);
    body.push_back(sw2);
    return body;
  }

  bool Respond(const Bytes& written, FakeTransport::Reply* r) {
    commands_.push_back(written);
    if (misbehave.silent) return r->bytes.clear(), true;
    if (misbehave.oneByte) return r->bytes = {0x90}, true;
    if (IsGetResponse(written)) {
      ++getResponses_;
      if (misbehave.endlessMoreData) return r->bytes = {0x61, 0x00}, true;
      const size_t asked = written[4] == 0 ? 256 : written[4];
      if (asked != announced_) return r->bytes = {0x67, 0x00}, true;  // wrong length
      const size_t n = std::min(asked, pending_.size());
      Bytes part(pending_.begin(), pending_.begin() + static_cast<long>(n));
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
      r->bytes = MoreOrDone(std::move(part));
      return true;
    }
    if (misbehave.askLe && (written.empty() || written.back() != static_cast<uint8_t>(data.size()))) {
      r->bytes = {0x6C, static_cast<uint8_t>(data.size())};
      return true;
    }
    if (misbehave.chunk != 0 && !data.empty()) {
      pending_ = data;
      Bytes lead(pending_.begin(), pending_.begin() + static_cast<long>(std::min(misbehave.firstAnswerData,
                                                                                   pending_.size())));
      r->bytes = MoreOrDone(lead, /*announceOnly=*/true);
      return true;
    }
    r->bytes = WithSw(data, static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw));
    return true;
  }

  // A part followed by 61 xx while data remains, else by the final status.
  Bytes MoreOrDone(Bytes part, bool announceOnly = false) {
    if (announceOnly || !pending_.empty()) {
      announced_ = std::min(misbehave.chunk, pending_.size());
      return WithSw(std::move(part), 0x61, static_cast<uint8_t>(announced_ == 256 ? 0 : announced_));
    }
    return WithSw(std::move(part), static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw));
  }

  FakeTransport& fake_;
  Bytes pending_;
  size_t announced_ = 0;
  std::vector<Bytes> commands_;
  int getResponses_ = 0;
};

// ---- a Bluetooth device speaking module frames and raw streams --------------

// CRC-16/KERMIT, bit by bit.
inline uint16_t Crc16(const uint8_t* d, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= d[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  return crc;
}

// SM4-CBC with PKCS#7; empty on failure.
inline Bytes Sm4Cbc(const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes out(in.size() + 32);
  int n1 = 0, n2 = 0;
  if (EVP_CipherInit_ex(c.get(), EVP_sm4_cbc(), nullptr, key.data(), iv.data(), encrypt) != 1 ||
      EVP_CipherUpdate(c.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(c.get(), out.data() + n1, &n2) != 1) {
    return {};
  }
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// EF 01 FF FF 00 <flag> <L:2> <payload> <CRC of payload:2>
inline Bytes ModuleFrame(const Bytes& payload, bool sealed) {
  Bytes f = {0xEF, 0x01, 0xFF, 0xFF, 0x00, static_cast<uint8_t>(sealed ? 1 : 0),
             static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  const uint16_t crc = Crc16(payload.data(), payload.size());
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

struct BluetoothMisbehaviour {
  bool silent = false;        // answers nothing
  bool badCrc = false;        // the reply frame's CRC is off by one bit
  size_t cutTo = SIZE_MAX;    // the reply stops after this many bytes
  bool plainReply = false;    // a sealed command gets a plain reply
};

class BluetoothPeer {
 public:
  struct Command {
    bool frame = false;  // a module frame (else a raw stream)
    bool sealed = false;
    bool crcOk = false;
    Bytes body;  // command byte and data (decrypted), or the raw stream
  };

  BluetoothPeer(FakeTransport& fake, Bytes key = {}, Bytes iv = {})
      : fake_(fake), key_(std::move(key)), iv_(std::move(iv)) {
    fake_.SetResponder([this](const Bytes& w, FakeTransport::Reply* r) { return Respond(w, r); });
  }

  BluetoothMisbehaviour misbehave;
  uint8_t status = 0x00;  // module replies: status byte and data
  Bytes replyData;
  Bytes streamAnswer;  // raw streams: the answer

  const std::vector<Command>& commands() const { return commands_; }

 private:
  bool Respond(const Bytes& w, FakeTransport::Reply* r) {
    Command c;
    c.frame = w.size() >= 10 && w[0] == 0xEF && w[1] == 0x01 && w[2] == 0xFF && w[3] == 0xFF;
    Bytes reply;
    if (c.frame) {
      const size_t len = (static_cast<size_t>(w[6]) << 8) | w[7];
      c.sealed = (w[5] & 1) != 0;
      if (w.size() == 10 + len) {
        const Bytes payload(w.begin() + 8, w.begin() + 8 + static_cast<long>(len));
        c.crcOk = Crc16(payload.data(), payload.size()) == ((w[8 + len] << 8) | w[9 + len]);
        c.body = c.sealed ? Sm4Cbc(key_, iv_, payload, false) : payload;
      }
      Bytes body = {status};
      body.insert(body.end(), replyData.begin(), replyData.end());
      const bool seal = c.sealed && !misbehave.plainReply;
      reply = ModuleFrame(seal ? Sm4Cbc(key_, iv_, body, true) : body, seal);
      if (misbehave.badCrc) reply.back() ^= 0x01;
    } else {
      c.body = w;
      reply = streamAnswer;
    }
    commands_.push_back(std::move(c));
    if (misbehave.silent) reply.clear();
    if (reply.size() > misbehave.cutTo) reply.resize(misbehave.cutTo);
    r->bytes = std::move(reply);
    return true;
  }

  FakeTransport& fake_;
  Bytes key_, iv_;
  std::vector<Command> commands_;
};

}  // namespace cardpeer
