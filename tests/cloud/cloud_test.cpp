#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <set>
#include <chrono>
#include <thread>

#include "cloud/mailer.h"
#include "core/crypto.h"
#include "core/http_client.h"
#include "core/json.h"
#include "tests/support/cloud_fixture.h"
#include "tests/support/google_stand_in.h"
#include "tests/support/smtp_stand_in.h"

namespace lumaread::testing {
namespace {

using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  Json body;
  std::string retry_after;  // the header
  std::string error() const { return json::GetString(body, "error"); }
};

Reply Call(const std::string& method, const std::string& url, const std::string& body, const std::string& token = "",
           http::Headers extra = {}) {
  http::Client client;
  http::Request r;
  r.method = method;
  r.url = url;
  r.body = body;
  r.timeout = 30s;
  r.headers = {{"Content-Type", "application/json"}};
  if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
  for (auto& h : extra) r.headers.push_back(h);
  auto res = client.Do(Context::Background(), r);
  Reply out;
  if (!res) {
    ADD_FAILURE() << method << " " << url << ": " << res.error().message();
    return out;
  }
  out.status = res->status;
  out.body = ParseJson(res->body).value_or(Json());
  out.retry_after = res->Header("Retry-After");
  return out;
}

std::string Backend(const ::testing::TestParamInfo<CloudBackend>& info) {
  return info.param == CloudBackend::kSqlite ? "Sqlite" : "Postgres";
}

class CloudTest : public ::testing::TestWithParam<CloudBackend> {
 protected:
  void SetUp() override { Start({}); }

  void Start(CloudFixtureOptions options) {
    fixture_.reset();
    options.backend = GetParam();
    auto f = CloudFixture::Start(options);
    if (!f) {
      if (GetParam() == CloudBackend::kPostgres) {
        GTEST_SKIP() << "PostgreSQL test cluster could not start: " << f.error().message();
      }
      FAIL() << f.error().message();
    }
    fixture_ = std::move(*f);
  }

  Reply Post(const std::string& path, const Json& body, const std::string& token = "") {
    return Call("POST", fixture_->BaseUrl() + path, DumpJson(body), token);
  }
  Reply Get(const std::string& path, const std::string& token = "") {
    return Call("GET", fixture_->BaseUrl() + path, "", token);
  }

  Reply RequestCode(const std::string& email, const std::string& language = "en") {
    return Post("/auth/email/request", {{"email", email}, {"language", language}});
  }
  Reply Verify(const std::string& email, const std::string& challenge, const std::string& code) {
    return Post("/auth/email/verify", {{"email", email}, {"challengeId", challenge}, {"code", code}});
  }
  // A full e-mail sign-in; returns the session answer.
  Json SignIn(const std::string& email) {
    Reply req = RequestCode(email);
    EXPECT_EQ(req.status, 200) << req.body.dump();
    auto code = fixture_->LatestCode(email);
    EXPECT_TRUE(code.has_value());
    Reply v = Verify(email, json::GetString(req.body, "challengeId"), code.value_or(""));
    EXPECT_EQ(v.status, 200) << v.body.dump();
    return v.body;
  }
  // A code that is not the right one.
  static std::string WrongCode(const std::string& code) { return code == "000000" ? "111111" : "000000"; }

  std::unique_ptr<CloudFixture> fixture_;
};

TEST_P(CloudTest, EmailSignInCreatesOneUserAndAWorkingSession) {
  Reply req = RequestCode("  Learner@Example.COM ", "ja");
  ASSERT_EQ(req.status, 200) << req.body.dump();
  EXPECT_FALSE(json::GetString(req.body, "challengeId").empty());
  EXPECT_EQ(json::GetInt(req.body, "expiresIn"), 600);
  EXPECT_EQ(json::GetInt(req.body, "resendAfter"), 60);

  auto messages = fixture_->Messages("learner@example.com");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("サインインコード"), std::string::npos) << "mail in the request's language";
  auto code = CodeFromMessage(messages[0]);
  ASSERT_TRUE(code.has_value());

  Reply v = Verify("learner@example.com", json::GetString(req.body, "challengeId"), *code);
  ASSERT_EQ(v.status, 200) << v.body.dump();
  std::string token = json::GetString(v.body, "sessionToken");
  EXPECT_EQ(token.size(), 43u) << "256 random bits, base64url";
  EXPECT_GT(json::GetInt(v.body, "expiresAt"), 0);
  const Json& user = v.body["user"];
  EXPECT_EQ(json::GetString(user, "email"), "learner@example.com");
  EXPECT_EQ(json::GetString(user, "displayName"), "learner");
  EXPECT_FALSE(user.contains("avatarUrl")) << "empty fields are left out";
  EXPECT_FALSE(user.contains("profileUpdatedAt"));

  Reply me = Get("/me", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"], user);

  // A second sign-in finds the same account and opens a second session.
  auto lim = fixture_->limits();
  lim.resend_interval = 0s;
  fixture_->SetLimits(lim);
  Json again = SignIn("learner@example.com");
  EXPECT_EQ(json::GetString(again["user"], "id"), json::GetString(user, "id"));
  EXPECT_NE(json::GetString(again, "sessionToken"), token);
}

TEST_P(CloudTest, CodeIsStoredOnlyAsKeyedHashUnderAPrivateKey) {
  Reply req = RequestCode("hash@example.com");
  ASSERT_EQ(req.status, 200);
  std::string code = fixture_->LatestCode("hash@example.com").value();
  auto rows = fixture_->service().store().db().Exec("SELECT code_hash FROM email_challenges");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->rows.size(), 1u);
  std::string stored = rows->rows[0].Text(0);
  EXPECT_EQ(stored.find(code), std::string::npos);
  EXPECT_NE(stored, crypto::Sha256Hex(code));
  EXPECT_NE(stored, crypto::Sha256Hex(json::GetString(req.body, "challengeId") + "\n" + code));
  EXPECT_EQ(stored.size(), 64u);

  struct stat st {};
  ASSERT_EQ(::stat((fixture_->data_dir() / "server.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fixture_->data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Session tokens are stored hashed too.
  Json session = Verify("hash@example.com", json::GetString(req.body, "challengeId"), code).body;
  std::string token = json::GetString(session, "sessionToken");
  auto sessions = fixture_->service().store().db().Exec("SELECT token_hash FROM sessions");
  ASSERT_TRUE(sessions.has_value());
  ASSERT_EQ(sessions->rows.size(), 1u);
  EXPECT_EQ(sessions->rows[0].Text(0), crypto::Sha256Hex(token));
}

TEST_P(CloudTest, FiveWrongCodesThenTooManyAttempts) {
  auto lim = fixture_->limits();
  lim.resend_interval = 0s;
  fixture_->SetLimits(lim);
  // Four misses still leave the right code usable.
  {
    Reply req = RequestCode("four@example.com");
    std::string id = json::GetString(req.body, "challengeId");
    std::string code = fixture_->LatestCode("four@example.com").value();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Verify("four@example.com", id, WrongCode(code)).error(), "invalid_code");
    EXPECT_EQ(Verify("four@example.com", id, code).status, 200);
  }
  Reply req = RequestCode("five@example.com");
  std::string id = json::GetString(req.body, "challengeId");
  std::string code = fixture_->LatestCode("five@example.com").value();
  for (int i = 0; i < 5; ++i) {
    Reply r = Verify("five@example.com", id, WrongCode(code));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.error(), "invalid_code");
  }
  Reply r = Verify("five@example.com", id, code);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.error(), "too_many_attempts");
  // A new code starts afresh.
  Reply again = RequestCode("five@example.com");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(Verify("five@example.com", json::GetString(again.body, "challengeId"),
                   fixture_->LatestCode("five@example.com").value())
                .status,
            200);
}

TEST_P(CloudTest, CodeExpiresIsSingleUseAndBelongsToItsAddress) {
  auto lim = fixture_->limits();
  lim.code_ttl = 1s;
  lim.resend_interval = 0s;
  fixture_->SetLimits(lim);
  Reply req = RequestCode("expire@example.com");
  EXPECT_EQ(json::GetInt(req.body, "expiresIn"), 1);
  std::string code = fixture_->LatestCode("expire@example.com").value();
  std::this_thread::sleep_for(1100ms);
  Reply r = Verify("expire@example.com", json::GetString(req.body, "challengeId"), code);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), "code_expired");

  lim.code_ttl = 600s;
  fixture_->SetLimits(lim);
  req = RequestCode("once@example.com");
  std::string id = json::GetString(req.body, "challengeId");
  code = fixture_->LatestCode("once@example.com").value();
  EXPECT_EQ(Verify("other@example.com", id, code).error(), "invalid_or_expired_code");
  EXPECT_EQ(Verify("once@example.com", "no-such-challenge", code).error(), "invalid_or_expired_code");
  EXPECT_EQ(Verify("once@example.com", id, code).status, 200);
  EXPECT_EQ(Verify("once@example.com", id, code).error(), "invalid_or_expired_code");
}

TEST_P(CloudTest, ResendLimitsAnswer429WithRetryAfter) {
  ASSERT_EQ(RequestCode("resend@example.com").status, 200);
  Reply r = RequestCode("RESEND@example.com");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.error(), "resend_too_soon");
  int64_t secs = json::GetInt(r.body, "retryAfter");
  EXPECT_GE(secs, 59);
  EXPECT_LE(secs, 60);
  EXPECT_EQ(r.retry_after, std::to_string(secs));
  EXPECT_EQ(fixture_->Messages("resend@example.com").size(), 1u);

  // The hourly cap per address.
  auto lim = fixture_->limits();
  lim.resend_interval = 0s;
  lim.codes_per_hour = 2;
  fixture_->SetLimits(lim);
  ASSERT_EQ(RequestCode("hourly@example.com").status, 200);
  ASSERT_EQ(RequestCode("hourly@example.com").status, 200);
  r = RequestCode("hourly@example.com");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.error(), "too_many_requests");
  EXPECT_GT(json::GetInt(r.body, "retryAfter"), 3500);

  // And the cap per client address, over all addresses.
  lim.codes_per_hour = 100;
  lim.requests_per_ip_hour = 3;  // three were counted above already
  fixture_->SetLimits(lim);
  r = RequestCode("fresh@example.com");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.error(), "too_many_requests");
}

TEST_P(CloudTest, RateLimitsAndCodesAreSharedBetweenInstances) {
  auto second = fixture_->StartSecondInstance();
  ASSERT_TRUE(second.has_value()) << second.error().message();
  std::string other = second->server->BaseUrl();
  Reply req = RequestCode("shared@example.com");
  ASSERT_EQ(req.status, 200);
  Reply again = Call("POST", other + "/auth/email/request", R"({"email":"shared@example.com","language":"en"})");
  EXPECT_EQ(again.error(), "resend_too_soon");
  // The code sent by one instance is verified by the other.
  Json body = {{"email", "shared@example.com"},
               {"challengeId", json::GetString(req.body, "challengeId")},
               {"code", fixture_->LatestCode("shared@example.com").value()}};
  Reply v = Call("POST", other + "/auth/email/verify", DumpJson(body));
  ASSERT_EQ(v.status, 200) << v.body.dump();
  EXPECT_EQ(Get("/me", json::GetString(v.body, "sessionToken")).status, 200);
}

TEST_P(CloudTest, ConcurrentVerifiesOfOneCodeOpenOneSession) {
  Reply req = RequestCode("race@example.com");
  std::string id = json::GetString(req.body, "challengeId");
  std::string code = fixture_->LatestCode("race@example.com").value();
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      Reply r = Verify("race@example.com", id, code);
      (r.status == 200 ? ok : refused)++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(refused.load(), 7);
}

TEST_P(CloudTest, BearerRoutesAnswerUnauthorizedForAnythingButALiveSession) {
  Json session = SignIn("bearer@example.com");
  std::string token = json::GetString(session, "sessionToken");
  Json logged_out = SignIn("bearer2@example.com");
  ASSERT_EQ(Post("/auth/logout", Json::object(), json::GetString(logged_out, "sessionToken")).status, 200);

  struct Case {
    const char* name;
    http::Headers headers;
  };
  std::vector<Case> cases = {
      {"no header", {}},
      {"empty bearer", {{"Authorization", "Bearer "}}},
      {"unknown token", {{"Authorization", "Bearer " + std::string(43, 'A')}}},
      {"other scheme", {{"Authorization", "Basic " + token}}},
      {"token without scheme", {{"Authorization", token}}},
      {"logged-out token", {{"Authorization", "Bearer " + json::GetString(logged_out, "sessionToken")}}},
  };
  for (const auto& c : cases) {
    for (auto [method, path] : {std::pair{"GET", "/me"}, {"POST", "/me/profile"}, {"POST", "/auth/logout"}}) {
      std::string body = std::string(method) == "GET" ? "" : R"({"nativeLanguage":"fr"})";
      Reply r = Call(method, fixture_->BaseUrl() + path, body, "", c.headers);
      EXPECT_EQ(r.status, 401) << c.name << " " << path;
      EXPECT_EQ(r.error(), "unauthorized") << c.name << " " << path;
    }
  }
  EXPECT_EQ(Get("/me", token).status, 200) << "other sessions stay";

  // An expired session.
  auto lim = fixture_->limits();
  lim.session_ttl = 1s;
  fixture_->SetLimits(lim);
  Json short_lived = SignIn("expiry@example.com");
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(Get("/me", json::GetString(short_lived, "sessionToken")).error(), "unauthorized");
}

TEST_P(CloudTest, DisabledAccountLosesItsSessionsAndCannotSignIn) {
  Json session = SignIn("disabled@example.com");
  ASSERT_TRUE(fixture_->service().store().SetDisabled(json::GetString(session["user"], "id"), true).has_value());
  EXPECT_EQ(Get("/me", json::GetString(session, "sessionToken")).error(), "unauthorized");
  auto lim = fixture_->limits();
  lim.resend_interval = 0s;
  fixture_->SetLimits(lim);
  Reply r = RequestCode("disabled@example.com");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.error(), "account_disabled");
}

TEST_P(CloudTest, ProfileUpdatesLanguagesAndKeepsWhatIsNotSent) {
  std::string token = json::GetString(SignIn("profile@example.com"), "sessionToken");
  int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  Reply r = Post("/me/profile", {{"nativeLanguage", "zh-Hant"}, {"learningLanguage", "en"}}, token);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(json::GetString(r.body["user"], "nativeLanguage"), "zh-Hant");
  EXPECT_EQ(json::GetString(r.body["user"], "learningLanguage"), "en");
  int64_t at = json::GetInt(r.body["user"], "profileUpdatedAt");
  EXPECT_GE(at, before);
  EXPECT_LE(at, before + 5) << "Unix seconds";

  r = Post("/me/profile", {{"nativeLanguage", "ja"}}, token);
  EXPECT_EQ(json::GetString(r.body["user"], "nativeLanguage"), "ja");
  EXPECT_EQ(json::GetString(r.body["user"], "learningLanguage"), "en");
  EXPECT_EQ(Get("/me", token).body["user"], r.body["user"]);

  for (const char* bad : {"x", "english; DROP TABLE users", "zh-Hant-TW-extra-long-thing-here-xx", "<b>"}) {
    Reply b = Post("/me/profile", {{"nativeLanguage", bad}}, token);
    EXPECT_EQ(b.status, 400) << bad;
    EXPECT_EQ(b.error(), "invalid_request") << bad;
  }
  EXPECT_EQ(json::GetString(Get("/me", token).body["user"], "nativeLanguage"), "ja");
}

TEST_P(CloudTest, RefusesMalformedRequestsWithTheirCodes) {
  struct Case {
    const char* path;
    std::string body;
    int status;
    const char* error;
  };
  std::vector<Case> cases = {
      {"/auth/email/request", "not json", 400, "invalid_request"},
      {"/auth/email/request", "[]", 400, "invalid_request"},
      {"/auth/email/request", R"({"language":"en"})", 400, "invalid_email"},
      {"/auth/email/request", R"({"email":"no-at-sign"})", 400, "invalid_email"},
      {"/auth/email/request", R"({"email":"a@localhost"})", 400, "invalid_email"},
      {"/auth/email/request", R"({"email":"a@example.com\r\nBcc: x@example.com"})", 400, "invalid_email"},
      {"/auth/email/request", R"({"email":"a b@example.com"})", 400, "invalid_email"},
      {"/auth/email/request", R"({"email":"<a@example.com>"})", 400, "invalid_email"},
      {"/auth/email/verify", R"({"email":"a@example.com","challengeId":"x","code":"12345"})", 400, "invalid_code"},
      {"/auth/email/verify", R"({"email":"a@example.com","challengeId":"x","code":"12a456"})", 400, "invalid_code"},
      {"/auth/email/verify", R"({"email":"a@example.com","challengeId":"","code":"123456"})", 400,
       "invalid_request"},
      {"/auth/google", R"({"platform":"web","code":"c","codeVerifier":"x","redirectUri":"http://127.0.0.1:1/cb"})",
       400, "invalid_request"},
      {"/no/such/route", "{}", 404, "not_found"},
      {"/auth/email/request", std::string(70000, ' '), 413, "request_too_large"},
  };
  for (const auto& c : cases) {
    Reply r = Call("POST", fixture_->BaseUrl() + c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.substr(0, 80);
    EXPECT_EQ(r.error(), c.error) << c.path << " " << c.body.substr(0, 80);
  }
  EXPECT_EQ(Get("/auth/email/request").status, 405);
  EXPECT_TRUE(fixture_->Messages("a@example.com").empty());
}

// Google: the stand-in plays Google, the test plays the browser.
class CloudGoogleTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    if (!fixture_) return;
    fixture_->SetGoogle(google_);
  }

  // Follows the authorization URL like a browser and returns the code.
  std::string Authorize(const std::string& redirect, const std::string& challenge) {
    std::string url = google_.AuthUrl() + "?client_id=" + google_.client_id() +
                      "&code_challenge=" + challenge + "&code_challenge_method=S256&prompt=select_account" +
                      "&redirect_uri=" + httplib::detail::encode_query_param(redirect) +
                      "&response_type=code&scope=openid%20email%20profile&state=st4te";
    http::Client client;
    http::Request r;
    r.url = url;
    r.follow_redirects = false;
    auto res = client.Do(Context::Background(), r);
    EXPECT_TRUE(res.has_value());
    if (!res) return "";
    EXPECT_EQ(res->status, 302);
    std::string loc = res->Header("Location");
    EXPECT_EQ(loc.rfind(redirect + "?code=", 0), 0u) << loc;
    EXPECT_NE(loc.find("&state=st4te"), std::string::npos) << loc;
    size_t b = loc.find("code=") + 5;
    return loc.substr(b, loc.find('&', b) - b);
  }

  Reply Exchange(const std::string& code, const std::string& verifier, const std::string& redirect) {
    return Post("/auth/google",
                {{"platform", "desktop"}, {"code", code}, {"codeVerifier", verifier}, {"redirectUri", redirect}});
  }

  static std::string Challenge(const std::string& verifier) {
    return crypto::Base64UrlEncode(*crypto::HexDecode(crypto::Sha256Hex(verifier)));
  }

  GoogleStandIn google_;
  std::string verifier_ = crypto::Base64UrlEncode(std::string(48, 'v'));
  std::string redirect_ = "http://127.0.0.1:45123/oauth/callback";
};

TEST_P(CloudGoogleTest, SignsInWithAVerifiedGoogleAccountAndLinksTheEmailAccount) {
  Reply cfg = Get("/auth/desktop/config");
  ASSERT_EQ(cfg.status, 200);
  EXPECT_EQ(json::GetString(cfg.body, "googleClientId"), google_.client_id());
  EXPECT_EQ(json::GetString(cfg.body, "authorizationEndpoint"), google_.AuthUrl());

  // An e-mail account for the same address exists first.
  Json email_session = SignIn("learner@example.com");
  std::string code = Authorize(redirect_, Challenge(verifier_));
  Reply r = Exchange(code, verifier_, redirect_);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  const Json& user = r.body["user"];
  EXPECT_EQ(json::GetString(user, "id"), json::GetString(email_session["user"], "id"));
  EXPECT_EQ(json::GetString(user, "displayName"), "Test Learner");
  EXPECT_EQ(json::GetString(user, "avatarUrl"), "https://example.com/avatar.png");
  EXPECT_EQ(Get("/me", json::GetString(r.body, "sessionToken")).status, 200);

  // A changed Google address still finds the account by its subject; a code
  // is good once.
  google_.SetAccount({.sub = "google-sub-1", .email = "renamed@example.com"});
  Reply again = Exchange(Authorize(redirect_, Challenge(verifier_)), verifier_, redirect_);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(json::GetString(again.body["user"], "id"), json::GetString(user, "id"));
  EXPECT_EQ(Exchange(code, verifier_, redirect_).error(), "google_authorization_failed");
}

TEST_P(CloudGoogleTest, AcceptsOnlyLoopbackRedirects) {
  for (const char* uri : {"http://localhost:45123/oauth/callback", "https://127.0.0.1:45123/oauth/callback",
                          "http://127.0.0.1/oauth/callback", "http://127.0.0.1:0/oauth/callback",
                          "http://127.0.0.1:70000/cb", "http://127.0.0.2:45123/cb",
                          "http://127.0.0.1:45123@evil.example/cb", "http://127.0.0.1.evil.example:45123/cb",
                          "http://127.0.0.1:45123/cb?next=https://evil.example", "https://evil.example/cb", ""}) {
    Reply r = Exchange("some-code", verifier_, uri);
    EXPECT_EQ(r.status, 400) << uri;
    EXPECT_EQ(r.error(), "redirect_uri_not_allowed") << uri;
  }
  std::string v6 = "http://[::1]:45123/oauth/callback";
  EXPECT_EQ(Exchange(Authorize(v6, Challenge(verifier_)), verifier_, v6).status, 200);
}

TEST_P(CloudGoogleTest, FailsWhenGoogleRefusesOrIsNotConfigured) {
  // Wrong verifier (PKCE), mismatched redirect, unverified address.
  EXPECT_EQ(Exchange(Authorize(redirect_, Challenge(verifier_)), verifier_ + "x", redirect_).error(),
            "google_authorization_failed");
  EXPECT_EQ(Exchange(Authorize(redirect_, Challenge(verifier_)), verifier_, "http://127.0.0.1:45124/oauth/callback")
                .error(),
            "google_authorization_failed");
  google_.SetAccount({.sub = "unverified", .email = "u@example.com", .email_verified = false});
  Reply r = Exchange(Authorize(redirect_, Challenge(verifier_)), verifier_, redirect_);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.error(), "google_authorization_failed");
  ASSERT_TRUE(fixture_->service().store().FindUserByEmail("u@example.com").has_value());
  EXPECT_FALSE(fixture_->service().store().FindUserByEmail("u@example.com")->has_value());

  // Google out of reach.
  auto g = fixture_->service().google();
  fixture_->service().SetGoogle({g.client_id, g.client_secret, g.auth_url, "http://127.0.0.1:1/token", g.userinfo_url});
  r = Exchange("code", verifier_, redirect_);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.error(), "google_authorization_failed");

  fixture_->service().SetGoogle({"", "", g.auth_url, g.token_url, g.userinfo_url});
  EXPECT_EQ(json::GetString(Get("/auth/desktop/config").body, "googleClientId"), "");
  r = Exchange("code", verifier_, redirect_);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.error(), "google_client_not_configured");
}

// Mail through SMTP.
class CloudSmtpTest : public CloudTest {
 protected:
  void SetUp() override {
    smtp_.RequireLogin("mailer", "s3cret");
    CloudFixtureOptions o;
    o.smtp_url = smtp_.Url();
    o.smtp_user = "mailer";
    o.smtp_password = "s3cret";
    Start(o);
  }
  SmtpStandIn smtp_;
};

TEST_P(CloudSmtpTest, SendsTheCodeBySmtpAndReportsFailedDelivery) {
  Reply req = RequestCode("smtp@example.com", "zh-Hant");
  ASSERT_EQ(req.status, 200) << req.body.dump();
  auto messages = smtp_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].to, "<smtp@example.com>");
  EXPECT_EQ(messages[0].from, "<no-reply@lumaread.test>");
  EXPECT_EQ(smtp_.Logins(), std::vector<std::string>{"mailer:s3cret"});
  // The body travels base64-encoded; decode it to find the code.
  const std::string& data = messages[0].data;
  size_t body = data.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  std::string b64;
  for (char c : data.substr(body)) {
    if (c == '+') b64 += '-';
    else if (c == '/') b64 += '_';
    else if (c != '\r' && c != '\n' && c != '=') b64 += c;
  }
  std::string text = crypto::Base64UrlDecode(b64).value_or("");
  EXPECT_NE(text.find("登入驗證碼"), std::string::npos) << text;
  auto code = CodeFromMessage("\r\n\r\n" + text);
  ASSERT_TRUE(code.has_value()) << text;
  EXPECT_EQ(Verify("smtp@example.com", json::GetString(req.body, "challengeId"), *code).status, 200);

  // A refused recipient: the code is dropped and the user may ask again at once.
  smtp_.RejectRecipients(true);
  Reply failed = RequestCode("bounce@example.com");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.error(), "email_delivery_failed");
  smtp_.RejectRecipients(false);
  EXPECT_EQ(RequestCode("bounce@example.com").status, 200);

  // A wrong login is a failed delivery too.
  smtp_.RequireLogin("mailer", "other");
  EXPECT_EQ(RequestCode("login@example.com").error(), "email_delivery_failed");
}

TEST(CloudSmtp, RequiresStartTlsUnlessPlainIsAllowed) {
  SmtpStandIn smtp;  // offers no STARTTLS
  cloud::MailMessage m = cloud::CodeMessage("en", "a@example.com", "b@example.com", "123456", 600s);
  auto strict = cloud::NewSmtpMailer({smtp.Url(), "", "", false});
  auto sent = strict->Send(m);
  EXPECT_FALSE(sent.has_value()) << "sent in clear over a server without STARTTLS";
  EXPECT_TRUE(smtp.Messages().empty());
  auto plain = cloud::NewSmtpMailer({smtp.Url(), "", "", true});
  ASSERT_TRUE(plain->Send(m).has_value());
  EXPECT_EQ(smtp.Messages().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudTest, ::testing::Values(CloudBackend::kSqlite, CloudBackend::kPostgres),
                         Backend);
INSTANTIATE_TEST_SUITE_P(Backends, CloudGoogleTest,
                         ::testing::Values(CloudBackend::kSqlite, CloudBackend::kPostgres), Backend);
INSTANTIATE_TEST_SUITE_P(Backends, CloudSmtpTest, ::testing::Values(CloudBackend::kSqlite, CloudBackend::kPostgres),
                         Backend);

TEST(CloudMail, CodeMessageInEveryInterfaceLanguage) {
  std::set<std::string> subjects;
  for (const char* lang : {"en", "zh", "zh-Hant", "ja", "ko", "es", "pt", "fr", "vi"}) {
    cloud::MailMessage m = cloud::CodeMessage(lang, "a@example.com", "b@example.com", "123456", 600s);
    EXPECT_NE(m.body.find("123456"), std::string::npos) << lang;
    EXPECT_NE(m.body.find("10"), std::string::npos) << lang << ": validity in minutes";
    subjects.insert(m.subject);
  }
  EXPECT_EQ(subjects.size(), 9u);
  std::string text = cloud::FormatMessage(
      cloud::CodeMessage("en", "Lumaread <no-reply@example.org>", "b@example.com", "123456", 600s), false);
  EXPECT_NE(text.find("@example.org>\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(">>"), std::string::npos) << text;
  EXPECT_EQ(cloud::NormalizeMailLanguage("zh_TW"), "zh-Hant");
  EXPECT_EQ(cloud::NormalizeMailLanguage("pt-BR"), "pt");
  EXPECT_EQ(cloud::NormalizeMailLanguage("de"), "en");
}

}  // namespace
}  // namespace lumaread::testing
