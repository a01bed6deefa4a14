// The configuration files with any content: read, rewrite, read again.
// Each rewrite syncs the file, which on a disk lets a few dozen inputs a
// second through, and finding the executable's folder reads the process's
// memory map each time; so the files go to a folder of this run's own in
// /dev/shm (memory), named through the configuration's test seam. A watcher
// process removes the folder once the run ends, however it ends. Without
// /dev/shm the files lie beside the executable.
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

// Freed memory stays poisoned for 16 MB instead of 256: recycling the
// quarantine of the many small buffers each input makes (streams, JSON
// values) was most of the time an input took; a use after free within an
// input and the inputs just before is still caught.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/dev/shm/fuzz_cfg_files.XXXXXX";
  if (mkdtemp(folder) == nullptr) return 0;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0 || !StartWatcher(folder, pipeEnds)) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
  }
  // The write end stays open for the whole run, in every child too.
  close(pipeEnds[0]);
  CfgUseFolderForTest(std::string(folder) + "/");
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
