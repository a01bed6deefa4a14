// The one JSON layer of libuafcore and the daemon.
//
// Writing: every JSON text leaves through Write(), the compact form that
// peers compare byte for byte:
//   - no blanks or line breaks inside the document;
//   - object members in ascending byte order of their names (unsigned
//     bytes, whatever order they were set in);
//   - in strings and names: \" and \\, the short escapes \b \f \n \r \t,
//     every other byte 0x00-0x1F as \u plus four upper-case hex digits
//     (\u001F); every other byte, 0x7F and 0x80-0xFF included, is copied
//     unchanged, so text that is not UTF-8 keeps its bytes;
//   - integers in decimal; reals with up to 17 significant digits and
//     always a "." or an exponent ("1.0", "1e+300"); a real that is not
//     finite is written as null;
//   - Write() adds one line feed after the document, WriteWithoutNewline()
//     does not.
// jsoncpp's own writers are never used for output: they escape
// differently and rewrite bytes that are not UTF-8.
//
// Reading: Parse() runs jsoncpp's reader (comments allowed) and never
// throws; a document nested deeper than the reader's limit does not parse.
// The access functions below check the JSON type before they convert,
// never insert a member (no non-const operator[] on input) and never
// throw. Their conversions are those of the system's reading rules:
//   text:    string -> its bytes, null -> "", true/false -> "true"/"false";
//            a number, array or object fails.
//   integer: null -> 0, false/true -> 0/1, an integer in range -> itself,
//            a real in range -> truncated toward zero; out of range, a
//            string, an array or an object fails.
//   truthy:  null -> false, a boolean -> itself, a number -> not 0,
//            a string, array or object -> not empty. Never fails.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::json {

// The compact text of v followed by one line feed.
std::string Write(const Json::Value& v);
// The compact text of v alone.
std::string WriteWithoutNewline(const Json::Value& v);

// Parses text into *out. On failure (not JSON, nested too deep, any error
// of the reader) returns false and leaves *out untouched; on success *out
// is replaced by the document. Text after the first complete value is
// ignored, as jsoncpp's reader does.
bool Parse(std::string_view text, Json::Value* out);

// Member `key` of v, or nullptr when v is not an object or has no such
// member. Names may hold any bytes, NUL included.
const Json::Value* Find(const Json::Value& v, std::string_view key);

// Element i of v, or nullptr when v is not an array or i is out of range.
const Json::Value* At(const Json::Value& v, Json::ArrayIndex i);

// A shared null value, for "absent reads as null".
const Json::Value& Null();

// Member `key` of v, or Null() when it is absent or v is null. Returns
// nullptr when v is neither an object nor null (reading a member of a
// text, number, boolean or array is a type error).
const Json::Value* Member(const Json::Value& v, std::string_view key);

// Conversions of one value; false on a type error, *out then untouched.
bool AsText(const Json::Value& v, std::string* out);
bool AsInt(const Json::Value& v, int32_t* out);
bool AsInt64(const Json::Value& v, int64_t* out);
bool Truthy(const Json::Value& v);

// Member reads: an absent member (or a null v) reads as "" or 0; a v that
// is neither object nor null, or a member of the wrong type, gives false
// with *out untouched. IntMember takes whole numbers only: a real with a
// fraction fails (30.0 reads as 30) where AsInt would cut it.
bool TextMember(const Json::Value& v, std::string_view key, std::string* out);
bool IntMember(const Json::Value& v, std::string_view key, int32_t* out);
bool Int64Member(const Json::Value& v, std::string_view key, int64_t* out);

// A text handed on as a C string must reach it whole: one that holds a NUL
// would end there, so it is refused, never cut. IsCText is that rule;
// AsCText and CTextMember read as AsText and TextMember and also fail on
// such a text.
bool IsCText(std::string_view text);
bool AsCText(const Json::Value& v, std::string* out);
bool CTextMember(const Json::Value& v, std::string_view key, std::string* out);

}  // namespace vesk::json
