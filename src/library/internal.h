#pragma once

#include <string>
#include <string_view>

namespace lumaread::library {

// Trims Unicode white space from both ends.
std::string TrimUnicodeSpace(std::string_view s);

}  // namespace lumaread::library
