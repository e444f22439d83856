#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace lumaread {

using Json = nlohmann::ordered_json;

// Nesting deeper than this is refused before parsing: the parsed value's
// destructor and serialiser recurse, so a deep document from outside could
// exhaust the stack. Nothing we read or write legitimately nests this deep.
inline constexpr int kMaxJsonDepth = 64;

// Parses without throwing; the error names what was wrong. Text nested deeper
// than max_depth, or longer than max_bytes (0: no size cap), is refused.
Result<Json> ParseJson(std::string_view text, int max_depth = kMaxJsonDepth, size_t max_bytes = 0);

// The deepest nesting of arrays and objects in text, stopping once it passes
// limit (strings are skipped, so brackets inside them do not count).
int JsonDepth(std::string_view text, int limit);

// Serialises without throwing; invalid UTF-8 is replaced rather than fatal.
std::string DumpJson(const Json& value, int indent = -1);

namespace json {

// "Omitted when empty" writers: the key is left out for "", 0, false or [].
inline void SetIfNotEmpty(Json& obj, const char* key, const std::string& v) {
  if (!v.empty()) obj[key] = v;
}
inline void SetIfNotZero(Json& obj, const char* key, int64_t v) {
  if (v != 0) obj[key] = v;
}
inline void SetIfTrue(Json& obj, const char* key, bool v) {
  if (v) obj[key] = true;
}

// Tolerant readers: a missing key or a value of another type gives the fallback.
std::string GetString(const Json& obj, const char* key, std::string fallback = {});
int64_t GetInt(const Json& obj, const char* key, int64_t fallback = 0);
double GetDouble(const Json& obj, const char* key, double fallback = 0);
bool GetBool(const Json& obj, const char* key, bool fallback = false);

// The double's integer part when it fits int64 (converting one that does not,
// 1e300 or NaN, is undefined behaviour).
inline std::optional<int64_t> ToInt64(double d) {
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<int64_t>(d);
  return std::nullopt;
}

}  // namespace json
}  // namespace lumaread
