/*
 * Updates the daemon's own package in two steps that share the static exeVer. GetVersionFile
 * downloads the version file, checks its text, stores it in exeVer and tells whether it is newer
 * than this build. Update makes the package name from exeVer, downloads package and signature into
 * a private directory, and starts the installer only when the signature verifies. GetVersionFile
 * therefore has to come first, and its result is what tells the caller whether to go on, as Update
 * compares no versions.
 */
#include "daemon/Upgrade.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "daemon/PackageSignature.h"
#include "daemon/Version.h"
#include "utils/Cfg.h"
#include "utils/SpawnSignals.h"
#include "vesk_update_key.h"

extern char** environ;

// Read at each use, so a changed limit, key or installer counts from the next download or install
// on.
UpgradeSeams g_upgradeSeams;
// Shared by all CUpgrade objects: one may fetch the version and another install it.
std::string CUpgrade::exeVer;

namespace {

constexpr char kVersionFile[] = "OasVersion.json";
constexpr char kPackagePrefix[] = "fidoUaf-amd64-ubuntu";
constexpr char kPackageSuffix[] = ".deb";
constexpr char kSignatureSuffix[] = ".sig";
constexpr char kDownloadDirTemplate[] = "/var/tmp/fidoUaf-XXXXXX";
constexpr size_t kMaxVersionLength = 64;
constexpr uint64_t kMaxVersionFileBytes = 64 * 1024;
constexpr uint64_t kMaxSignatureBytes = 4 * 1024;

// Works on a copy, so the smaller cap for a version or signature file does not touch the limit the
// package is downloaded with.
DownloadLimits CappedAt(uint64_t maxBytes) {
  DownloadLimits limits = g_upgradeSeams.limits;
  limits.maxBytes = maxBytes;
  return limits;
}

const std::string& PublicKeyPem() {
  static const std::string builtIn = vesk_update_key::public_key_pem;
  return g_upgradeSeams.publicKeyPem.empty() ? builtIn : g_upgradeSeams.publicKeyPem;
}

// A private directory (mode 0700) for one package; removed with what it
// holds when the update ends.
class DownloadDir {
 public:
  DownloadDir() {
    std::string tmpl = kDownloadDirTemplate;
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  // The files go first, because rmdir removes only an empty directory.
  ~DownloadDir() {
    for (const std::string& f : files_) unlink(f.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
  }
  DownloadDir(const DownloadDir&) = delete;
  DownloadDir& operator=(const DownloadDir&) = delete;

  bool ok() const { return !path_.empty(); }
  // The path is noted before the file exists, so a partly downloaded one is removed too. It is
  // returned as a copy, since a later call may move the vector's strings.
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Runs "<installer> -i -- <package>" without a shell. Its wait status, or
// -1 when it could not be started.
int RunInstaller(const std::string& installer, const std::string& package) {
  std::vector<std::string> args = {installer, "-i", "--", package};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // The installer gets no descriptor of the daemon beyond the standard three.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Nor the stop signals the daemon blocks for its signal thread.
  int rc = UtilSpawnWithCleanSignals(&attr) ? 0 : -1;
  pid_t pid = -1;
  // posix_spawn returns its error number, so any value but 0 means that no installer runs and
  // there is nothing to wait for.
  if (rc == 0) rc = posix_spawn(&pid, installer.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

// Both "host/dir" and "host/dir/" with the name "a" give "host/dir/a".
std::string UpdateFileUrl(const std::string& address, const std::string& name) {
  const bool oneSlash = !address.empty() && address.back() == '/' &&
                        (address.size() < 2 || address[address.size() - 2] != '/');
  return oneSlash ? address + name : address + "/" + name;
}

// With no slash, no space and no ".." let through, the text can become part of a file name and a
// URL without leading to another folder.
bool IsOfferedVersionText(const std::string& version) {
  if (version.size() > kMaxVersionLength || version.find("..") != std::string::npos) return false;
  for (char c : version) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                    c == '+' || c == '~' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Equal texts are not newer; "1.2.1" is newer than "1.2", as the longer text wins when the shorter
// one is its beginning.
bool IsNewerVersion(const std::string& offered, const std::string& own) {
  // std::string compares as unsigned bytes (char_traits<char>::lt).
  return offered.compare(own) > 0;
}

CUpgrade::CUpgrade() { CCfg::ReadFromUpdateCfgFile(); }

CUpgrade::~CUpgrade() = default;

// Returns 0 when a newer version is offered, 1 when not, 2 when the path or the download failed, 3
// when the file gave no acceptable version, and 4 without an address.
int CUpgrade::GetVersionFile(void* /*unused*/) {
  const std::string address = CCfg::cfgInfo.updateUrl;
  if (address.empty()) {
    printf("upgrade url not config\n");
    return 4;
  }
  const std::string path = CCfg::GetOasVerPathFile();
  if (path.empty() || path[0] != '/') {
    printf("Upgrade get upgrade version file failed!\n");
    return 2;
  }
  unlink(path.c_str());
  if (UrlDownloadToFile(UpdateFileUrl(address, kVersionFile), path, CappedAt(kMaxVersionFileBytes)) != 0) {
    printf("Upgrade get upgrade version file failed!\n");
    return 2;
  }
  printf("Upgrade get upgrade version file success!\n");
  std::string version;
  if (!CCfg::ReadFromOasVerFile(version) || !IsOfferedVersionText(version)) {
    printf("Upgrade read upgrade version file failed!\n");
    return 3;
  }
  // Stored before the comparison, so exeVer is set also when the answer is 1.
  exeVer = version;
  if (IsNewerVersion(version, BIN_VER)) {
    printf("Upgrade need update\n");
    return 0;
  }
  printf("Upgrade not need update\n");
  return 1;
}

// Returns 0 when the installer succeeded and 1 when a step before its end failed. Otherwise it is
// the raw wait status, not the exit code: an installer that exits with 2 gives 512.
int CUpgrade::Update(void* /*unused*/) {
  const std::string version = exeVer;
  if (!IsOfferedVersionText(version)) return 1;  // exeVer is public: check it again
  const std::string name = kPackagePrefix + version + kPackageSuffix;
  const std::string url = UpdateFileUrl(CCfg::cfgInfo.updateUrl, name);
  // Lives until Update returns. RunInstaller waits for its process, so the package is still there
  // while it is being installed, and each early return cleans up as well.
  DownloadDir dir;
  if (!dir.ok()) {
    printf(" UrlDownloadToFile error \n");
    return 1;
  }
  const std::string package = dir.File(name);
  const std::string signature = dir.File(name + kSignatureSuffix);
  if (UrlDownloadToFile(url, package, g_upgradeSeams.limits) != 0) {
    printf(" UrlDownloadToFile error \n");
    return 1;
  }
  if (UrlDownloadToFile(url + kSignatureSuffix, signature, CappedAt(kMaxSignatureBytes)) != 0 ||
      !VerifyPackageSignature(package, signature, PublicKeyPem())) {
    return 1;
  }
  // Only for the printed lines; RunInstaller builds its own argument list.
  const std::string cmd = g_upgradeSeams.installer + " -i -- " + package;
  printf("sysCmd is %s \n", cmd.c_str());
  const int status = RunInstaller(g_upgradeSeams.installer, package);
  if (status < 0) {
    printf("popen error \n ");
    return 1;
  }
  if (status == 0) {
    printf("cmd %s  success \n ", cmd.c_str());
    return 0;
  }
  printf("cmd %s  error \n ", cmd.c_str());
  return status;
}

int testdownload() {
  CUpgrade upgrade;
  upgrade.Update(nullptr);
  return 0;
}
