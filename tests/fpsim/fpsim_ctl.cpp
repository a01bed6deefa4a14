// Sends one control line to the simulated module named by
// $FPSIM_CONTROL_SOCKET, prints the answer; exit 0 when it starts with "ok".
//   fpsim_ctl press 7
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fpsim/FpSim.h"

int main(int argc, char** argv) {
  const char* path = std::getenv("FPSIM_CONTROL_SOCKET");
  if (path == nullptr || argc < 2) {
    std::fprintf(stderr, "usage: FPSIM_CONTROL_SOCKET=<path> fpsim_ctl <command> [args]\n");
    return 2;
  }
  std::string line = argv[1];
  for (int i = 2; i < argc; ++i) line += std::string(" ") + argv[i];
  const std::string answer = fpsim::SendControl(path, line, 5000);
  std::printf("%s\n", answer.c_str());
  return answer.compare(0, 2, "ok") == 0 ? 0 : 1;
}
