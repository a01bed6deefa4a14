// The single-instance guard: a write record lock over the whole pid file,
// held (file left open) for the life of the process.
#pragma once

namespace uafhost {

// 1 when another process holds the lock. 0 otherwise: either this process
// now holds it and the file holds its id as decimal digits and one zero
// byte, or the file could not be opened or locked and the daemon runs
// without the guard (saying so, with the system's reason).
int ProcessAlreadyRunning(const char* pidPath);

// Whether the process that holds the lock on fd is ending: its main
// thread has ended while others still run (the lock goes with the last).
// A start waits for such a holder up to a stop's bound before it says the
// daemon runs already.
bool HolderIsEnding(int fd);

// The record-lock request (F_SETLK, F_WRLCK, whole file): 0 or -1 with errno.
int LockFile(int fd);

}  // namespace uafhost

int process_already_running();
int lockfile(int fd);
