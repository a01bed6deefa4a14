// A mouse that misses replies, for the stall tests: the command reaches the
// module and runs, but every read of the answer times out, as long as the
// USB double's guard lets a read wait. Shared by the tests that stop the
// mouse answering at a chosen command.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "support/fpsim/FpSim.h"
#include "support/usbdouble/UsbDouble.h"

namespace vkfptest {

// A reply override from which the mouse answers nothing, starting with the
// first command `hit` accepts: for good, or (`once`) only that command's
// reply, the mouse answering its next command again. *stalled is set once
// that command has reached the mouse.
inline fpsim::Simulator::ReplyOverride MissRepliesFrom(std::function<bool(uint8_t, const fpsim::Bytes&)> hit,
                                                       bool once, std::shared_ptr<std::atomic<bool>> stalled) {
  auto missing = std::make_shared<std::atomic<bool>>(false);
  return [hit = std::move(hit), once, stalled, missing](uint8_t cmd, const fpsim::Bytes& data, uint8_t*,
                                                        fpsim::Bytes*) {
    if (missing->exchange(false)) usbdouble::ClearFaults();  // a new command: the mouse answers again
    if (hit(cmd, data) && !stalled->exchange(true)) {
      usbdouble::Fault f;
      f.call = "libusb_bulk_transfer";
      f.endpoint = 0x81;  // the bulk IN endpoint
      f.stall = true;
      f.times = -1;
      usbdouble::InjectFault(f);
      *missing = once;
    }
    return false;
  };
}

}  // namespace vkfptest
