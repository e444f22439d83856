#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 decoding shared by the modules. Invalid bytes decode as one U+FFFD
// each, so counts and cuts agree with what a user sees.
namespace lumaread::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t cp = kReplacement;
  size_t size = 1;  // bytes consumed, at least 1
  bool valid = false;
};

// Decodes the code point at s[pos] (pos < s.size()).
Decoded DecodeAt(std::string_view s, size_t pos);

void AppendUtf8(std::string& out, char32_t cp);

// Unicode White_Space (the non-breaking spaces captions use too).
bool IsSpace(char32_t cp);

// Trims Unicode white space at both ends / the end only.
std::string_view TrimSpace(std::string_view s);
std::string_view TrimRightSpace(std::string_view s);

}  // namespace lumaread::utf8
