// The request and answer envelopes against the vectors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/asm/AsmVectors.h"
#include "uafcore/asm/ASMRequest.h"

using vesk::asmapi::ASMRequest;
using vesk::asmapi::ASMResponse;
using vesk::asmapi::ASMVersion;

namespace {

// Each vector gets a fresh request because Initialize does not clear the object first, as
// GetInfoKeepsEarlierFields shows.
TEST(AsmRequest, AcceptedRequestsSetTheirFields) {
  for (const auto& v : asmvectors::kAcceptedRequests) {
    SCOPED_TRACE(v.name);
    ASMRequest r;
    // Fatal, since comparing the fields of a rejected request would only add misleading failures.
    ASSERT_EQ(r.Initialize(v.text), 0);
    EXPECT_EQ(r.requestType, v.type);
    EXPECT_TRUE(r.asmVersion == ASMVersion(v.major, v.minor)) << r.asmVersion.major << "." << r.asmVersion.minor;
    EXPECT_EQ(r.authenticatorIndex, v.index);
    EXPECT_EQ(r.args, v.args);
    EXPECT_EQ(r.appID, v.appID);
    EXPECT_EQ(r.username, v.username);
    EXPECT_EQ(r.UUID, v.uuid);
    EXPECT_EQ(r.extData, v.extData);
    EXPECT_TRUE(r.exts.empty());
  }
}

TEST(AsmRequest, RejectedRequestsGiveOne) {
  for (const auto& v : asmvectors::kRejectedRequests) {
    SCOPED_TRACE(v.name);
    ASMRequest r;
    EXPECT_EQ(r.Initialize(v.text), 1);
  }
}

TEST(AsmRequest, GetInfoKeepsEarlierFields) {
  ASMRequest r;
  ASSERT_EQ(r.Initialize(R"({"requestType":"GetUUID","asmVersion":{"major":1,"minor":2},"authenticatorIndex":3})"), 0);
  ASSERT_EQ(r.Initialize(R"({"requestType":"GetInfo"})"), 0);
  EXPECT_EQ(r.requestType, ASMRequest::GetInfo);
  EXPECT_TRUE(r.asmVersion == ASMVersion(1, 2));
  EXPECT_EQ(r.authenticatorIndex, 3);
}

// A return value of 1 does not mean the object is untouched: the type and version read before the
// rejection stay stored, while args remains empty.
TEST(AsmRequest, FieldsStoredBeforeARejectionKeepTheirValues) {
  ASMRequest r;
  EXPECT_EQ(r.Initialize(R"({"requestType":"Register","asmVersion":{"major":1,"minor":0},"args":[]})"), 1);
  EXPECT_EQ(r.requestType, ASMRequest::Register);
  EXPECT_TRUE(r.asmVersion == ASMVersion(1, 0));
  EXPECT_TRUE(r.args.empty());
}

TEST(AsmRequest, SerializeWritesTheEnvelopeOnly) {
  ASMRequest r;
  std::string out = "old";
  // The old content of the string is replaced, not appended to. A fresh request writes its type
  // alone, without version, index or args.
  r.Serialize(out);
  EXPECT_EQ(out, "{\"requestType\":\"GetInfo\"}\n");

  // Picks the vector by position, so inserting a vector in front of it changes what is tested
  // here.
  ASSERT_EQ(r.Initialize(asmvectors::kAcceptedRequests[6].text), 0);  // GetRegistrations
  r.Serialize(out);
  // The args are held as text but written as a nested JSON object, not as a quoted string. The
  // appID stays inside args and gets no key in the envelope.
  EXPECT_EQ(out,
            "{\"args\":{\"appID\":\"https://inner\"},\"asmVersion\":{\"major\":1,\"minor\":0},\"authenticatorIndex\":2,"
            "\"requestType\":\"GetRegistrations\"}\n");

  // Args that do not parse are left out of the text and cause no error. The version and index
  // still come from the Initialize call above.
  r.requestType = ASMRequest::ResetDevice;
  r.args = "not json";
  r.Serialize(out);
  EXPECT_EQ(out, "{\"asmVersion\":{\"major\":1,\"minor\":0},\"authenticatorIndex\":2,\"requestType\":\"ResetDevice\"}\n");
}

// Compares the envelope members only. Values such as username or UUID are not written as keys of
// their own, so they are not part of this round trip.
TEST(AsmRequest, WhatItWritesReadsBack) {
  for (const auto& v : asmvectors::kAcceptedRequests) {
    SCOPED_TRACE(v.name);
    ASMRequest r, back;
    ASSERT_EQ(r.Initialize(v.text), 0);
    std::string text;
    r.Serialize(text);
    ASSERT_EQ(back.Initialize(text), 0) << text;
    EXPECT_EQ(back.requestType, r.requestType);
    EXPECT_TRUE(back.asmVersion == r.asmVersion);
    EXPECT_EQ(back.authenticatorIndex, r.authenticatorIndex);
    EXPECT_EQ(back.args, r.args);
  }
}

TEST(AsmRequestType, Texts) {
  // The position in this array is the numeric value of the request type, so the order matters.
  // "QuerryRegistrations" is the exact text expected, and respelling it would no longer match.
  const char* texts[] = {"GetInfo",  "Register",    "Authenticate", "Deregister",          "GetRegistrations",
                         "SetUUID",  "GetUUID",     "SetExtData",   "GetExtData",          "ResetDevice",
                         "QuerryRegistrations",     "OtpGenKey",    "OtpDhKeyOpt",         "OtpSign",
                         "PubReg",   "PubDecFp",    "PubSign",      "OpenSettings"};
  for (int i = 0; i <= 17; ++i) {
    const auto t = static_cast<ASMRequest::RequestType>(i);
    EXPECT_EQ(vesk::asmapi::requestTypeToString(t), texts[i]);
    // Type 17, "OpenSettings", can be turned into text but not read back; the list of refused
    // texts below includes it.
    if (i < 17) {
      EXPECT_EQ(vesk::asmapi::requestTypeFromString(texts[i]), t);
    }
  }
  // A value just outside either end of the range gives "unknown" instead of an exception, unlike
  // the opposite direction.
  EXPECT_EQ(vesk::asmapi::requestTypeToString(static_cast<ASMRequest::RequestType>(18)), "unknown");
  EXPECT_EQ(vesk::asmapi::requestTypeToString(static_cast<ASMRequest::RequestType>(-1)), "unknown");
  // Matching is exact: other letter case or a trailing newline is enough to be refused.
  for (const char* bad : {"OpenSettings", "", "getinfo", "GetInfo\n", "Unknown"}) {
    SCOPED_TRACE(bad);
    try {
      vesk::asmapi::requestTypeFromString(bad);
      // Reached only when nothing was thrown. It records a failure and lets the remaining texts
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unknown ASM request type");
    }
  }
}

// The result text is parsed and embedded as JSON, so the keys come out sorted and its trailing
// newline disappears. Text that is empty or does not parse becomes null while the status code is
// still written.
TEST(AsmResponse, ResponseDataThatIsEmptyOrNotJsonIsNull) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "{\"responseData\":null,\"statusCode\":1}\n"},
      {"not json", "{\"responseData\":null,\"statusCode\":1}\n"},
      {"{\"b\":1,\"a\":2}\n", "{\"responseData\":{\"a\":2,\"b\":1},\"statusCode\":1}\n"},
      {"[1]", "{\"responseData\":[1],\"statusCode\":1}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    ASMResponse r;
    r.statusCode = 1;
    r.responseData = c.first;
    std::string out = "old";
    r.Serialize(out);
    EXPECT_EQ(out, c.second);
  }
  ASMResponse negative;
  negative.statusCode = -1;
  std::string out;
  negative.Serialize(out);
  EXPECT_EQ(out, "{\"responseData\":null,\"statusCode\":-1}\n");
}

TEST(AsmResponse, Initialize) {
  ASMResponse r;
  EXPECT_EQ(r.Initialize("nope"), 1);
  ASSERT_EQ(r.Initialize(asmvectors::kAnswerRegister), 0);
  EXPECT_EQ(r.statusCode, 0);
  // The member holds the result written out again as text, including the newline that the writer
  // adds. Serialize parses it back, which is why the whole answer returns unchanged below.
  EXPECT_EQ(r.responseData, "{\"assertion\":\"AT8AAAA\",\"assertionScheme\":\"UAFV1TLV\"}\n");
  std::string out;
  r.Serialize(out);
  EXPECT_EQ(out, asmvectors::kAnswerRegister);

  // An absent responseData is not an error; it is stored as the text of a JSON null.
  ASSERT_EQ(r.Initialize("{\"statusCode\":6}"), 0);
  EXPECT_EQ(r.statusCode, 6);
  EXPECT_EQ(r.responseData, "null\n");

  // Presets 9 to show that a refused status code, whether a string, out of range or under a root
  // that is not an object, leaves the old one in place. These failures come back as 1, not as
  // exceptions.
  r.statusCode = 9;
  EXPECT_EQ(r.Initialize("{\"statusCode\":\"0\"}"), 1);
  EXPECT_EQ(r.Initialize("{\"statusCode\":70000}"), 1);
  EXPECT_EQ(r.Initialize("[0]"), 1);
  EXPECT_EQ(r.statusCode, 9);
}

}  // namespace

namespace {

std::string ReadFile(const std::string& path) {
  // Binary mode keeps line endings as they are on disk, which the byte comparison with the vectors
  // needs.
  std::ifstream in(path, std::ios::binary);
  // Returned as ordinary text, so a file that cannot be opened shows up in the failure message.
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fuzz target's seeds are the request vectors; they must not drift.
TEST(AsmVectors, FuzzSeedsHoldTheRequestVectors) {
  // Seed files are named after the vectors, rejected ones with the prefix "rejected_". Renaming a
  // vector therefore means renaming its file.
  for (const auto& v : asmvectors::kAcceptedRequests) {
    EXPECT_EQ(ReadFile(std::string(ASM_FUZZ_CORPUS) + "/" + v.name), v.text) << v.name;
  }
  for (const auto& v : asmvectors::kRejectedRequests) {
    // A vector with empty text has no seed file to compare with.
    if (*v.text == 0) continue;
    EXPECT_EQ(ReadFile(std::string(ASM_FUZZ_CORPUS) + "/rejected_" + v.name), v.text) << v.name;
  }
}

}  // namespace
