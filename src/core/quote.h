#pragma once

#include <string>
#include <string_view>

namespace lumaread {

// A text in double quotes with quotes, backslashes and control bytes escaped,
// as log lines and error messages print names and paths.
std::string QuoteText(std::string_view s);

}  // namespace lumaread
