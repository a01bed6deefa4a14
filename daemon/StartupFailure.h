// Start-up failures that the daemon survives (it runs on without a
// listener or without the single-instance guard) each get one line that
// names what failed and the system's reason, on the console and in the log.
#pragma once

#include <httplib.h>

#include <string>

namespace uafhost {

// Binds the listener's socket; when that fails, says which address and
// port and why, and returns false.
bool BindOrSay(httplib::Server& server, const std::string& address, int port);

// The HTTPS listener has no TLS context: which file, and why.
void SayTlsFailure(const std::string& problem);

// The pid file could not be opened or locked (err is errno): the daemon
// runs without the guard.
void SayGuardFailure(const char* step, const char* pidPath, int err);

}  // namespace uafhost
