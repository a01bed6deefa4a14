// Plain-HTTP download of one file from the update server: a HEAD request
// for the size, then a GET request for the content, through cpp-httplib's
// client with connect and read time-outs, one deadline for the whole
// download and a size cap. One download at a time: the state below is
// process-wide and UrlDownloadToFile serialises its callers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The parts of a URL. The scheme is kept but not used: the connection is
// always plain HTTP to host:port (the package signature, not the
// transport, vouches for what is installed).
struct UrlParam {
  std::string scheme;
  std::string host;
  uint16_t port = 80;
  std::string uri = "/";
};

// Splits "scheme://host[:port][/path]". A port that is not a decimal number
// gives 80; a number outside 1..65535 makes the URL invalid.
class TParseUrl {
 public:
  explicit TParseUrl(const std::string& url);
  virtual ~TParseUrl();

  bool valid() const { return valid_; }
  const UrlParam& param() const { return param_; }

 private:
  UrlParam param_;
  bool valid_ = false;
};

// Limits of one download; the defaults serve the daemon, tests shorten them.
struct DownloadLimits {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds readTimeout{30000};
  std::chrono::milliseconds wholeDownload{600000};
  uint64_t maxBytes = 256ull * 1024 * 1024;
};

// Download state of the one download in progress (or the last one).
extern std::string savefilestr;  // path of the file being written
extern uint64_t filesize;        // content size from the HEAD answer
extern uint32_t loadprogress;    // 0..100; 100 only when every byte arrived

// Downloads url into a new file at path (created 0600 with O_EXCL and
// O_NOFOLLOW, so an existing file or link there fails the download). At
// most maxBytes are accepted. 0 when the whole content was written, 1
// otherwise; an incomplete file is removed.
int UrlDownloadToFile(const std::string& url, const std::string& path,
                      const DownloadLimits& limits = DownloadLimits());

// Body of the download thread: fetches the URL into savefilestr.
void UpdateWorCoping(const std::string& url, const DownloadLimits& limits);

// Size from the "Content-Length" of a 200 answer to HEAD; -1 when it cannot
// be learned (no connection, another status, no or a malformed length).
int64_t GetFileSize(const std::string& host, uint16_t port, const std::string& path, std::string& err,
                    const DownloadLimits& limits);

// Fetches the content into the already open file descriptor; progress
// becomes 100 only when exactly size bytes of a 200 answer were written.
void DownloadFile(const std::string& host, uint16_t port, const std::string& path, int fd, uint64_t size,
                  uint32_t& progress, const DownloadLimits& limits);

// Pieces of text in order. wholeDelim: the delimiter as a whole separates
// pieces, else any one of its characters does. skipEmpty: empty pieces are
// left out.
std::vector<std::string> Split(const std::string& text, const std::string& delim, bool skipEmpty,
                               bool wholeDelim);

// key := pieces[0], value := pieces[1] when there is one (else unchanged);
// nothing changes for no pieces.
void SplitProperty(const std::vector<std::string>& pieces, std::string& key, std::string& value);
