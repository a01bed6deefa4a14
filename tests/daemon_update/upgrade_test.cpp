// CUpgrade against a local update server: the version document, the
// version order, and download, signature check and install of a package
// with a stand-in installer. The configuration files lie beside this
// executable, so these tests run one at a time (ctest resource lock).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "daemon/Upgrade.h"
#include "daemon/Version.h"
#include "daemon_update/TestFiles.h"
#include "daemon_update/TestPeers.h"
#include "support/ChildSignals.h"
#include "utils/Cfg.h"

namespace {

using namespace update_test;
using std::chrono::milliseconds;

std::string VersionDoc(const std::string& version) { return "{\"oasVersion\":\"" + version + "\"}"; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from default seams and then shortens the timeouts, so that a test with a silent
    // server ends within seconds.
    g_upgradeSeams = UpgradeSeams();
    g_upgradeSeams.installer = FAKE_DPKG;
    g_upgradeSeams.limits.connectTimeout = milliseconds(2000);
    g_upgradeSeams.limits.readTimeout = milliseconds(1000);
    g_upgradeSeams.limits.wholeDownload = milliseconds(10000);
    // A build with another built-in key would refuse packages signed by the test key, so the seam
    // puts the test key in its place. In a test-key build the seam stays empty and the built-in
    // key is used.
    if (!VESK_UPDATE_KEY_IS_TEST) g_upgradeSeams.publicKeyPem = ReadFile(TEST_PUBLIC_KEY);
    CUpgrade::exeVer.clear();
    record_ = dir_.File("record");
    // The installer runs as a child process and inherits the environment, which is how it learns
    // where to write its record. FAKE_DPKG_EXIT is cleared because the installer failure test sets
    // it and does not take it back.
    setenv("FAKE_DPKG_RECORD", record_.c_str(), 1);
    unsetenv("FAKE_DPKG_EXIT");
    SetAddress(server_.Base() + "/updates/");
  }
  void TearDown() override {
    // Both files outlast the process, so they are removed here; a leftover address or version file
    // would change what the next test sees.
    unlink(CCfg::GetUpdateCfgPathFile().c_str());
    unlink(CCfg::GetOasVerPathFile().c_str());
    g_upgradeSeams = UpgradeSeams();
  }

  static void SetAddress(const std::string& address) { CCfg::WriteToUpdateCfgFile(address); }

  int Check() {
    // A new CUpgrade serves each call, so nothing passes from Check to Install inside the object;
    // the version travels in the static exeVer, which some tests set directly.
    CUpgrade upgrade;
    return upgrade.GetVersionFile(nullptr);
  }
  int Install() {
    CUpgrade upgrade;
    return upgrade.Update(nullptr);
  }
  // Offers version v with a package and, unless told otherwise, its
  // signature by the test key.
  void Offer(const std::string& v, const std::string& package, bool sign = true) {
    server_.Put("/updates/OasVersion.json", {200, VersionDoc(v), false, ""});
    const std::string name = "/updates/fidoUaf-amd64-ubuntu" + v + ".deb";
    server_.Put(name, {200, package, false, ""});
    if (sign) server_.Put(name + ".sig", {200, SignWithTestKey(package), false, ""});
  }
  bool Installed() const { return Exists(record_); }

  FileServer server_;
  TempDir dir_;
  std::string record_;
};

TEST_F(UpgradeTest, OfferedVersionIsComparedAsBytes) {
  struct Case {
    const char* offered;
    int result;
  };
  // Result 0 means newer than 1.0.1, 1 means not newer. A longer text wins when the shorter one is
  // its prefix, so "1.0.10" and "1.0.1-" are newer and "1.0" is not. Byte order is not numeric
  // order: "1.0.10" would sort before "1.0.2".
  const Case cases[] = {{"1.0.2", 0}, {"1.0.10", 0}, {"1.0.1a", 0}, {"2", 0},  {"1.0.1", 1},
                        {"1.0", 1},   {"1.0.0", 1},  {"0.9.9", 1},  {"", 1},   {"1.0.1-", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    server_.Put("/updates/OasVersion.json", {200, VersionDoc(c.offered), false, ""});
    EXPECT_EQ(Check(), c.result);
    // The offered text is stored even when the result is 1, the empty one included.
    EXPECT_EQ(CUpgrade::exeVer, c.offered);
  }
  // As a signed char 0x80 would be -128 and sort below '1' (49); unsigned it is 128 and sorts
  // above.
  EXPECT_TRUE(IsNewerVersion("\x80", "1"));  // bytes compare unsigned
  EXPECT_STREQ(BIN_VER, "1.0.1");
}

TEST_F(UpgradeTest, AddressWithOrWithoutSlashAsksForTheSameUrl) {
  server_.Put("/updates/OasVersion.json", {200, VersionDoc("1.0.2"), false, ""});
  for (const std::string& address : {server_.Base() + "/updates", server_.Base() + "/updates/"}) {
    SCOPED_TRACE(address);
    server_.ClearRequests();
    SetAddress(address);
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(server_.Requests(),
              (std::vector<std::string>{"HEAD /updates/OasVersion.json", "GET /updates/OasVersion.json"}));
  }
  // Repeated slashes are kept rather than folded: two at the end of a path become three. A bare
  // host gets one slash whether or not it brought its own.
  EXPECT_EQ(UpdateFileUrl("http://h/u//", "f"), "http://h/u///f");
  EXPECT_EQ(UpdateFileUrl("http://h:8080", "f"), "http://h:8080/f");
  EXPECT_EQ(UpdateFileUrl("http://h:8080/", "f"), "http://h:8080/f");
}

TEST_F(UpgradeTest, VersionDocumentFailures) {
  SetAddress("");
  // The codes tell the stages apart: 4 when there is no address, be it empty or without a file, 2
  // when the download fails, 3 when the document or its version text is refused.
  EXPECT_EQ(Check(), 4);
  unlink(CCfg::GetUpdateCfgPathFile().c_str());
  EXPECT_EQ(Check(), 4);

  SetAddress(server_.Base() + "/updates");
  EXPECT_EQ(Check(), 2);  // nothing offered: 404
  server_.Put("/updates/OasVersion.json", {200, VersionDoc("1.0.2"), true, ""});
  EXPECT_EQ(Check(), 2);  // no Content-Length
  EXPECT_FALSE(Exists(CCfg::GetOasVerPathFile()));

  // A marker value: a refused document must leave the previous version in place.
  CUpgrade::exeVer = "kept";
  const char* const unreadable[] = {"not json", "[1]"};
  for (const char* doc : unreadable) {
    SCOPED_TRACE(doc);
    server_.Put("/updates/OasVersion.json", {200, doc, false, ""});
    EXPECT_EQ(Check(), 3);
  }
  // The version becomes part of a URL and of a file name, so slashes, double dots, spaces, line
  // breaks and semicolons are refused. The length limit is 64: 65 nines fail here and 64 pass
  // below.
  const std::string refused[] = {"1.0.2/../../x", "1.0/2", "..", "1..2", "1.0 2", "1.0.2\n", "1.0;2",
                                 std::string(65, '9')};
  for (const std::string& v : refused) {
    SCOPED_TRACE(v);
    server_.Put("/updates/OasVersion.json", {200, VersionDoc(v), false, ""});
    EXPECT_EQ(Check(), 3);
    EXPECT_EQ(CUpgrade::exeVer, "kept");
  }
  server_.Put("/updates/OasVersion.json", {200, VersionDoc(std::string(64, '9')), false, ""});
  EXPECT_EQ(Check(), 0);
  EXPECT_TRUE(IsOfferedVersionText("1.0.2+deb12u1~rc-1"));
}

TEST_F(UpgradeTest, StalledServerGivesUpInBoundedTime) {
  RawPeer peer(PeerConduct{true, "", "", milliseconds(0), false});
  SetAddress(peer.Base());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Check(), 2);
  // The 8 second bound lies under the 10 second limit for a whole download, so the shorter
  // timeouts have to end the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));

  // The failed check supplied no version, so one is set by hand to give Install something to ask
  // for.
  CUpgrade::exeVer = "1.0.2";
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(Install(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_FALSE(Installed());
}

TEST_F(UpgradeTest, SignedPackageIsInstalledWithOneArgumentAfterDashes) {
  const std::string package = "!<arch>\n" + std::string(50000, 'd');
  Offer("1.0.2", package);
  ASSERT_EQ(Check(), 0);
  ASSERT_EQ(Install(), 0);

  const std::vector<std::string> rec = Lines(ReadFile(record_));
  // Five lines are expected: the argument count, three arguments and the directory mode. The fatal
  // assertion guards the indexing below.
  ASSERT_EQ(rec.size(), 5u);
  EXPECT_EQ(rec[0], "argc=3");
  EXPECT_EQ(rec[1], "arg=-i");
  EXPECT_EQ(rec[2], "arg=--");
  // Drops the four characters of "arg=" to leave the bare path.
  const std::string path = rec[3].substr(4);
  EXPECT_EQ(path.rfind("/var/tmp/fidoUaf-", 0), 0u) << path;
  EXPECT_EQ(path.substr(path.rfind('/')), "/fidoUaf-amd64-ubuntu1.0.2.deb");
  EXPECT_EQ(rec[4], "dirmode=700");
  // The installer kept a copy of what it was given, since the downloaded file itself is gone once
  // Install returns.
  EXPECT_EQ(ReadFile(record_ + ".pkg"), package);
  // The private directory goes with the update.
  EXPECT_FALSE(Exists(path.substr(0, path.rfind('/'))));

  const std::vector<std::string> asked = server_.Requests();
  EXPECT_EQ(asked.back(), "GET /updates/fidoUaf-amd64-ubuntu1.0.2.deb.sig");
}

// The daemon blocks its stop signals for its signal thread: the installer
// starts with none blocked and none of them ignored, so a service
// manager's stop reaches it.
TEST_F(UpgradeTest, InstallerStartsWithNoSignalBlockedOrIgnored) {
  Offer("1.0.3", "!<arch>\npackage");
  ASSERT_EQ(Check(), 0);
  // Declared outside the block so that the result is asserted after the guard has released the
  // signals; -1 cannot pass for success.
  int installed = -1;
  {
    const vesktest::StopSignalsHeld held;
    ASSERT_TRUE(held.Held());
    installed = Install();
  }
  ASSERT_EQ(installed, 0);
  EXPECT_TRUE(vesktest::StartedWithCleanSignals(Lines(ReadFile(record_ + ".signals"))));
}

TEST_F(UpgradeTest, PackageWithoutAValidSignatureIsNotInstalled) {
  const std::string package = "!<arch>\npackage";
  struct Case {
    const char* what;
    bool sign;
    std::string signature;  // served when sign is false and this is set
  };
  const Case cases[] = {
      {"no signature", false, ""},
      {"signature of other bytes", false, SignWithTestKey(package + "!")},
      {"garbage signature", false, "not a signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes away the signature of the previous case, so that each case starts with none on the
    // server.
    server_.Remove("/updates/fidoUaf-amd64-ubuntu1.0.2.deb.sig");
    Offer("1.0.2", package, c.sign);
    if (!c.signature.empty()) server_.Put("/updates/fidoUaf-amd64-ubuntu1.0.2.deb.sig", {200, c.signature, false, ""});
    ASSERT_EQ(Check(), 0);
    EXPECT_EQ(Install(), 1);
    EXPECT_FALSE(Installed());
  }
  // Signed, but the package served is not the one signed.
  Offer("1.0.2", package);
  // Replaces only the package; the signature on the server still belongs to the shorter text.
  server_.Put("/updates/fidoUaf-amd64-ubuntu1.0.2.deb", {200, package + "evil", false, ""});
  EXPECT_EQ(Install(), 1);
  EXPECT_FALSE(Installed());
}

TEST_F(UpgradeTest, PackageThatCannotBeDownloadedIsNotInstalled) {
  Offer("1.0.2", "pkg");
  ASSERT_EQ(Check(), 0);
  server_.Remove("/updates/fidoUaf-amd64-ubuntu1.0.2.deb");
  EXPECT_EQ(Install(), 1);
  EXPECT_FALSE(Installed());

  // Over the package cap: refused after HEAD.
  Offer("1.0.2", std::string(4096, 'p'));
  // One byte less than the 4096 offered, so the package is over the limit by the smallest possible
  // amount.
  g_upgradeSeams.limits.maxBytes = 4095;
  server_.ClearRequests();
  EXPECT_EQ(Install(), 1);
  EXPECT_FALSE(Installed());
  EXPECT_EQ(server_.Requests(), std::vector<std::string>{"HEAD /updates/fidoUaf-amd64-ubuntu1.0.2.deb"});
}

TEST_F(UpgradeTest, InstallerFailureAndMissingInstaller) {
  Offer("1.0.2", "pkg");
  ASSERT_EQ(Check(), 0);
  setenv("FAKE_DPKG_EXIT", "3", 1);
  // Update returns the raw wait status here: on Linux exit code 3 arrives as 768. An installer
  // that exits with 1 would give 256, which stays distinct from the plain 1 of a failed download
  // or signature.
  const int status = Install();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_TRUE(Installed());

  // Without this the record of the first run would make Installed true for the second.
  unlink(record_.c_str());
  g_upgradeSeams.installer = dir_.File("no-such-installer");
  EXPECT_EQ(Install(), 1);
  EXPECT_FALSE(Installed());
}

TEST_F(UpgradeTest, UnsafeVersionSetDirectlyIsRefusedBeforeDownload) {
  Offer("1.0.2", "pkg");
  CUpgrade::exeVer = "../../etc/x";
  server_.ClearRequests();
  EXPECT_EQ(Install(), 1);
  // The refusal comes before any request, not as a failed download.
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(testdownload(), 0);
  EXPECT_FALSE(Installed());
}

TEST_F(UpgradeTest, BuiltInKeyIsTheTestKeyOfThisBuild) {
  if (!VESK_UPDATE_KEY_IS_TEST) GTEST_SKIP() << "built with a vendor key";
  // An empty seam means the built-in key does the check. Offer signs with the test key, so a
  // successful install shows that the two keys belong together.
  ASSERT_TRUE(g_upgradeSeams.publicKeyPem.empty());
  Offer("1.0.2", "pkg");
  ASSERT_EQ(Check(), 0);
  EXPECT_EQ(Install(), 0);
}

}  // namespace
