// Process-wide session state between requests, shared by every worker of
// both listeners. Numbers and flags are atomics: status polls read them
// without the dispatch lock while the enrolment thread may clear the
// enrolment flag. A text member must not be written while another thread
// copies it (the dispatch lock orders those).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

class CInfo {
 public:
  CInfo() = default;
  virtual ~CInfo() = default;

  static void SetAppID(std::string text);
  static std::string GetAppID();
  static void SetUserName(std::string text);
  static std::string GetUser(bool ignored);
  static void SetDeviceID(std::string text);
  static std::string GetDeviceID();
  static void SetAkVersion(std::string text);
  static std::string GetAkVersion();
  static void SetLoginKeyID(std::string text);
  static std::string GetLoginKeyID();
  static void SetRandomStr(std::string text);
  static void SetPubFeature(std::string text);
  static std::string GetPubFeature();

  // The process status (5701 verifying, 5702 retrying, 5703 done); the
  // getter asks libuafcore first and keeps what it says.
  static void SetProcessStatus(int status);
  static int GetProcessStatus();
  // The enrolment state a poll reads (0 or a 51xx code), asked of
  // libuafcore. From BeginEnrolment of a call that reaches the library
  // until EndEnrolment, the library may still hold the previous
  // operation's final state, or already hold this one's before its call
  // returned: the getter then reads the last progress state it read, 5111
  // at first, so a page that reads a final state may start the next
  // enrolment. A failure the library never saw reads as the final state
  // until the library's state moves or the next enrolment begins.
  static int GetEnrollStatus();
  // An enrolment or feature registration: sets the enrolment flag.
  static void BeginEnrolment(bool reachesLibrary);
  // Clears the flag; failure (when not 0) is the final state it ended in.
  static void EndEnrolment(int failure = 0);
  // A finger flow stopped before its library call ran: polls read state
  // as its final state, as the library leaves one it stopped itself,
  // until the library's state moves.
  static void NoteFinalState(int state);
  // True while an enrolment thread runs: set with release, tested with
  // acquire, so a thread that sees false also sees the enrolment record free.
  static void SetEnrollStart(bool running);
  static bool GetEnrollStart();
  // The failed-try count of the running verification; the getter has
  // libuafcore write it first.
  static void SetFpTryCount(int count);
  static int GetFpTryCount();
  static void SetDeviceType(int type);
  static int GetDeviceType();
  static void SetFpVerifyID(unsigned char id);
  static unsigned char GetFpVerifyID();
  static void SetUserFpIDList(const unsigned char* ids);  // copies four bytes
  static const unsigned char* GetUserFpIDList();
  static void SetDeviceStatus(bool open);
  static bool GetDeviceStatus();
  static void SetReGetInfoStatus(bool needed);
  static bool GetReGetInfoStatus();
  static void SetHttpsStatus(bool alive);
  static bool GetHttpsStatus();

  // With renew: 16 fresh bytes as 32 upper-case hex digits become the
  // member. Nothing calls it; the bytes come from a seeded Mersenne Twister
  // and are not fit for keys or tokens.
  static std::string GetRandomStr(bool renew);
  // Fills count bytes (at most 128) with pseudo-random bytes; returns 0.
  static int GetRandom(int count, unsigned char* out);
  // Two upper-case hex digits per byte, no terminator; 1 done, 0 when the
  // length is 0 or less or a pointer is null (nothing written).
  static int asciiToHex(const unsigned char* data, int len, char* out, int* outLen);

 private:
  static std::string m_strAppID;
  static std::string m_strUserName;
  static std::string m_strDeviceID;
  static std::string m_strAkVersion;
  static std::string m_strLoginKeyID;
  static std::string m_strRandom;
  static std::string m_pubFeature;
  static std::atomic<int> m_ProcessStatus;
  static std::atomic<bool> m_enrollStart;
  // Under m_enrollMu, with the library's state read by the getter: a poll
  // is ordered against the start and end of an enrolment.
  static std::mutex m_enrollMu;
  static bool m_enrollPending;  // begun, its library call not returned
  static int m_enrollShown;     // the last progress state read meanwhile
  static int m_enrollFailure;   // a final state the library never saw, or 0
  static int m_enrollFailureBase;  // the library's state when it was set
  static std::atomic<int> m_FpTryCount;
  static std::atomic<int> m_deviceType;
  static std::atomic<unsigned char> m_FpID;
  static unsigned char m_FpIDList[5];
  static std::atomic<bool> m_IsDeviceOpen;
  static std::atomic<bool> m_IsNeedReGetInfo;
  static std::atomic<bool> isHttpsAlive;
};
