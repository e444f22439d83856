#pragma once

#include <string>
#include <string_view>

namespace lumaread {

// A text in double quotes, as log lines and error messages print names, paths
// and other outside input: quotes and backslashes are escaped, control
// characters and bytes that are not UTF-8 show as \n, \r, \t or \xNN, and
// well-formed UTF-8 (accented letters, CJK) stays readable.
std::string QuoteText(std::string_view s);

}  // namespace lumaread
