// libuafcore as a program built against the log helpers' documented
// signatures sees it: declared here without the library's header, linked
// against the shared library. A signature that drifts fails to link.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "utils/otp/SuperNumber.h"

void write_to_file(char* path, char* text, unsigned int len);
void WriteLogData(char* title, unsigned char* data, int len);
void WriteLogData(char* title, int number);
void WriteLogData(char* title, std::string text);
std::string GetLogPath();
int CreateDir(const char* path);
void get_local_data(char* out);

namespace {

TEST(LogHelperSignatures, LinkAndWork) {
  char dir[] = "/tmp/uaflogabiXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/sub/x.log";
  EXPECT_EQ(CreateDir(file.c_str()), 0);
  std::string path = file;
  char text[] = "line";
  write_to_file(&path[0], text, 4);
  std::ifstream in(file);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str().substr(20), "line\r\n");  // after the time stamp

  char day[19] = {0};
  get_local_data(day);
  EXPECT_EQ(std::string(day).size(), 18u);

  char title[] = "t";
  unsigned char bytes[] = {0xAB, 0x01};
  testing::internal::CaptureStdout();
  WriteLogData(title, bytes, 2);
  WriteLogData(title, 7);
  WriteLogData(title, std::string("s"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "--- t --- \n AB01 \n--- t --- \n 7 \n--- t --- \n s \n");
  unlink(file.c_str());
  rmdir((std::string(dir) + "/sub").c_str());
  rmdir(dir);
}

TEST(LogHelperSignatures, SuperNumberSubIsExported) {
  SuperNumber a, b;
  ASSERT_TRUE(a.setToStr("1000"));
  ASSERT_TRUE(b.setToStr("7"));
  EXPECT_EQ(a.sub(b, 4, 2), 1);
  EXPECT_STREQ(a.toString(10), "930");
}

}  // namespace
