// Internal: the signal state of a program a service starts. The service
// waits for its stop signals on one thread and blocks them everywhere
// else; a child would inherit that mask, and a service manager's stop
// would not end it. Header-only: the device library uses it too and links
// none of the utilities.
#pragma once

#include <signal.h>
#include <spawn.h>

// Sets the spawn attributes so that the child starts with no signal
// blocked and the stop signals (and SIGPIPE) at their default. False when
// the attributes refuse it.
inline bool UtilSpawnWithCleanSignals(posix_spawnattr_t* attr) {
  sigset_t none;
  sigset_t stops;
  sigemptyset(&none);
  sigemptyset(&stops);
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) sigaddset(&stops, sig);
  return posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
         posix_spawnattr_setsigmask(attr, &none) == 0 && posix_spawnattr_setsigdefault(attr, &stops) == 0;
}
