// The single-instance guard: a write record lock over the whole pid file,
// held (file left open) for the life of the process.
#pragma once

namespace uafhost {

// 1 when another process holds the lock. 0 otherwise: either this process
// now holds it and the file holds its id as decimal digits and one zero
// byte, or the file could not be opened or locked and the daemon runs
// without the guard (saying so, with the system's reason).
int ProcessAlreadyRunning(const char* pidPath);

// Who holds the lock on fd now. kEnding: a process whose main thread has
// ended while others still run (the lock goes with the last). kGone: no
// one, or a holder gone since a failed attempt. A start waits for an ending
// holder up to a stop's bound, and tries again at once when it is gone,
// before it says the daemon runs already.
enum class PidLockHolder { kGone, kEnding, kRunning };
PidLockHolder HolderOf(int fd);

// The record-lock request (F_SETLK, F_WRLCK, whole file): 0 or -1 with errno.
int LockFile(int fd);

}  // namespace uafhost

int process_already_running();
int lockfile(int fd);
