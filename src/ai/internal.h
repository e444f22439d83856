#pragma once

#include <string>
#include <string_view>

namespace lumaread::ai {

// ASCII white space trimmed from both ends.
std::string Trim(std::string_view s);
std::string Lower(std::string_view s);
// An absolute http(s) URL with a host and no white space or control characters.
bool ValidEndpointURL(std::string_view url);

}  // namespace lumaread::ai
