/*
 * Reads and writes single keys of INI files. Each call loads the whole file and locates the key by
 * offset; a write then builds the new text in memory and replaces the file with it. The public
 * string functions turn any exception into 0, the integer functions go through them, and the
 * policy and status functions apply both to one fixed section.
 */
#include "utils/inifile/inifile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/Cfg.h"
#include "utils/Platform.h"
#include "utils/inifile/IniText.h"

namespace {

constexpr char kPolicySection[] = "FIDOUAF";
constexpr char kStatusFile[] = "optional.ini";
// Room for any int in decimal. It also bounds what read_profile_int accepts: a value of 32
// characters or more does not fit and gives the default.
constexpr size_t kIntText = 32;

// Missing is kept apart because a writer then starts a new file, while the other failures stop it
// from replacing content it could not load.
enum class Load { Loaded, Missing, Unreadable, TooLarge };

// The whole file, read with a bound: MAX_FILE_SIZE bytes or more are
// refused without reading further.
Load LoadFile(const char* path, std::string* out) {
  out->clear();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Load::Missing : Load::Unreadable;
  char buf[4096];
  Load result = Load::Loaded;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = Load::Unreadable;
      break;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
    // Checked after each chunk, so the text held stays below the limit plus one buffer. A file of
    // exactly 16384 bytes is refused.
    if (out->size() >= MAX_FILE_SIZE) {
      result = Load::TooLarge;
      break;
    }
  }
  close(fd);
  // A partly read text must not be taken for the whole file.
  if (result != Load::Loaded) out->clear();
  return result;
}

bool Given(const char* s) { return s != nullptr && s[0] != '\0'; }

// Line ends, and the byte that ends a file's content.
bool HasLineEnd(const char* s) { return std::strpbrk(s, "\r\n\xFF") != nullptr; }

// Names and values that would change the file's lines are not written.
bool Writable(const char* section, const char* key, const char* value) {
  // With "a]b" the header "[a]b]" would be read back as section "a".
  if (HasLineEnd(section) || std::strchr(section, ']') != nullptr) return false;
  if (HasLineEnd(key) || std::strchr(key, '=') != nullptr || key[0] == '[' || key[0] == ';') return false;
  return !HasLineEnd(value);
}

// Copies `s` (of `n` bytes) and a terminator when they fit `size`.
bool CopyOut(const char* s, size_t n, char* out, int size) {
  // n equal to size is refused too, to leave room for the terminator: 31 characters fit a size of
  // 32. The cast needs a size that is not negative, which ReadString checks first.
  if (n >= static_cast<size_t>(size)) return false;
  if (n != 0) std::memcpy(out, s, n);
  out[n] = '\0';
  return true;
}

int WriteString(const char* section, const char* key, const char* value, const char* file) {
  // An empty value is accepted and written as "key="; only a null one is refused.
  if (!Given(section) || !Given(key) || value == nullptr || !Given(file)) return 0;
  if (!Writable(section, key, value)) return 0;
  std::string old;
  const Load load = LoadFile(file, &old);
  if (load == Load::Unreadable || load == Load::TooLarge) return 0;

  // Bytes from the first 0xFF on are not content, but they stay in the file.
  const size_t contentLen = IniText_ContentLength(old);
  const std::string_view content(old.data(), contentLen);
  const IniLocation loc = IniText_Locate(content, section, key);
  const std::string line = std::string(key) + "=" + value + "\n";
  std::string next;
  if (loc.keyFound) {
    // Only the bytes of the value change; its line end, whichever style, comes along with the
    // rest.
    next.append(content.substr(0, loc.valueStart)).append(value).append(content.substr(loc.valueEnd));
  } else if (loc.sectionFound) {
    next.append(content.substr(0, loc.sectionEnd));
    // A header on the last line has no line end of its own yet.
    if (loc.sectionEnd == content.size() && !content.empty() && content.back() != '\n' && content.back() != '\r') {
      next.push_back('\n');
    }
    next.append(line).append(content.substr(loc.sectionEnd));
  } else {
    // The added line end closes a last line that has none. After a text that already ends in one
    // it makes a blank line, which the locator skips.
    if (!content.empty()) next.append(content).append("\n");
    next.append("[").append(section).append("]\n").append(line);
  }
  next.append(old, contentLen, std::string::npos);
  // The same bound as in LoadFile, so a write does not produce a file that the next call would
  // refuse to load.
  if (next.size() >= MAX_FILE_SIZE) return 0;
  return UtilReplaceFile(file, next) == 0 ? 1 : 0;
}

int ReadString(const char* section, const char* key, char* value, int size, const char* def, const char* file) {
  if (!Given(section) || !Given(key) || value == nullptr || size <= 0 || !Given(file)) return 0;
  std::string text;
  if (LoadFile(file, &text) == Load::Loaded) {
    const std::string_view content(text.data(), IniText_ContentLength(text));
    const IniLocation loc = IniText_Locate(content, section, key);
    if (loc.keyFound &&
        CopyOut(content.data() + loc.valueStart, loc.valueEnd - loc.valueStart, value, size)) {
      return 1;
    }
  }
  // Without a default, value is left untouched, so a caller has to check the result before using
  // the text.
  if (def != nullptr && !CopyOut(def, std::strlen(def), value, size)) value[0] = '\0';
  return 0;
}

// Decimal text as the readers take it; false when there are digits whose
// number does not fit an int.
bool ParseInt(const char* s, int* out) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  const bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  long long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    // The bound is 2147483648, the magnitude of INT_MIN, so that "-2147483648" gets through to the
    // sign step; without the minus the same digits fail the range test below. Stopping here also
    // keeps v from overflowing on long digit strings.
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int read_profile_string(const char* section, const char* key, char* value, int size, const char* default_value,
                        const char* file) {
  try {
    return ReadString(section, key, value, size, default_value, file);
  } catch (...) {
    return 0;
  }
}

int read_profile_int(const char* section, const char* key, int default_value, const char* file) {
  char text[kIntText];
  // text is uninitialized unless the result is 1, because no default is passed.
  if (read_profile_string(section, key, text, sizeof text, nullptr, file) != 1) return default_value;
  int v = 0;
  return ParseInt(text, &v) ? v : default_value;
}

int write_profile_string(const char* section, const char* key, const char* value, const char* file) {
  try {
    return WriteString(section, key, value, file);
  } catch (...) {
    return 0;
  }
}

int write_profile_int(const char* section, const char* key, int value, const char* file) {
  char text[kIntText];
  std::snprintf(text, sizeof text, "%d", value);
  // The result is turned round: 1 from the string writer means success and becomes 0.
  return write_profile_string(section, key, text, file) == 1 ? 0 : 1;
}

int CreatIniFile(char* file) {
  if (!Given(file)) return 1;
  // Opening only tests whether the file can be read; one that can, even an empty one, is left as
  // it is.
  const int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return 1;
  }
  // Each call rewrites the file. The first creates the section and the later ones insert right
  // below its header, so the key written last comes first.
  write_profile_string(kPolicySection, CFG_logTag, "1", file);
  write_profile_string(kPolicySection, CFG_enRollTimeOut, "30", file);
  write_profile_string(kPolicySection, CFG_verifyTimeOut, "30", file);
  return 1;
}

int readStatusFromFile(char* key, int* value) {
  const int v = read_profile_int(kPolicySection, key, 0, kStatusFile);
  if (value != nullptr) *value = v;
  return v < 0 ? 1 : 0;
}

int writeStatusFromFile(char* key, int value) {
  write_profile_int(kPolicySection, key, value, kStatusFile);
  return 0;
}
