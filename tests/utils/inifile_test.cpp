/*
 * Runs the profile reader and writer on real files, each test in a temporary directory of its own.
 * Tests put raw bytes into the file, call the functions by path and compare both the results and
 * the bytes left behind, so changes to line ends or neighbouring lines show up. A second fixture
 * also enters that directory, because the policy and status functions use fixed file names
 * relative to it, and it resets the global settings they load.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "uafcore/authenticator/LibGlobals.h"
#include "utils/Log.h"
#include "utils/inifile/inifile.h"

namespace {

// Gives each test an empty directory and the path of a profile in it. The profile does not exist
// until a test calls Put or a writer creates it, so tests of a missing file need no preparation.
class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vesk-ini-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/profile.ini";
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // Replaces the whole file, so table rows cannot mix. Binary mode keeps CR and LF exactly as
  // given.
  void Put(const std::string& text) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::string Get() const {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool Exists() const { return access(path.c_str(), F_OK) == 0; }

  std::string dir, path;
};

TEST_F(IniFile, ReadTable) {
  // Where found is 0 the default has been copied out instead. Names must match in full, blanks
  // included: in "isLog = 1" the key is "isLog " with its blank and the value is " 1". A byte 0xFF
  // ends the text for the reader, so "k=1\xFFz" yields 1.
  const struct {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    int found;
    const char* value;
  } cases[] = {
      {"plain", "[FIDOUAF]\nisLog=1\n", "FIDOUAF", "isLog", 1, "1"},
      {"a header that is part of the name", "[FIDO]\nisLog=7\n", "FIDOUAF", "isLog", 0, "dflt"},
      {"a longer header", "[FIDOUAFX]\nisLog=7\n", "FIDOUAF", "isLog", 0, "dflt"},
      {"a key that is part of the name", "[FIDOUAF]\nis=7\n", "FIDOUAF", "isLog", 0, "dflt"},
      {"blanks belong to the key", "[S]\nisLog = 1\n", "S", "isLog", 0, "dflt"},
      {"blanks belong to the value", "[S]\nisLog = 1\n", "S", "isLog ", 1, " 1"},
      {"CR LF line ends", "[S]\r\nk=v\r\nz=1\r\n", "S", "k", 1, "v"},
      {"CR line ends", "[S]\rk=v\rz=1\r", "S", "k", 1, "v"},
      {"comment lines", "[S]\n;k=x\nk=y\n", "S", "k", 1, "y"},
      {"duplicate keys: the first", "[S]\nk=1\nk=2\n", "S", "k", 1, "1"},
      {"duplicate sections: both searched", "[S]\na=1\n[T]\nk=0\n[S]\nk=2\n", "S", "k", 1, "2"},
      {"missing section", "[T]\nk=1\n", "S", "k", 0, "dflt"},
      {"key of another section", "[A]\nk=1\n[B]\nx=2\n", "B", "k", 0, "dflt"},
      {"empty header", "[]\nk=1\n", "S", "k", 0, "dflt"},
      {"header without its bracket", "[S\nk=1\n", "S", "k", 0, "dflt"},
      {"key before any header", "k=1\n[S]\n", "S", "k", 0, "dflt"},
      {"0xFF hides the rest", "[S]\nk=1\n\xFF[T]\nx=2\n", "T", "x", 0, "dflt"},
      {"before the 0xFF", "[S]\nk=1\xFFz\n", "S", "k", 1, "1"},
      {"'=' in the value", "[S]\nk=a=b\n", "S", "k", 1, "a=b"},
      {"empty value", "[S]\nk=\n", "S", "k", 1, ""},
      {"no line end at the end", "[S]\nk=v", "S", "k", 1, "v"},
      {"empty file", "", "S", "k", 0, "dflt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put(c.text);
    // Neither a hit nor a miss may leave this marker, since a default is supplied in each row.
    char out[64] = "untouched";
    EXPECT_EQ(read_profile_string(c.section, c.key, out, sizeof out, "dflt", path.c_str()), c.found);
    EXPECT_STREQ(out, c.value);
  }
}

TEST_F(IniFile, ValuesThatDoNotFitAreNotCut) {
  Put("[S]\nk=abcd\n");
  char out[5] = "";
  // The size counts the terminating NUL: "abcd" needs all 5 bytes, and with 4 it is refused.
  EXPECT_EQ(read_profile_string("S", "k", out, 5, "x", path.c_str()), 1);
  EXPECT_STREQ(out, "abcd");
  EXPECT_EQ(read_profile_string("S", "k", out, 4, "x", path.c_str()), 0);
  EXPECT_STREQ(out, "x");  // refused like a missing key: the default
  EXPECT_EQ(read_profile_string("S", "k", out, 4, "long", path.c_str()), 0);
  EXPECT_STREQ(out, "");  // nor is the default cut
  strcpy(out, "keep");
  EXPECT_EQ(read_profile_string("S", "missing", out, 5, nullptr, path.c_str()), 0);
  EXPECT_STREQ(out, "keep");  // no default: untouched
}

TEST_F(IniFile, FileSizeLimit) {
  const std::string head = "[S]\nk=v\n";
  // The largest file accepted is one byte below MAX_FILE_SIZE. The semicolons form one long
  // comment line, so they add size without adding keys.
  Put(head + std::string(MAX_FILE_SIZE - 1 - head.size(), ';'));
  char out[8] = "";
  EXPECT_EQ(read_profile_string("S", "k", out, sizeof out, nullptr, path.c_str()), 1);
  Put(head + std::string(MAX_FILE_SIZE - head.size(), ';'));
  // At exactly MAX_FILE_SIZE the read behaves like a missing key, and the write below must leave
  // the file as it was.
  EXPECT_EQ(read_profile_string("S", "k", out, sizeof out, "d", path.c_str()), 0);
  EXPECT_STREQ(out, "d");
  const std::string before = Get();
  EXPECT_EQ(write_profile_string("S", "k", "w", path.c_str()), 0);
  EXPECT_EQ(Get(), before);
  // A write whose result would not fit is refused too.
  Put(head + std::string(MAX_FILE_SIZE - 4 - head.size(), ';'));
  const std::string nearly = Get();
  // The file has 4 bytes to go to the limit, and the new line "longer=value" with its line feed
  // would add 13.
  EXPECT_EQ(write_profile_string("S", "longer", "value", path.c_str()), 0);
  EXPECT_EQ(Get(), nearly);
}

TEST_F(IniFile, Integers) {
  Put("[S]\na=  -12x\nb=abc\nc=99999999999\nd=2147483647\ne=-2147483648\nf=2147483648\n");
  const char* p = path.c_str();
  // Leading blanks are skipped and parsing stops at the first character that is no digit, so "
  // -12x" is -12. Text without digits gives 0, not the default; the default stands for a missing
  // key or file and for numbers outside the 32-bit range.
  EXPECT_EQ(read_profile_int("S", "a", 5, p), -12);
  EXPECT_EQ(read_profile_int("S", "b", 5, p), 0);
  EXPECT_EQ(read_profile_int("S", "c", 5, p), 5);
  EXPECT_EQ(read_profile_int("S", "d", 5, p), 2147483647);
  // Written as a subtraction because the literal 2147483648 does not fit an int before the minus
  // is applied.
  EXPECT_EQ(read_profile_int("S", "e", 5, p), -2147483647 - 1);
  EXPECT_EQ(read_profile_int("S", "f", 5, p), 5);
  EXPECT_EQ(read_profile_int("S", "missing", 5, p), 5);
  EXPECT_EQ(read_profile_int("S", "a", 5, (dir + "/none.ini").c_str()), 5);
}

TEST_F(IniFile, BadArgumentsFailQuietly) {
  Put("[S]\nk=v\n");
  char out[8] = "";
  // Each call spoils one argument and keeps the others usable, so a 0 can be traced to that
  // argument.
  EXPECT_EQ(read_profile_string(nullptr, "k", out, 8, nullptr, path.c_str()), 0);
  EXPECT_EQ(read_profile_string("", "k", out, 8, nullptr, path.c_str()), 0);
  EXPECT_EQ(read_profile_string("S", "", out, 8, nullptr, path.c_str()), 0);
  EXPECT_EQ(read_profile_string("S", "k", nullptr, 8, nullptr, path.c_str()), 0);
  EXPECT_EQ(read_profile_string("S", "k", out, 0, nullptr, path.c_str()), 0);
  EXPECT_EQ(read_profile_string("S", "k", out, 8, nullptr, ""), 0);
  EXPECT_EQ(read_profile_string("S", "k", out, 8, nullptr, nullptr), 0);
  // A null value is refused, whereas an empty one is legal and writes "k=".
  EXPECT_EQ(write_profile_string("S", "k", nullptr, path.c_str()), 0);
  EXPECT_EQ(write_profile_string("S", nullptr, "v", path.c_str()), 0);
  EXPECT_EQ(write_profile_string("S", "k", "v", ""), 0);
  EXPECT_EQ(Get(), "[S]\nk=v\n");
}

TEST_F(IniFile, WriteTable) {
  // A replaced value leaves the other bytes of the file alone, including the CR after it. A new
  // key goes directly below its section header, ending in a plain LF even in a CR LF file, and a
  // new section is appended after a blank line. The "%s%d" row makes sure that file content is not
  // taken for a format string.
  const struct {
    const char* what;
    bool exists;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  } cases[] = {
      {"missing file", false, "", "S", "k", "v", "[S]\nk=v\n"},
      {"empty file", true, "", "S", "k", "v", "[S]\nk=v\n"},
      {"existing key, the rest byte for byte", true, "[S]\na=%s%d\nk=old\r\nz=1\n", "S", "k", "new",
       "[S]\na=%s%d\nk=new\r\nz=1\n"},
      {"new key first in its section", true, "; top\n[S]\na=1\n[T]\nb=2\n", "S", "k", "v",
       "; top\n[S]\nk=v\na=1\n[T]\nb=2\n"},
      {"section header on the last line", true, "[S]", "S", "k", "v", "[S]\nk=v\n"},
      {"CR LF header", true, "[S]\r\na=1\r\n", "S", "k", "v", "[S]\r\nk=v\na=1\r\n"},
      {"new section appended", true, "[T]\nb=2\n", "S", "k", "v", "[T]\nb=2\n\n[S]\nk=v\n"},
      {"exact section names", true, "[SS]\nk=1\n", "S", "k", "2", "[SS]\nk=1\n\n[S]\nk=2\n"},
      {"exact key names", true, "[S]\nkk=1\n", "S", "k", "2", "[S]\nk=2\nkk=1\n"},
      {"the first of duplicate keys", true, "[S]\nk=1\nk=2\n", "S", "k", "3", "[S]\nk=3\nk=2\n"},
      {"bytes after 0xFF are kept", true, "[S]\nk=1\n\xFFtail", "S", "k", "2", "[S]\nk=2\n\xFFtail"},
      {"an empty value", true, "[S]\nk=1\n", "S", "k", "", "[S]\nk=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous row's result, so that the missing-file row really starts without one.
    unlink(path.c_str());
    if (c.exists) Put(c.before);
    EXPECT_EQ(write_profile_string(c.section, c.key, c.value, path.c_str()), 1);
    EXPECT_EQ(Get(), c.after);
  }
}

TEST_F(IniFile, StructureChangingWritesAreRefused) {
  Put("[S]\nk=v\n");
  // Each string would change how the file reads back. A line break in the value would add the line
  // "b=c", "a=b" as a key would read as key a, a leading '[' or ';' would turn the entry into a
  // header or a comment, and 0xFF would hide what follows.
  const struct {
    const char *section, *key, *value;
  } cases[] = {
      {"S", "k", "a\nb=c"}, {"S", "k", "a\rb"},  {"S", "a=b", "v"}, {"S", "a\nb", "v"},
      {"S]", "k", "v"},     {"S\n", "k", "v"},   {"S", "[T]", "v"}, {"S", ";k", "v"},
      {"S", "k", "a\xFF"},  {"S\xFF", "k", "v"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_profile_string(c.section, c.key, c.value, path.c_str()), 0) << c.section << "/" << c.key;
  }
  EXPECT_EQ(Get(), "[S]\nk=v\n");
}

TEST_F(IniFile, RewrittenThroughATemporaryFile) {
  Put("[S]\nk=1\n");
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_EQ(write_profile_string("S", "k", "2", path.c_str()), 1);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // The old file keeps its inode while the new one is being written, so the numbers differ if the
  // file was replaced and match if it was rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the name
  EXPECT_EQ(Get(), "[S]\nk=2\n");
  // Nothing is left beside it.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir + "' | wc -l) -eq 1").c_str()), 0);
}

TEST_F(IniFile, IntegerWritesInvertTheResult) {
  // 0 means written here and 1 means failed, the opposite of write_profile_string.
  EXPECT_EQ(write_profile_int("S", "n", -42, path.c_str()), 0);
  EXPECT_EQ(read_profile_int("S", "n", 0, path.c_str()), -42);
  EXPECT_EQ(Get(), "[S]\nn=-42\n");
  EXPECT_EQ(write_profile_int("S", "n", 1, (dir + "/no/such/dir.ini").c_str()), 1);
}

TEST_F(IniFile, DefaultPolicyFile) {
  // A copy supplies a writable character buffer and keeps the fixture's own path out of the
  // callee's reach.
  std::string p = path;
  EXPECT_EQ(CreatIniFile(&p[0]), 1);
  EXPECT_EQ(Get(), "[FIDOUAF]\nverifyTimeOut=30\nenRollTimeOut=30\nisLog=1\n");
  Put("[FIDOUAF]\nisLog=0\n");
  EXPECT_EQ(CreatIniFile(&p[0]), 1);
  EXPECT_EQ(Get(), "[FIDOUAF]\nisLog=0\n");  // an existing file is left alone
}

// These change the working directory and the process-wide settings, and
// put them back.
class IniInWorkingDir : public IniFile {
 protected:
  // The base runs first because it creates the directory entered here.
  void SetUp() override {
    IniFile::SetUp();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  // Leaves the directory before the base deletes it, and restores the three globals to 1, 30 and
  // 30, since later tests in the same process would otherwise see the values loaded here.
  void TearDown() override {
    EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    LOGTAG = 1;
    enrollTimeOut = 30;
    verifyTimeOut = 30;
    IniFile::TearDown();
  }
  std::string oldCwd;
};

TEST_F(IniInWorkingDir, PolicyReader) {
  // With no dllOption.ini present, this call creates it with the defaults and then loads them.
  checkDllPolicy();
  {
    std::ifstream f(dir + "/dllOption.ini");
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), "[FIDOUAF]\nverifyTimeOut=30\nenRollTimeOut=30\nisLog=1\n");
  }
  EXPECT_EQ(LOGTAG, 1);
  EXPECT_EQ(enrollTimeOut, 30);
  EXPECT_EQ(verifyTimeOut, 30);

  // The unnamed stream closes at the end of the statement, so the text is in the file before the
  // next call reads it.
  std::ofstream(dir + "/dllOption.ini", std::ios::trunc) << "[FIDOUAF]\nisLog=2\nenRollTimeOut=0\nverifyTimeOut=12\n";
  checkDllPolicy();
  EXPECT_EQ(LOGTAG, 0);  // only 1 turns logging on
  // The 0 in the file is not taken as a timeout, while the 12 below is.
  EXPECT_EQ(enrollTimeOut, 30);
  EXPECT_EQ(verifyTimeOut, 12);
}

TEST_F(IniInWorkingDir, StatusValues) {
  char key[] = "state";
  int v = 99;
  // The return value is no found flag: a missing key gives 0 with the value 0, a stored -5 gives
  // 1, and a stored 7 gives 0. The number itself arrives through the pointer.
  EXPECT_EQ(readStatusFromFile(key, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(writeStatusFromFile(key, -5), 0);
  EXPECT_EQ(readStatusFromFile(key, &v), 1);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(writeStatusFromFile(key, 7), 0);
  EXPECT_EQ(readStatusFromFile(key, &v), 0);
  EXPECT_EQ(v, 7);
  std::ifstream f(dir + "/optional.ini");
  std::stringstream s;
  s << f.rdbuf();
  // The second write replaced the line of the first instead of adding another.
  EXPECT_EQ(s.str(), "[FIDOUAF]\nstate=7\n");
}

}  // namespace
