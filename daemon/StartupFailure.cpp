/*
 * Turns a failed start-up step into one uaf_printf line with its reason; none of these functions
 * ends the process.
 */
#include "daemon/StartupFailure.h"

#include <cerrno>
#include <cstring>

#include "daemon/HostLog.h"

namespace uafhost {

bool BindOrSay(httplib::Server& server, const std::string& address, int port) {
  // Cleared so that an error left by an earlier call is not reported; if it is still 0 after a
  // failed bind, the fallback text is used.
  errno = 0;
  if (server.bind_to_port(address, port)) return true;
  const int err = errno;
  uaf_printf("Error: cannot listen on %s:%d: %s\n", address.c_str(), port,
             err != 0 ? strerror(err) : "the server library gave no reason");
  return false;
}

void SayTlsFailure(const std::string& problem) {
  uaf_printf("Error: no HTTPS listener: %s\n", problem.empty() ? "the TLS context could not be made" : problem.c_str());
}

void SayGuardFailure(const char* step, const char* pidPath, int err) {
  uaf_printf("Error: cannot %s pid file %s: %s; running without the single-instance guard\n", step, pidPath,
             strerror(err));
}

}  // namespace uafhost
