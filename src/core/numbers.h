#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumaread {

// The whole of s as a decimal 64-bit integer (an optional leading '-'), or
// nothing when any character is left over or the value does not fit.
inline std::optional<int64_t> ParseInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace lumaread
