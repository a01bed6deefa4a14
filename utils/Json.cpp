/*
 * Writes JSON values as compact text with a fixed byte form, and reads values back with
 * type-checked conversions. WriteValue walks the tree recursively, appending to one string and
 * passing strings and reals to helpers of their own. On the reading side Parse builds the
 * document, Member looks a name up and a conversion function turns the value into a C++ type;
 * ConvertMember joins the last two steps for the typed member readers. An absent member is
 * represented by the shared Null() value, so the rule for null covers it as well.
 */
#include "utils/Json.h"

#include <json/reader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace vesk::json {
namespace {

void WriteString(const char* p, size_t n, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('"');
  for (size_t i = 0; i < n; ++i) {
    // As a signed char, a byte from 0x80 up would be negative and fall into the control-character
    // branch instead of being copied.
    const unsigned char c = static_cast<unsigned char>(p[i]);
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      default:
        if (c < 0x20) {
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0x0F]);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

void WriteReal(double d, std::string* out) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(d)) {
    out->append("null");
    return;
  }
  char buf[40];
  // Seventeen significant digits are enough for a double to read back as the same value.
  const int n = std::snprintf(buf, sizeof buf, "%.17g", d);
  std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
  // A locale may print a decimal comma.
  std::replace(text.begin(), text.end(), ',', '.');
  // The format prints 1.0 as "1", which would read back as an integer; the suffix keeps it a real.
  if (text.find_first_of(".e") == std::string::npos) text.append(".0");
  out->append(text);
}

void WriteValue(const Json::Value& v, std::string* out) {
  switch (v.type()) {
    case Json::nullValue: out->append("null"); break;
    case Json::booleanValue: out->append(v.asBool() ? "true" : "false"); break;
    case Json::intValue: out->append(std::to_string(v.asLargestInt())); break;
    case Json::uintValue: out->append(std::to_string(v.asLargestUInt())); break;
    case Json::realValue: WriteReal(v.asDouble(), out); break;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      // The pointer pair carries the length, so text behind an embedded NUL is kept.
      if (v.getString(&begin, &end)) {
        WriteString(begin, static_cast<size_t>(end - begin), out);
      } else {
        out->append("\"\"");
      }
      break;
    }
    case Json::arrayValue: {
      out->push_back('[');
      for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        if (i != 0) out->push_back(',');
        WriteValue(v[i], out);
      }
      out->push_back(']');
      break;
    }
    case Json::objectValue: {
      // std::string compares as unsigned bytes: ascending byte order.
      std::vector<std::string> names = v.getMemberNames();
      std::sort(names.begin(), names.end());
      out->push_back('{');
      bool first = true;
      for (const std::string& name : names) {
        if (!first) out->push_back(',');
        first = false;
        WriteString(name.data(), name.size(), out);
        out->push_back(':');
        // Looks up by pointer range, so names that hold a NUL are found too. The names come from v
        // itself, and the null branch merely guards the dereference.
        const Json::Value* member = v.find(name.data(), name.data() + name.size());
        WriteValue(member != nullptr ? *member : Null(), out);
      }
      out->push_back('}');
      break;
    }
  }
}

// Shared by the 32-bit and 64-bit readers. The range is checked before each narrowing cast, and
// *out is written on success only.
template <typename T>
bool AsInteger(const Json::Value& v, T* out) {
  constexpr T kMin = std::numeric_limits<T>::min();
  constexpr T kMax = std::numeric_limits<T>::max();
  switch (v.type()) {
    case Json::nullValue: *out = 0; return true;
    case Json::booleanValue: *out = v.asBool() ? 1 : 0; return true;
    case Json::intValue: {
      const Json::LargestInt x = v.asLargestInt();
      if (x < kMin || x > kMax) return false;
      *out = static_cast<T>(x);
      return true;
    }
    case Json::uintValue: {
      const Json::LargestUInt x = v.asLargestUInt();
      // An unsigned value cannot lie below the minimum, so the upper bound is enough. The cast
      // keeps the comparison unsigned.
      if (x > static_cast<Json::LargestUInt>(kMax)) return false;
      *out = static_cast<T>(x);
      return true;
    }
    case Json::realValue: {
      const double d = v.asDouble();
      // The bound 2^digits is exact as a double; kMax may round up to it.
      const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
      // Written as a negated condition so that NaN, which fails each comparison, is refused. For
      // 64 bits, 2^63 passes the test against the rounded kMax, and only d < limit stops it;
      // casting it would be undefined.
      if (!(d >= static_cast<double>(kMin) && d <= static_cast<double>(kMax) && d < limit)) return false;
      *out = static_cast<T>(d);
      return true;
    }
    default: return false;
  }
}

// A member names an index, a count or a flag: a real with a fraction
// names none of them, and cut toward zero it would name another.
bool AsWholeInt(const Json::Value& v, int32_t* out) {
  // 30.5 differs from its truncation 30 and fails here, as does NaN. Infinity equals its own
  // truncation and is refused by the range check in AsInteger.
  if (v.type() == Json::realValue && std::trunc(v.asDouble()) != v.asDouble()) return false;
  return AsInteger(v, out);
}

template <typename T>
bool ConvertMember(const Json::Value& v, std::string_view key, T* out, bool (*convert)(const Json::Value&, T*)) {
  // A null pointer means that v cannot have members at all. An absent member arrives as Null() and
  // goes on to convert, which turns it into "" or 0.
  const Json::Value* m = Member(v, key);
  if (m == nullptr) return false;
  return convert(*m, out);
}

}  // namespace

std::string WriteWithoutNewline(const Json::Value& v) {
  std::string out;
  WriteValue(v, &out);
  return out;
}

std::string Write(const Json::Value& v) {
  std::string out = WriteWithoutNewline(v);
  out.push_back('\n');
  return out;
}

bool Parse(std::string_view text, Json::Value* out) {
  if (out == nullptr) return false;
  try {
    // Parsing goes into a local document that is swapped in at the end, so a failure at any point
    // leaves the caller's value as it was.
    Json::Value doc;
    Json::Reader reader;
    if (!reader.parse(text.data(), text.data() + text.size(), doc, false)) return false;
    out->swap(doc);
    return true;
  } catch (...) {
    // The reader throws on nesting deeper than its stack limit.
    return false;
  }
}

// Built on first use and kept until the program ends, so pointers to it handed out by Member stay
// valid.
const Json::Value& Null() {
  static const Json::Value kNull;
  return kNull;
}

const Json::Value* Find(const Json::Value& v, std::string_view key) {
  // Also turns away a null v, for which Member gives Null() instead.
  if (!v.isObject()) return nullptr;
  return v.find(key.data(), key.data() + key.size());
}

const Json::Value* At(const Json::Value& v, Json::ArrayIndex i) {
  // The type test is needed beside the bound, because size() counts the members of an object as
  // well.
  if (!v.isArray() || i >= v.size()) return nullptr;
  return &v[i];
}

// Callers must tell the two outcomes apart: nullptr is a type error, &Null() an absent value. Any
// other result points into v and lasts no longer than that member does.
const Json::Value* Member(const Json::Value& v, std::string_view key) {
  if (v.isNull()) return &Null();
  if (!v.isObject()) return nullptr;
  const Json::Value* m = Find(v, key);
  return m != nullptr ? m : &Null();
}

bool AsText(const Json::Value& v, std::string* out) {
  switch (v.type()) {
    case Json::nullValue: out->clear(); return true;
    case Json::booleanValue: *out = v.asBool() ? "true" : "false"; return true;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (v.getString(&begin, &end)) {
        out->assign(begin, end);
      } else {
        out->clear();
      }
      return true;
    }
    default: return false;
  }
}

bool AsInt(const Json::Value& v, int32_t* out) { return AsInteger(v, out); }
bool AsInt64(const Json::Value& v, int64_t* out) { return AsInteger(v, out); }

bool Truthy(const Json::Value& v) {
  switch (v.type()) {
    case Json::nullValue: return false;
    case Json::booleanValue: return v.asBool();
    case Json::intValue: return v.asLargestInt() != 0;
    case Json::uintValue: return v.asLargestUInt() != 0;
    case Json::realValue: return v.asDouble() != 0.0;
    // Only emptiness counts for text, so "0" and "false" are both true.
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      return v.getString(&begin, &end) && end != begin;
    }
    case Json::arrayValue:
    case Json::objectValue: return v.size() != 0;
  }
  return false;
}

bool TextMember(const Json::Value& v, std::string_view key, std::string* out) {
  return ConvertMember<std::string>(v, key, out, &AsText);
}

bool IntMember(const Json::Value& v, std::string_view key, int32_t* out) {
  return ConvertMember<int32_t>(v, key, out, &AsWholeInt);
}

bool Int64Member(const Json::Value& v, std::string_view key, int64_t* out) {
  // Unlike IntMember, this cuts a fraction toward zero: 30.9 reads as 30.
  return ConvertMember<int64_t>(v, key, out, &AsInt64);
}

bool IsCText(std::string_view text) { return text.find('\0') == std::string_view::npos; }

bool AsCText(const Json::Value& v, std::string* out) {
  // Converts into a local string first, because AsText may succeed on a text that IsCText then
  // refuses, and *out must not have changed by then.
  std::string text;
  if (!AsText(v, &text) || !IsCText(text)) return false;
  *out = std::move(text);
  return true;
}

bool CTextMember(const Json::Value& v, std::string_view key, std::string* out) {
  return ConvertMember<std::string>(v, key, out, &AsCText);
}

}  // namespace vesk::json
