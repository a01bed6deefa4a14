// JSON configuration files beside the running executable:
// "FidoUafCfg.json" (main settings), "updateCfg.json" (self-update
// address), "OasVersion.json" (offered version) and "CameraCfg.json".
#pragma once

#include <string>

// Configuration keys; every unit that includes them has its own copies.
constexpr char CFG_logTag[] = "isLog";
constexpr char CFG_loginOpen[] = "loginOpen";
constexpr char CFG_enRollTimeOut[] = "enRollTimeOut";
constexpr char CFG_verifyTimeOut[] = "verifyTimeOut";
constexpr char CFG_tryCount[] = "tryCount";
constexpr char CFG_serverTime[] = "serverTime";
constexpr char CFG_diffValue[] = "diffValue";
constexpr char CFG_updateUrl[] = "updateUrl";
constexpr char UPDATE_VER[] = "oasVersion";

struct CCfgData {
  int isLog;
  int loginOpen;
  int enRollTimeOut;
  int verifyTimeOut;
  int tryCount;
  int serverTime;  // last server time given to the OTP code, seconds since 1970
  int diffValue;   // server time minus local time, seconds
  std::string updateUrl;
};

// Writes the directory of the executable, with its trailing "/", into out
// (at most 259 characters and a terminator). 0 found, -1 not found or too
// long (out untouched). The first and last arguments are ignored.
int GetModulePathName(char* unused, char* out, int unusedLen);

// Test seam: the files lie in `folder` (with its trailing "/") instead of
// beside the executable; empty: beside the executable again. For test
// programs only (the configuration fuzz target keeps the files in memory);
// the product never calls it.
void CfgUseFolderForTest(const std::string& folder);

// No operation throws: they run during static initialisation of the daemon.
class CCfg {
 public:
  CCfg();
  virtual ~CCfg();

  static std::string GetCfgPath();
  static std::string GetCurrentPath();
  static std::string GetCurrentPathFile(const std::string& name);
  static std::string GetCfgPathFile();
  static std::string GetUpdateCfgPathFile();
  static std::string GetOasVerPathFile();
  static std::string GetCameraCfgPathFile();

  static bool IsFileExists(const std::string& path);
  static bool IsCfgExists();
  static bool IsUpdateCfgExists();
  static bool IsCameraCfgExists();

  // Writes the default main file when it does not exist. Always 1.
  static int CreatCfgFile();
  // Loads cfgInfo (then the update file). A member missing or of another
  // type than integer reads as 0; a file that does not parse, or whose top
  // level is not an object, gives the defaults. Returns whether it parsed.
  static bool ReadFromCfgFile();
  static bool ReadFromUpdateCfgFile();
  // Writes cfgInfo to the update file and the main file. Always 1.
  static int ModifyCfgFile();
  static int WriteToCfgFile(CCfgData* data);
  static int WriteToUpdateCfgFile(std::string url);
  static bool ReadFromOasVerFile(std::string& version);
  static int WriteToCameraCfgFile(int value);
  static bool ReadFromCameraCfgFile(int* value);

  static CCfgData cfgInfo;
};
