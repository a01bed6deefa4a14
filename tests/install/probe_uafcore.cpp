// Built against the installed libuafcore with pkg-config alone.
#include <cstdio>
#include <string>

#include "utils/Base64.h"
#include "utils/otp/SuperNumber.h"

int main() {
  SuperNumber n;
  if (!n.setToStr("255") || std::string(n.toString(16)) != "FF") return 1;
  std::printf("probe ok\n");
  return 0;
}
