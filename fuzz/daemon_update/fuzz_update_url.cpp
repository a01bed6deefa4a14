// URL parsing and the line splitter on any text: a valid URL has a host
// without control characters or "/" and ":", a uri that starts with "/",
// and a port in 1..65535; splitting at a whole delimiter and joining again
// gives the text back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "daemon/Download.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

bool Clean(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x21 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TParseUrl url(text);
  if (url.valid()) {
    const UrlParam& p = url.param();
    Check(!p.host.empty() && Clean(p.host) && Clean(p.uri));
    Check(p.host.find('/') == std::string::npos && p.host.find(':') == std::string::npos);
    Check(!p.uri.empty() && p.uri[0] == '/');
    Check(p.port >= 1);
  }

  const std::string delim = size > 0 ? text.substr(0, 1 + data[0] % 3) : std::string(":");
  const std::vector<std::string> pieces = Split(text, delim, false, true);
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) joined += (i ? delim : std::string()) + pieces[i];
  Check(joined == text);
  for (const std::string& piece : Split(text, "\r\n", true, false)) {
    Check(!piece.empty() && piece.find_first_of("\r\n") == std::string::npos);
  }
  return 0;
}
