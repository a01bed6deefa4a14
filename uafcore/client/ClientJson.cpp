/*
 * Strict readers over the shared JSON helpers, used to take ASM answers apart. A value of the
 * wrong kind raises std::runtime_error instead of yielding a default, and the keyed readers look
 * the member up with member before converting it. Only answerStatus reports unreadable text as a
 * return value, so parsers call it first and read further members from the document it filled.
 */
#include "uafcore/client/ClientJson.h"

#include "uafcore/client/clientFactory.h"
#include "utils/Json.h"

#include <stdexcept>

namespace vesk {
namespace client {
namespace jsonread {

namespace {

// Being noreturn, it lets callers use the checked pointer or value right after the test.
[[noreturn]] void typeError(const char *what)
{
    throw std::runtime_error(what);
}

}  // namespace

const Json::Value &member(const Json::Value &v, std::string_view key)
{
    const Json::Value *m = vesk::json::Member(v, key);
    if (m == nullptr)
        typeError("in Json::Value::find(key, end, found): requires objectValue or nullValue");
    return *m;
}

bool hasMember(const Json::Value &v, std::string_view key)
{
    if (!v.isObject() && !v.isNull())
        typeError("in Json::Value::isMember: requires objectValue or nullValue");
    return vesk::json::Find(v, key) != nullptr;
}

// An empty object, null or a scalar counts as 0 elements, so loops over it do nothing; {"a":1}
// throws.
Json::ArrayIndex elementCount(const Json::Value &v)
{
    if (v.isArray())
        return v.size();
    if (v.isObject() && !v.empty())
        typeError("in Json::Value::operator[](ArrayIndex): requires arrayValue");
    return 0;
}

// An index without an element gives the shared null value. Otherwise the reference points into v,
// which must outlive it.
const Json::Value &element(const Json::Value &v, Json::ArrayIndex i)
{
    if (v.isObject() && !v.empty())
        typeError("in Json::Value::operator[](ArrayIndex): requires arrayValue");
    const Json::Value *e = vesk::json::At(v, i);
    return e != nullptr ? *e : vesk::json::Null();
}

std::string text(const Json::Value &v)
{
    std::string out;
    if (!vesk::json::AsText(v, &out))
        typeError("Type is not convertible to string");
    return out;
}

std::string text(const Json::Value &v, std::string_view key)
{
    return text(member(v, key));
}

int32_t integer(const Json::Value &v)
{
    int32_t out = 0;
    if (!vesk::json::AsInt(v, &out))
        typeError("Value is not convertible to Int.");
    return out;
}

int32_t integer(const Json::Value &v, std::string_view key)
{
    return integer(member(v, key));
}

int64_t integer64(const Json::Value &v, std::string_view key)
{
    int64_t out = 0;
    if (!vesk::json::AsInt64(member(v, key), &out))
        typeError("Value is not convertible to Int64.");
    return out;
}

// Any member value is accepted and judged by Truthy, so unlike the readers above there is no
// conversion error.
bool flag(const Json::Value &v, std::string_view key)
{
    return vesk::json::Truthy(member(v, key));
}

// Returns 1 for text that does not parse, is no object or is {}, so callers cannot tell these from
// a statusCode of 1. A statusCode that is not convertible to an integer throws.
int32_t answerStatus(const std::string &answer, Json::Value *doc)
{
    constexpr int32_t kUnreadable = 1;
    if (!vesk::json::Parse(answer, doc) || !doc->isObject() || doc->empty())
        return kUnreadable;
    return integer(*doc, "statusCode");
}

}  // namespace jsonread

std::string writeCompact(const Json::Value &v)
{
    return Remove_EndN(vesk::json::Write(v));
}

Json::Value asmVersion(uint16_t major, uint16_t minor)
{
    Json::Value v(Json::objectValue);
    v["major"] = static_cast<Json::Int>(major);
    v["minor"] = static_cast<Json::Int>(minor);
    return v;
}

}  // namespace client
}  // namespace vesk
