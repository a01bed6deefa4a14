// The process pieces: logger formatting, the pid-file guard, the TLS
// context of the HTTPS listener.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "DaemonTestUtil.h"
#include "daemon/HostLog.h"
#include "daemon/SingleInstance.h"
#include "daemon/TlsSetup.h"
#include "utils/Log.h"

namespace {

using daemontest::ReadFile;
using daemontest::TempDir;

TEST(HostLog, PercentInArgumentsIsWrittenAsFormatted) {
  EXPECT_EQ(uafhost::FormatLogMessage("value %s", "100%d%n"), "value 100%d%n");
}

TEST(HostLog, LongMessageIsCutNotOverflowed) {
  const std::string big(30000, 'x');
  const std::string text = uafhost::FormatLogMessage("%s", big.c_str());
  EXPECT_EQ(text.size(), uafhost::kLogBufferSize - 1);
}

TEST(HostLog, LineReachesTheDailyFile) {
  char name[128] = {0};
  get_local_data(name);
  const std::string path = GetLogPath() + name;
  const std::string marker = "host log marker 100% " + std::to_string(getpid());
  uaf_printf("%s", marker.c_str());
  EXPECT_NE(ReadFile(path).find(marker + "\r\n"), std::string::npos) << path;
}

// Runs ProcessAlreadyRunning in a child and returns its result.
int GuardInChild(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) _exit(uafhost::ProcessAlreadyRunning(path.c_str()));
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, HoldsTheLockAndWritesThePid) {
  TempDir dir;
  const std::string pid = dir.File("fidouaf.pid");
  {
    std::ofstream old(pid);
    old << "999999999999 stale content";
  }
  ASSERT_EQ(uafhost::ProcessAlreadyRunning(pid.c_str()), 0);
  EXPECT_EQ(GuardInChild(pid), 1);  // another process: refused
  // Last: closing any descriptor of the file drops this process's lock.
  EXPECT_EQ(ReadFile(pid), std::to_string(getpid()) + std::string(1, '\0'));
}

TEST(SingleInstance, NewFileHasMode0644) {
  TempDir dir;
  const std::string pid = dir.File("new.pid");
  const mode_t old = umask(0);
  EXPECT_EQ(GuardInChild(pid), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(pid.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(SingleInstance, UnopenablePathRunsWithoutGuard) {
  EXPECT_EQ(GuardInChild("/nonexistent-dir-for-uafhostd/fidouaf.pid"), 0);
}

TEST(SingleInstance, SymlinkIsNotFollowed) {
  TempDir dir;
  const std::string target = dir.File("precious");
  {
    std::ofstream f(target);
    f << "keep me";
  }
  const std::string link = dir.File("fidouaf.pid");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(GuardInChild(link), 0);  // no guard, and nothing written
  EXPECT_EQ(ReadFile(target), "keep me");
}

class TlsSetupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_TRUE(daemontest::MakeDerPair(dir_->File("server.cer"), dir_->File("server.pvk")));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ctx_ = SSL_CTX_new(TLS_server_method()); }
  void TearDown() override { SSL_CTX_free(ctx_); }

  static TempDir* dir_;
  SSL_CTX* ctx_ = nullptr;
};
TempDir* TlsSetupTest::dir_ = nullptr;

TEST_F(TlsSetupTest, LoadsDerPairWithTheExactOptions) {
  ASSERT_TRUE(uafhost::SetUpTlsContext(*ctx_, dir_->File("server.cer"), dir_->File("server.pvk")));
  EXPECT_EQ(SSL_CTX_get_options(ctx_), 0x82030854ULL);
  EXPECT_NE(SSL_CTX_get0_certificate(ctx_), nullptr);
}

TEST_F(TlsSetupTest, RefusesMissingOrWrongFiles) {
  const std::string cert = dir_->File("server.cer");
  const std::string key = dir_->File("server.pvk");
  EXPECT_FALSE(uafhost::SetUpTlsContext(*ctx_, dir_->File("missing.cer"), key));
  EXPECT_FALSE(uafhost::SetUpTlsContext(*ctx_, cert, dir_->File("missing.pvk")));
  EXPECT_FALSE(uafhost::SetUpTlsContext(*ctx_, key, cert));                           // swapped
  EXPECT_FALSE(uafhost::SetUpTlsContext(*ctx_, cert + ".pem", key + ".pem"));         // PEM, not DER
}

TEST_F(TlsSetupTest, RefusesAKeyOfAnotherCertificate) {
  TempDir other;
  ASSERT_TRUE(daemontest::MakeDerPair(other.File("c.cer"), other.File("k.pvk")));
  EXPECT_FALSE(uafhost::SetUpTlsContext(*ctx_, dir_->File("server.cer"), other.File("k.pvk")));
}

}  // namespace
