#pragma once

#include <string>

#include "core/error.h"
#include "core/http_client.h"

namespace lumaread::cloud {

struct GoogleSettings {
  std::string client_id;
  std::string client_secret;
  std::string auth_url;
  std::string token_url;
  std::string userinfo_url;
};

struct GoogleIdentity {
  std::string sub;
  std::string email;  // verified by Google
  std::string name;
  std::string picture;
};

// Tag of failures to reach Google (as opposed to Google refusing).
inline constexpr const char* kGoogleUnreachable = "google-unreachable";

// Exchanges an authorization code and its PKCE verifier at the token
// endpoint, then reads the account from the user-info endpoint. Fails unless
// Google vouches for the address.
Result<GoogleIdentity> ExchangeGoogleCode(const http::Client& client, const GoogleSettings& s,
                                          const std::string& code, const std::string& verifier,
                                          const std::string& redirect_uri);

// http://127.0.0.1:PORT/path or http://[::1]:PORT/path, nothing else.
bool IsLoopbackRedirect(const std::string& uri);

}  // namespace lumaread::cloud
