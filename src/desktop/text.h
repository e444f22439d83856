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
using utf8::IsSpace;
using utf8::kReplacement;
using utf8::TrimRightSpace;
using utf8::TrimSpace;

// Number of code points (an invalid byte counts as one).
size_t CountRunes(std::string_view s);

}  // namespace lumaread::desktop::text
