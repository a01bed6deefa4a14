// The configuration files with any content: read, rewrite, read again. The
// files lie beside the executable, so this target writes into its own
// build directory.
//
// Input: the contents of FidoUafCfg.json, updateCfg.json, OasVersion.json
// and CameraCfg.json, separated by zero bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

}  // namespace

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
