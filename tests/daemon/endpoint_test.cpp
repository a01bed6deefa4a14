// The "/fidoUaf" query handling as a pure function: which queries run an
// operation, what the answer looks like, which callback names pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DaemonTestUtil.h"
#include "daemon/EndpointHandler.h"
#include "daemon/FidoUafFactory.h"

namespace {

using uafhost::HandleEndpointQuery;
using uafhost::QueryParams;

// Sends name and value pairs to HandleEndpointQuery with a dispatcher that only records, so the
// body shows which path a query took and the record shows whether an operation ran. The string
// helpers are then checked on plain text. The last test uses the real CFidoUafFactory to pin
// kBareError, for which the recording dispatcher puts ERR.
constexpr char kBareError[] = "{\"description\":\"Parameter error!\",\"statusCode\":5099,\"uafResponse\":\"\"}";

// Records the documents it runs; answers with a fixed text.
class RecordingDispatcher : public uafhost::IOperationDispatcher {
 public:
  // Differs from what Run answers here, so a body tells the refused queries from those that ran.
  std::string ParameterErrorAnswer() override { return "ERR"; }
  std::string Run(const std::string& document, const uafhost::RequestContext&) override {
    documents.push_back(document);
    return answer;
  }
  std::vector<std::string> documents;
  std::string answer = "{\"statusCode\":5000}";
};

const std::string kDoc = "{\"opt\":\"checkConnect\"}";
// Must stay below kDoc: objects in one source file are initialised in order of definition, and
// this one is computed from kDoc.
const std::string kParams = daemontest::UrlBase64(kDoc);

struct QueryCase {
  const char* name;
  QueryParams params;
  const char* body;      // expected answer body
  bool runs;             // whether the document reaches the dispatcher
};

// A lone piece needs only a name that contains params, as xparamsx shows. With two or more pieces
// a callback is needed too, so a cache buster plus params is refused. An empty value counts as a
// missing one.
TEST(EndpointQuery, FindsCallbackAndParams) {
  const std::vector<QueryCase> cases = {
      {"params alone: bare answer", {{"params", kParams}}, "{\"statusCode\":5000}", true},
      {"callback and params: wrapped", {{"callback", "cb"}, {"params", kParams}}, "cb({\"statusCode\":5000})", true},
      {"jQuery's cache buster is ignored",
       {{"_", "1702"}, {"callback", "jQuery3600_1702"}, {"params", kParams}},
       "jQuery3600_1702({\"statusCode\":5000})",
       true},
      {"no parameters", {}, "ERR", false},
      {"one piece without params", {{"callback", "cb"}}, "ERR", false},
      {"params and another but no callback", {{"_", "1"}, {"params", kParams}}, "ERR", false},
      {"empty params", {{"callback", "cb"}, {"params", ""}}, "ERR", false},
      {"empty callback", {{"callback", ""}, {"params", kParams}}, "ERR", false},
      {"params alone but empty", {{"params", ""}}, "ERR", false},
      {"name holding params counts", {{"xparamsx", kParams}}, "{\"statusCode\":5000}", true},
      {"first callback piece wins",
       {{"callback", "first"}, {"callback", "second"}, {"params", kParams}},
       "first({\"statusCode\":5000})",
       true},
  };
  for (const auto& c : cases) {
    RecordingDispatcher d;
    const auto answer = HandleEndpointQuery(c.params, d);
    EXPECT_EQ(answer.status, 200) << c.name;
    EXPECT_EQ(answer.body, c.body) << c.name;
    EXPECT_EQ(d.documents.size(), c.runs ? 1u : 0u) << c.name;
    // EXPECT_EQ goes on after a failure, so documents[0] needs its own check for an empty record.
    if (c.runs && !d.documents.empty()) {
      EXPECT_EQ(d.documents[0], kDoc) << c.name;
    }
  }
}

TEST(EndpointQuery, EmptyAnswerWrapsToEmptyCall) {
  RecordingDispatcher d;
  d.answer = "";
  EXPECT_EQ(HandleEndpointQuery({{"callback", "cb"}, {"params", kParams}}, d).body, "cb()");
  EXPECT_EQ(HandleEndpointQuery({{"params", kParams}}, d).body, "");
}

TEST(EndpointQuery, PaddingDoesNotMatter) {
  // "{}" encodes to "e30=": the value stops at the next "=".
  for (const char* value : {"e30", "e30=", "e30=="}) {
    RecordingDispatcher d;
    HandleEndpointQuery({{"callback", "cb"}, {"params", value}}, d);
    ASSERT_EQ(d.documents.size(), 1u) << value;
    EXPECT_EQ(d.documents[0], "{}") << value;
  }
}

// An accepted name is put in front of the answer, so alert(1);cb would become script. The document
// is valid in each row, which leaves the name as the only ground for refusal.
TEST(EndpointQuery, UnsafeCallbackGetsBareErrorAndRunsNothing) {
  const std::vector<std::string> bad = {
      "alert(1);cb", "cb<script>", "a b", "cb\n", "\xC3\xA9", std::string(129, 'a'), "cb-1", "cb/x",
  };
  for (const auto& name : bad) {
    RecordingDispatcher d;
    const auto answer = HandleEndpointQuery({{"callback", name}, {"params", kParams}}, d);
    EXPECT_EQ(answer.body, "ERR") << name;
    EXPECT_TRUE(d.documents.empty()) << name;
  }
}

// The length limit is inclusive: 128 characters pass, 129 fail. Dots, $ and _ pass, so generated
// and dotted names work, but a[0] does not.
TEST(EndpointQuery, CallbackNameRule) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"cb", true},
      {"jQuery36009154128386546838_1702550000000", true},
      {"$", true},
      {"ns.handlers.done", true},
      {"_x9", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      {"a(b)", false},
      {"a;b", false},
      {"a\"b", false},
      {"a'b", false},
      {"a[0]", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(uafhost::IsAcceptableCallback(name), ok) << name;
}

// Empty pieces are kept at the front and in the middle but not after a trailing separator: a&&b
// gives three pieces, a& gives one.
TEST(EndpointQuery, SplitString) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"abc", {"abc"}},
      {"a&b", {"a", "b"}},
      {"a&&b", {"a", "", "b"}},
      {"&a", {"", "a"}},
      {"a&", {"a"}},
      {"a&b&", {"a", "b"}},
  };
  for (const auto& c : cases) {
    // The entry already there shows that SplitString appends and does not clear its caller's
    // vector.
    std::vector<std::string> pieces = {"kept"};
    uafhost::SplitString(c.text, pieces, "&");
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(pieces, expected) << c.text;
  }
}

// The value runs from the first = to the next one or the end, which also drops base64 padding.
// Without any = it is empty.
TEST(EndpointQuery, PieceValue) {
  EXPECT_EQ(uafhost::PieceValue("?callback=cb"), "cb");
  EXPECT_EQ(uafhost::PieceValue("params=e30=="), "e30");
  EXPECT_EQ(uafhost::PieceValue("params=a=b"), "a");
  EXPECT_EQ(uafhost::PieceValue("params"), "");
  EXPECT_EQ(uafhost::PieceValue("params="), "");
}

TEST(EndpointQuery, RebuildsInNameOrderAndCutsLongPieces) {
  EXPECT_EQ(uafhost::RebuildQuery({{"params", "p"}, {"callback", "c"}, {"_", "1"}}), "?_=1&callback=c&params=p");
  const std::string longValue(70000, 'x');
  const std::string query = uafhost::RebuildQuery({{"a", longValue}, {"b", "2"}});
  // The limit covers the whole piece: ?a= and the x's that remain fill kMaxQueryPiece together,
  // and the short piece after it stays uncut.
  EXPECT_EQ(query.size(), uafhost::kMaxQueryPiece + std::string("&b=2").size());
  EXPECT_EQ(query.substr(query.size() - 4), "&b=2");
}

// The embedded dispatcher's bare parameter-error answer, byte for byte.
TEST(EndpointQuery, FactoryParameterErrorAnswer) {
  // Neither query gets as far as Run, so the real factory starts no operation here.
  CFidoUafFactory factory;
  EXPECT_EQ(factory.ParameterErrorAnswer(), kBareError);
  EXPECT_EQ(HandleEndpointQuery({}, factory).body, kBareError);
  EXPECT_EQ(HandleEndpointQuery({{"callback", "a;b"}, {"params", kParams}}, factory).body, kBareError);
}

}  // namespace
