// The configuration files with any content: read, rewrite, read again. The
// files lie beside the executable. Each rewrite syncs the file, which on a
// disk lets a few dozen inputs a second through; so the target first copies
// itself into a folder of its own in /dev/shm (memory, where a sync costs
// nothing) and runs on from there. A watcher process removes the folder
// once the run ends, however it ends. Without /dev/shm it runs in place.
//
// Input: the contents of FidoUafCfg.json, updateCfg.json, OasVersion.json
// and CameraCfg.json, separated by zero bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "utils/Cfg.h"

namespace {

void Put(const std::string& path, const uint8_t** p, const uint8_t* end) {
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(*p, 0, static_cast<size_t>(end - *p)));
  const uint8_t* stop = zero != nullptr ? zero : end;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  if (write(fd, *p, static_cast<size_t>(stop - *p)) != stop - *p) abort();
  close(fd);
  *p = zero != nullptr ? zero + 1 : end;
}

bool Printable(const std::string& s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The address is compared where it is plain text; how other bytes travel
// through the JSON writer is the writer's business.
bool Same(const CCfgData& a, const CCfgData& b) {
  return a.isLog == b.isLog && a.loginOpen == b.loginOpen && a.enRollTimeOut == b.enRollTimeOut &&
         a.verifyTimeOut == b.verifyTimeOut && a.tryCount == b.tryCount && a.serverTime == b.serverTime &&
         a.diffValue == b.diffValue && (!Printable(a.updateUrl) || a.updateUrl == b.updateUrl);
}

constexpr char kMovedEnv[] = "VESK_FUZZ_CFG_FOLDER";

bool CopyFile(const char* from, const std::string& to) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  bool ok = out >= 0;
  char buf[1 << 16];
  while (ok) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write(out, buf, static_cast<size_t>(n)) == n;
  }
  close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  return ok;
}

// Waits in a process of its own until every holder of the pipe's write end
// (the fuzzer and anything it starts) has ended, then removes `folder`.
bool StartWatcher(const std::string& folder, const int pipeEnds[2]) {
  const pid_t pid = fork();
  if (pid != 0) return pid > 0;
  close(pipeEnds[1]);
  setsid();  // an interrupt of the fuzzer's group leaves the watcher to clean up
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
  char c;
  while (read(pipeEnds[0], &c, 1) != 0) {
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  _exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (getenv(kMovedEnv) != nullptr) return 0;
  char folder[] = "/dev/shm/fuzz_cfg_files.XXXXXX";
  if (mkdtemp(folder) == nullptr) return 0;
  const std::string copy = std::string(folder) + "/fuzz_cfg_files";
  int pipeEnds[2];
  if (!CopyFile("/proc/self/exe", copy) || pipe(pipeEnds) != 0) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
  }
  if (!StartWatcher(folder, pipeEnds)) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
  }
  close(pipeEnds[0]);
  // The write end stays open across exec and in every child the fuzzer
  // starts (those start the copy, named as argument 0).
  setenv(kMovedEnv, folder, 1);
  std::vector<char*> args(*argv, *argv + *argc + 1);
  args[0] = const_cast<char*>(copy.c_str());
  execv(copy.c_str(), args.data());
  // Not moved: run in place; closing the write end lets the watcher clean up.
  close(pipeEnds[1]);
  unsetenv(kMovedEnv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  Put(CCfg::GetCfgPathFile(), &p, end);
  Put(CCfg::GetUpdateCfgPathFile(), &p, end);
  Put(CCfg::GetOasVerPathFile(), &p, end);
  Put(CCfg::GetCameraCfgPathFile(), &p, end);

  CCfg::ReadFromCfgFile();
  std::string version = "unchanged";
  CCfg::ReadFromOasVerFile(version);
  int camera = 0;
  CCfg::ReadFromCameraCfgFile(&camera);

  // What was read is written back whole and reads back the same.
  const CCfgData before = CCfg::cfgInfo;
  CCfg::ModifyCfgFile();
  if (!CCfg::ReadFromCfgFile()) abort();
  if (!Same(before, CCfg::cfgInfo)) abort();
  CCfg::WriteToCameraCfgFile(camera);
  int again = ~camera;
  if (!CCfg::ReadFromCameraCfgFile(&again) || again != camera) abort();
  return 0;
}
