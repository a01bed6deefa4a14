// Small helpers shared by the operation handlers: reading the request
// document by exact member names, the handlers' own answers, texts taken
// from the library's zero-filled output buffers, and worker threads.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace uafhost {

constexpr char kMemberOptValue[] = "optValue";
constexpr char kMemberDescription[] = "description";
constexpr char kMemberStatusCode[] = "statusCode";
constexpr char kMemberUafResponse[] = "uafResponse";

// The library's success; the daemon answers it as 5000.
constexpr int kLibraryOk = 0;

// "00" and "04": the kinds whose operations reach the library.
bool IsMouseKind(const std::string& kind);

// The document as JSON; false when it does not parse (nesting too deep
// included). Never throws.
bool ParseDocument(const std::string& text, Json::Value* out);
// Nesting the JSON reader refuses (it stops at this depth).
constexpr size_t kReaderNestingLimit = 1000;
// A text that failed to parse because it nests too deep, as opposed to
// one that is not JSON: arrays and objects (outside strings) open
// kReaderNestingLimit or more deep.
bool NestsTooDeep(const std::string& text);
// The string literals of a JSON text, escapes read, in order, each with
// whether it stands after the text's first complete object or array.
// Comments are skipped as the reader skips them; a literal the end of the
// text cuts off is left out, and so is one of more than `longest` bytes
// as written (without its quotes). Never reads past the text.
struct TextLiteral {
  std::string text;
  bool afterFirstValue = false;
};
std::vector<TextLiteral> ReadLiterals(const std::string& text, size_t longest = std::string::npos);
// An object or array with at least one member.
bool HasMembers(const Json::Value& v);

// Members of the document's "optValue" object. An absent "optValue" or
// member reads as "" or 0; a document or "optValue" that is not an object
// (or null), or a member of the wrong type, gives false.
bool OptText(const Json::Value& document, const char* key, std::string* out);
// A member handed on as a C string (to the library, or kept on the device
// and read back as one): as OptText, and a text that holds a NUL fails
// too, so it is refused, never cut.
bool OptCText(const Json::Value& document, const char* key, std::string* out);
bool OptInt(const Json::Value& document, const char* key, int32_t* out);
// A clock in seconds: a number with a fraction (as a server's
// Date.now() / 1000) reads as its whole seconds; otherwise as OptInt.
bool OptSeconds(const Json::Value& document, const char* key, int32_t* out);
// The "optValue" object itself (Null() when absent); nullptr on a type error.
const Json::Value* OptObject(const Json::Value& document);

// An answer built by a handler: "description" and "statusCode", and
// "uafResponse" when given, compact and without line feeds.
std::string OwnAnswer(int status);
std::string OwnAnswer(int status, const Json::Value& uafResponse);

// The text without its line feeds, as answers are sent.
std::string WithoutLineFeeds(std::string text);

// The text in a zero-filled output buffer, never read past its size.
std::string BufferText(const char* buffer, size_t size);

// Runs a device operation's work for the request, under whatever the
// dispatcher handed to the request's library calls.
void RunWorker(const std::function<void()>& work);

}  // namespace uafhost
