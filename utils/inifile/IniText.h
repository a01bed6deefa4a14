// Internal: locating a section and a key in loaded INI text.
#pragma once

#include <cstddef>
#include <string_view>

struct IniLocation {
  bool sectionFound = false;
  size_t sectionEnd = 0;  // first line after the first matching header
  bool keyFound = false;
  size_t valueStart = 0;
  size_t valueEnd = 0;  // the line end after the value
};

// Looks for `key` in every section headed exactly `section`, first match
// first. A header is a line starting with "[" whose "]" is on the same
// line; a "[" line without one ends the section it is in.
IniLocation IniText_Locate(std::string_view text, std::string_view section, std::string_view key);

// The text of an INI file: what comes before the first 0xFF byte.
size_t IniText_ContentLength(std::string_view file);
