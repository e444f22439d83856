#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.h"

// Small UTF-8 helpers shared by the desktop routines, on top of core's
// decoder: an invalid byte counts as one U+FFFD.
namespace lumaread::desktop::text {

using utf8::AppendUtf8;
using utf8::DecodeAt;
using utf8::Decoded;
using utf8::kReplacement;

// Unicode White_Space.
bool IsSpace(char32_t cp);

// Trims Unicode white space at both ends / the end only.
std::string_view TrimSpace(std::string_view s);
std::string_view TrimRightSpace(std::string_view s);

// Number of code points (an invalid byte counts as one).
size_t CountRunes(std::string_view s);

}  // namespace lumaread::desktop::text
