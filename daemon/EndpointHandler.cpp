/*
 * Turns the parameters of one query into one answer, keeping nothing between calls.
 * HandleEndpointQuery rebuilds the query text, cuts it into pieces, and lets FindParts pick the
 * callback and the document. Whatever fails before the dispatcher runs gives its bare
 * parameter-error answer, still with status 200. The callback name must be checked before it is
 * placed in front of any answer.
 */
#include "daemon/EndpointHandler.h"

#include "utils/Base64.h"

namespace uafhost {
namespace {

constexpr char kCallbackKey[] = "callback";
constexpr char kParamsKey[] = "params";

// Looks anywhere in the piece, because the first one still carries its "?" and a comparison of the
// whole name would miss it.
bool Contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// The limit covers separator, name and "=" too: "&params=" takes 8 of the 65534 characters and
// leaves 65526 for the value.
std::string CutPiece(std::string piece) {
  if (piece.size() > kMaxQueryPiece) piece.resize(kMaxQueryPiece);
  return piece;
}

bool IsCallbackChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '.';
}

struct QueryParts {
  bool usable = false;  // false: answer bare parameter error
  bool wrapped = false;
  std::string callback;
  std::string document;
};

QueryParts FindParts(const std::vector<std::string>& pieces) {
  QueryParts parts;
  if (pieces.empty()) return parts;
  if (pieces.size() == 1) {
    if (!Contains(pieces[0], kParamsKey)) return parts;
    parts.document = PieceValue(pieces[0]);
  } else {
    // The flags, not the texts, mark the first piece as taken: an empty first callback is not
    // replaced by a later one and makes the query unusable.
    bool haveCallback = false;
    bool haveParams = false;
    for (const std::string& piece : pieces) {
      if (Contains(piece, kCallbackKey)) {
        if (!haveCallback) parts.callback = PieceValue(piece);
        haveCallback = true;
      } else if (Contains(piece, kParamsKey)) {
        if (!haveParams) parts.document = PieceValue(piece);
        haveParams = true;
      }
    }
    if (parts.callback.empty()) return parts;
    parts.wrapped = true;
  }
  parts.usable = !parts.document.empty();
  return parts;
}

}  // namespace

std::string RebuildQuery(const QueryParams& params) {
  std::string query;
  bool first = true;
  for (const auto& [name, value] : params) {
    query += CutPiece((first ? "?" : "&") + name + "=" + value);
    first = false;
  }
  return query;
}

void SplitString(const std::string& text, std::vector<std::string>& pieces, const std::string& delimiter) {
  if (text.empty()) return;
  if (delimiter.empty()) {
    pieces.push_back(text);
    return;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(delimiter, start);
    if (at == std::string::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
}

// "params=QUI=" gives "QUI"; a piece without "=" gives an empty text, which FindParts treats as
// missing.
std::string PieceValue(const std::string& piece) {
  const size_t eq = piece.find('=');
  if (eq == std::string::npos) return std::string();
  const size_t end = piece.find('=', eq + 1);
  return piece.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
}

bool IsAcceptableCallback(const std::string& name) {
  if (name.empty() || name.size() > kMaxCallbackName) return false;
  for (char c : name) {
    if (!IsCallbackChar(c)) return false;
  }
  return true;
}

std::string DecodeDocument(const std::string& value) { return CBase64::Decode(CBase64::UrlDecode(value)); }

EndpointAnswer HandleEndpointQuery(const QueryParams& params, IOperationDispatcher& dispatcher,
                                   const RequestContext& request) {
  std::vector<std::string> pieces;
  SplitString(RebuildQuery(params), pieces, "&");
  const QueryParts parts = FindParts(pieces);
  EndpointAnswer answer;
  if (!parts.usable || (parts.wrapped && !IsAcceptableCallback(parts.callback))) {
    answer.body = dispatcher.ParameterErrorAnswer();
    return answer;
  }
  RequestContext context = request;
  // An answer sent at a stop needs the same wrapping as the normal one. An empty stopAnswer stays
  // empty, so no wrapper is made that would call nothing. The lambda holds copies and does not
  // depend on this function's locals.
  if (parts.wrapped && request.stopAnswer) {
    context.stopAnswer = [outer = request.stopAnswer, callback = parts.callback](const std::string& result) {
      outer(callback + "(" + result + ")");
    };
  }
  const std::string result = dispatcher.Run(DecodeDocument(parts.document), context);
  // Callback "f" and result {"a":1} give f({"a":1}); an empty result gives "f()".
  answer.body = parts.wrapped ? parts.callback + "(" + result + ")" : result;
  return answer;
}

}  // namespace uafhost
