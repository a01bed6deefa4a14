// The compact writer against hand-written texts, and the checked reading
// layer against the conversion table of the reading rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "utils/Json.h"

namespace {

using vesk::json::Write;
using vesk::json::WriteWithoutNewline;

// Passes both ends of the bytes, so a NUL inside them is kept; a Json::Value made from a plain C
// string would end at the first one.
Json::Value Str(const std::string& bytes) { return Json::Value(bytes.data(), bytes.data() + bytes.size()); }

// One row of the writer table. The value is made by a function, so each test that walks the table
// builds a fresh one.
struct WriteCase {
  const char* name;
  std::function<Json::Value()> build;
  std::string expected;  // without the final line feed
};

// Feeds both the exact-text test and the round-trip test, so a new row has to satisfy the two of
// them: its text must match to the byte, and parsing that text must give an equal value. Reals
// that are not finite are exempt from the second.
std::vector<WriteCase> WriteCases() {
  return {
      {"null", [] { return Json::Value(); }, "null"},
      {"true", [] { return Json::Value(true); }, "true"},
      {"false", [] { return Json::Value(false); }, "false"},
      {"zero", [] { return Json::Value(0); }, "0"},
      {"negative", [] { return Json::Value(-32768); }, "-32768"},
      {"int64 min", [] { return Json::Value(std::numeric_limits<Json::Int64>::min()); }, "-9223372036854775808"},
      {"uint64 max", [] { return Json::Value(std::numeric_limits<Json::UInt64>::max()); }, "18446744073709551615"},
      {"real with fraction", [] { return Json::Value(1.5); }, "1.5"},
      {"real without fraction keeps .0", [] { return Json::Value(2.0); }, "2.0"},
      {"negative real", [] { return Json::Value(-0.25); }, "-0.25"},
      {"real with 17 digits", [] { return Json::Value(0.1); }, "0.10000000000000001"},
      {"large real uses exponent", [] { return Json::Value(1e300); }, "1.0000000000000001e+300"},
      {"nan is null", [] { return Json::Value(std::nan("")); }, "null"},
      {"infinity is null", [] { return Json::Value(std::numeric_limits<double>::infinity()); }, "null"},
      {"empty string", [] { return Json::Value(""); }, "\"\""},
      {"short escapes", [] { return Json::Value("\"\\\b\f\n\r\t"); }, R"("\"\\\b\f\n\r\t")"},
      {"slash is not escaped", [] { return Json::Value("a/b"); }, "\"a/b\""},
      {"other controls in upper-case hex", [] { return Str("\x01\x0b\x1f"); }, R"("\u0001\u000B\u001F")"},
      {"embedded NUL", [] { return Str(std::string("a\0b", 3)); }, R"("a\u0000b")"},
      {"DEL copied", [] { return Str("\x7f"); }, "\"\x7f\""},
      {"UTF-8 copied", [] { return Str("caf\xc3\xa9"); }, "\"caf\xc3\xa9\""},
      {"high bytes copied", [] { return Str("\x80\xbf\xfe\xff"); }, "\"\x80\xbf\xfe\xff\""},
      {"invalid UTF-8 keeps the bytes after it", [] { return Str("http://h\xc3/x?y=1"); }, "\"http://h\xc3/x?y=1\""},
      {"empty array", [] { return Json::Value(Json::arrayValue); }, "[]"},
      {"empty object", [] { return Json::Value(Json::objectValue); }, "{}"},
      {"nested empties",
       [] {
         // Elements keep the order in which they are appended, and empty containers are written
         // without any space inside.
         Json::Value v(Json::arrayValue);
         v.append(Json::Value(Json::arrayValue));
         v.append(Json::Value(Json::objectValue));
         v.append(Json::Value());
         Json::Value inner(Json::arrayValue);
         inner.append(Json::Value(Json::arrayValue));
         v.append(inner);
         return v;
       },
       "[[],{},null,[[]]]"},
      {"members in byte order",
       [] {
         // Inserted out of order on purpose. The output follows byte values: B is 0x42, _ is 0x5F,
         // a is 0x61, and the two-byte name starting with 0xC3 comes last; "a" precedes "aa" as
         // its prefix.
         Json::Value v(Json::objectValue);
         v["b"] = 1;
         v["a"] = 2;
         v["_"] = 3;
         v["B"] = 4;
         v["\xc3\xa9"] = 5;
         v["aa"] = 6;
         return v;
       },
       "{\"B\":4,\"_\":3,\"a\":2,\"aa\":6,\"b\":1,\"\xc3\xa9\":5}"},
      {"member names are escaped",
       [] {
         Json::Value v(Json::objectValue);
         // Names take the same escapes as string values, here for a quote and a control character.
         v["q\"\x01"] = Json::Value(Json::objectValue);
         return v;
       },
       R"({"q\"\u0001":{}})"},
      {"member name with NUL",
       [] {
         Json::Value v(Json::objectValue);
         // The explicit length keeps the NUL and the z; without it the name would be just "k".
         const std::string key("k\0z", 3);
         v[key] = "x";
         return v;
       },
       R"({"k\u0000z":"x"})"},
      {"nested objects",
       [] {
         Json::Value v(Json::objectValue);
         v["statusCode"] = 0;
         // Indexing a missing name creates it, so this line also makes responseData an object. It
         // is written before statusCode although it was added later.
         v["responseData"]["Authenticators"] = Json::Value(Json::arrayValue);
         v["responseData"]["x"] = Json::Value();
         return v;
       },
       R"({"responseData":{"Authenticators":[],"x":null},"statusCode":0})"},
  };
}

TEST(UtilJsonWrite, CompactTextTable) {
  for (const WriteCase& c : WriteCases()) {
    SCOPED_TRACE(c.name);
    const Json::Value v = c.build();
    EXPECT_EQ(WriteWithoutNewline(v), c.expected);
    // Write differs from WriteWithoutNewline by exactly one line feed.
    EXPECT_EQ(Write(v), c.expected + "\n");
  }
}

TEST(UtilJsonWrite, WhatItWritesParsesBackToTheSameValue) {
  for (const WriteCase& c : WriteCases()) {
    SCOPED_TRACE(c.name);
    const Json::Value v = c.build();
    // NaN and infinity are written as null, which reads back as a null value and cannot equal the
    // real it came from.
    if (v.isDouble() && !std::isfinite(v.asDouble())) continue;
    Json::Value back;
    ASSERT_TRUE(vesk::json::Parse(Write(v), &back));
    // Equality covers the type as well, which is why 2.0 has to keep its ".0": written as "2" it
    // would read back as an integer and differ.
    EXPECT_TRUE(back == v) << WriteWithoutNewline(back);
    EXPECT_EQ(Write(back), Write(v));
  }
}

TEST(UtilJsonParse, AcceptsJsonWithComments) {
  Json::Value v;
  ASSERT_TRUE(vesk::json::Parse("/* head */ {\"a\": [1, \"x\"]} // tail", &v));
  EXPECT_EQ(WriteWithoutNewline(v), R"({"a":[1,"x"]})");
}

TEST(UtilJsonParse, EscapesAreDecoded) {
  Json::Value v;
  ASSERT_TRUE(vesk::json::Parse(R"(["\u00e9\u0000\u001f\/"])", &v));
  // Five bytes: two for the accented letter in UTF-8, then NUL, 0x1F and the slash. The length is
  // given because the NUL would otherwise end the expected string early.
  EXPECT_EQ(v[0].asString(), std::string("\xc3\xa9\0\x1f/", 5));
}

TEST(UtilJsonParse, RefusalsLeaveTheTargetUntouched) {
  // Nesting this deep could exhaust the stack of a recursive parser, so it has to be refused with
  // a plain false. The row that adds the closing brackets is well formed, so its depth alone is
  // the reason for refusal.
  const std::string deepArrays(100000, '[');
  std::string deepObjects;
  for (int i = 0; i < 20000; ++i) deepObjects += "{\"a\":";
  const std::vector<std::string> refused = {
      "", "   ", "{", "{\"a\":}", "[1,]", "{'a':1}", "nul", "\"open", deepArrays, deepObjects, deepArrays + std::string(100000, ']'),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text.substr(0, 20));
    // A marker: a failed parse must not clear the target or leave a partial value in it.
    Json::Value v("kept");
    EXPECT_FALSE(vesk::json::Parse(text, &v));
    EXPECT_EQ(v.asString(), "kept");
  }
  EXPECT_FALSE(vesk::json::Parse("{}", nullptr));
}

TEST(UtilJsonParse, ModerateNestingParsesAndReplacesTheTarget) {
  // 200 levels have to pass, so a nesting limit may not be set below that.
  const std::string text = std::string(200, '[') + std::string(200, ']');
  Json::Value v("old");
  ASSERT_TRUE(vesk::json::Parse(text, &v));
  EXPECT_EQ(WriteWithoutNewline(v), text);
  // Text after the first value is ignored, as the reader does.
  ASSERT_TRUE(vesk::json::Parse("{\"a\":1} trailing", &v));
  EXPECT_EQ(WriteWithoutNewline(v), R"({"a":1})");
}

// Parses a literal for the reading tests. ADD_FAILURE is used because the ASSERT macros need a
// function returning void; after a failure the caller goes on with a null value.
Json::Value P(const std::string& text) {
  Json::Value v;
  if (!vesk::json::Parse(text, &v)) ADD_FAILURE() << "does not parse: " << text;
  return v;
}

TEST(UtilJsonRead, TextConversions) {
  struct Case {
    const char* json;
    bool ok;
    const char* text;
  };
  // Null reads as empty text and the booleans as their words, but numbers, arrays and objects are
  // refused rather than formatted.
  const Case cases[] = {
      {"\"abc\"", true, "abc"}, {"\"\"", true, ""},      {"null", true, ""},     {"true", true, "true"},
      {"false", true, "false"}, {"0", false, nullptr},   {"1.5", false, nullptr}, {"-1", false, nullptr},
      {"[]", false, nullptr},   {"{}", false, nullptr}, {"[\"a\"]", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out = "untouched";
    EXPECT_EQ(vesk::json::AsText(P(c.json), &out), c.ok);
    // Refused rows carry a null text pointer, and choosing "untouched" for them keeps it out of
    // the comparison.
    EXPECT_EQ(out, c.ok ? c.text : "untouched");
  }
}

// A text handed on as a C string: AsText's conversions, but a text that
// holds a NUL anywhere fails, target untouched, instead of being cut.
TEST(UtilJsonRead, CTextRefusesANul) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {R"("abc")", true},     {"null", true},          {"true", true},          {R"("\u0000")", false},
      {R"("a\u0000b")", false}, {R"("ab\u0000")", false}, {R"("\u0000ab")", false}, {"1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string text;
    // When AsText accepts the value, the NUL check alone decides the outcome, so IsCText must
    // agree with the row. For the number 1 AsText refuses, and text stays empty and is not
    // compared.
    if (vesk::json::AsText(P(c.json), &text)) {
      EXPECT_EQ(vesk::json::IsCText(text), c.ok);
    }
    std::string out = "untouched";
    EXPECT_EQ(vesk::json::AsCText(P(c.json), &out), c.ok);
    EXPECT_EQ(out, c.ok ? text : "untouched");
    Json::Value obj(Json::objectValue);
    // The same value read as an object member must give the same result and leave the target alone
    // on refusal.
    obj["m"] = P(c.json);
    out = "untouched";
    EXPECT_EQ(vesk::json::CTextMember(obj, "m", &out), c.ok);
    EXPECT_EQ(out, c.ok ? text : "untouched");
  }
}

TEST(UtilJsonRead, IntegerConversions) {
  struct Case {
    const char* json;
    bool ok;
    int32_t value;
  };
  // Fractions are cut toward zero, so 1.9 gives 1 and -1.9 gives -1. The range applies to the
  // number before the cut: 2147483647.5 is refused although cutting it would give a value that
  // fits. Text is not parsed, so "1" in quotes fails.
  const Case cases[] = {
      {"null", true, 0},          {"false", true, 0},       {"true", true, 1},
      {"7", true, 7},             {"-7", true, -7},         {"2147483647", true, 2147483647},
      {"2147483648", false, 0},   {"-2147483648", true, std::numeric_limits<int32_t>::min()},
      {"-2147483649", false, 0},  {"1.9", true, 1},         {"-1.9", true, -1},
      {"2147483647.0", true, 2147483647}, {"2147483647.5", false, 0}, {"-2147483648.5", false, 0},
      {"1e300", false, 0},        {"\"1\"", false, 0},      {"[]", false, 0},
      {"{}", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // No row expects 12345, so finding it afterwards shows that a refused read wrote nothing.
    int32_t out = 12345;
    EXPECT_EQ(vesk::json::AsInt(P(c.json), &out), c.ok);
    EXPECT_EQ(out, c.ok ? c.value : 12345);
  }
}

// A member read never cuts a fraction: an index with one names no item.
TEST(UtilJsonRead, IntMemberTakesWholeNumbersOnly) {
  struct Case {
    const char* json;
    bool ok;
    int32_t value;
  };
  // Whole is judged by value, not by spelling: 30.0 gives 30, 1e2 gives 100 and -0.0 gives 0. A
  // small fraction such as 1e-3 is refused instead of becoming 0, unlike in AsInt, which cuts.
  const Case cases[] = {
      {"30", true, 30},          {"30.0", true, 30},       {"-0.0", true, 0},        {"1e2", true, 100},
      {"null", true, 0},         {"true", true, 1},        {"30.5", false, 0},       {"31.9", false, 0},
      {"-0.5", false, 0},        {"1e-3", false, 0},       {"2147483647.5", false, 0}, {"1e300", false, 0},
      {"\"30\"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    int32_t out = 12345;
    // Wraps the row as a member, for example {"n":30.5}, since this rule belongs to the member
    // read.
    EXPECT_EQ(vesk::json::IntMember(P(std::string("{\"n\":") + c.json + "}"), "n", &out), c.ok);
    EXPECT_EQ(out, c.ok ? c.value : 12345);
  }
}

TEST(UtilJsonRead, Int64Conversions) {
  struct Case {
    const char* json;
    bool ok;
    int64_t value;
  };
  // Both ends of the 64-bit range are accepted and one past the top is refused, as is 9.3e18,
  // which lies just above the top of about 9.22e18. As with AsInt, -1.5 is cut to -1.
  const Case cases[] = {
      {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", false, 0},
      {"4294967296", true, 4294967296LL},
      {"9.3e18", false, 0},
      {"-1.5", true, -1},
      {"\"5\"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    int64_t out = 12345;
    EXPECT_EQ(vesk::json::AsInt64(P(c.json), &out), c.ok);
    EXPECT_EQ(out, c.ok ? c.value : 12345);
  }
}

TEST(UtilJsonRead, Truthiness) {
  // Numbers are false when zero, while strings, arrays and objects are false when empty whatever
  // they hold. So "0" in quotes, [0] and {"a":null} all count as true.
  const std::pair<const char*, bool> cases[] = {
      {"null", false}, {"false", false}, {"true", true},  {"0", false},   {"-1", true}, {"0.0", false},
      {"0.5", true},   {"\"\"", false},  {"\"0\"", true}, {"[]", false},  {"[0]", true}, {"{}", false},
      {"{\"a\":null}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(vesk::json::Truthy(P(c.first)), c.second);
  }
}

TEST(UtilJsonRead, MemberLookupNeverInserts) {
  const Json::Value obj = P(R"({"a":"x","n":5,"z":null})");
  // Taken before the lookups and compared at the end, where an inserted member would show.
  const Json::Value before = obj;

  // Find answers an absent name with a null pointer, while Member answers it with a pointer to a
  // null value. Member returns a null pointer for an array or a string, but treats a null value
  // like an object without members.
  EXPECT_EQ(vesk::json::Find(obj, "missing"), nullptr);
  ASSERT_NE(vesk::json::Find(obj, "a"), nullptr);
  EXPECT_TRUE(vesk::json::Member(obj, "missing")->isNull());
  EXPECT_EQ(vesk::json::Member(P("[1]"), "a"), nullptr);
  EXPECT_EQ(vesk::json::Member(P("\"s\""), "a"), nullptr);
  EXPECT_EQ(vesk::json::Find(P("[1]"), "a"), nullptr);
  EXPECT_TRUE(vesk::json::Member(Json::Value(), "a")->isNull());

  std::string text = "untouched";
  int32_t n = 99;
  EXPECT_TRUE(vesk::json::TextMember(obj, "a", &text));
  EXPECT_EQ(text, "x");
  // An absent member reads as null, so the call succeeds and overwrites the text with an empty
  // one. A member of the wrong type, like n below, fails and leaves the target as it was.
  EXPECT_TRUE(vesk::json::TextMember(obj, "missing", &text));
  EXPECT_EQ(text, "");
  text = "untouched";
  EXPECT_FALSE(vesk::json::TextMember(obj, "n", &text));
  EXPECT_EQ(text, "untouched");
  // An empty array is no object, so this fails instead of counting as a missing member.
  EXPECT_FALSE(vesk::json::TextMember(P("[]"), "a", &text));
  EXPECT_TRUE(vesk::json::IntMember(obj, "n", &n));
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(vesk::json::IntMember(obj, "z", &n));
  EXPECT_EQ(n, 0);
  n = 99;
  EXPECT_FALSE(vesk::json::IntMember(obj, "a", &n));
  EXPECT_EQ(n, 99);
  int64_t big = 0;
  // This number is too large for 32 bits, so a narrower read on the way would show.
  EXPECT_TRUE(vesk::json::Int64Member(P(R"({"t":1700000000000})"), "t", &big));
  EXPECT_EQ(big, 1700000000000LL);

  EXPECT_TRUE(obj == before);
  EXPECT_EQ(obj.size(), 3u);
}

TEST(UtilJsonRead, NamesWithNulAndElements) {
  Json::Value obj(Json::objectValue);
  obj[std::string("k\0z", 3)] = 1;
  // Names are compared over their full length, so "k" must not match the three-byte name that
  // begins with it.
  EXPECT_EQ(vesk::json::Find(obj, "k"), nullptr);
  ASSERT_NE(vesk::json::Find(obj, std::string_view("k\0z", 3)), nullptr);

  const Json::Value arr = P("[10,20]");
  ASSERT_NE(vesk::json::At(arr, 1), nullptr);
  EXPECT_EQ(vesk::json::At(arr, 1)->asInt(), 20);
  // The index equal to the size is already out of range and gives a null pointer, not a new
  // element.
  EXPECT_EQ(vesk::json::At(arr, 2), nullptr);
  // An object has no elements by position, even though this one holds a member.
  EXPECT_EQ(vesk::json::At(obj, 0), nullptr);
  EXPECT_EQ(arr.size(), 2u);
}

}  // namespace
