// Package signature check against signatures made by the openssl command
// line.
#include <gtest/gtest.h>

#include "daemon/PackageSignature.h"
#include "daemon_update/TestFiles.h"

namespace {

using namespace update_test;

// Proves that VerifyPackageSignature accepts the matching package, signature and public key, and
// refuses when one of the three is altered, absent or foreign. SetUp writes a package and its
// test-key signature into a temporary directory. Verify passes the two paths on each call, so a
// test changes a file on disk and simply asks again. Before moving on to another kind of input a
// test puts the good file back, which leaves a single cause for the next refusal.
class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pub_ = ReadFile(TEST_PUBLIC_KEY);
    ASSERT_FALSE(pub_.empty());
    content_ = std::string("!<arch>\ndebian-binary   ") + std::string(100000, 'p');
    WriteFile(Pkg(), content_);
    sig_ = SignWithTestKey(content_);
    WriteFile(Sig(), sig_);
  }
  std::string Pkg() const { return dir_.File("p.deb"); }
  std::string Sig() const { return dir_.File("p.deb.sig"); }
  bool Verify() const { return VerifyPackageSignature(Pkg(), Sig(), pub_); }

  TempDir dir_;
  std::string pub_, content_, sig_;
};

TEST_F(SignatureTest, SignatureOfThePackageUnderTheKeyVerifies) { EXPECT_TRUE(Verify()); }

TEST_F(SignatureTest, AlteredPackageOrSignatureFails) {
  std::string pkg = content_;
  // The package is 24 header bytes plus 100000 times 'p', so index 50012 holds a 'p' that becomes
  // 'q': one flipped bit in the middle must be enough.
  pkg[pkg.size() / 2] ^= 1;
  WriteFile(Pkg(), pkg);
  EXPECT_FALSE(Verify());
  WriteFile(Pkg(), content_ + "x");
  EXPECT_FALSE(Verify());
  WriteFile(Pkg(), content_);
  // Confirms the package is good again, so the refusals below stem from the signature file alone.
  ASSERT_TRUE(Verify());

  std::string sig = sig_;
  sig[sig.size() - 1] ^= 1;
  WriteFile(Sig(), sig);
  EXPECT_FALSE(Verify());
  WriteFile(Sig(), "");
  EXPECT_FALSE(Verify());
  WriteFile(Sig(), std::string(300, '\x30'));
  EXPECT_FALSE(Verify());
  // A valid signature followed by one zero byte is refused too: trailing data is not ignored.
  WriteFile(Sig(), sig_ + std::string(1, '\0'));
  EXPECT_FALSE(Verify());
}

TEST_F(SignatureTest, MissingFilesFail) {
  EXPECT_FALSE(VerifyPackageSignature(dir_.File("none.deb"), Sig(), pub_));
  EXPECT_FALSE(VerifyPackageSignature(Pkg(), dir_.File("none.sig"), pub_));
}

TEST_F(SignatureTest, OtherKeysAreRefused) {
  // A signature by another P-256 key.
  const std::string other = dir_.File("other.key");
  ASSERT_TRUE(RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + other + "' 2>/dev/null"));
  WriteFile(Sig(), SignWith(other, content_));
  EXPECT_FALSE(Verify());
  // With the good signature back in place, the refusals below can only come from the key.
  WriteFile(Sig(), sig_);

  // Public keys of another curve or type, and text that is no key.
  ASSERT_TRUE(RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out '" + dir_.File("p384") +
                  "' && openssl pkey -in '" + dir_.File("p384") + "' -pubout -out '" + dir_.File("p384.pub") +
                  "'"));
  ASSERT_TRUE(RunCommand("openssl genpkey -algorithm ED25519 -out '" + dir_.File("ed") + "' && openssl pkey -in '" +
                  dir_.File("ed") + "' -pubout -out '" + dir_.File("ed.pub") + "'"));
  EXPECT_FALSE(VerifyPackageSignature(Pkg(), Sig(), ReadFile(dir_.File("p384.pub"))));
  EXPECT_FALSE(VerifyPackageSignature(Pkg(), Sig(), ReadFile(dir_.File("ed.pub"))));
  EXPECT_FALSE(VerifyPackageSignature(Pkg(), Sig(), ""));
  EXPECT_FALSE(VerifyPackageSignature(Pkg(), Sig(), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
}

}  // namespace
