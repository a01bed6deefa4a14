// Self-update client: asks the update server configured in
// "updateCfg.json" for the version it offers ("OasVersion.json" with
// member "oasVersion"), compares it with BIN_VER, and can download the
// matching Debian package with its detached signature (package URL +
// ".sig"), verify it against the public key fixed at build time and install
// it with dpkg. Nothing in the daemon starts it. Messages go to standard
// output only.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/Download.h"

// What the tests replace; the daemon keeps the defaults.
struct UpgradeSeams {
  std::string installer = "/usr/bin/dpkg";
  std::string publicKeyPem;  // empty: the key fixed at build time
  DownloadLimits limits;     // maxBytes caps the package
};
extern UpgradeSeams g_upgradeSeams;

class CUpgrade {
 public:
  // Reads "updateCfg.json" into CCfg::cfgInfo.
  CUpgrade();
  ~CUpgrade();

  // 0 an update is offered, 1 none is needed, 2 the version document cannot
  // be downloaded, 3 it cannot be read or its version text is refused,
  // 4 no update address is configured. The argument is not used.
  int GetVersionFile(void* unused);

  // Downloads, verifies and installs the package of exeVer. 0 installed;
  // 1 not downloaded, signature missing or wrong (nothing installed), or
  // the installer could not be started; any other value is the installer's
  // wait status as waitpid reports it. The argument is not used.
  int Update(void* unused);

  // The version the update server last offered ("" before).
  static std::string exeVer;
};

// Calls CUpgrade::Update; returns 0.
int testdownload();

// URL of file name on the update server: address + name when the address
// ends in exactly one "/", else address + "/" + name.
std::string UpdateFileUrl(const std::string& address, const std::string& name);

// An offered version may become part of a file name: at most 64 of
// [0-9A-Za-z.+~-], and no "..".
bool IsOfferedVersionText(const std::string& version);

// Byte-string order: the first differing byte decides, and a longer text
// with the same beginning is the greater.
bool IsNewerVersion(const std::string& offered, const std::string& own);
