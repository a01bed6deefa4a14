// How the UAF client reads JSON: through the library's type-checked layer,
// with a type error raised as an exception that the calling operation
// reports as 5011. An absent member or element reads as null; null reads as
// empty text, 0 or false and has no members or elements; a text, number or
// boolean has no elements; reading members of anything but an object or
// null, or elements of an object that has members, is a type error.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {
namespace client {
namespace jsonread {

const Json::Value &member(const Json::Value &v, std::string_view key);
bool hasMember(const Json::Value &v, std::string_view key);
Json::ArrayIndex elementCount(const Json::Value &v);
const Json::Value &element(const Json::Value &v, Json::ArrayIndex i);

std::string text(const Json::Value &v);
std::string text(const Json::Value &v, std::string_view key);
int32_t integer(const Json::Value &v);
int32_t integer(const Json::Value &v, std::string_view key);
int64_t integer64(const Json::Value &v, std::string_view key);
bool flag(const Json::Value &v, std::string_view key);

// An ASM answer: parses it and answers 1 when it is not JSON or not an
// object with members, the "statusCode" when that is not 0, else 0 with the
// document in *doc.
int32_t answerStatus(const std::string &answer, Json::Value *doc);

}  // namespace jsonread

// The compact text without the writer's line feed.
std::string writeCompact(const Json::Value &v);

// The "asmVersion" object of a request: {"major", "minor"}.
Json::Value asmVersion(uint16_t major, uint16_t minor);

}  // namespace client
}  // namespace vesk
