/*
 * Plays the Google side of a sign-in with codes and tokens held in memory. Authorize or a direct
 * IssueCode stores a grant under a new code, Token exchanges that code for an access token, and
 * UserInfo returns the account behind the token. The account travels with the grant, and the maps
 * and settings that change are guarded by one mutex.
 */
#include "tests/support/google_stand_in.h"

#include <nlohmann/json.hpp>

#include "core/crypto.h"

namespace lumaread::testing {

GoogleStandIn::GoogleStandIn(std::string client_id, std::string client_secret)
    : client_id_(std::move(client_id)), client_secret_(std::move(client_secret)) {
  // The handlers capture this, so the object has to stay at its address while the server runs.
  server_.Handle("GET", "/o/oauth2/v2/auth", [this](const auto& req, auto& res) { Authorize(req, res); });
  server_.Handle("POST", "/token", [this](const auto& req, auto& res) { Token(req, res); });
  server_.Handle("GET", "/v1/userinfo", [this](const auto& req, auto& res) { UserInfo(req, res); });
}

// Affects codes issued from now on; earlier codes and tokens keep the account they were made with.
void GoogleStandIn::SetAccount(Account account) {
  std::lock_guard lock(mu_);
  account_ = std::move(account);
}

void GoogleStandIn::SetAuthorizationError(std::string error) {
  std::lock_guard lock(mu_);
  auth_error_ = std::move(error);
}

// Locks mu_ itself, so a caller must not hold it. The counter keeps codes distinct even if the
// random digits repeat.
std::string GoogleStandIn::IssueCode(const std::string& redirect_uri, const std::string& code_challenge) {
  std::lock_guard lock(mu_);
  std::string code = "code-" + std::to_string(++next_) + "-" + crypto::RandomDigits(8);
  codes_[code] = {redirect_uri, code_challenge, account_};
  return code;
}

void GoogleStandIn::Authorize(const httplib::Request& req, httplib::Response& res) {
  std::string redirect = req.get_param_value("redirect_uri");
  if (req.get_param_value("client_id") != client_id_ || req.get_param_value("response_type") != "code" ||
      req.get_param_value("code_challenge_method") != "S256" || req.get_param_value("code_challenge").empty() ||
      redirect.empty()) {
    // A bad request is answered here with 400 and is not redirected.
    res.status = 400;
    res.set_content("invalid authorization request", "text/plain");
    return;
  }
  std::string error;
  {
    // The lock is released at the end of this block because IssueCode below takes the same mutex;
    // holding it would deadlock.
    std::lock_guard lock(mu_);
    error = auth_error_;
  }
  // The parameter arrives decoded, so it is encoded again for the redirect.
  std::string state = httplib::detail::encode_query_param(req.get_param_value("state"));
  // "/cb" is continued with "?", "/cb?x=1" with "&".
  std::string sep = redirect.find('?') == std::string::npos ? "?" : "&";
  std::string location =
      error.empty()
          ? redirect + sep + "code=" + IssueCode(redirect, req.get_param_value("code_challenge")) + "&state=" + state
          : redirect + sep + "error=" + httplib::detail::encode_query_param(error) + "&state=" + state;
  res.status = 302;
  res.set_header("Location", location);
}

void GoogleStandIn::Token(const httplib::Request& req, httplib::Response& res) {
  httplib::Params form;
  httplib::detail::parse_query_text(req.body, form);
  // Fields are read from the body only, and a missing one reads as empty, so client credentials in
  // a header don't count.
  auto get = [&](const char* k) {
    auto it = form.find(k);
    return it == form.end() ? std::string() : it->second;
  };
  auto fail = [&](int status, const char* error) {
    res.status = status;
    res.set_content(nlohmann::json{{"error", error}}.dump(), "application/json");
  };
  if (get("client_id") != client_id_ || get("client_secret") != client_secret_) return fail(401, "invalid_client");
  if (get("grant_type") != "authorization_code") return fail(400, "unsupported_grant_type");
  // Held to the end, so lookup and removal are one step and two requests can't both redeem the
  // same code.
  std::lock_guard lock(mu_);
  auto it = codes_.find(get("code"));
  if (it == codes_.end()) return fail(400, "invalid_grant");
  // Copied because the erase destroys the entry. The code is gone before the checks below, so a
  // wrong verifier or redirect URI uses it up too.
  Grant grant = it->second;
  codes_.erase(it);  // a code is good once
  std::string digest = crypto::Sha256Hex(get("code_verifier"));
  // S256 hashes to 32 raw bytes and encodes those; encoding the 64 hex digits would give a
  // different challenge.
  std::string challenge = crypto::Base64UrlEncode(*crypto::HexDecode(digest));
  if (grant.redirect_uri != get("redirect_uri") || grant.challenge != challenge) return fail(400, "invalid_grant");
  std::string token = "token-" + std::to_string(++next_) + "-" + crypto::RandomDigits(8);
  tokens_[token] = grant.account;
  res.set_content(nlohmann::json{{"access_token", token},
                                 {"token_type", "Bearer"},
                                 {"expires_in", 3599},
                                 {"scope", "openid email profile"}}
                      .dump(),
                  "application/json");
}

void GoogleStandIn::UserInfo(const httplib::Request& req, httplib::Response& res) {
  std::string auth = req.get_header_value("Authorization");
  std::lock_guard lock(mu_);
  // rfind at position 0 is a prefix test, and 7 is the length of "Bearer ".
  auto it = auth.rfind("Bearer ", 0) == 0 ? tokens_.find(auth.substr(7)) : tokens_.end();
  if (it == tokens_.end()) {
    res.status = 401;
    res.set_content(R"({"error":"invalid_token"})", "application/json");
    return;
  }
  const Account& a = it->second;
  res.set_content(nlohmann::json{{"sub", a.sub},
                                 {"email", a.email},
                                 {"email_verified", a.email_verified},
                                 {"name", a.name},
                                 {"picture", a.picture}}
                      .dump(),
                  "application/json");
}

}  // namespace lumaread::testing
