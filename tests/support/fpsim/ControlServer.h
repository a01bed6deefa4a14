// Server thread of the simulator's control socket (internal).
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace fpsim {

class Simulator;

class ControlServer {
 public:
  // Takes over the listening socket `fd`, bound at `path`.
  ControlServer(Simulator* sim, int fd, std::string path);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

 private:
  void Run();

  Simulator* sim_;
  int fd_;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace fpsim
