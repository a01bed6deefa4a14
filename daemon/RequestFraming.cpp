#include "daemon/RequestFraming.h"

#include <algorithm>
#include <string_view>

namespace uafhost {
namespace {

// The head ends at its first empty line; a bare LF before it is enough
// (a line break, then CR LF; the server library ends the head at such a line).
constexpr std::string_view kHeadEnd = "\n\r\n";
// A chunk-size or trailer line longer than this is refused.
constexpr size_t kMaxChunkLine = 1024;
// A length of more digits than this is not read (it would not fit).
constexpr size_t kMaxLengthDigits = 18;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    return lower(x) == lower(y);
  });
}

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// How a head announces its body; kUnclear when it would take a guess.
enum class Body { kNone, kLength, kChunked, kUnclear };

Body BodyOf(std::string_view head, uint64_t& length) {
  bool haveLength = false;
  bool chunked = false;
  bool unclear = false;
  size_t end = head.find('\n');  // the request line's end
  while (end != std::string_view::npos) {
    const size_t begin = end + 1;
    end = head.find('\n', begin);
    if (end == std::string_view::npos) break;
    const std::string_view line = head.substr(begin, end - begin);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    const bool isLength = SameText(name, "Content-Length");
    if (!isLength && !SameText(name, "Transfer-Encoding")) continue;
    if (name.size() != colon || line.back() != '\r') {
      unclear = true;
      continue;
    }
    const std::string_view value = Trim(line.substr(colon + 1));
    if (!isLength) {
      unclear = unclear || chunked || !SameText(value, "chunked");
      chunked = true;
      continue;
    }
    uint64_t n = 0;
    bool plain = !value.empty() && value.size() <= kMaxLengthDigits;
    for (const char ch : value) {
      if (ch < '0' || ch > '9') {
        plain = false;
        break;
      }
      n = n * 10 + static_cast<uint64_t>(ch - '0');
    }
    unclear = unclear || !plain || (haveLength && n != length);
    haveLength = true;
    length = n;
  }
  if (unclear || (chunked && haveLength)) return Body::kUnclear;
  if (chunked) return Body::kChunked;
  return haveLength ? Body::kLength : Body::kNone;
}

}  // namespace

bool RequestFramer::Refuse(size_t end) {
  end_ = end;
  refused_ = true;
  return true;
}

bool RequestFramer::Ready(const std::string& buffer) {
  if (end_ != 0) return true;
  if (headEnd_ == 0) {
    const size_t from = scanned_ >= kHeadEnd.size() ? scanned_ - (kHeadEnd.size() - 1) : 0;
    const size_t at = buffer.find(kHeadEnd.data(), from, kHeadEnd.size());
    scanned_ = buffer.size();
    if (at == std::string::npos) return buffer.size() >= maxHead_ && Refuse(buffer.size());
    headEnd_ = at + kHeadEnd.size();
    if (headEnd_ > maxHead_) return Refuse(headEnd_);
    uint64_t length = 0;
    switch (BodyOf(std::string_view(buffer).substr(0, headEnd_), length)) {
      case Body::kNone:
        break;
      case Body::kLength:
        // Over the limit the server library answers 413 from the head alone.
        if (length > maxBody_) return Refuse(headEnd_);
        bodyLength_ = static_cast<size_t>(length);
        break;
      case Body::kChunked:
        chunked_ = true;
        parsed_ = headEnd_;
        break;
      case Body::kUnclear:
        return Refuse(headEnd_);
    }
  }
  if (chunked_) return ScanChunks(buffer);
  if (buffer.size() - headEnd_ < bodyLength_) return false;
  end_ = headEnd_ + bodyLength_;
  return true;
}

// Follows the chunks as they arrive, from where the last call stopped.
bool RequestFramer::ScanChunks(const std::string& buffer) {
  for (;;) {
    if (parsed_ - headEnd_ > maxBody_) return Refuse(headEnd_);
    switch (chunk_) {
      case Chunk::kSize:
      case Chunk::kTrailer: {
        const size_t end = buffer.find('\n', parsed_);
        if (end == std::string::npos) return buffer.size() - parsed_ > kMaxChunkLine && Refuse(headEnd_);
        if (end - parsed_ > kMaxChunkLine) return Refuse(headEnd_);
        const std::string_view line(buffer.data() + parsed_, end - parsed_);
        parsed_ = end + 1;
        if (chunk_ == Chunk::kTrailer) {
          if (line != "\r") continue;
          if (parsed_ - headEnd_ > maxBody_) return Refuse(headEnd_);
          end_ = parsed_;
          return true;
        }
        size_t size = 0;
        size_t digits = 0;
        for (const char ch : line) {
          const int v = HexValue(ch);
          if (v < 0 || size > maxBody_) break;
          size = size * 16 + static_cast<size_t>(v);
          ++digits;
        }
        // A chunk that would take the body past the limit is refused as
        // soon as it is announced, not part of the way through its data.
        if (digits == 0 || size > maxBody_ - (parsed_ - headEnd_)) return Refuse(headEnd_);
        chunkLeft_ = size;
        chunk_ = size == 0 ? Chunk::kTrailer : Chunk::kData;
        break;
      }
      case Chunk::kData: {
        const size_t take = std::min(chunkLeft_, buffer.size() - parsed_);
        parsed_ += take;
        chunkLeft_ -= take;
        if (chunkLeft_ > 0) return false;
        chunk_ = Chunk::kDataEnd;
        break;
      }
      case Chunk::kDataEnd:
        if (buffer.size() - parsed_ < 2) return false;
        if (buffer.compare(parsed_, 2, "\r\n") != 0) return Refuse(headEnd_);
        parsed_ += 2;
        chunk_ = Chunk::kSize;
        break;
    }
  }
}

size_t RequestFramer::ReadCap() const {
  if (headEnd_ == 0) return maxHead_;
  return headEnd_ + maxBody_ + kMaxChunkLine + 2;
}

}  // namespace uafhost
