#include "daemon/HostLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "utils/Log.h"

namespace uafhost {
namespace {

// vsnprintf never writes past the buffer: a long message is cut.
std::string FormatV(const char* format, va_list ap) {
  std::vector<char> buf(kLogBufferSize, '\0');
  if (format != nullptr) vsnprintf(buf.data(), buf.size(), format, ap);
  return std::string(buf.data(), strnlen(buf.data(), buf.size()));
}

}  // namespace

std::string FormatLogMessage(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = FormatV(format, ap);
  va_end(ap);
  return text;
}

}  // namespace uafhost

void uaf_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string text = uafhost::FormatV(format, ap);
  va_end(ap);

  // The message and the log directory's console lines leave together: one
  // take of the console's lock and one write, however many threads log.
  flockfile(stdout);
  fwrite(text.data(), 1, text.size(), stdout);
  fputs("\r\n", stdout);
  std::string path = GetLogPath();
  fflush(stdout);
  funlockfile(stdout);

  CreateDir(path.c_str());
  char name[128] = {0};
  get_local_data(name);
  path += name;
  write_to_file(path.c_str(), text.data(), static_cast<unsigned int>(text.size()));
}
