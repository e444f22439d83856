#pragma once

#include <string>
#include <string_view>

namespace lumaread {

// The one application version, shown by the service, the bridge, the updater,
// the tray and the User-Agent header.
inline constexpr std::string_view kAppVersion = "0.1.1";

inline std::string UserAgent() { return "Lumaread-Desktop/" + std::string(kAppVersion); }

}  // namespace lumaread
