// Where a request ends and whether it is taken, on bytes as they arrive:
// one table at the daemon's limits, each case decided on the whole text and
// again a byte at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "daemon/HostConstants.h"
#include "daemon/RequestFraming.h"

namespace {

using uafhost::kMaxRequestBody;
using uafhost::kMaxRequestHead;

// Holds RequestFramer to a table of request texts, each with the readiness, status and end it must
// give. AtOnce shows a new framer the whole text and ByteByByte shows another the text as it
// grows; both must match the row, so a decision may not depend on how the bytes were split. A
// second test takes one framer through two requests in the same buffer, with Reset between them.
constexpr int kTaken = 0;
constexpr size_t kWhole = std::string::npos;  // the request is all the bytes
constexpr int k400 = uafhost::kStatusBadRequest;
constexpr int k413 = uafhost::kStatusPayloadTooLarge;
constexpr int k414 = uafhost::kStatusUriTooLong;

struct Case {
  const char* name;
  std::string bytes;
  // Means decided, not accepted: a refused request is ready too, even when its bytes have not all
  // arrived.
  bool ready;
  int status;  // kTaken, or the refusal
  size_t end;  // when ready and taken (kWhole: all the bytes)
};

struct Decision {
  bool ready;
  int status;
  size_t end;
};

// Refusal and End are read only once Ready holds. An undecided request yields zeros, which is why
// its row carries kTaken and an end of 0.
Decision AtOnce(const std::string& bytes) {
  uafhost::RequestFramer framer(kMaxRequestHead, kMaxRequestBody);
  const bool ready = framer.Ready(bytes);
  return {ready, ready ? framer.Refusal() : 0, ready ? framer.End() : 0};
}

// Passes all the bytes so far each time, not just the new one, and stops at the first decision.
// Appending can move the string's storage, so a framer must not keep pointers into it between
// calls.
Decision ByteByByte(const std::string& bytes) {
  uafhost::RequestFramer framer(kMaxRequestHead, kMaxRequestBody);
  std::string arrived;
  for (const char ch : bytes) {
    arrived += ch;
    if (framer.Ready(arrived)) return {true, framer.Refusal(), framer.End()};
  }
  return {false, 0, 0};
}

// The size goes out in hex, as chunked coding asks: Chunk(1) is six bytes for one data byte. A
// 64-bit size needs at most 16 digits, CR LF and the closing NUL, 19 of the 24 bytes.
std::string Chunk(size_t size) {
  char line[24];
  snprintf(line, sizeof line, "%zx\r\n", size);
  return line + std::string(size, 'd') + "\r\n";
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RequestFraming, DecidesWhereARequestEndsAndWhetherItIsTaken) {
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  // This head and post stop before the blank line so that a row can add header lines; chunked and
  // sized bring the blank line themselves.
  const std::string getHead = "GET /x HTTP/1.1\r\nHost: a\r\n";
  const std::string post = "POST /x HTTP/1.1\r\nHost: a\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  // A request line of n bytes before its CR LF.
  const auto line = [](size_t n) { return "GET /" + std::string(n - 14, 'a') + " HTTP/1.1\r\n"; };
  // Announces the body's true length; rows that need a wrong length write the header out.
  const auto sized = [](const std::string& head, const std::string& body) {
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // Exactly at the limit and taken. A length of 65536 is refused from the head alone, before any
  // body byte.
  const std::string fullBody(kMaxRequestBody, 'b');
  // In the chunks row the body takes 13 bytes: 8 for the abc chunk, 5 for the last chunk and the
  // blank line. Hex 218 is 536, and 65000 + 536 is 65536, one too many. The 30000 one-byte chunks
  // stay under the data limit but take 180000 bytes as sent, past twice 65535. A chunk line may
  // have 1023 bytes before its CR LF, not 1024. The NUL row gives its length, 19, because a string
  // built from the bare literal would end at the NUL.
  const Case cases[] = {
      {"a head alone", get + "GET /next", true, kTaken, get.size()},
      {"a head not yet ended", getHead, false, kTaken, 0},
      {"a length, then the next request", sized(post, "abc") + "GET", true, kTaken, sized(post, "abc").size()},
      {"a length still arriving", post + "Content-Length: 9\r\n\r\nabc", false, kTaken, 0},
      {"a GET's body is framed, then dropped", sized(getHead, "abc") + "GET", true, kTaken, sized(getHead, "abc").size()},
      {"chunks", post + chunked + "3\r\nabc\r\n0\r\n\r\nGET", true, kTaken, post.size() + chunked.size() + 13},
      {"a chunk extension", post + chunked + "3;x=y\r\nabc\r\n0\r\n\r\n", true, kTaken, kWhole},
      {"a DELETE's chunks without a length", "DELETE /x HTTP/1.1\r\n" + chunked + "0\r\n\r\n", true, kTaken, kWhole},
      {"a coding on a GET", getHead + "Content-Encoding: gzip\r\nContent-Type: multipart/form-data\r\n\r\n", true, kTaken,
       kWhole},
      // The library's limits: the request line and a header line, 8192
      // bytes each with their CR LF.
      {"a request line of 8190 bytes", line(8190) + "\r\n", true, kTaken, 8194},
      {"a request line of 8191 bytes", line(8191) + "\r\n", true, k414, 0},
      {"a request line past 8192 bytes, unended", line(9000).substr(0, 8200), true, k414, 0},
      {"a header line of 8190 bytes", getHead + "X: " + std::string(8187, 'h') + "\r\n\r\n", true, kTaken,
       getHead.size() + 8194},
      {"a header line of 8191 bytes", getHead + "X: " + std::string(8188, 'h') + "\r\n\r\n", true, k400, 0},
      {"a head over 16384 bytes", getHead + "X: " + std::string(8000, 'h') + "\r\nY: " + std::string(8400, 'h'), true,
       k400, 0},
      // Bodies: 65535 data bytes, however they are sent.
      {"a length of 65535", sized(post, fullBody), true, kTaken, kWhole},
      {"a length of 65536", post + "Content-Length: 65536\r\n\r\n", true, k413, 0},
      {"a GET's length of 65536", getHead + "Content-Length: 65536\r\n\r\n", true, k413, 0},
      {"a length of twenty digits", getHead + "Content-Length: 99999999999999999999\r\n\r\n", true, k413, 0},
      {"65535 data bytes in one chunk", post + chunked + Chunk(kMaxRequestBody) + "0\r\n\r\n", true, kTaken,
       kWhole},
      {"65536 data bytes in one chunk, announced", post + chunked + "10000\r\n", true, k413, 0},
      {"65536 data bytes in two chunks", post + chunked + Chunk(65000) + "218\r\n", true, k413, 0},
      {"chunks over twice the limit as sent", post + chunked + Repeat(Chunk(1), 30000), true, k413, 0},
      // Framing the library would read otherwise, or refuse.
      {"two lengths on a GET", getHead + "Content-Length: 1\r\nContent-Length: 1\r\n\r\na", true, k400, 0},
      {"a length that is not plain digits", getHead + "Content-Length: 0x5\r\n\r\n", true, k400, 0},
      {"a length with a sign", getHead + "Content-Length: +5\r\n\r\n", true, k400, 0},
      {"a length decoded from %", getHead + "Content-Length: %35\r\n\r\n", true, k400, 0},
      {"a chunk line that does not parse", post + chunked + "zz\r\n", true, k400, 0},
      {"a chunk size 0x5", getHead + chunked + "0x5\r\nhello\r\n0\r\n\r\n", true, k400, 0},
      {"a chunk size after a space", post + chunked + " 5\r\nhello\r\n0\r\n\r\n", true, k400, 0},
      {"a chunk line without CR", post + chunked + "5\nhello\r\n0\r\n\r\n", true, k400, 0},
      {"a chunk line of 1024 bytes", post + chunked + "1;" + std::string(1021, 'e') + "\r\na\r\n0\r\n\r\n", true,
       kTaken, kWhole},
      {"a chunk line over 1024 bytes", post + chunked + "1;" + std::string(1022, 'e') + "\r\na\r\n0\r\n\r\n", true,
       k400, 0},
      {"chunk data not followed by CR LF", post + chunked + "3\r\nabcX\r\n0\r\n\r\n", true, k400, 0},
      {"a trailer field", post + chunked + "3\r\nabc\r\n0\r\nT: 1\r\n\r\n", true, k400, 0},
      {"Transfer-Encoding: gzip", getHead + "Transfer-Encoding: gzip\r\n\r\n", true, k400, 0},
      {"Transfer-Encoding: chunked twice", getHead + "Transfer-Encoding: chunked\r\n" + chunked, true, k400, 0},
      {"a length and chunks", getHead + "Content-Length: 1\r\n" + chunked, true, k400, 0},
      {"a space before the colon", getHead + "Content-Length : 5\r\n\r\nhello", true, k400, 0},
      {"a header line without CR", getHead + "X-A: b\n\r\n", true, k400, 0},
      {"a Range", getHead + "Range: bytes=0-1\r\n\r\n", true, k400, 0},
      {"a POST's coded body", sized(post + "Content-Encoding: gzip\r\n", "abc"), true, k400, 0},
      {"a POST's form body", sized(post + "Content-Type: multipart/form-data\r\n", "abc"), true, k400, 0},
      {"a DELETE's form type without a length", "DELETE /x HTTP/1.1\r\nContent-Type: multipart/form-data\r\n\r\n",
       true, k400, 0},
      {"a DELETE's form type with chunks", "DELETE /x HTTP/1.1\r\nContent-Type: multipart/form-data\r\n" + chunked +
       "0\r\n\r\n", true, k400, 0},
      {"a POST's form body, type decoded", sized(post + "Content-Type: application%2Fx-www-form-urlencoded\r\n", "a"),
       true, k400, 0},
      // Request lines the library does not parse, or has no route for.
      {"no request line", "\r\nGET / HTTP/1.1\r\n\r\n", true, k400, 0},
      {"a request line without a version", "GET /\r\nHost: a\r\n\r\n", true, k400, 0},
      {"an unknown method", "BREW / HTTP/1.1\r\n\r\n", true, k400, 0},
      {"a method without a route", "TRACE / HTTP/1.1\r\n\r\n", true, k400, 0},
      {"a lower-case method", "get / HTTP/1.1\r\n\r\n", true, k400, 0},
      {"HTTP/2", "GET / HTTP/2\r\n\r\n", true, k400, 0},
      {"two queries", "GET /x?a?b HTTP/1.1\r\n\r\n", true, k400, 0},
      {"a NUL in the request line", std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), true, k400, 0},
      {"a request line ending in LF alone", "GET / HTTP/1.1\n\r\n", true, k400, 0},
      {"spaces and tabs around the parts", "GET  /x \t HTTP/1.1\r\n\r\n", true, kTaken, kWhole},
  };
  for (const Case& c : cases) {
    for (const Decision& d : {AtOnce(c.bytes), ByteByByte(c.bytes)}) {
      EXPECT_EQ(d.ready, c.ready) << c.name;
      EXPECT_EQ(d.status, c.status) << c.name;
      // A refused or undecided request has no end to compare. kWhole becomes a number only here,
      // where the row's bytes can be measured.
      if (c.ready && c.status == kTaken) {
        EXPECT_EQ(d.end, c.end == kWhole ? c.bytes.size() : c.end) << c.name;
      }
    }
  }
}

// The framer starts again for the connection's next request.
TEST(RequestFraming, ResetFramesTheNextRequest) {
  // Both requests are already in the buffer, as when a client sends the second without waiting.
  // The POST takes 40 bytes, 38 of head and 2 of body.
  uafhost::RequestFramer framer(kMaxRequestHead, kMaxRequestBody);
  std::string buffer = "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET / HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(framer.Ready(buffer));
  // End is read before Reset starts the framer over. Cutting those 40 bytes puts the GET at the
  // front; left in place, the POST would be framed again.
  buffer.erase(0, framer.End());
  framer.Reset();
  ASSERT_TRUE(framer.Ready(buffer));
  // Ready holds for a refusal too, so this needs its own check. The end is then 18, all that is
  // left.
  EXPECT_FALSE(framer.Refused());
  EXPECT_EQ(framer.End(), buffer.size());
}

}  // namespace
