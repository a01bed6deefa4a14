// Linked only into the test daemon: lets a test drive the USB double
// inside the daemon process. When UAFHOSTD_TEST_USB_FIFO names a FIFO, a
// thread reads commands from it, one per line:
//   plug <vid> <pid>   (hex) plugs a device and prints "usbcontrol: plugged <id>"
//   unplug <id>        unplugs it and prints "usbcontrol: unplugged <id>"
// The test daemon is linked with --wrap=pthread_create, which reaches only
// main()'s own calls: with UAFHOSTD_TEST_FAIL_THREAD=n the n-th of them
// fails (EAGAIN).
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "usbdouble/UsbDouble.h"

namespace {

void Say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(STDOUT_FILENO, text.data(), text.size());
}

void RunCommand(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "plug") {
    unsigned vid = 0;
    unsigned pid = 0;
    in >> std::hex >> vid >> pid;
    usbdouble::DeviceSpec spec;
    spec.vendorId = static_cast<uint16_t>(vid);
    spec.productId = static_cast<uint16_t>(pid);
    const int id = usbdouble::PlugDevice(spec, std::make_shared<usbdouble::EchoModel>());
    Say("usbcontrol: plugged " + std::to_string(id));
  } else if (verb == "unplug") {
    int id = -1;
    in >> id;
    usbdouble::UnplugDevice(id);
    Say("usbcontrol: unplugged " + std::to_string(id));
  }
}

void ReadCommands(std::string path) {
  // Opened for writing too, so the read never sees an end of file when a
  // writer closes.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  std::string pending;
  char buf[256];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      RunCommand(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  close(fd);
}

// At the process's normal end: the threads still there beside the one
// that ends it, by name, so a test can see that the daemon joined its own.
void SayThreadsAtExit() {
  std::string names;
  const std::string self = std::to_string(static_cast<long>(gettid()));
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.' || self == e->d_name) continue;
      char comm[64] = {0};
      const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const ssize_t n = read(fd, comm, sizeof comm - 1);
      close(fd);
      std::string name(comm, n > 0 ? static_cast<size_t>(n) : 0);
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names += " " + name;
    }
    closedir(dir);
  }
  Say("testdaemon: threads at exit:" + names);
}

struct Starter {
  Starter() {
    const char* fifo = getenv("UAFHOSTD_TEST_USB_FIFO");
    if (fifo != nullptr && *fifo != '\0') {
      std::thread reader(ReadCommands, std::string(fifo));
      pthread_setname_np(reader.native_handle(), "usbfifo");
      reader.detach();
    }
    std::atexit(SayThreadsAtExit);
  }
};
const Starter starter;

}  // namespace

extern "C" int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg);

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                                     void* arg) {
  static std::atomic<int> calls{0};
  const int n = calls.fetch_add(1) + 1;
  const char* fail = getenv("UAFHOSTD_TEST_FAIL_THREAD");
  if (fail != nullptr && atoi(fail) == n) return EAGAIN;
  return __real_pthread_create(thread, attr, start, arg);
}
