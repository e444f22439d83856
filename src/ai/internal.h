#pragma once

#include <string>
#include <string_view>

namespace lumaread::ai {

// An absolute http(s) URL with a host and no white space or control characters.
bool ValidEndpointURL(std::string_view url);

}  // namespace lumaread::ai
