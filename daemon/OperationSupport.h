// Small helpers shared by the operation handlers: reading the request
// document by exact member names, the handlers' own answers, texts taken
// from the library's zero-filled output buffers, and worker threads.
#pragma once

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace uafhost {

constexpr char kMemberOptValue[] = "optValue";
constexpr char kMemberDescription[] = "description";
constexpr char kMemberStatusCode[] = "statusCode";
constexpr char kMemberUafResponse[] = "uafResponse";

// The library's success; the daemon answers it as 5000.
constexpr int kLibraryOk = 0;

// "00" and "04": the kinds whose operations reach the library.
bool IsMouseKind(const std::string& kind);

// The document as JSON; false when it does not parse (nesting too deep
// included). Never throws.
bool ParseDocument(const std::string& text, Json::Value* out);
// Nesting the JSON reader refuses (it stops at this depth).
constexpr size_t kReaderNestingLimit = 1000;
// A text that failed to parse because it nests too deep, as opposed to
// one that is not JSON: arrays and objects (outside strings) open
// kReaderNestingLimit or more deep.
bool NestsTooDeep(const std::string& text);
// An object or array with at least one member.
bool HasMembers(const Json::Value& v);

// Members of the document's "optValue" object. An absent "optValue" or
// member reads as "" or 0; a document or "optValue" that is not an object
// (or null), or a member of the wrong type, gives false.
bool OptText(const Json::Value& document, const char* key, std::string* out);
bool OptInt(const Json::Value& document, const char* key, int32_t* out);
// The "optValue" object itself (Null() when absent); nullptr on a type error.
const Json::Value* OptObject(const Json::Value& document);

// An answer built by a handler: "description" and "statusCode", and
// "uafResponse" when given, compact and without line feeds.
std::string OwnAnswer(int status);
std::string OwnAnswer(int status, const Json::Value& uafResponse);

// The text in a zero-filled output buffer, never read past its size.
std::string BufferText(const char* buffer, size_t size);

// Runs work on a thread of its own and waits for it to end.
void RunWorker(const std::function<void()>& work);

// How often a cancel is sent again while a cancelled finger operation
// still runs in the library.
constexpr std::chrono::milliseconds kCancelRepeat{50};

// The finger operations accepted and not yet ended, waiting for the
// dispatch lock or running, for "fpCancel". The library drops a cancel
// left from before when an operation starts, so a cancel that arrives
// while an operation waits for the lock, or before the library has
// started it, would be lost: the operation is marked instead, and while
// marked and running its cancel is sent again until the library returns.
class FingerOperations {
 public:
  explicit FingerOperations(std::function<void()> cancel, std::chrono::milliseconds repeat = kCancelRepeat);
  FingerOperations(const FingerOperations&) = delete;
  FingerOperations& operator=(const FingerOperations&) = delete;

  // One accepted operation, ended when destroyed; movable to the thread
  // that runs it.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept
        : ops_(std::exchange(other.ops_, nullptr)), id_(std::exchange(other.id_, 0)) {}
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { Reset(); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    explicit operator bool() const { return ops_ != nullptr; }
    void Reset();

   private:
    friend class FingerOperations;
    Ticket(FingerOperations* ops, uint64_t id) : ops_(ops), id_(id) {}
    FingerOperations* ops_ = nullptr;
    uint64_t id_ = 0;
  };

  Ticket Accept();
  // Marks every accepted operation cancelled and sends the cancel when one
  // of them runs. With none, does nothing at all.
  void Cancel();
  // The ticket's library call, on a worker thread; the calling thread
  // re-sends the cancel while the operation is marked cancelled. An empty
  // ticket (an operation no cancel is for) just runs the call.
  void Run(const Ticket& ticket, const std::function<void()>& call);

  // For tests: how many operations are accepted and not yet ended.
  size_t Accepted();

 private:
  struct Entry {
    uint64_t id;
    bool cancelled;
    bool running;
  };
  Entry* Find(uint64_t id);  // under mu_
  void End(uint64_t id);

  const std::function<void()> cancel_;
  const std::chrono::milliseconds repeat_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
  uint64_t nextId_ = 1;
};

}  // namespace uafhost
