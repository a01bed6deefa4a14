#include "daemon/HostLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "utils/Log.h"

namespace uafhost {
namespace {

// A text copied as it stands, cut like vsnprintf cuts it.
size_t CopyCut(char (&buf)[kLogBufferSize], const char* text) {
  const size_t len = strnlen(text, sizeof buf - 1);
  std::memcpy(buf, text, len);
  buf[len] = '\0';
  return len;
}

// vsnprintf never writes past the buffer: a long message is cut. It ends
// the text itself, so the buffer needs no clearing first. Most messages
// are a constant or one "%s" (the requests and answers): those are the
// same bytes copied without printf's machinery.
size_t FormatV(char (&buf)[kLogBufferSize], const char* format, va_list ap) {
  buf[0] = '\0';
  if (format == nullptr) return 0;
  if (std::strchr(format, '%') == nullptr) return CopyCut(buf, format);
  if (std::strcmp(format, "%s") == 0) {
    va_list copy;
    va_copy(copy, ap);
    const char* text = va_arg(copy, const char*);
    va_end(copy);
    if (text != nullptr) return CopyCut(buf, text);
  }
  if (vsnprintf(buf, sizeof buf, format, ap) < 0) buf[0] = '\0';
  return strnlen(buf, sizeof buf);
}

}  // namespace

std::string FormatLogMessage(const char* format, ...) {
  char buf[kLogBufferSize];
  va_list ap;
  va_start(ap, format);
  const size_t len = FormatV(buf, format, ap);
  va_end(ap);
  return std::string(buf, len);
}

}  // namespace uafhost

// The text, "\r\n" and the log directory's lines reach standard output with
// one write, flushed at once; then the line goes to the day's file.
void uaf_printf(const char* format, ...) {
  char buf[uafhost::kLogBufferSize];
  va_list ap;
  va_start(ap, format);
  const size_t len = uafhost::FormatV(buf, format, ap);
  va_end(ap);
  EmitLogLine(buf, len, true);
}
