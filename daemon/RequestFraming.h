// Where a request received on a connection ends, read from bytes as they
// arrive: its head (request line and headers, up to an empty line), then
// the body the head announces (Content-Length, or chunks up to the last
// chunk and its trailer). The connection front asks after every read, so
// that a request reaches a worker only whole and what it carried is never
// taken for the next request.
//
// A request that cannot be framed plainly is "refused": a head over
// maxHead bytes, a body over maxBody, a chunk line that does not parse,
// or headers one would have to guess at (two lengths, a length that is not
// plain digits, a coding other than chunked, both a length and chunks, a
// name with spaces before its colon, a line without CR). It is served with
// what arrived, the server library answers it (400, 413, 414), and the
// connection is then closed, so no guess decides where a next request
// begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace uafhost {

class RequestFramer {
 public:
  RequestFramer(size_t maxHead, size_t maxBody) : maxHead_(maxHead), maxBody_(maxBody) {}

  // Whether the request at the start of buffer is whole, or refused. The
  // buffer may only grow between calls, until Reset.
  bool Ready(const std::string& buffer);
  // Once Ready: the request's bytes at the start of the buffer.
  size_t End() const { return end_; }
  bool Refused() const { return refused_; }
  // Room a read may fill the buffer to: always more than an unfinished
  // request holds, so reading never stalls.
  size_t ReadCap() const;
  // For the next request, once the served one was dropped from the buffer.
  void Reset() { *this = RequestFramer(maxHead_, maxBody_); }

 private:
  enum class Chunk { kSize, kData, kDataEnd, kTrailer };
  bool ScanChunks(const std::string& buffer);
  bool Refuse(size_t end);

  size_t maxHead_;
  size_t maxBody_;
  size_t scanned_ = 0;  // the head's end was looked for up to here
  size_t headEnd_ = 0;  // 0 until the head's end was found
  size_t bodyLength_ = 0;
  bool chunked_ = false;
  Chunk chunk_ = Chunk::kSize;
  size_t parsed_ = 0;     // chunked: the body was read up to here
  size_t chunkLeft_ = 0;  // of the chunk at parsed_
  size_t end_ = 0;        // the request's bytes, once ready
  bool refused_ = false;
};

}  // namespace uafhost
