// Where a request ends, on bytes as they arrive: one table, each case
// decided on the whole text and again a byte at a time.
#include <gtest/gtest.h>

#include <string>

#include "daemon/RequestFraming.h"

namespace {

constexpr size_t kHead = 80;
constexpr size_t kBody = 32;

struct Case {
  const char* name;
  std::string bytes;
  bool ready;
  bool refused;
  size_t end;  // when ready
};

struct Decision {
  bool ready;
  bool refused;
  size_t end;
};

Decision AtOnce(const std::string& bytes) {
  uafhost::RequestFramer framer(kHead, kBody);
  const bool ready = framer.Ready(bytes);
  return {ready, ready && framer.Refused(), ready ? framer.End() : 0};
}

Decision ByteByByte(const std::string& bytes) {
  uafhost::RequestFramer framer(kHead, kBody);
  std::string arrived;
  for (const char ch : bytes) {
    arrived += ch;
    if (framer.Ready(arrived)) return {true, framer.Refused(), framer.End()};
  }
  return {false, false, 0};
}

TEST(RequestFraming, DecidesWhereARequestEnds) {
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const Case cases[] = {
      {"a head alone", get + "GET /next", true, false, get.size()},
      {"a head not yet ended", "GET / HTTP/1.1\r\nHost: a\r\n", false, false, 0},
      {"a length, then the next request", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET", true, false, 41},
      {"a length still arriving", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc", false, false, 0},
      {"chunks with a trailer", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nT: 1\r\n\r\nGET",
       true, false, 66},
      {"a length over the limit", "POST / HTTP/1.1\r\nContent-Length: 33\r\n\r\n", true, true, 39},
      {"chunks adding up past the limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n10\r\n01",
       true, true, 47},
      {"a chunk size that is no number", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true, true, 47},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", true, true, 57},
      {"a length and chunks", "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", true,
       true, 66},
      {"a head over the limit", "GET / HTTP/1.1\r\nX: " + std::string(kHead - 19, 'a'), true, true, kHead},
  };
  for (const Case& c : cases) {
    for (const Decision& d : {AtOnce(c.bytes), ByteByByte(c.bytes)}) {
      EXPECT_EQ(d.ready, c.ready) << c.name;
      EXPECT_EQ(d.refused, c.refused) << c.name;
      if (c.ready) {
        EXPECT_EQ(d.end, c.end) << c.name;
      }
    }
  }
}

// The framer starts again for the connection's next request.
TEST(RequestFraming, ResetFramesTheNextRequest) {
  uafhost::RequestFramer framer(kHead, kBody);
  std::string buffer = "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET / HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(framer.Ready(buffer));
  buffer.erase(0, framer.End());
  framer.Reset();
  ASSERT_TRUE(framer.Ready(buffer));
  EXPECT_FALSE(framer.Refused());
  EXPECT_EQ(framer.End(), buffer.size());
}

}  // namespace
