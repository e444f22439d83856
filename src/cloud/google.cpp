/*
 * Checks that a sign-in redirect stays on the local machine, and trades an authorization code for
 * a verified Google identity. The trade takes two requests in order: the token endpoint gives an
 * access token, which then opens the user-info endpoint. Only failures to get an HTTP answer carry
 * the unreachable tag; refusals and malformed answers are plain errors.
 */
#include "cloud/google.h"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"

namespace lumaread::cloud {

bool IsLoopbackRedirect(const std::string& uri) {
  std::string_view rest = uri;
  if (rest.rfind("http://", 0) != 0) return false;
  rest.remove_prefix(7);
  if (rest.rfind("127.0.0.1:", 0) == 0) {
    rest.remove_prefix(10);
  } else if (rest.rfind("[::1]:", 0) == 0) {
    rest.remove_prefix(6);
  } else {
    return false;
  }
  size_t slash = rest.find('/');
  // The port must have one to five characters and the path at least its slash.
  if (slash == std::string_view::npos || slash == 0 || slash > 5) return false;
  std::string_view port = rest.substr(0, slash);
  int n = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // Requires the number to use up the whole text, so "80a" fails; the range test also stops 0,
  // negative values and 70000.
  if (ec != std::errc() || p != port.data() + port.size() || n < 1 || n > 65535) return false;
  for (char c : rest.substr(slash)) {
    // This set leaves out "?", "#", "@" and "%", so no query, fragment, user part or escaped
    // character gets through.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~'))
      return false;
  }
  return rest.substr(slash).find("..") == std::string_view::npos;
}

Result<GoogleIdentity> ExchangeGoogleCode(const http::Client& client, const GoogleSettings& s,
                                          const std::string& code, const std::string& verifier,
                                          const std::string& redirect_uri) {
  auto ctx = Context::Background();
  http::Request token;
  token.method = "POST";
  token.url = s.token_url;
  token.timeout = std::chrono::seconds(15);
  token.max_body_bytes = 1 << 20;
  token.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  // Each value is encoded, since a raw "&", "=" or "+" would change how the form is read.
  token.body = fmt::format(
      "grant_type=authorization_code&code={}&code_verifier={}&redirect_uri={}&client_id={}&client_secret={}",
      PercentEncode(code), PercentEncode(verifier), PercentEncode(redirect_uri), PercentEncode(s.client_id),
      PercentEncode(s.client_secret));
  auto tr = client.Do(ctx, token);
  if (!tr) return Fail(Error::Tagged(kGoogleUnreachable, "google token endpoint: " + tr.error().message()));
  if (tr->status < 200 || tr->status > 299) {
    auto body = ParseJson(tr->body);
    // Only the short error code of the answer enters the message, not the body.
    std::string err = body ? json::GetString(*body, "error") : "";
    return Failf("google token endpoint: HTTP {} {}", tr->status, err);
  }
  auto tj = ParseJson(tr->body);
  if (!tj || !tj->is_object()) return Fail("google token endpoint: invalid answer");
  std::string access = json::GetString(*tj, "access_token");
  if (access.empty()) return Fail("google token endpoint: no access token");

  http::Request info;
  info.url = s.userinfo_url;
  info.timeout = std::chrono::seconds(15);
  info.max_body_bytes = 1 << 20;
  info.headers = {{"Authorization", "Bearer " + access}, {"Accept", "application/json"}};
  info.origin_only_headers = true;
  auto ir = client.Do(ctx, info);
  if (!ir) return Fail(Error::Tagged(kGoogleUnreachable, "google user-info endpoint: " + ir.error().message()));
  if (ir->status < 200 || ir->status > 299) return Failf("google user-info endpoint: HTTP {}", ir->status);
  auto ij = ParseJson(ir->body);
  if (!ij || !ij->is_object()) return Fail("google user-info endpoint: invalid answer");
  GoogleIdentity id;
  id.sub = json::GetString(*ij, "sub");
  id.email = json::GetString(*ij, "email");
  id.name = json::GetString(*ij, "name");
  id.picture = json::GetString(*ij, "picture");
  // Some answers carry the flag as the text "true".
  bool verified = json::GetBool(*ij, "email_verified") || json::GetString(*ij, "email_verified") == "true";
  // The subject identifies the account and the address must be vouched for, so all three are
  // required; name and picture may be empty.
  if (id.sub.empty() || id.email.empty() || !verified) return Fail("google account has no verified e-mail");
  return id;
}

}  // namespace lumaread::cloud
