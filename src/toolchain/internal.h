#pragma once

#include <string>
#include <string_view>

namespace lumaread::toolchain::internal {

// A text in double quotes with quotes, backslashes and control bytes escaped.
std::string Quote(std::string_view s);

}  // namespace lumaread::toolchain::internal
