// private_home PROGRAM [ARGS...]: runs PROGRAM (exec, same process id) in a
// mount namespace of its own whose /home is an empty tmpfs, so the daily
// log below /home/<login>/fidoUaf/logs that the product appends to is a
// private one that goes away with the process. The user's files are never
// touched and the product's paths stay as they are. Everything else (/opt,
// the ports, the pid file) stays shared with the machine.
//
// Root gets the namespace directly; another user gets it inside a user
// namespace that maps only itself, so its ids stay the same. Where the
// machine allows neither, exits 77 (ctest's skip code for these tests).
// A test listing (--gtest_list_tests) logs nothing and runs as it is, so
// that test discovery works everywhere.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kSkipped = 77;

bool WriteText(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A user namespace in which this user is itself (not root), with the
// rights to mount inside it.
bool EnterOwnUserNamespace() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  return WriteText("/proc/self/setgroups", "deny") &&
         WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
         WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

bool PrivateHome(std::string* why) {
  if (unshare(CLONE_NEWNS) != 0 && !EnterOwnUserNamespace()) {
    *why = std::string("no mount namespace: ") + strerror(errno);
    return false;
  }
  // Nothing mounted here reaches the machine's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("private_home", "/home", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=2g") != 0) {
    *why = std::string("cannot mount a tmpfs over /home: ") + strerror(errno);
    return false;
  }
  return true;
}

bool ListsTests(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: private_home PROGRAM [ARGS...]\n");
    return 2;
  }
  if (!ListsTests(argc, argv)) {
    std::string why;
    if (!PrivateHome(&why)) {
      fprintf(stderr, "private_home: %s; skipped\n", why.c_str());
      return kSkipped;
    }
  }
  execvp(argv[1], argv + 1);
  fprintf(stderr, "private_home: cannot run %s: %s\n", argv[1], strerror(errno));
  return 127;
}
