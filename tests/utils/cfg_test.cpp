#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

const std::string kDefault =
    "{\"diffValue\":0,\"enRollTimeOut\":30,\"isLog\":1,\"loginOpen\":0,\"serverTime\":0,\"tryCount\":5,"
    "\"verifyTimeOut\":30}\n";

// A copy of the helper program in an empty temporary directory; it runs
// from a different working directory, so only the executable's own
// directory can explain where the files land.
class CfgDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/uafcfgXXXXXX";
    root_ = mkdtemp(tmpl);
    bin_ = root_ + "/bin/";
    work_ = root_ + "/work";
    ASSERT_EQ(mkdir(bin_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    ASSERT_EQ(std::system(("cp '" CFG_HELPER "' '" + bin_ + "cfg_helper'").c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  std::string Run(const std::string& args, const std::string& env = "") {
    const std::string cmd = "cd '" + work_ + "' && " + env + " timeout 60 '" + bin_ + "cfg_helper' " + args;
    FILE* p = popen(cmd.c_str(), "r");
    std::string result;
    char line[1024];
    output_.clear();
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
      output_ += line;
      if (std::strncmp(line, "RESULT ", 7) == 0) result = std::string(line + 7);
    }
    const int status = p != nullptr ? pclose(p) : -1;
    EXPECT_EQ(status, 0) << cmd;
    if (!result.empty() && result.back() == '\n') result.pop_back();
    return result;
  }

  std::string Read(const std::string& name) {
    std::ifstream in(bin_ + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(bin_ + name, std::ios::binary) << text; }
  bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
  size_t Entries(const std::string& dir) {
    size_t n = 0;
    DIR* d = opendir(dir.c_str());
    while (d != nullptr && readdir(d) != nullptr) ++n;
    if (d != nullptr) closedir(d);
    return n - 2;
  }

  struct stat Stat(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat((bin_ + name).c_str(), &st), 0) << name;
    return st;
  }

  std::string root_, bin_, work_;
  std::string output_;  // everything the last Run printed
};

// Runs the helper as an unprivileged user, for directories and files that
// such a user may or may not write.
constexpr char kAsNobody[] = "setpriv --reuid=65534 --regid=65534 --clear-groups";

const char kAfterTimeDiff[] =
    "{\"diffValue\":-120,\"enRollTimeOut\":30,\"isLog\":1,\"loginOpen\":0,\"serverTime\":999880,"
    "\"tryCount\":5,\"verifyTimeOut\":30}\n";

TEST_F(CfgDir, EmptyDirectoryGetsTheDefaultFile) {
  EXPECT_EQ(Run("show"),
            "parsed=1 isLog=1 loginOpen=0 enRollTimeOut=30 verifyTimeOut=30 tryCount=5 serverTime=0 diffValue=0 "
            "updateUrl=");
  EXPECT_EQ(Read("FidoUafCfg.json"), kDefault);
  EXPECT_FALSE(Exists(bin_ + "updateCfg.json"));
  EXPECT_EQ(Entries(work_), 0u);
  EXPECT_EQ(Entries(bin_), 2u);  // the helper and the main file
  EXPECT_EQ(Run("dir"), "rc=0 dir=" + bin_ + " cfg=" + bin_);
}

struct ReadCase {
  const char* main;
  const char* update;
  const char* expected;
};

// Missing and wrong-typed members read as 0; a file that does not parse (or
// is not an object) gives the defaults and is left as it is. Nothing throws
// out of the start-up read.
TEST_F(CfgDir, ReadsPartialWrongTypedAndBrokenFiles) {
  const ReadCase cases[] = {
      {"{\"isLog\":1}", nullptr,
       "parsed=1 isLog=1 loginOpen=0 enRollTimeOut=0 verifyTimeOut=0 tryCount=0 serverTime=0 diffValue=0 updateUrl="},
      {"{\"isLog\":\"yes\",\"tryCount\":7,\"diffValue\":[1],\"serverTime\":{\"a\":1},\"enRollTimeOut\":1.5,"
       "\"verifyTimeOut\":true,\"loginOpen\":null}",
       "{\"updateUrl\":5}",
       "parsed=1 isLog=0 loginOpen=0 enRollTimeOut=0 verifyTimeOut=0 tryCount=7 serverTime=0 diffValue=0 updateUrl="},
      {"{\"diffValue\":-120,\"tryCount\":99999999999}", "{\"updateUrl\":\"https://u.example/x\"}",
       "parsed=1 isLog=0 loginOpen=0 enRollTimeOut=0 verifyTimeOut=0 tryCount=0 serverTime=0 diffValue=-120 "
       "updateUrl=https://u.example/x"},
      {"not json", "[",
       "parsed=0 isLog=1 loginOpen=0 enRollTimeOut=30 verifyTimeOut=30 tryCount=5 serverTime=0 diffValue=0 updateUrl="},
      {"[1,2]", "\"text\"",
       "parsed=0 isLog=1 loginOpen=0 enRollTimeOut=30 verifyTimeOut=30 tryCount=5 serverTime=0 diffValue=0 updateUrl="},
      {"", nullptr,
       "parsed=0 isLog=1 loginOpen=0 enRollTimeOut=30 verifyTimeOut=30 tryCount=5 serverTime=0 diffValue=0 updateUrl="},
  };
  for (const auto& c : cases) {
    Write("FidoUafCfg.json", c.main);
    if (c.update != nullptr) Write("updateCfg.json", c.update);
    EXPECT_EQ(Run("show"), c.expected) << c.main;
    EXPECT_EQ(Read("FidoUafCfg.json"), c.main);
    unlink((bin_ + "updateCfg.json").c_str());
  }
}

TEST_F(CfgDir, ModifyRewritesBothFilesWholeAndNegativeValuesSurvive) {
  Write("FidoUafCfg.json", "not json");
  EXPECT_EQ(Run("modify -120 http://h/u"),
            "parsed=1 isLog=1 loginOpen=0 enRollTimeOut=30 verifyTimeOut=30 tryCount=5 serverTime=0 diffValue=-120 "
            "updateUrl=http://h/u");
  EXPECT_EQ(Read("FidoUafCfg.json"),
            "{\"diffValue\":-120,\"enRollTimeOut\":30,\"isLog\":1,\"loginOpen\":0,\"serverTime\":0,\"tryCount\":5,"
            "\"verifyTimeOut\":30}\n");
  EXPECT_EQ(Read("updateCfg.json"), "{\"updateUrl\":\"http://h/u\"}\n");
  EXPECT_EQ(Entries(bin_), 3u);  // no temporary file left behind
}

// A rewrite keeps every byte of the update address, also one that is not
// UTF-8, and escapes control bytes the one way the compact writer does.
TEST_F(CfgDir, RewriteKeepsTheBytesOfTheUpdateAddress) {
  Write("updateCfg.json", "{\"updateUrl\":\"http://h\xc3/x?y=1\\u001f\xff\"}");
  EXPECT_EQ(Run("timediff 0", "UAF_TEST_NOW=0"),
            "parsed=1 isLog=1 loginOpen=0 enRollTimeOut=30 verifyTimeOut=30 tryCount=5 serverTime=0 diffValue=0 "
            "updateUrl=http://h\xc3/x?y=1\x1f\xff");
  EXPECT_EQ(Read("updateCfg.json"), "{\"updateUrl\":\"http://h\xc3/x?y=1\\u001F\xff\"}\n");
}

TEST_F(CfgDir, ServerTimeLandsInTheFile) {
  EXPECT_EQ(Run("timediff 999880", "UAF_TEST_NOW=1000000"),
            "parsed=1 isLog=1 loginOpen=0 enRollTimeOut=30 verifyTimeOut=30 tryCount=5 serverTime=999880 "
            "diffValue=-120 updateUrl=");
  EXPECT_EQ(Read("FidoUafCfg.json"),
            "{\"diffValue\":-120,\"enRollTimeOut\":30,\"isLog\":1,\"loginOpen\":0,\"serverTime\":999880,"
            "\"tryCount\":5,\"verifyTimeOut\":30}\n");
  EXPECT_EQ(Read("updateCfg.json"), "{\"updateUrl\":\"\"}\n");
}

// The rewrite gives the new file the old one's mode and owner.
TEST_F(CfgDir, RewriteKeepsModeAndOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the file another owner needs root";
  Run("show");
  ASSERT_EQ(chmod((bin_ + "FidoUafCfg.json").c_str(), 0666), 0);
  ASSERT_EQ(chown((bin_ + "FidoUafCfg.json").c_str(), 12345, 23456), 0);
  Run("timediff 999880", "UAF_TEST_NOW=1000000");
  EXPECT_EQ(Read("FidoUafCfg.json"), kAfterTimeDiff);
  const struct stat st = Stat("FidoUafCfg.json");
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 23456u);
  EXPECT_EQ(Entries(bin_), 3u);  // no temporary file left behind
}

// A user who may write the file but not its directory still gets the
// update, written in place; a file that cannot be written at all is
// reported, not silently dropped.
TEST_F(CfgDir, ADirectoryThatTakesNoNewFileGetsTheFileRewrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  Run("show");
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod((bin_ + "FidoUafCfg.json").c_str(), 0666), 0);
  EXPECT_EQ(Run("timediff 999880", std::string("UAF_TEST_NOW=1000000 ") + kAsNobody),
            "parsed=1 isLog=1 loginOpen=0 enRollTimeOut=30 verifyTimeOut=30 tryCount=5 serverTime=999880 "
            "diffValue=-120 updateUrl=");
  EXPECT_EQ(Read("FidoUafCfg.json"), kAfterTimeDiff);
  const struct stat st = Stat("FidoUafCfg.json");
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(st.st_uid, 0u);
  // updateCfg.json did not exist and cannot be created there.
  EXPECT_FALSE(Exists(bin_ + "updateCfg.json"));
  EXPECT_NE(output_.find("updateCfg.json not written: Permission denied"), std::string::npos) << output_;
  EXPECT_EQ(Entries(bin_), 2u);

  ASSERT_EQ(chmod((bin_ + "FidoUafCfg.json").c_str(), 0644), 0);
  Run("timediff 999000", std::string("UAF_TEST_NOW=1000000 ") + kAsNobody);
  EXPECT_EQ(Read("FidoUafCfg.json"), kAfterTimeDiff);
  EXPECT_NE(output_.find("FidoUafCfg.json not written: Permission denied"), std::string::npos) << output_;
}

TEST_F(CfgDir, VersionAndCameraFiles) {
  EXPECT_EQ(Run("oas"), "ok=0 version=unchanged");
  Write("OasVersion.json", "{\"oasVersion\":\"1.2.3\"}");
  EXPECT_EQ(Run("oas"), "ok=1 version=1.2.3");
  Write("OasVersion.json", "{\"oasVersion\":7}");
  EXPECT_EQ(Run("oas"), "ok=1 version=");
  EXPECT_EQ(Run("camera 42"), "ok=1 value=42");
  EXPECT_EQ(Read("CameraCfg.json"), "{\"startEdgeTime\":42}\n");
}

}  // namespace
