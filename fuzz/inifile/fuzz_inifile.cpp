// INI reading and writing. Input: section, key and value, each ended by a
// NUL byte, then the file's text. The locator's answer must lie inside
// the content and on one line; a write that succeeds must read back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "utils/inifile/IniText.h"
#include "utils/inifile/inifile.h"

namespace {

// One scratch file per run, on tmpfs when there is one (the writer syncs
// every file it replaces), removed at exit.
struct ScratchFile {
  ScratchFile() {
    std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/fuzz-inifile-XXXXXX" : "/tmp/fuzz-inifile-XXXXXX";
    const int fd = mkstemp(&tmpl[0]);
    if (fd < 0) abort();
    close(fd);
    path = tmpl;
  }
  ~ScratchFile() { unlink(path.c_str()); }
  std::string path;
};

const std::string& TempFile() {
  static ScratchFile file;
  return file.path;
}

bool NextField(std::string_view* in, std::string* field) {
  const size_t nul = in->find('\0');
  if (nul == std::string_view::npos) return false;
  field->assign(in->substr(0, nul));
  in->remove_prefix(nul + 1);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string section, key, value;
  if (!NextField(&in, &section) || !NextField(&in, &key) || !NextField(&in, &value)) return 0;

  const std::string_view content = in.substr(0, IniText_ContentLength(in));
  const IniLocation loc = IniText_Locate(content, section, key);
  if (loc.sectionFound && loc.sectionEnd > content.size()) abort();
  if (loc.keyFound) {
    if (loc.valueStart > loc.valueEnd || loc.valueEnd > content.size()) abort();
    if (loc.valueStart == 0 || content[loc.valueStart - 1] != '=') abort();
    if (content.substr(loc.valueStart, loc.valueEnd - loc.valueStart).find_first_of("\r\n") != std::string_view::npos) {
      abort();
    }
  }

  const std::string& path = TempFile();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (!in.empty()) std::fwrite(in.data(), 1, in.size(), f);
  std::fclose(f);
  if (write_profile_string(section.c_str(), key.c_str(), value.c_str(), path.c_str()) == 1) {
    static char back[MAX_FILE_SIZE];
    if (read_profile_string(section.c_str(), key.c_str(), back, sizeof back, nullptr, path.c_str()) != 1) abort();
    if (value != back) abort();
  }
  return 0;
}
