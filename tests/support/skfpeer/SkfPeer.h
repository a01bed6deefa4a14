// A wire-level SKF smart key for tests, written apart from the library's
// codecs: extended APDUs in, data + status word out, behind 64-byte HID
// reports ("KDRB", channel byte D0, one trailing report after each reply)
// or behind WBF packets ("KDRB" C0 | length | body) on the USB double.
//
// It keeps applications with their PINs, files and containers, checks PIN
// and device-key cryptography with its own SM4 and SHA-1 (OpenSSL EVP),
// and answers 9000, 63Cx, 6983 and the other status words a key gives.
// Tests inject faults through a misbehaviour record.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usbdouble/UsbDouble.h"

namespace skfpeer {

using Bytes = std::vector<uint8_t>;

enum class Wire { Hid, Wbf };

// One injected fault: applies to the next `times` commands whose INS
// matches (0: any INS).
struct Misbehaviour {
  uint8_t ins = 0;
  uint16_t statusWord = 0;  // answer this instead (0: as the key would)
  long dataLength = -1;     // cut or zero-pad the reply data to this length
  bool silent = false;      // no answer at all
  bool replaceData = false; // answer `data` instead of the key's data
  Bytes data;
  int times = 1;  // negative: every matching command
};

// One command as received.
struct Apdu {
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  Bytes data;
  bool hasLe = false;
  uint32_t le = 0;
  Bytes raw;
  Bytes reply;  // the data the key meant to answer, before any fault
};

// Parses an extended APDU; false when the bytes are no such APDU.
bool ParseApdu(const Bytes& raw, Apdu* out);

// Peer-side cryptography.
Bytes Sm4Ecb(const Bytes& key, const Bytes& in, bool encrypt);
Bytes Sm4Cbc(const Bytes& key, const Bytes& iv, const Bytes& in);
Bytes Sha1(const Bytes& in);
// The 16-byte key a PIN protects its commands with.
Bytes PinKey(const std::string& pin);

class SkfPeer : public usbdouble::DeviceModel {
 public:
  static constexpr uint16_t kVendorId = 0x4B7D;
  static constexpr uint16_t kHidProductId = 0x0F23;
  static constexpr uint16_t kWbfProductId = 0x1008;

  explicit SkfPeer(Wire wire);

  usbdouble::DeviceSpec Spec() const;
  // Plugs the peer into the USB double; returns the double's device id.
  static int Attach(const std::shared_ptr<SkfPeer>& peer);

  int Write(uint8_t endpoint, const uint8_t* data, size_t len) override;
  int Read(uint8_t endpoint, size_t maxLen, Bytes* out) override;

  void Inject(const Misbehaviour& m);
  // The first report (HID) or packet (WBF) of the last command as written.
  Bytes FirstWrite() const;
  std::vector<Apdu> Log() const;
  void ClearLog();

  // Key state, for tests to set up and inspect.
  Bytes DevAuthKey() const;
  void SetDevAuthKey(const Bytes& key);
  bool Authenticated() const;
  Bytes LastChallenge() const;
  std::string Label() const;
  Bytes DevInfoRecord() const;  // the 234 bytes the key reports
  Bytes FileContent(const std::string& app, const std::string& file) const;
  std::string UserPin(const std::string& app) const;
  bool UserPinVerified(const std::string& app) const;
  // The session key behind a handle (empty when there is none).
  Bytes SessionKeyBytes(const std::string& app, uint16_t handle) const;

 private:
  struct Container {
    uint16_t handle = 0;
    std::map<uint8_t, Bytes> certificates;
  };
  struct File {
    Bytes content;
    uint32_t readRights = 0, writeRights = 0;
  };
  struct Pin {
    std::string value;
    uint8_t maxRetry = 0, left = 0;
    bool verified = false;
  };
  struct SessionKey {
    uint32_t algId = 0;
    Bytes key;
  };
  struct App {
    uint16_t handle = 0;
    bool open = false;
    Pin pins[2];  // 0 administrator, 1 user
    std::map<std::string, File> files;
    std::map<std::string, Container> containers;
    std::map<uint16_t, SessionKey> sessionKeys;
    uint16_t nextKeyHandle = 0x0100;
  };

  // Answers one APDU: reply data and status word.
  uint16_t Handle(const Apdu& a, Bytes* data);
  uint16_t DeviceCommand(const Apdu& a, Bytes* data);
  uint16_t PinCommand(const Apdu& a, Bytes* data);
  uint16_t AppCommand(const Apdu& a, Bytes* data);
  uint16_t FileCommand(const Apdu& a, Bytes* data);
  uint16_t ContainerCommand(const Apdu& a, Bytes* data);
  App* AppByHandle(uint16_t handle);
  // A secured command's MAC (last 4 data bytes) under `key`.
  bool MacOk(const Apdu& a, const Bytes& key) const;
  uint16_t PinFailed(Pin* pin);
  Bytes BuildDevInfo() const;

  void OnMessage(const Bytes& message);
  void QueueReply(const Bytes& message);

  mutable std::mutex mu_;
  const Wire wire_;
  Bytes rx_;
  Bytes firstWrite_;
  size_t expected_ = 0;
  bool assembling_ = false;
  std::deque<Bytes> out_;
  std::deque<Misbehaviour> faults_;
  std::vector<Apdu> log_;

  Bytes devAuthKey_;
  bool authenticated_ = false;
  Bytes challenge_;
  std::string label_;
  std::map<std::string, App> apps_;
  uint16_t nextHandle_ = 0x0101;

  // Session keys, ciphers, digests and MACs (SkfPeerSymm.cpp).
 public:
  // Gives a container the key pair that wrapped session keys are
  // unwrapped with: a DER private key (PKCS#8 or the key type's own form),
  // SM2 (the ECC form of the import) or RSA (the plain form, PKCS#1 v1.5).
  void SetContainerWrapKey(uint16_t container, const Bytes& privateKeyDer);

 private:
  struct SymmState;
  uint16_t SymmCommand(const Apdu& a, Bytes* data);
  uint16_t ImportKey(const Apdu& a, Bytes* data);
  uint16_t CipherInit(const Apdu& a);
  uint16_t CipherData(const Apdu& a, Bytes* data);
  uint16_t DigestCommand(const Apdu& a, Bytes* data);
  uint16_t MacData(const Apdu& a, Bytes* data);
  uint16_t DestroyKey(const Apdu& a);
  // The session key's bytes from a wrapped import, by the container's key.
  uint16_t Unwrap(uint16_t container, const Bytes& field, Bytes* key);
  // The session key the first six data bytes name; null when none.
  SessionKey* KeyByHandles(const Apdu& a, uint16_t* handle);
  std::shared_ptr<SymmState> symm_;
  // ECC (SM2) and RSA keys, agreements (SkfPeerAsym.cpp). Key pairs are
  // kept by container handle: SM2 private scalars (32 bytes) and RSA
  // private keys as DER; empty when the container has none.
  struct KeyPairs {
    Bytes eccSign, eccEnc;
    Bytes rsaSign, rsaEncBlob;
  };
  struct Agreement {
    uint16_t app = 0, container = 0;
    Bytes tempPrivate, id;
    uint32_t algId = 0;
  };
  uint16_t AsymCommand(const Apdu& a, Bytes* data);
  uint16_t EccKeyCommand(const Apdu& a, Bytes* data);
  uint16_t EccExternalCommand(const Apdu& a, Bytes* data);
  uint16_t AgreementCommand(const Apdu& a, Bytes* data);
  uint16_t RsaCommand(const Apdu& a, Bytes* data);
  // The open application and existing container the first 4 data bytes name.
  App* AppOf(const Bytes& d, KeyPairs** keys);
  uint16_t NewSessionKey(App* app, uint32_t algId);
  std::map<uint16_t, KeyPairs> keyPairs_;
  std::map<uint32_t, Agreement> agreements_;
  uint32_t nextAgreement_ = 0x00A00001;
};

}  // namespace skfpeer
