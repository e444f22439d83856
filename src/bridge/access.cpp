/*
 * Decides from request headers whether a caller may use the bridge. The Host, Origin and token
 * checks are independent of each other, keep no state and report a refusal only as false or an
 * empty string, so the caller must run the ones it needs and act on the results.
 */
#include "bridge/access.h"

#include <cctype>

#include "core/crypto.h"
#include "core/text.h"
#include "tasks/ids.h"

namespace lumaread::bridge {


bool isLoopbackHost(std::string_view host) {
  std::string h = LowerAscii(TrimAscii(host));
  std::string name = h;
  std::string port;
  bool has_port = false;
  if (h.starts_with('[')) {
    auto close = h.find(']');
    if (close == std::string::npos) return false;
    // The brackets stay in name, so "[::1]:48215" gives "[::1]" and "48215", and the colons inside
    // the address are not taken for the port separator.
    name = h.substr(0, close + 1);
    std::string rest = h.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      has_port = true;
    }
  } else if (auto colon = h.find(':'); colon != std::string::npos) {
    name = h.substr(0, colon);
    port = h.substr(colon + 1);
    has_port = true;
  }
  if (has_port) {
    if (port.empty()) return false;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
  }
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

bool isExtensionOrigin(std::string_view origin) {
  return origin.starts_with("chrome-extension://") || origin.starts_with("moz-extension://");
}

bool isAllowedOrigin(std::string_view origin) {
  if (isExtensionOrigin(origin)) return true;
  if (origin == kShellOrigin) return true;
  auto parsed = tasks::ParseURL(origin);
  if (!parsed) return false;
  if (parsed->scheme != "http" && parsed->scheme != "https") return false;
  std::string host = LowerAscii(parsed->host);
  return host == "127.0.0.1" || host == "localhost";
}

std::string requestToken(std::string_view header_token, std::string_view authorization) {
  std::string token = TrimAscii(header_token);
  if (!token.empty()) return token;
  std::string auth = TrimAscii(authorization);
  // Seven is the length of "bearer "; further spaces go with the trim.
  if (LowerAscii(auth).starts_with("bearer ")) return TrimAscii(std::string_view(auth).substr(7));
  return {};
}

bool tokenMatches(std::string_view given, std::string_view configured) {
  return crypto::ConstantTimeEqual(given, configured);
}

}  // namespace lumaread::bridge
