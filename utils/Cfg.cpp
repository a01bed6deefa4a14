/*
 * Loads and saves small JSON settings files and keeps the main settings, together with the update
 * address, in the shared object cfgInfo. Paths are worked out afresh on each call, from the test
 * folder if one is set and otherwise from the executable's folder as found in the process's memory
 * map. ReadFromCfgFile fills cfgInfo from the main and update files, and ModifyCfgFile writes it
 * back to both. The version and camera files pass their values through parameters and leave
 * cfgInfo alone. Reading and writing go through one pair of helpers, and exceptions end inside the
 * load and save operations.
 */
#include "utils/Cfg.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <json/json.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "utils/Json.h"
#include "utils/Platform.h"

// Constructed before any other static object of a program that links the
// library statically (the daemon's start-up reads it from a constructor).
CCfgData CCfg::cfgInfo __attribute__((init_priority(200))){};

namespace {

constexpr char kMainFile[] = "FidoUafCfg.json";
constexpr char kUpdateFile[] = "updateCfg.json";
constexpr char kOasFile[] = "OasVersion.json";
constexpr char kCameraFile[] = "CameraCfg.json";
constexpr char kCameraKey[] = "startEdgeTime";

// Directory of the executable's own mapping (the one holding its entry
// point), not of the library that runs this code.
bool ExecutableDir(std::string* dir) {
  // The kernel reports the main program's entry address here, which identifies its mapping even
  // when this code runs inside a shared library.
  const unsigned long entry = getauxval(AT_ENTRY);
  FILE* maps = fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  bool found = false;
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, maps) > 0) {
    // The entry point lies in code, so mappings that are not executable can be passed over.
    if (strstr(line, " r-xp ") == nullptr) continue;
    const char* slash = strchr(line, '/');
    if (slash == nullptr) continue;
    unsigned long start = 0, end = 0;
    // The end address of a mapping is exclusive, hence the >= in the last test.
    if (sscanf(line, "%lx-%lx", &start, &end) != 2 || entry < start || entry >= end) continue;
    std::string path(slash);
    // The cut keeps the slash, so a file name can be appended directly: "/opt/app/tool" gives
    // "/opt/app/". The search cannot fail, because path begins with a slash.
    const auto last = path.rfind('/');
    *dir = path.substr(0, last + 1);
    found = true;
  }
  // getline allocates and grows this one buffer across the loop, so it is freed once, after the
  // last read.
  free(line);
  fclose(maps);
  return found;
}

// A function-local static is built on first use, which makes it usable while other static objects
// are still being constructed.
std::string& TestFolder() {
  static std::string folder;
  return folder;
}

// When no directory is found the result is empty, and the bare file names then resolve against the
// current working directory.
std::string ConfigDir() {
  if (!TestFolder().empty()) return TestFolder();
  std::string dir;
  return ExecutableDir(&dir) ? dir : std::string();
}

bool ReadJson(const std::string& path, Json::Value* root) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  Json::Reader reader;
  return reader.parse(text.str(), *root, false);
}

void WriteJson(const std::string& path, const Json::Value& root) {
  UtilReplaceFile(path, vesk::json::Write(root));
}

// A member of another type counts as missing.
int IntMember(const Json::Value& root, const char* key) {
  // Indexing a const value does not insert a missing key but yields null, which is not an integer.
  // The callers make sure first that root is an object.
  const Json::Value& v = root[key];
  return v.isInt() ? v.asInt() : 0;
}

// Leaves *out alone on failure, so a caller that reuses a variable has to clear it.
bool StringMember(const Json::Value& root, const char* key, std::string* out) {
  const Json::Value& v = root[key];
  if (!v.isString()) return false;
  *out = v.asString();
  return true;
}

// updateUrl is left out because it has a file of its own. The order of the assignments does not
// matter, since the writer sorts the names.
Json::Value MainObject(const CCfgData& d) {
  Json::Value root(Json::objectValue);
  root[CFG_logTag] = d.isLog;
  root[CFG_enRollTimeOut] = d.enRollTimeOut;
  root[CFG_verifyTimeOut] = d.verifyTimeOut;
  root[CFG_loginOpen] = d.loginOpen;
  root[CFG_tryCount] = d.tryCount;
  root[CFG_serverTime] = d.serverTime;
  root[CFG_diffValue] = d.diffValue;
  return root;
}

// Sets the numbers and not updateUrl, which the update file decides.
void SetDefaults(CCfgData* d) {
  d->isLog = 1;
  d->loginOpen = 0;
  d->enRollTimeOut = 30;
  d->verifyTimeOut = 30;
  d->tryCount = 5;
  d->serverTime = 0;
  d->diffValue = 0;
}

void WriteMain(const CCfgData& d) { WriteJson(CCfg::GetCfgPathFile(), MainObject(d)); }

}  // namespace

void CfgUseFolderForTest(const std::string& folder) { TestFolder() = folder; }

int GetModulePathName(char* /*unused*/, char* out, int /*unusedLen*/) {
  if (out == nullptr) return -1;
  try {
    std::string dir;
    if (!ExecutableDir(&dir) || dir.size() > 259) return -1;
    std::memcpy(out, dir.c_str(), dir.size() + 1);
    return 0;
  } catch (...) {
    return -1;
  }
}

CCfg::CCfg() = default;
CCfg::~CCfg() = default;

std::string CCfg::GetCfgPath() {
  try {
    return ConfigDir();
  } catch (...) {
    return std::string();
  }
}

std::string CCfg::GetCurrentPath() { return GetCfgPath(); }

std::string CCfg::GetCurrentPathFile(const std::string& name) { return GetCfgPath() + name; }

std::string CCfg::GetCfgPathFile() {
  std::string path = GetCurrentPathFile(kMainFile);
  printf("GetCfgPathFile is %s \n", path.c_str());
  return path;
}

std::string CCfg::GetUpdateCfgPathFile() { return GetCurrentPathFile(kUpdateFile); }
std::string CCfg::GetOasVerPathFile() { return GetCurrentPathFile(kOasFile); }
std::string CCfg::GetCameraCfgPathFile() { return GetCurrentPathFile(kCameraFile); }

bool CCfg::IsFileExists(const std::string& path) {
  // Existence is tested by opening for reading, so a file that this process may not read counts as
  // absent.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool CCfg::IsCfgExists() {
  try {
    const std::string path = GetCurrentPathFile(kMainFile);
    printf("cfgPathfile is %s \n", path.c_str());
    return IsFileExists(path);
  } catch (...) {
    return false;
  }
}

bool CCfg::IsUpdateCfgExists() {
  try {
    return IsFileExists(GetUpdateCfgPathFile());
  } catch (...) {
    return false;
  }
}

bool CCfg::IsCameraCfgExists() {
  try {
    return IsFileExists(GetCameraCfgPathFile());
  } catch (...) {
    return false;
  }
}

int CCfg::CreatCfgFile() {
  try {
    if (!IsCfgExists()) {
      // Only the main file is created here; cfgInfo is not filled, so the defaults reach it
      // through ReadFromCfgFile.
      CCfgData defaults{};
      SetDefaults(&defaults);
      WriteMain(defaults);
    }
  } catch (...) {
  }
  return 1;
}

bool CCfg::ReadFromCfgFile() {
  bool parsed = false;
  try {
    Json::Value root;
    parsed = ReadJson(GetCfgPathFile(), &root) && root.isObject();
    if (parsed) {
      cfgInfo.isLog = IntMember(root, CFG_logTag);
      cfgInfo.loginOpen = IntMember(root, CFG_loginOpen);
      cfgInfo.enRollTimeOut = IntMember(root, CFG_enRollTimeOut);
      cfgInfo.verifyTimeOut = IntMember(root, CFG_verifyTimeOut);
      cfgInfo.tryCount = IntMember(root, CFG_tryCount);
      cfgInfo.serverTime = IntMember(root, CFG_serverTime);
      cfgInfo.diffValue = IntMember(root, CFG_diffValue);
    }
  } catch (...) {
    parsed = false;
  }
  // An exception halfway through may leave some members loaded and others not. Setting all the
  // numbers again keeps such a mixture from staying in cfgInfo.
  if (!parsed) SetDefaults(&cfgInfo);
  // Runs whether or not the main file parsed. Its result is dropped, since the return value speaks
  // for the main file alone.
  ReadFromUpdateCfgFile();
  return parsed;
}

bool CCfg::ReadFromUpdateCfgFile() {
  try {
    Json::Value root;
    if (ReadJson(GetUpdateCfgPathFile(), &root) && root.isObject()) {
      // A missing address must clear the old one, or an earlier load would show through. The call
      // still returns true, because the file itself was readable.
      if (!StringMember(root, CFG_updateUrl, &cfgInfo.updateUrl)) cfgInfo.updateUrl.clear();
      return true;
    }
    cfgInfo.updateUrl.clear();
  } catch (...) {
    cfgInfo.updateUrl.clear();
  }
  return false;
}

int CCfg::ModifyCfgFile() {
  try {
    WriteToUpdateCfgFile(cfgInfo.updateUrl);
    WriteMain(cfgInfo);
  } catch (...) {
  }
  return 1;
}

// Saves *data without copying it into cfgInfo. A later ModifyCfgFile would write the older values
// back unless the files are loaded again first.
int CCfg::WriteToCfgFile(CCfgData* data) {
  if (data == nullptr) return 1;
  try {
    WriteMain(*data);
    WriteToUpdateCfgFile(data->updateUrl);
  } catch (...) {
  }
  return 1;
}

int CCfg::WriteToUpdateCfgFile(std::string url) {
  try {
    Json::Value root(Json::objectValue);
    root[CFG_updateUrl] = url;
    WriteJson(GetUpdateCfgPathFile(), root);
  } catch (...) {
  }
  return 1;
}

bool CCfg::ReadFromOasVerFile(std::string& version) {
  try {
    Json::Value root;
    if (!ReadJson(GetOasVerPathFile(), &root) || !root.isObject()) return false;
    // A readable file without a version text gives true and an empty version, whereas an
    // unreadable file gives false and leaves version as it was.
    if (!StringMember(root, UPDATE_VER, &version)) version.clear();
    return true;
  } catch (...) {
    return false;
  }
}

int CCfg::WriteToCameraCfgFile(int value) {
  try {
    Json::Value root(Json::objectValue);
    root[kCameraKey] = value;
    WriteJson(GetCameraCfgPathFile(), root);
  } catch (...) {
  }
  return 1;
}

// True means that the file was read, not that the member was there: a missing or non-integer
// member gives 0. If the file cannot be read, *value keeps what it held.
bool CCfg::ReadFromCameraCfgFile(int* value) {
  if (value == nullptr) return false;
  try {
    Json::Value root;
    if (!ReadJson(GetCameraCfgPathFile(), &root) || !root.isObject()) return false;
    *value = IntMember(root, kCameraKey);
    return true;
  } catch (...) {
    return false;
  }
}
