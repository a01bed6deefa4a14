/*
 * Finds where a section and a key sit in INI text, as offsets, so that a caller can copy the value
 * out or splice a new one in. The locator walks line by line and stops at the first matching key.
 * A section headed twice is searched in both places, but sectionEnd stays with the first.
 */
#include "utils/inifile/IniText.h"

namespace {

size_t LineEnd(std::string_view t, size_t from) {
  const size_t e = t.find_first_of("\r\n", from);
  return e == std::string_view::npos ? t.size() : e;
}

// The start of the line after the line end at `end` ("\r\n" counts once).
size_t NextLine(std::string_view t, size_t end) {
  if (end >= t.size()) return t.size();
  if (t[end] == '\r' && end + 1 < t.size() && t[end + 1] == '\n') return end + 2;
  return end + 1;
}

}  // namespace

size_t IniText_ContentLength(std::string_view file) {
  const size_t ff = file.find('\xFF');
  return ff == std::string_view::npos ? file.size() : ff;
}

IniLocation IniText_Locate(std::string_view text, std::string_view section, std::string_view key) {
  IniLocation loc;
  bool inSection = false;
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = LineEnd(text, pos);
    const std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line[0] == '[') {
      const size_t close = line.find(']');
      // close - 1 is the length between the brackets: "[ab]" has close 3 and gives 2 characters.
      inSection = close != std::string_view::npos && line.substr(1, close - 1) == section;
      if (inSection && !loc.sectionFound) {
        loc.sectionFound = true;
        loc.sectionEnd = NextLine(text, end);
      }
    } else if (inSection && !line.empty() && line[0] != ';') {
      // Searching from 1 keeps a key from being empty.
      const size_t eq = line.find('=', 1);
      if (eq != std::string_view::npos && line.substr(0, eq) == key) {
        loc.keyFound = true;
        loc.valueStart = pos + eq + 1;
        loc.valueEnd = end;
        return loc;
      }
    }
    pos = NextLine(text, end);
  }
  return loc;
}
