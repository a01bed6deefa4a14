/*
 * Converts loosely typed JSON members into strings, integers, flags and lists. Text and IntOrZero
 * find the value through MemberOf and hand it to TextElement or IntElement, so a member and a list
 * element follow the same conversion rules. Flag bypasses MemberOf and so never reaches Fail.
 */
#include "uafcore/asm/MessageRead.h"

#include "utils/Json.h"

namespace vesk::asmapi::msgread {

void Fail(const char* what, const char* key) {
  throw MessageReadError(std::string("ASM message: \"") + key + "\" " + what);
}

namespace {

const Json::Value& MemberOf(const Json::Value& obj, const char* key) {
  const Json::Value* m = json::Member(obj, key);
  if (m == nullptr) Fail("is read from a value that is not an object", key);
  return *m;
}

}  // namespace

std::string Text(const Json::Value& obj, const char* key) { return TextElement(MemberOf(obj, key), key); }

int32_t IntRequired(const Json::Value& obj, const char* key) {
  // Tested before the conversion, because IntOrZero would turn an absent member into 0; a value
  // that is not an object is reported as missing too.
  if (!obj.isObject() || json::Find(obj, key) == nullptr) Fail("is missing", key);
  return IntOrZero(obj, key);
}

int32_t IntOrZero(const Json::Value& obj, const char* key) { return IntElement(MemberOf(obj, key), key); }

bool Flag(const Json::Value& obj, const char* key) {
  const Json::Value* m = json::Find(obj, key);
  return m != nullptr && json::Truthy(*m);
}

// The returned pointer borrows from obj, so it holds only while that tree is left unchanged.
const Json::Value* List(const Json::Value& obj, const char* key) {
  const Json::Value& m = MemberOf(obj, key);
  return m.isArray() ? &m : nullptr;
}

const Json::Value* ListOrAbsent(const Json::Value& obj, const char* key) {
  const Json::Value& m = MemberOf(obj, key);
  if (m.isNull()) return nullptr;
  if (!m.isArray()) Fail("is not an array", key);
  return &m;
}

std::string TextElement(const Json::Value& v, const char* list) {
  std::string out;
  if (!json::AsText(v, &out)) Fail("is not a text", list);
  return out;
}

int32_t IntElement(const Json::Value& v, const char* list) {
  int32_t out = 0;
  if (!json::AsInt(v, &out)) Fail("is not a 32-bit integer", list);
  return out;
}

}  // namespace vesk::asmapi::msgread
