// Built against the installed libuafcore with pkg-config alone.
#include <cstdio>
#include <string>

#include "uafcore/client/VkFp.h"
#include "utils/Base64.h"
#include "utils/otp/SuperNumber.h"

int main() {
  SuperNumber n;
  if (!n.setToStr("255") || std::string(n.toString(16)) != "FF") return 1;
  // Linked, not called: a call would look for the device.
  int (*volatile checkState)() = &VkFpCheckState;
  (void)checkState;
  std::printf("probe ok\n");
  return 0;
}
