// The fingerprint device as the rest of the library sees it: connection,
// authenticator command tunnel, enrolment and verification loops, lists,
// deletes and the fingerprint-feature ("pub") flows.
//
// Ordinary fingers live at indexes from 10 below the device's highest
// index; the feature flows use 56 (enrolment) and 56-58 (matching), which
// the ordinary index search never hands out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uafcore/authenticator/FingerListInfo.h"

class VKDevice {
 public:
  static constexpr int kTypeMouse = 2;  // the one device kind this library drives
  static constexpr int kSerialSize = 32;

  virtual ~VKDevice() = default;

  // Connects to the first usable device; a leftover connection is closed
  // first, and a failed open leaves none.
  virtual int OpenDevice() = 0;
  virtual int CloseDevice() = 0;
  // One authenticator command exchange; *outLen holds the capacity (at
  // least 2048) and receives the reply length.
  virtual int TransmitCmd(const unsigned char* in, uint32_t inLen, unsigned char* out, uint32_t* outLen) = 0;
  // The last fingerprint state as a service finger state (51xx or 0).
  virtual int GetFingerStatus() = 0;
  // The last fingerprint state in the object's own terms, and its setting:
  // the object that replaces this one after a device event goes on from it.
  virtual int KeptFingerState() const = 0;
  virtual void KeepFingerState(int state) = 0;
  virtual int EnrollFingerPrint(const unsigned char* alias, uint32_t aliasLen) = 0;
  virtual int VerifyFingerPrint(const unsigned char* selfData, uint32_t len) = 0;
  // Cancels the running device operation: marks its token, which its own
  // thread reads and answers with the device's abort; safe from any
  // thread, and never a device call.
  virtual int CancelFingerPrint() = 0;
  // Deletes the first finger at `index` whose name starts with the alias;
  // a null alias with length 0 deletes every finger.
  virtual int DeleteFingerPrint(uint32_t index, const unsigned char* alias, uint32_t aliasLen) = 0;
  // Ordinary fingers (index 10 and above). With a list, at most `capacity`
  // entries are written; *count is the number the device holds, and a
  // list too small answers 0x80000008 after filling what fits.
  virtual int GetFingerListInfo(finger_list_info* list, int capacity, int* count) = 0;
  virtual int isFingerEnrolled() = 0;
  virtual int GetLastVerifyID() = 0;
  virtual int PubEnrollFinger() = 0;
  // Matches a finger against up to three Base64 features; `hash` receives
  // the Base64 SM3 digest of the matched one.
  virtual int PubVerifyFeature(const std::vector<std::string>& features, std::string& hash) = 0;

  // Type 2 gives the device object over the exported device library; any
  // other type gives null.
  static std::unique_ptr<VKDevice> CreateInstance(int type);

  int deviceType() const { return m_devType; }
  bool isOpened() const { return m_opened.load() != 0; }
  const unsigned char* cosVersion() const { return m_cosVersion; }
  const unsigned char* serialNumber() const { return m_serial; }
  std::string pubFeature() const { return m_pubFeature; }

 protected:
  explicit VKDevice(int type) : m_devType(type) {}

  int m_devType;
  std::atomic<int> m_opened{0};
  unsigned char m_cosVersion[4] = {};
  unsigned char m_serial[kSerialSize] = {};
  std::string m_pubFeature;  // Base64 template of the last feature enrolment
};
