#include "daemon/OperationSupport.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "daemon/FidoUafFactory.h"
#include "utils/Json.h"

namespace uafhost {

bool IsMouseKind(const std::string& kind) { return kind == "00" || kind == "04"; }

bool ParseDocument(const std::string& text, Json::Value* out) { return vesk::json::Parse(text, out); }

bool NestsTooDeep(const std::string& text) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth >= kReaderNestingLimit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

bool HasMembers(const Json::Value& v) { return (v.isObject() || v.isArray()) && v.size() > 0; }

const Json::Value* OptObject(const Json::Value& document) {
  return vesk::json::Member(document, kMemberOptValue);
}

bool OptText(const Json::Value& document, const char* key, std::string* out) {
  const Json::Value* opt = OptObject(document);
  return opt != nullptr && vesk::json::TextMember(*opt, key, out);
}

bool OptInt(const Json::Value& document, const char* key, int32_t* out) {
  const Json::Value* opt = OptObject(document);
  return opt != nullptr && vesk::json::IntMember(*opt, key, out);
}

namespace {

std::string WriteAnswer(int status, const Json::Value* uafResponse) {
  Json::Value answer(Json::objectValue);
  answer[kMemberDescription] = CFidoUafFactory::getResultErrEn(status);
  answer[kMemberStatusCode] = status;
  if (uafResponse != nullptr) answer[kMemberUafResponse] = *uafResponse;
  return CFidoUafFactory::Remove_EndN(vesk::json::Write(answer));
}

}  // namespace

std::string OwnAnswer(int status) { return WriteAnswer(status, nullptr); }

std::string OwnAnswer(int status, const Json::Value& uafResponse) { return WriteAnswer(status, &uafResponse); }

std::string BufferText(const char* buffer, size_t size) { return std::string(buffer, strnlen(buffer, size)); }

void RunWorker(const std::function<void()>& work) {
  std::thread worker(work);
  worker.join();
}

FingerOperations::FingerOperations(std::function<void()> cancel, std::chrono::milliseconds repeat)
    : cancel_(std::move(cancel)), repeat_(repeat) {}

FingerOperations::Ticket& FingerOperations::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    Reset();
    ops_ = std::exchange(other.ops_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void FingerOperations::Ticket::Reset() {
  if (ops_ != nullptr) ops_->End(id_);
  ops_ = nullptr;
  id_ = 0;
}

FingerOperations::Ticket FingerOperations::Accept() {
  std::lock_guard<std::mutex> guard(mu_);
  const uint64_t id = nextId_++;
  entries_.push_back(Entry{id, false, false});
  return Ticket(this, id);
}

void FingerOperations::End(uint64_t id) {
  std::lock_guard<std::mutex> guard(mu_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; }),
                 entries_.end());
}

FingerOperations::Entry* FingerOperations::Find(uint64_t id) {
  for (Entry& e : entries_) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

void FingerOperations::Cancel() {
  bool running = false;
  {
    std::lock_guard<std::mutex> guard(mu_);
    for (Entry& e : entries_) {
      e.cancelled = true;
      running = running || e.running;
    }
  }
  changed_.notify_all();
  if (running) cancel_();
}

size_t FingerOperations::Accepted() {
  std::lock_guard<std::mutex> guard(mu_);
  return entries_.size();
}

void FingerOperations::Run(const Ticket& ticket, const std::function<void()>& call) {
  const uint64_t id = ticket.id_;
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (Entry* e = Find(id)) e->running = true;
  }
  bool done = false;
  std::thread worker([&] {
    call();
    {
      std::lock_guard<std::mutex> guard(mu_);
      done = true;
    }
    changed_.notify_all();
  });
  std::unique_lock<std::mutex> guard(mu_);
  while (!done) {
    const Entry* e = Find(id);
    if (e != nullptr && e->cancelled) {
      guard.unlock();
      cancel_();
      guard.lock();
      changed_.wait_for(guard, repeat_, [&] { return done; });
    } else {
      changed_.wait(guard, [&] {
        const Entry* now = Find(id);
        return done || (now != nullptr && now->cancelled);
      });
    }
  }
  if (Entry* e = Find(id)) e->running = false;
  guard.unlock();
  worker.join();
}

}  // namespace uafhost
