// The reading rules of the ASM messages, over the checked JSON layer.
// Every failed read throws MessageReadError (a std::runtime_error); no
// read inserts into the value it reads.
//   Text:        absent/null -> "", a string, true/false -> "true"/"false";
//                a number, array or object fails.
//   IntRequired: like IntOrZero, but an absent member fails.
//   IntOrZero:   absent/null -> 0, a boolean 0/1, an integer, a real
//                truncated toward zero; out of the 32-bit range, a string,
//                an array or an object fails.
//   Flag:        absent/null -> false, otherwise whether the value is
//                non-zero or non-empty. Never fails.
//   List:        the member when it is an array, else nullptr (no
//                elements).
//   ListOrAbsent: nullptr when absent or null, the member when it is an
//                array; anything else fails.
// A number kept in a narrower field must fit it (Narrow); it is refused,
// never wrapped into another value.
// Reading a member of anything but an object or null fails (but Flag).
#pragma once

#include <json/value.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace vesk::asmapi {

class MessageReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace msgread {

std::string Text(const Json::Value& obj, const char* key);
int32_t IntRequired(const Json::Value& obj, const char* key);
int32_t IntOrZero(const Json::Value& obj, const char* key);
bool Flag(const Json::Value& obj, const char* key);
const Json::Value* List(const Json::Value& obj, const char* key);
// The list of an answer reader: nullptr when absent or null; fails when
// the member is not an array.
const Json::Value* ListOrAbsent(const Json::Value& obj, const char* key);

// One element of a list.
std::string TextElement(const Json::Value& v, const char* list);
int32_t IntElement(const Json::Value& v, const char* list);

[[noreturn]] void Fail(const char* what, const char* key);

template <typename T>
T Narrow(int32_t value, const char* key) {
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
    Fail("does not fit its field", key);
  }
  return static_cast<T>(value);
}

}  // namespace msgread
}  // namespace vesk::asmapi
