/*
 * Fetches one file over HTTP and reports the outcome through process-wide state. UrlDownloadToFile
 * takes the lock, resets that state and runs UpdateWorCoping on a thread it joins. The thread
 * parses the URL, asks for the size, creates the file and streams the content into it. Errors
 * travel back only as loadprogress: a value other than 100 after the join means failure, so each
 * early return relies on the reset to 0 done beforehand. The size from the HEAD answer bounds the
 * GET that follows, so GetFileSize has to come first.
 */
#include "daemon/Download.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>

std::string savefilestr;
uint64_t filesize = 0;
uint32_t loadprogress = 0;

namespace {

std::mutex g_downloadLock;  // one download at a time: the state above is shared
bool g_fileCreated = false;  // this download made the file at savefilestr

bool IsDecimal(const std::string& text, size_t from) {
  if (from >= text.size()) return false;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Counts the space as well (below 0x21), so neither a blank nor a line break from the URL can end
// up in the request line. The loop reads unsigned char because bytes from 0x80 up would be
// negative where char is signed and would be refused too.
bool HasControlChar(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x21 || c == 0x7F) return true;
  }
  return false;
}

// "[+-]digits" -> port. false: a number that does not fit 1..65535.
// A text that is no number keeps the default port.
bool ParsePort(const std::string& text, uint16_t* port) {
  const size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (!IsDecimal(text, digits)) return true;
  if (text[0] == '-') return false;
  unsigned long value = 0;
  for (size_t i = digits; i < text.size(); ++i) {
    value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    // Checked after each digit, so a long run of digits is refused before value can overflow:
    // "65536" fails at its last digit, 6553 * 10 + 6.
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// Decimal digits only, fitting a signed 64-bit size; -1 otherwise.
int64_t ParseLength(const std::string& text) {
  if (!IsDecimal(text, 0)) return -1;
  int64_t value = 0;
  for (char c : text) {
    const int d = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With value 922337203685477580
    // a next digit 7 just fits the maximum, while 8 lowers the bound to 922337203685477579 and
    // gives -1.
    if (value > (std::numeric_limits<int64_t>::max() - d) / 10) return -1;
    value = value * 10 + d;
  }
  return value;
}

// The setters take whole seconds and the remaining microseconds: 1500 ms becomes 1 and 500000. The
// pointer type also picks the two-argument overload of each setter.
template <class Rep, class Period>
void SetTimeout(std::chrono::duration<Rep, Period> d, void (httplib::ClientImpl::*set)(time_t, time_t),
                httplib::ClientImpl& cli) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  (cli.*set)(static_cast<time_t>(us / 1000000), static_cast<time_t>(us % 1000000));
}

// A plain-HTTP client to host:port over IPv4 with the limits' time-outs. No
// compressed answers: the size announced must be the size written.
void Configure(httplib::ClientImpl& cli, const DownloadLimits& limits) {
  cli.set_address_family(AF_INET);
  SetTimeout(limits.connectTimeout, &httplib::ClientImpl::set_connection_timeout, cli);
  SetTimeout(limits.readTimeout, &httplib::ClientImpl::set_read_timeout, cli);
  SetTimeout(limits.readTimeout, &httplib::ClientImpl::set_write_timeout, cli);
  cli.set_decompress(false);
  // A redirect is not followed, so its 3xx status reaches the callers and fails their check for
  // 200.
  cli.set_follow_location(false);
  cli.set_keep_alive(false);
}

const httplib::Headers& PlainHeaders() {
  static const httplib::Headers headers = {{"Accept-Encoding", "identity"}};
  return headers;
}

// write may take only part of the data, so the loop goes on from where it stopped. EINTR means a
// signal came before anything was written, and the same bytes are tried again.
bool WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TParseUrl::TParseUrl(const std::string& url) {
  std::string rest = url;
  const size_t sep = url.find("://");
  if (sep != std::string::npos) {
    param_.scheme = url.substr(0, sep);
    rest = url.substr(sep + 3);
  }
  const size_t slash = rest.find('/');
  std::string hostText = rest.substr(0, slash);
  param_.uri = slash == std::string::npos ? "/" : rest.substr(slash);
  const size_t colon = hostText.find(':');
  if (colon != std::string::npos) {
    // Leaves valid_ at false; the host is not filled in either.
    if (!ParsePort(hostText.substr(colon + 1), &param_.port)) return;
    hostText.resize(colon);
  }
  param_.host = hostText;
  valid_ = !param_.host.empty() && !HasControlChar(param_.host) && !HasControlChar(param_.uri);
}

TParseUrl::~TParseUrl() = default;

// "a;;b" cut at ";" gives "a", "" and "b", or "a" and "b" with skipEmpty. An empty delimiter would
// match at every position without moving on, so the text is then handled as a single piece.
std::vector<std::string> Split(const std::string& text, const std::string& delim, bool skipEmpty,
                               bool wholeDelim) {
  std::vector<std::string> pieces;
  auto add = [&](size_t from, size_t to) {
    if (to > from || !skipEmpty) pieces.push_back(text.substr(from, to - from));
  };
  if (delim.empty()) {
    add(0, text.size());
    return pieces;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = wholeDelim ? text.find(delim, start) : text.find_first_of(delim, start);
    if (at == std::string::npos) break;
    add(start, at);
    start = at + (wholeDelim ? delim.size() : 1);
  }
  add(start, text.size());
  return pieces;
}

void SplitProperty(const std::vector<std::string>& pieces, std::string& key, std::string& value) {
  if (pieces.empty()) return;
  key = pieces[0];
  if (pieces.size() > 1) value = pieces[1];
}

int64_t GetFileSize(const std::string& host, uint16_t port, const std::string& path, std::string& err,
                    const DownloadLimits& limits) {
  httplib::ClientImpl cli(host, port);
  Configure(cli, limits);
  const httplib::Result res = cli.Head(path, PlainHeaders());
  // Without an answer there is no response to look into, so this test must come before any use of
  // res->.
  if (!res) {
    err = httplib::to_string(res.error());
    return -1;
  }
  if (res->status != 200) {
    err = "status " + std::to_string(res->status);
    return -1;
  }
  if (!res->has_header("Content-Length")) {
    err = "no Content-Length";
    return -1;
  }
  const int64_t size = ParseLength(res->get_header_value("Content-Length"));
  if (size < 0) err = "bad Content-Length";
  return size;
}

void DownloadFile(const std::string& host, uint16_t port, const std::string& path, int fd, uint64_t size,
                  uint32_t& progress, const DownloadLimits& limits) {
  progress = 0;
  // Progress stays 0, so an empty file counts as a failed download; this also keeps the division
  // below from dividing by zero.
  if (size == 0) return;  // nothing to measure progress against
  httplib::ClientImpl cli(host, port);
  Configure(cli, limits);
  const auto deadline = std::chrono::steady_clock::now() + limits.wholeDownload;
  uint64_t written = 0;
  bool failed = false;
  // The GET answer must be a 200 whose length, when it names one, is the
  // size the HEAD answer gave.
  auto onResponse = [&](const httplib::Response& r) {
    if (r.status != 200) return false;
    if (r.has_header("Content-Length") &&
        ParseLength(r.get_header_value("Content-Length")) != static_cast<int64_t>(size)) {
      return false;
    }
    return true;
  };
  auto onContent = [&](const char* data, size_t len) {
    // written never exceeds size, so the subtraction cannot wrap. The length is tested before
    // writing, which keeps surplus bytes out of the file.
    if (len > size - written || std::chrono::steady_clock::now() > deadline || !WriteAll(fd, data, len)) {
      failed = true;
      return false;
    }
    written += len;
    // Rounds down, so 100 appears only with the last byte: 199 of 200 bytes give 99.
    progress = static_cast<uint32_t>(written * 100 / size);
    return true;
  };
  auto onProgress = [&](uint64_t, uint64_t) { return std::chrono::steady_clock::now() <= deadline; };
  const httplib::Result res = cli.Get(path, PlainHeaders(), onResponse, onContent, onProgress);
  // Progress may already be 100 when the transfer fails at its very end, so every failure sets it
  // back to 0.
  if (!res || failed || res->status != 200 || written != size) progress = 0;
}

// The function-level try keeps exceptions inside the thread; one that left it would terminate the
// process.
void UpdateWorCoping(const std::string& url, const DownloadLimits& limits) try {
  const TParseUrl parsed(url);
  if (!parsed.valid()) {
    printf("url is not valid \n");
    return;
  }
  const UrlParam& p = parsed.param();
  printf("host is %s port = %d uri = %s \n", p.host.c_str(), p.port, p.uri.c_str());
  std::string err;
  const int64_t size = GetFileSize(p.host, p.port, p.uri, err, limits);
  printf("filesize is  %lld  \n", static_cast<long long>(size));
  if (size < 0) return;
  filesize = static_cast<uint64_t>(size);
  if (filesize > limits.maxBytes) {
    printf("filesize is over the limit \n");
    return;
  }
  const int fd = open(savefilestr.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Set only after O_EXCL let the open succeed, so UrlDownloadToFile removes a file only if this
  // download made it.
  g_fileCreated = true;
  DownloadFile(p.host, p.port, p.uri, fd, filesize, loadprogress, limits);
  // Some file systems report a failed write only on close, so a complete count is not enough for
  // success.
  if (close(fd) != 0) loadprogress = 0;
  printf("DownloadFile end Progress %u  end \n", loadprogress);
} catch (...) {
  loadprogress = 0;
}

int UrlDownloadToFile(const std::string& url, const std::string& path, const DownloadLimits& limits) {
  if (url.empty() || path.empty()) {
    printf("input param is null \n");
    return 1;
  }
  // Held until the function returns, past the join and the clean-up, so the next caller cannot
  // reset the shared state or savefilestr under a running download.
  std::lock_guard<std::mutex> lock(g_downloadLock);
  savefilestr = path;
  filesize = 0;
  loadprogress = 0;
  g_fileCreated = false;
  try {
    // std::thread stores its own copies of url and limits, and the join makes the thread's last
    // write to loadprogress visible to the test below.
    std::thread tUpdateWork(UpdateWorCoping, url, limits);
    tUpdateWork.join();
    printf("end pthread_join tUpdateWork \n");
  } catch (...) {
    loadprogress = 0;  // the thread could not be started
  }
  if (loadprogress == 100) return 0;
  printf("DownloadFile error \n");
  // Leave no partial file behind (one that was there already is not ours).
  if (g_fileCreated) unlink(path.c_str());
  return 1;
}
