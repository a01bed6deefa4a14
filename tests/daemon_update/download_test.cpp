// URL parsing, the split helpers and UrlDownloadToFile against local peers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "daemon/Download.h"
#include "daemon_update/TestFiles.h"
#include "daemon_update/TestPeers.h"

namespace {

using namespace update_test;
using std::chrono::milliseconds;

// For a URL with valid false the remaining fields are mere fillers and are not compared.
struct UrlCase {
  const char* url;
  bool valid;
  const char* scheme;
  const char* host;
  uint16_t port;
  const char* uri;
};

TEST(ParseUrl, SplitsSchemeHostPortAndUri) {
  const UrlCase cases[] = {
      {"http://example.com/a/b.json", true, "http", "example.com", 80, "/a/b.json"},
      {"http://example.com", true, "http", "example.com", 80, "/"},
      {"http://example.com:8080/x", true, "http", "example.com", 8080, "/x"},
      {"http://example.com:+8080/x", true, "http", "example.com", 8080, "/x"},
      {"http://example.com:8080", true, "http", "example.com", 8080, "/"},
      // A ":" behind the first "/" belongs to the uri.
      {"http://example.com/a:81/b", true, "http", "example.com", 80, "/a:81/b"},
      // A port that is no number keeps 80.
      {"http://example.com:web/x", true, "http", "example.com", 80, "/x"},
      {"http://example.com:/x", true, "http", "example.com", 80, "/x"},
      // The scheme is kept, not checked.
      {"https://example.com/x", true, "https", "example.com", 80, "/x"},
      // A number that does not fit a port is refused, not wrapped.
      {"http://example.com:65536/x", false, "", "", 0, ""},
      {"http://example.com:-1/x", false, "", "", 0, ""},
      {"http://example.com:0/x", false, "", "", 0, ""},
      {"http://example.com:99999999999999999999/x", false, "", "", 0, ""},
      {"http:///x", false, "", "", 0, ""},
      {"http://exa mple.com/x", false, "", "", 0, ""},
      {"http://example.com/x\r\nHost: evil", false, "", "", 0, ""},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    const TParseUrl parsed(c.url);
    ASSERT_EQ(parsed.valid(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(parsed.param().scheme, c.scheme);
    EXPECT_EQ(parsed.param().host, c.host);
    EXPECT_EQ(parsed.param().port, c.port);
    EXPECT_EQ(parsed.param().uri, c.uri);
  }
}

TEST(SplitHelpers, SplitByCharactersOrWholeDelimiter) {
  using V = std::vector<std::string>;
  // With the last flag false, each character of the delimiter cuts by itself: the text is cut at
  // \r, \n, \n and \n, which gives a, "", b, "", c. The third argument drops the empty pieces.
  EXPECT_EQ(Split("a\r\nb\n\nc", "\r\n", true, false), (V{"a", "b", "c"}));
  EXPECT_EQ(Split("a\r\nb\n\nc", "\r\n", false, false), (V{"a", "", "b", "", "c"}));
  // With the last flag true only the whole "::" cuts, so the single colon in "b:c" stays.
  EXPECT_EQ(Split("a::b:c", "::", true, true), (V{"a", "b:c"}));
  EXPECT_EQ(Split("::a::", "::", false, true), (V{"", "a", ""}));
  EXPECT_EQ(Split("::a::", "::", true, true), (V{"a"}));
  EXPECT_EQ(Split("", ":", true, false), V{});
  // An empty delimiter cuts nowhere and gives the text back as one piece.
  EXPECT_EQ(Split("abc", "", true, false), (V{"abc"}));

  std::string key = "k", value = "v";
  // SplitProperty writes only what the list provides: an empty list changes neither output, a
  // single item sets just the key, and items after the second are ignored. The value keeps its
  // leading space.
  SplitProperty({}, key, value);
  EXPECT_EQ(key, "k");
  EXPECT_EQ(value, "v");
  SplitProperty({"Content-Length"}, key, value);
  EXPECT_EQ(key, "Content-Length");
  EXPECT_EQ(value, "v");
  SplitProperty({"Content-Length", " 12", "x"}, key, value);
  EXPECT_EQ(value, " 12");
}

// The time-outs are staggered on purpose: the stall tests demand an end within 8 s, below the 10 s
// for the whole download, so passing them shows that the 1 s read time-out did the work.
DownloadLimits Short() {
  DownloadLimits l;
  l.connectTimeout = milliseconds(2000);
  l.readTimeout = milliseconds(1000);
  l.wholeDownload = milliseconds(10000);
  return l;
}

// Server and directory are new for each test, so the request log starts empty and the target does
// not exist yet.
class DownloadTest : public ::testing::Test {
 protected:
  std::string Target() const { return dir_.File("out.bin"); }
  FileServer server_;
  TempDir dir_;
};

TEST_F(DownloadTest, WholeContentLandsInANewPrivateFile) {
  std::string body(300000, '\0');
  // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so zero bytes and
  // bytes above 0x7F are covered as well.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  server_.Put("/pkg.bin", {200, body, false, ""});
  ASSERT_EQ(UrlDownloadToFile(server_.Base() + "/pkg.bin", Target(), Short()), 0);
  EXPECT_EQ(ReadFile(Target()), body);
  // loadprogress, filesize and savefilestr are globals that describe the latest download, so they
  // are read before another one starts.
  EXPECT_EQ(loadprogress, 100u);
  EXPECT_EQ(filesize, body.size());
  EXPECT_EQ(savefilestr, Target());
  struct stat st;
  ASSERT_EQ(stat(Target().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // HEAD comes first to learn the length, then a single GET fetches the content.
  EXPECT_EQ(server_.Requests(), (std::vector<std::string>{"HEAD /pkg.bin", "GET /pkg.bin"}));
}

TEST_F(DownloadTest, FailuresLeaveNoFile) {
  struct Case {
    const char* what;
    Served file;
  };
  const Case cases[] = {
      {"missing Content-Length", {200, "content", true, ""}},
      {"error status with a length", {404, "not found page", false, ""}},
      {"GET longer than HEAD", {200, "12345", false, "1234567"}},
      {"GET shorter than HEAD", {200, "12345", false, "123"}},
      {"empty content", {200, "", false, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case replaces the same path and reuses the same target. A file left behind would make
    // the later cases fail merely because the target exists, so its absence is checked every time.
    server_.Put("/f", c.file);
    EXPECT_EQ(UrlDownloadToFile(server_.Base() + "/f", Target(), Short()), 1);
    EXPECT_NE(loadprogress, 100u);
    EXPECT_FALSE(Exists(Target()));
  }
  EXPECT_EQ(UrlDownloadToFile(server_.Base() + "/nothing", Target(), Short()), 1);
  EXPECT_EQ(UrlDownloadToFile("", Target(), Short()), 1);
  EXPECT_EQ(UrlDownloadToFile(server_.Base() + "/f", "", Short()), 1);
  // 70000 does not fit a 16-bit port, so the URL is refused at parsing.
  EXPECT_EQ(UrlDownloadToFile("http://127.0.0.1:70000/f", Target(), Short()), 1);
}

TEST_F(DownloadTest, ContentOverTheCapIsNotFetched) {
  server_.Put("/big", {200, std::string(2048, 'x'), false, ""});
  DownloadLimits limits = Short();
  // One byte below the content's 2048. The log must show the HEAD alone: the announced length is
  // enough to refuse. The second run, with the cap at exactly 2048, shows that the limit is
  // inclusive.
  limits.maxBytes = 2047;
  EXPECT_EQ(UrlDownloadToFile(server_.Base() + "/big", Target(), limits), 1);
  EXPECT_FALSE(Exists(Target()));
  EXPECT_EQ(server_.Requests(), std::vector<std::string>{"HEAD /big"});
  limits.maxBytes = 2048;
  EXPECT_EQ(UrlDownloadToFile(server_.Base() + "/big", Target(), limits), 0);
}

TEST_F(DownloadTest, AnExistingFileOrLinkIsNeitherFollowedNorReplaced) {
  server_.Put("/f", {200, "new content", false, ""});
  WriteFile(Target(), "someone else's");
  EXPECT_EQ(UrlDownloadToFile(server_.Base() + "/f", Target(), Short()), 1);
  EXPECT_EQ(ReadFile(Target()), "someone else's");

  const std::string victim = dir_.File("victim");
  WriteFile(victim, "keep");
  const std::string link = dir_.File("link");
  // The link's target exists, so writing through the link would change victim; its content is
  // compared afterwards.
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_EQ(UrlDownloadToFile(server_.Base() + "/f", link, Short()), 1);
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_TRUE(Exists(link));
}

TEST(DownloadPeer, StalledServerTimesOut) {
  TempDir dir;
  RawPeer peer(PeerConduct{true, "", "", milliseconds(0), false});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(UrlDownloadToFile(peer.Base() + "/f", dir.File("out"), Short()), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_FALSE(Exists(dir.File("out")));
}

TEST(DownloadPeer, StallAfterTheHeadTimesOut) {
  TempDir dir;
  // HEAD is answered; GET gets the head and then nothing for longer than the
  // read time-out.
  RawPeer peer(PeerConduct{false, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "abcd", milliseconds(3000),
                           false});
  const auto start = std::chrono::steady_clock::now();
  // The first body byte is due after 3000 ms, three times the 1000 ms read time-out.
  EXPECT_EQ(UrlDownloadToFile(peer.Base() + "/f", dir.File("out"), Short()), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_FALSE(Exists(dir.File("out")));
}

TEST(DownloadPeer, TrickleIsCutAtTheWholeDownloadDeadline) {
  TempDir dir;
  // Each byte arrives within the read time-out, the whole does not arrive
  // within the download's deadline.
  RawPeer peer(PeerConduct{false, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", std::string(100, 'z'),
                           milliseconds(100), false});
  // 100 bytes at 100 ms apiece need about 10 s, and no single gap reaches the 1 s read time-out.
  // Only the 1.5 s deadline can end this early, after roughly 15 bytes; the 6 s bound lies well
  // below the full 10 s.
  DownloadLimits limits = Short();
  limits.wholeDownload = milliseconds(1500);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(UrlDownloadToFile(peer.Base() + "/f", dir.File("out"), limits), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  EXPECT_FALSE(Exists(dir.File("out")));
}

TEST(DownloadPeer, CompleteContentEndsWithoutWaitingForClose) {
  TempDir dir;
  // The peer holds each connection until the client closes it and serves no other meanwhile. The
  // download can therefore succeed only if the client closes its HEAD connection and opens a new
  // one for GET.
  RawPeer peer(PeerConduct{false, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n",
                           "hello", milliseconds(0), true});
  DownloadLimits limits = Short();
  // Raised above the 3 s bound below, so a client that waited for the close until its read
  // time-out would overrun the bound and fail the test.
  limits.readTimeout = milliseconds(5000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(UrlDownloadToFile(peer.Base() + "/f", dir.File("out"), limits), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(ReadFile(dir.File("out")), "hello");
  EXPECT_EQ(loadprogress, 100u);
}

TEST(DownloadPeer, NothingListeningFailsAtOnce) {
  TempDir dir;
  int port;
  {
    // Binding and then destroying a peer yields a port number that was free a moment ago and has
    // no listener now.
    RawPeer gone(PeerConduct{});
    port = gone.port();
  }
  EXPECT_EQ(UrlDownloadToFile("http://127.0.0.1:" + std::to_string(port) + "/f", dir.File("out"), Short()), 1);
}

}  // namespace
