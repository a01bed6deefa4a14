// Runs an unmodified program against the simulated mouse:
//
//   fpsim_run [--socket PATH] [--product HEX] [--bus N] [--address N] [--]
//             PROGRAM [ARGUMENTS...]
//
// The program runs on the USB double (its directory first on
// LD_LIBRARY_PATH), and the double loads the simulator plugin at the
// program's first libusb call (USBDOUBLE_PLUGIN). Nothing is preloaded, so
// sanitized programs run unchanged. See README.md.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fpsim_run [--socket PATH] [--product HEX] [--bus N] [--address N] [--] "
               "PROGRAM [ARGUMENTS...]\n");
  return 2;
}

bool Set(const char* name, const std::string& value) {
  if (setenv(name, value.c_str(), 1) == 0) return true;
  std::fprintf(stderr, "fpsim_run: cannot set %s\n", name);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.rfind("--", 0) != 0) break;
    if (i + 1 >= argc) return Usage();
    const char* env = arg == "--socket"    ? "FPSIM_CONTROL_SOCKET"
                      : arg == "--product" ? "FPSIM_PRODUCT"
                      : arg == "--bus"     ? "FPSIM_BUS"
                      : arg == "--address" ? "FPSIM_ADDRESS"
                                           : nullptr;
    if (env == nullptr || !Set(env, argv[++i])) return Usage();
  }
  if (i >= argc) return Usage();

  const char* old = std::getenv("LD_LIBRARY_PATH");
  std::string path = FPSIM_USBDOUBLE_DIR;
  if (old != nullptr && *old != '\0') path += std::string(":") + old;
  if (!Set("LD_LIBRARY_PATH", path) || !Set("USBDOUBLE_PLUGIN", FPSIM_PLUGIN_PATH)) return 1;
  execvp(argv[i], argv + i);
  std::fprintf(stderr, "fpsim_run: cannot run %s: %s\n", argv[i], std::strerror(errno));
  return 127;
}
