/*
 * Checks, parses and prints JSON, and reads typed fields from it. Text passes a size cap and a
 * bracket count before the parser builds a value, and refusal at any step gives a failed Result.
 * The getters then take single keys from that value.
 */
#include "core/json.h"

namespace lumaread {

// Bracket kinds are not matched, which is left to the parser: [{"a":"]"}] gives 2, and with limit
// 64 the 65th open level returns 65 at once.
int JsonDepth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The byte after a backslash is skipped, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        if (deepest > limit) return deepest;
      }
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return deepest;
}

Result<Json> ParseJson(std::string_view text, int max_depth, size_t max_bytes) {
  if (max_bytes > 0 && text.size() > max_bytes) return Fail("JSON text too large");
  if (JsonDepth(text, max_depth) > max_depth) return Fail("JSON nested too deeply");
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Fail("invalid JSON");
  return value;
}

std::string DumpJson(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

namespace json {

std::string GetString(const Json& obj, const char* key, std::string fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

int64_t GetInt(const Json& obj, const char* key, int64_t fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  // Integers avoid the double route, which would round values beyond 2^53; a float of 2.9 reads as
  // 2.
  if (it->is_number_integer()) return it->get<int64_t>();
  // Out-of-range doubles (1e300) read as absent.
  if (it->is_number_float()) return ToInt64(it->get<double>()).value_or(fallback);
  return fallback;
}

double GetDouble(const Json& obj, const char* key, double fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  // Integers count as numbers too, so 3 reads as 3.0.
  if (it == obj.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

bool GetBool(const Json& obj, const char* key, bool fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

}  // namespace json
}  // namespace lumaread
