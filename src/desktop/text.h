#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small UTF-8 helpers shared by the desktop routines. Invalid bytes decode as
// one U+FFFD each, so counts and cuts agree with what a user sees.
namespace lumaread::desktop::text {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t cp = kReplacement;
  size_t size = 1;  // bytes consumed, at least 1
  bool valid = false;
};

// Decodes the code point at s[pos] (pos < s.size()).
Decoded DecodeAt(std::string_view s, size_t pos);

void AppendUtf8(std::string& out, char32_t cp);

// Unicode White_Space.
bool IsSpace(char32_t cp);

// Trims Unicode white space at both ends / the end only.
std::string_view TrimSpace(std::string_view s);
std::string_view TrimRightSpace(std::string_view s);

// Number of code points (an invalid byte counts as one).
size_t CountRunes(std::string_view s);

std::string AsciiLower(std::string_view s);

// The text in double quotes with quotes, backslashes, control characters and
// invalid bytes escaped, as log lines show outside input.
std::string Quote(std::string_view s);

}  // namespace lumaread::desktop::text
