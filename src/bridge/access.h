#pragma once

// Who may talk to the bridge: the Host check against DNS rebinding, the
// Origin allow-list, and the bridge token.

#include <string>
#include <string_view>

namespace lumaread::bridge {

// The origin from which the window shell serves the front end.
inline constexpr std::string_view kShellOrigin = "lumaread-app://app";

// True for the loopback names 127.0.0.1, localhost and [::1], with or
// without a port. Any other Host (a web site's name resolved to 127.0.0.1)
// is refused.
bool isLoopbackHost(std::string_view host);

// Browser extensions, the shell's own origin, and http(s) pages served from
// 127.0.0.1 or localhost on any port.
bool isAllowedOrigin(std::string_view origin);

bool isExtensionOrigin(std::string_view origin);

// The token of a request: "X-Lumaread-Token", or else an "Authorization:
// Bearer" value, trimmed.
std::string requestToken(std::string_view header_token, std::string_view authorization);

// Constant-time comparison with the configured token.
bool tokenMatches(std::string_view given, std::string_view configured);

}  // namespace lumaread::bridge
