#include "daemon/RequestFraming.h"

#include <algorithm>

namespace uafhost {
namespace {

// The head ends at its first empty line (CR LF) after the request line.
constexpr std::string_view kHeadEnd = "\n\r\n";
constexpr std::string_view kCrLf = "\r\n";
// A chunk-size line longer than this is refused.
constexpr size_t kMaxChunkLine = 1024;

bool SpaceOrTab(char ch) { return ch == ' ' || ch == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && SpaceOrTab(s.front())) s.remove_prefix(1);
  while (!s.empty() && SpaceOrTab(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool SameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsWithText(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The library's parts of a request line: split at spaces, each part without
// the spaces and tabs around it, empty parts skipped.
template <class Fn>
size_t SplitParts(std::string_view s, char at, Fn fn) {
  size_t count = 0;
  while (true) {
    const size_t end = s.find(at);
    const std::string_view part = Trim(s.substr(0, end));
    if (!part.empty()) fn(count++, part);
    if (end == std::string_view::npos) return count;
    s.remove_prefix(end + 1);
  }
}

// Methods the library routes; it answers 400 to the others.
constexpr std::string_view kRoutedMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};

// A request line the library parses (line: with its CR LF); method is set.
bool RequestLineTaken(std::string_view line, std::string_view& method) {
  if (line.find('\0') != std::string_view::npos || line.size() < kCrLf.size() ||
      line.substr(line.size() - kCrLf.size()) != kCrLf) {
    return false;
  }
  std::string_view target;
  std::string_view version;
  const size_t parts = SplitParts(line.substr(0, line.size() - kCrLf.size()), ' ', [&](size_t i, std::string_view p) {
    (i == 0 ? method : i == 1 ? target : version) = p;
  });
  if (parts != 3) return false;
  if (std::find(std::begin(kRoutedMethods), std::end(kRoutedMethods), method) == std::end(kRoutedMethods)) return false;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  return SplitParts(target, '?', [](size_t, std::string_view) {}) <= 2;
}

// What the headers announce. Only names the framing or the library's
// reading of a body depends on are looked at.
struct Announced {
  bool malformed = false;
  size_t lengths = 0;
  bool overLimit = false;
  uint64_t length = 0;
  size_t codings = 0;
  bool chunked = false;
  bool range = false;
  bool decoded = false;  // a body the library would decode or parse
};

void ReadLength(std::string_view value, uint64_t limit, Announced& a) {
  ++a.lengths;
  if (value.empty()) a.malformed = true;
  uint64_t n = 0;
  for (const char ch : value) {
    if (ch < '0' || ch > '9') {
      a.malformed = true;
      return;
    }
    n = n > limit ? n : n * 10 + static_cast<uint64_t>(ch - '0');
  }
  a.overLimit = n > limit;
  a.length = n;
}

void ReadHeader(std::string_view line, uint64_t limit, Announced& a) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;  // the library skips it
  const std::string_view raw = line.substr(0, colon);
  const std::string_view name = Trim(raw);
  const std::string_view value = Trim(line.substr(colon + 1));
  const bool length = SameText(name, "Content-Length");
  const bool coding = SameText(name, "Transfer-Encoding");
  const bool contentCoding = SameText(name, "Content-Encoding");
  const bool type = SameText(name, "Content-Type");
  const bool range = SameText(name, "Range");
  if (!(length || coding || contentCoding || type || range)) return;
  // "Content-Length :" is another name to the library.
  if (raw.size() != name.size()) a.malformed = true;
  if (length) ReadLength(value, limit, a);
  if (coding) {
    ++a.codings;
    a.chunked = SameText(value, "chunked");
    if (!a.chunked) a.malformed = true;
  }
  a.range = a.range || range;
  // The library decodes such bodies, or parses them as forms (a '%' in a
  // value is decoded before it is compared).
  a.decoded = a.decoded || contentCoding ||
              (type && (value.find('%') != std::string_view::npos || StartsWithText(value, "multipart/form-data") ||
                        StartsWithText(value, "application/x-www-form-urlencoded")));
}

}  // namespace

bool RequestFramer::Refuse(int status, size_t end) {
  end_ = end;
  refusal_ = status;
  return true;
}

bool RequestFramer::Ready(const std::string& buffer) {
  if (end_ != 0) return true;
  if (headEnd_ == 0) {
    if (lineEnd_ == 0) {
      const size_t at = buffer.find('\n', scanned_);
      const size_t line = at == std::string::npos ? buffer.size() : at + 1;
      if (line > kMaxRequestLine) return Refuse(kStatusUriTooLong, buffer.size());
      scanned_ = at == std::string::npos ? buffer.size() : at;
      if (at == std::string::npos) return buffer.size() >= maxHead_ && Refuse(kStatusBadRequest, buffer.size());
      lineEnd_ = line;
    }
    const size_t from = scanned_ >= kHeadEnd.size() ? scanned_ - (kHeadEnd.size() - 1) : 0;
    const size_t at = buffer.find(kHeadEnd.data(), std::max(from, lineEnd_ - 1), kHeadEnd.size());
    scanned_ = buffer.size();
    if (at == std::string::npos) return buffer.size() >= maxHead_ && Refuse(kStatusBadRequest, buffer.size());
    headEnd_ = at + kHeadEnd.size();
    if (headEnd_ > maxHead_) return Refuse(kStatusBadRequest, headEnd_);
    if (!ReadHead(std::string_view(buffer).substr(0, headEnd_))) return true;
  }
  if (chunked_) return ScanChunks(buffer);
  if (buffer.size() - headEnd_ < bodyLength_) return false;
  end_ = headEnd_ + bodyLength_;
  return true;
}

// False when the head is refused.
bool RequestFramer::ReadHead(std::string_view head) {
  const size_t lineEnd = head.find('\n') + 1;
  std::string_view method;
  if (!RequestLineTaken(head.substr(0, lineEnd), method)) return !Refuse(kStatusBadRequest, headEnd_);
  Announced a;
  for (size_t begin = lineEnd; begin + kCrLf.size() < head.size();) {
    const size_t end = head.find('\n', begin) + 1;
    const std::string_view line = head.substr(begin, end - begin);
    begin = end;
    if (line.size() > kMaxHeaderLine || line.size() < kCrLf.size() || line.substr(line.size() - 2) != kCrLf) {
      a.malformed = true;
      break;
    }
    ReadHeader(line.substr(0, line.size() - kCrLf.size()), maxBody_, a);
  }
  // The library reads a body for these (DELETE: only with a length), and
  // looks at a DELETE's form type even without one (a multipart type
  // without its boundary is refused there).
  const bool bodyRead = method == "POST" || method == "PUT" || method == "PATCH" || (method == "DELETE" && a.lengths > 0);
  const bool bodyLooked = bodyRead || method == "DELETE";
  if (a.malformed || a.lengths > 1 || a.codings > 1 || (a.lengths > 0 && a.codings > 0) || a.range ||
      (bodyLooked && a.decoded)) {
    return !Refuse(kStatusBadRequest, headEnd_);
  }
  if (a.overLimit) return !Refuse(kStatusPayloadTooLarge, headEnd_);
  chunked_ = a.chunked;
  bodyLength_ = static_cast<size_t>(a.length);
  parsed_ = headEnd_;
  return true;
}

// Follows the chunks as they arrive, from where the last call stopped. Only
// the plain form is taken: hex digits (an extension after ';'), CR LF, the
// data, CR LF; the last chunk, then an empty line (the library refuses
// trailer fields).
bool RequestFramer::ScanChunks(const std::string& buffer) {
  for (;;) {
    if (parsed_ - headEnd_ > MaxChunked()) return Refuse(kStatusPayloadTooLarge, headEnd_);
    switch (chunk_) {
      case Chunk::kSize: {
        const size_t end = buffer.find('\n', parsed_);
        if (end == std::string::npos) {
          return buffer.size() - parsed_ > kMaxChunkLine && Refuse(kStatusBadRequest, headEnd_);
        }
        if (end - parsed_ > kMaxChunkLine) return Refuse(kStatusBadRequest, headEnd_);
        std::string_view line(buffer.data() + parsed_, end - parsed_);
        parsed_ = end + 1;
        if (line.empty() || line.back() != '\r') return Refuse(kStatusBadRequest, headEnd_);
        line.remove_suffix(1);
        size_t size = 0;
        size_t digits = 0;
        for (; digits < line.size() && HexValue(line[digits]) >= 0; ++digits) {
          size = size * 16 + static_cast<size_t>(HexValue(line[digits]));
          // The data would take the body past the limit: refused as soon
          // as it is announced, not part of the way through its data.
          if (size > maxBody_ - data_) return Refuse(kStatusPayloadTooLarge, headEnd_);
        }
        if (digits == 0 || (digits < line.size() && line[digits] != ';')) return Refuse(kStatusBadRequest, headEnd_);
        if (parsed_ - headEnd_ + size + kCrLf.size() > MaxChunked()) return Refuse(kStatusPayloadTooLarge, headEnd_);
        data_ += size;
        chunkLeft_ = size;
        chunk_ = size == 0 ? Chunk::kLastLine : Chunk::kData;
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
      case Chunk::kLastLine: {
        const size_t have = std::min(buffer.size() - parsed_, kCrLf.size());
        if (buffer.compare(parsed_, have, kCrLf.data(), have) != 0) return Refuse(kStatusBadRequest, headEnd_);
        if (have < kCrLf.size()) return false;
        parsed_ += kCrLf.size();
        if (chunk_ == Chunk::kDataEnd) {
          chunk_ = Chunk::kSize;
          break;
        }
        end_ = parsed_;
        return true;
      }
    }
  }
}

size_t RequestFramer::ReadCap() const {
  if (headEnd_ == 0) return maxHead_;
  return headEnd_ + std::max(bodyLength_, MaxChunked() + kMaxChunkLine + kCrLf.size());
}

}  // namespace uafhost
