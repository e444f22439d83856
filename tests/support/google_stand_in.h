#pragma once

#include <map>
#include <mutex>
#include <string>

#include "tests/support/test_http_server.h"

namespace lumaread::testing {

// Google's OAuth endpoints for tests: an authorization endpoint that sends
// "the browser" straight back to the loopback redirect URI with a code and
// the state, a token endpoint that checks client id, secret, redirect URI and
// the PKCE S256 verifier, and a user-info endpoint for the issued token.
class GoogleStandIn {
 public:
  struct Account {
    std::string sub = "google-sub-1";
    std::string email = "learner@example.com";
    std::string name = "Test Learner";
    std::string picture = "https://example.com/avatar.png";
    bool email_verified = true;
  };

  explicit GoogleStandIn(std::string client_id = "test-desktop-client",
                         std::string client_secret = "test-desktop-secret");

  const std::string& client_id() const { return client_id_; }
  const std::string& client_secret() const { return client_secret_; }
  std::string AuthUrl() const { return server_.Url("/o/oauth2/v2/auth"); }
  std::string TokenUrl() const { return server_.Url("/token"); }
  std::string UserInfoUrl() const { return server_.Url("/v1/userinfo"); }

  // The account the next sign-ins are for.
  void SetAccount(Account account);
  // Non-empty: the authorization endpoint redirects with error=<value>
  // (for example "access_denied") instead of a code.
  void SetAuthorizationError(std::string error);
  // A code as the authorization endpoint would issue it (skips the browser).
  std::string IssueCode(const std::string& redirect_uri, const std::string& code_challenge);

  TestHttpServer& server() { return server_; }

 private:
  struct Grant {
    std::string redirect_uri, challenge;
    Account account;
  };
  void Authorize(const httplib::Request& req, httplib::Response& res);
  void Token(const httplib::Request& req, httplib::Response& res);
  void UserInfo(const httplib::Request& req, httplib::Response& res);

  std::string client_id_, client_secret_;
  std::mutex mu_;
  Account account_;
  std::string auth_error_;
  std::map<std::string, Grant> codes_;      // unused codes
  std::map<std::string, Account> tokens_;   // issued access tokens
  int next_ = 0;
  TestHttpServer server_;  // last: stops before the state above goes
};

}  // namespace lumaread::testing
