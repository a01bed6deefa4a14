// Test only (the stress group, LD_PRELOAD): which thread of the daemon
// wrote each HTTP answer, and to which connection. The group sets a late
// answer aside only for the waits for a CPU of the thread that served it,
// and the daemon names no thread; its answers leave through send() (HTTP)
// or SSL_write() (HTTPS, whose record goes out through send() on the same
// thread), so the first piece of each answer, its status line, is noted
// here as one line appended to the file E2E_ANSWER_TAP names:
//
//   answer PID TID LOCAL_PORT PEER_PORT MS
//
// MS on the wall clock (CLOCK_REALTIME, the clock of node's Date.now()),
// taken once the piece was handed to the kernel; PEER_PORT is the client's
// own port, which the group knows of each request. Nothing else changes:
// every call goes on to the next definition (libc's, libssl's, or a
// sanitizer's interceptor, whose own next is this). The file is opened for
// each line and closed at once, so the daemon's descriptors stay its own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static char tapPath[4096];
// An SSL_write of an answer's first piece is under way on this thread: its
// record's first send() is noted.
static __thread int answerPending;

__attribute__((constructor)) static void TapInit(void) {
  const char* path = getenv("E2E_ANSWER_TAP");
  if (path != NULL && strlen(path) < sizeof tapPath) strcpy(tapPath, path);
}

static int IsAnswerHead(const void* buf, size_t len) {
  static const char kLine[] = "HTTP/1.1 ";
  return len >= sizeof kLine - 1 && memcmp(buf, kLine, sizeof kLine - 1) == 0;
}

static int PortOf(const struct sockaddr_storage* a) {
  if (a->ss_family == AF_INET) return ntohs(((const struct sockaddr_in*)a)->sin_port);
  if (a->ss_family == AF_INET6) return ntohs(((const struct sockaddr_in6*)a)->sin6_port);
  return -1;
}

// Raw system calls only: nothing here goes through an interceptor again.
static void Note(int fd) {
  if (tapPath[0] == '\0') return;
  struct sockaddr_storage peer, local;
  socklen_t peerLen = sizeof peer, localLen = sizeof local;
  if (syscall(SYS_getpeername, fd, &peer, &peerLen) != 0 || syscall(SYS_getsockname, fd, &local, &localLen) != 0) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  char line[128];
  const int n = snprintf(line, sizeof line, "answer %ld %ld %d %d %lld\n", (long)getpid(), (long)syscall(SYS_gettid),
                         PortOf(&local), PortOf(&peer), (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000);
  const int out = (int)syscall(SYS_openat, AT_FDCWD, tapPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (out < 0) return;
  if (n > 0 && n < (int)sizeof line) (void)!syscall(SYS_write, out, line, (size_t)n);
  syscall(SYS_close, out);
}

ssize_t send(int fd, const void* buf, size_t len, int flags) {
  static ssize_t (*next)(int, const void*, size_t, int);
  if (next == NULL) next = (ssize_t(*)(int, const void*, size_t, int))dlsym(RTLD_NEXT, "send");
  const ssize_t r = next(fd, buf, len, flags);
  if (r > 0 && (answerPending || IsAnswerHead(buf, len))) {
    answerPending = 0;
    Note(fd);
  }
  return r;
}

typedef struct ssl_st SSL;
int SSL_write(SSL* ssl, const void* buf, int num) {
  static int (*next)(SSL*, const void*, int);
  if (next == NULL) next = (int (*)(SSL*, const void*, int))dlsym(RTLD_NEXT, "SSL_write");
  answerPending = num > 0 && IsAnswerHead(buf, (size_t)num);
  const int r = next(ssl, buf, num);
  answerPending = 0;
  return r;
}
