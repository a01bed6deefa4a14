/*
 * Turns request text into typed values and handler results into answer text. The Opt readers all
 * reach their member through OptObject, so an optValue of the wrong type fails them before the
 * member is read. NestsTooDeep and ReadLiterals scan raw characters instead, and so also work on a
 * text that does not parse. Nothing here keeps state between calls.
 */
#include "daemon/OperationSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "daemon/ResultText.h"
#include "utils/Json.h"

namespace uafhost {

bool IsMouseKind(const std::string& kind) { return kind == "00" || kind == "04"; }

bool ParseDocument(const std::string& text, Json::Value* out) { return vesk::json::Parse(text, out); }

bool NestsTooDeep(const std::string& text) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        // A backslash shields exactly one character: in "a\\" the second backslash is used up
        // here, so the quote after it closes the string.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Counts first, then compares: 999 open brackets pass and the 1000th returns at once.
      if (++depth >= kReaderNestingLimit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Reached only above zero: a stray closer would wrap the unsigned count, and in "]][" the
      // opener would then look like nesting past the limit.
      --depth;
    }
  }
  return false;
}

namespace {

// One literal's text (quotes included in [begin, end)): its bytes as they
// stand, or, when it holds an escape, as the JSON reader itself reads them.
bool ReadLiteral(const std::string& text, size_t begin, size_t end, std::string* out) {
  if (std::find(text.begin() + begin + 1, text.begin() + end - 1, '\\') == text.begin() + end - 1) {
    out->assign(text, begin + 1, end - begin - 2);
    return true;
  }
  Json::Value v;
  return ParseDocument(text.substr(begin, end - begin), &v) && v.isString() && vesk::json::AsText(v, out);
}

}  // namespace

std::vector<TextLiteral> ReadLiterals(const std::string& text, size_t longest) {
  std::vector<TextLiteral> literals;
  size_t depth = 0;
  bool ended = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // A backslash steps over two bytes, so an escaped quote does not close the literal. When the
      // backslash is the text's last byte, end lands beyond the size, hence the >= below.
      size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (end >= text.size()) break;  // cut off
      TextLiteral literal;
      literal.afterFirstValue = ended;
      if (end - i - 1 <= longest && ReadLiteral(text, i, end + 1, &literal.text)) {
        literals.push_back(std::move(literal));
      }
      i = end + 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t close = text.find("*/", i + 2);
      i = close == std::string::npos ? text.size() : close + 2;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const size_t eol = text.find_first_of("\r\n", i + 2);
      i = eol == std::string::npos ? text.size() : eol + 1;
    } else {
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && depth > 0 && --depth == 0) {
        // Stays set from here on: in {"a":"b"} "c" only c is marked.
        ended = true;
      }
      ++i;
    }
  }
  return literals;
}

bool HasMembers(const Json::Value& v) { return (v.isObject() || v.isArray()) && v.size() > 0; }

const Json::Value* OptObject(const Json::Value& document) {
  return vesk::json::Member(document, kMemberOptValue);
}

bool OptText(const Json::Value& document, const char* key, std::string* out) {
  const Json::Value* opt = OptObject(document);
  return opt != nullptr && vesk::json::TextMember(*opt, key, out);
}

bool OptCText(const Json::Value& document, const char* key, std::string* out) {
  const Json::Value* opt = OptObject(document);
  return opt != nullptr && vesk::json::CTextMember(*opt, key, out);
}

bool OptInt(const Json::Value& document, const char* key, int32_t* out) {
  const Json::Value* opt = OptObject(document);
  return opt != nullptr && vesk::json::IntMember(*opt, key, out);
}

bool OptSeconds(const Json::Value& document, const char* key, int32_t* out) {
  const Json::Value* opt = OptObject(document);
  if (opt == nullptr) return false;
  const Json::Value* m = vesk::json::Member(*opt, key);
  if (m == nullptr) return false;
  // JsonCpp's isDouble() also holds for integers, so isIntegral() sends 12 and 12.0 to IntMember,
  // while 12.7 goes on to be floored to 12.
  if (!m->isDouble() || m->isIntegral()) return vesk::json::IntMember(*opt, key, out);
  // Whole seconds, never a neighbouring value: one that does not fit is
  // refused as OptInt refuses it.
  return vesk::json::AsInt(Json::Value(std::floor(m->asDouble())), out);
}

namespace {

// A null pointer leaves "uafResponse" out, whereas a pointer to a JSON null writes the member as
// null; the two OwnAnswer overloads differ in just this.
std::string WriteAnswer(int status, const Json::Value* uafResponse) {
  Json::Value answer(Json::objectValue);
  answer[kMemberDescription] = ResultTextEn(status);
  answer[kMemberStatusCode] = status;
  if (uafResponse != nullptr) answer[kMemberUafResponse] = *uafResponse;
  return WithoutLineFeeds(vesk::json::Write(answer));
}

}  // namespace

std::string OwnAnswer(int status) { return WriteAnswer(status, nullptr); }

std::string OwnAnswer(int status, const Json::Value& uafResponse) { return WriteAnswer(status, &uafResponse); }

std::string WithoutLineFeeds(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

std::string BufferText(const char* buffer, size_t size) { return std::string(buffer, strnlen(buffer, size)); }

// On the calling thread: the cancel the dispatcher hands to the request's
// library calls (the daemon's stop) belongs to that thread.
void RunWorker(const std::function<void()>& work) { work(); }

}  // namespace uafhost
