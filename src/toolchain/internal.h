/*
 * Trims text and sorts HTTP status codes into the success and redirect ranges.
 */
#pragma once

#include <cctype>
#include <string>
#include <string_view>

// Small helpers shared by the toolchain's implementation files.
namespace lumaread::toolchain::internal {

// isspace needs a non-negative value, hence the casts. Inner spaces stay, and blank input gives an
// empty string.
inline std::string TrimCopy(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

inline bool Is2xx(int status) { return status >= 200 && status <= 299; }
inline bool Is3xx(int status) { return status >= 300 && status <= 399; }

}  // namespace lumaread::toolchain::internal
