// Where a request received on a connection ends, and whether the daemon
// takes it, read from bytes as they arrive: its head (request line and
// headers, up to an empty line), then the body the head announces
// (Content-Length, or chunks up to the last chunk). The connection front
// asks after every read, so that a request reaches a worker only whole and
// what it carried is never taken for the next request.
//
// This is the one judge: the server library is given only requests taken
// here, and takes each of them as it was framed here (the differential fuzz
// target checks that). A request that cannot be framed plainly, or that the
// library would read otherwise, is refused with a status, never run:
//   414  a request line over kMaxRequestLine bytes with its line break;
//   413  a body over maxBody data bytes (a Content-Length, or the chunks'
//        data), or a chunked body over twice that as sent;
//   400  a head over maxHead bytes, a header line over kMaxHeaderLine, a
//        line without CR, a request line the library does not parse or a
//        method it has no route for, two lengths, a length that is not
//        plain digits, a coding other than chunked, both a length and
//        chunks, a length or coding name with spaces around it, a chunk
//        line that does not parse, a trailer field, a Range, and a body the
//        library would decode (Content-Encoding, form content types; on a
//        DELETE with or without a body).
// The connection is then closed, so no guess decides where a next request
// begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace uafhost {

// The server library's own limits (checked against its header where it is
// included): a request line and a header line, each with its line break.
constexpr size_t kMaxRequestLine = 8192;
constexpr size_t kMaxHeaderLine = 8192;

constexpr int kStatusBadRequest = 400;
constexpr int kStatusPayloadTooLarge = 413;
constexpr int kStatusUriTooLong = 414;

class RequestFramer {
 public:
  RequestFramer(size_t maxHead, size_t maxBody) : maxHead_(maxHead), maxBody_(maxBody) {}

  // Whether the request at the start of buffer is whole, or refused. The
  // buffer may only grow between calls, until Reset.
  bool Ready(const std::string& buffer);
  // Once Ready: the request's bytes at the start of the buffer.
  size_t End() const { return end_; }
  // Once Ready and taken: where its head ends (End() without the body).
  size_t HeadEnd() const { return headEnd_; }
  bool Refused() const { return refusal_ != 0; }
  // Once Ready: 0 when taken, else the status it is refused with.
  int Refusal() const { return refusal_; }
  // Room a read may fill the buffer to: always more than an unfinished
  // request holds, so reading never stalls.
  size_t ReadCap() const;
  // For the next request, once the served one was dropped from the buffer.
  void Reset() { *this = RequestFramer(maxHead_, maxBody_); }

 private:
  enum class Chunk { kSize, kData, kDataEnd, kLastLine };
  bool ReadHead(std::string_view head);
  bool ScanChunks(const std::string& buffer);
  bool Refuse(int status, size_t end);
  size_t MaxChunked() const { return 2 * maxBody_; }

  size_t maxHead_;
  size_t maxBody_;
  size_t scanned_ = 0;  // the request line's or head's end was looked for up to here
  size_t lineEnd_ = 0;  // 0 until the request line's end was found
  size_t headEnd_ = 0;  // 0 until the head's end was found
  size_t bodyLength_ = 0;
  bool chunked_ = false;
  Chunk chunk_ = Chunk::kSize;
  size_t parsed_ = 0;     // chunked: the body was read up to here
  size_t chunkLeft_ = 0;  // of the chunk at parsed_
  size_t data_ = 0;       // chunked: data bytes so far
  size_t end_ = 0;        // the request's bytes, once ready
  int refusal_ = 0;
};

}  // namespace uafhost
