/* Test only: the daemon (the program named uafhostd, not the launchers
 * before it, which inherit the environment) sends itself SIGTERM during
 * its start. As LD_PRELOAD the initialiser sends it after the program's
 * .preinit_array and before main; as LD_AUDIT the loader calls la_version
 * as it loads the libraries, before anything of the program runs. */
#include <signal.h>
#include <string.h>
#include <unistd.h>

static int InTheDaemon(void) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  const char* slash = strrchr(path, '/');
  return strcmp(slash != NULL ? slash + 1 : path, "uafhostd") == 0;
}

static void SendStop(void) {
  if (InTheDaemon()) kill(getpid(), SIGTERM);
}

unsigned int la_version(unsigned int version) {
  SendStop();
  return version;
}

__attribute__((constructor)) static void AtLoad(void) { SendStop(); }
