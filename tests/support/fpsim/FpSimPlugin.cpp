// Plugin of the USB double (USBDOUBLE_PLUGIN): plugs a simulated mouse with
// its UAF authenticator into the double inside any program and serves the
// control socket named by FPSIM_CONTROL_SOCKET. fpsim_run sets it up.
//
// FPSIM_PRODUCT (hex product id, default 1008), FPSIM_BUS and
// FPSIM_ADDRESS (default 1 and 1) choose the device; FPSIM_STORE_FILE, when
// set, keeps the template store in that file across processes.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "support/fpsim/FpSim.h"
#include "support/fpsim/UafAuthenticator.h"

namespace {

unsigned long EnvNumber(const char* name, unsigned long fallback, int base, unsigned long max) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v, &end, base);
  if (end == nullptr || *end != '\0' || n > max) {
    std::fprintf(stderr, "fpsim: ignoring %s=\"%s\"\n", name, v);
    return fallback;
  }
  return n;
}

constexpr size_t kLatestCommands = 4096;

}  // namespace

extern "C" __attribute__((visibility("default"))) int usbdouble_plugin_init() {
  try {
    const auto product =
        static_cast<uint16_t>(EnvNumber("FPSIM_PRODUCT", fpsim::kBulkModule, 16, 0xFFFF));
    const auto bus = static_cast<uint8_t>(EnvNumber("FPSIM_BUS", 1, 10, 255));
    const auto address = static_cast<uint8_t>(EnvNumber("FPSIM_ADDRESS", 1, 10, 255));
    auto sim = std::make_shared<fpsim::Simulator>(product);
    // The host program runs for minutes and reads only the latest commands.
    sim->KeepLatestCommands(kLatestCommands);
    sim->SetFidoHandler(std::make_shared<fpsim::UafAuthenticator>());
    // A store kept across host processes, as a module's flash keeps it.
    const char* storeFile = std::getenv("FPSIM_STORE_FILE");
    if (storeFile != nullptr && *storeFile != '\0' && !sim->KeepStoreIn(storeFile)) {
      std::fprintf(stderr, "fpsim: cannot read the store file %s\n", storeFile);
      return -1;
    }
    fpsim::AttachToUsbDouble(sim, bus, address);
    if (std::getenv("FPSIM_CONTROL_SOCKET") != nullptr && !sim->StartControlFromEnv()) {
      std::fprintf(stderr, "fpsim: cannot serve the control socket\n");
    }
    // Kept for the life of the process; the double holds it only while
    // it is plugged in.
    static auto* keep = new std::shared_ptr<fpsim::Simulator>(sim);
    (void)keep;
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fpsim: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "fpsim: the simulator did not start\n");
  }
  return -1;  // nothing leaves this C entry point but the result
}
