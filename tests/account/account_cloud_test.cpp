// The desktop account client against the real account service over
// loopback, on SQLite and on PostgreSQL; Google sign-in goes through the
// client's loopback callback with a test playing the browser against a
// Google stand-in.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "account/client.h"
#include "account/messages.h"
#include "core/http_client.h"
#include "library/store.h"
#include "tests/support/cloud_fixture.h"
#include "tests/support/google_stand_in.h"
#include "tests/support/private_ca.h"
#include "tests/support/temp_dir.h"

namespace lumaread::account {
namespace {

using namespace std::chrono_literals;
using lumaread::testing::CloudBackend;
using lumaread::testing::CloudFixture;
using lumaread::testing::CloudFixtureOptions;
using lumaread::testing::GoogleStandIn;
using lumaread::testing::TempDir;

// Puts value in place of the first "{}" of a message template, so a test can compare a whole text.
// The template must contain "{}": without it find gives npos and replace throws std::out_of_range.
std::string Text(std::string_view format, std::string_view value) {
  std::string out(format);
  out.replace(out.find("{}"), 2, value);
  return out;
}

// The value of a query parameter of url, decoded.
std::string QueryParam(const std::string& url, const std::string& name) {
  size_t q = url.find('?');
  // A URL without a query gives "", the same answer as a missing parameter, so callers cannot tell
  // absent from empty.
  if (q == std::string::npos) return "";
  httplib::Params params;
  // This function sits in httplib's detail namespace, not in its public interface, so a library
  // upgrade may change it. The decoding matters for redirect_uri, which the tests use as a URL
  // again.
  httplib::detail::parse_query_text(url.substr(q + 1), params);
  auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

// What "the browser" saw at the end of a redirect chain.
struct BrowserVisit {
  // Stays 0 when no response came at all; the cancel test relies on that to see that the callback
  // server is gone.
  int status = 0;
  // The address after redirects, from which the round-trip test takes the callback address for its
  // second visit.
  std::string url;
  std::string body;
  std::string content_type;
};

// Fetches url and blocks until the last answer is in. Openers call it from inside
// SignInWithGoogle, so the callback has to be served while the opener is still running.
BrowserVisit Visit(const std::string& url) {
  http::Client browser("test-browser");
  http::Request r;
  r.url = url;
  r.timeout = 10s;
  auto resp = browser.Do(Context::Background(), r);
  // With no response, body carries the transport error and url stays the one asked for.
  if (!resp) return {0, url, resp.error().message(), ""};
  return {resp->status, resp->effective_url, resp->body, resp->Header("Content-Type")};
}

// Each test runs once per backend with its own service, library store and client. Further clients
// made by MakeClient share the store, which is how a restart of the application is played.
class AccountCloudTest : public ::testing::TestWithParam<CloudBackend> {
 protected:
  void SetUp() override {
    CloudFixtureOptions o;
    o.backend = GetParam();
    CloudFixture::StartForTest(o, &cloud_);
    // A null cloud_ means no service is running, so set-up ends before anything uses it.
    if (!cloud_) return;
    auto s = library::Store::Open(dir_ / "app" / "lumaread.db", dir_ / "lib");
    // A fatal failure in SetUp makes gtest skip the test body, so store_ and client_ are not used
    // while null.
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
    client_ = MakeClient(cloud_->BaseUrl());
  }

  // Builds a client on the shared store. getenv and the two defaults are overwritten whatever the
  // caller passed; other options, such as google_limit, are kept.
  std::unique_ptr<Client> MakeClient(const std::string& url, Client::Options o = {}) {
    // url is captured by copy because the lambda moves into the client and outlives the caller's
    // string.
    o.getenv = [url](const char* name) -> std::optional<std::string> {
      // The added slash means the client has to cope with a base address that ends in one.
      if (std::string_view(name) == "LUMAREAD_API_URL") return url + "/";
      // Any other variable reads as unset, so settings of the machine running the tests do not get
      // in through getenv.
      return std::nullopt;
    };
    o.default_api_url = "";
    o.default_google_client_id = "";
    return std::make_unique<Client>(*store_, std::move(o));
  }

  // A full e-mail sign-in through the outbox.
  Session SignIn(const std::string& email, Client* c = nullptr) {
    if (c == nullptr) c = client_.get();
    auto challenge = c->RequestEmailCode(ctx_, email);
    // EXPECT is used because ASSERT needs a function returning void. A failed sign-in therefore
    // returns an empty Session, and callers that depend on it check sessionToken. The streamed
    // error() is evaluated only on failure.
    EXPECT_TRUE(challenge) << challenge.error().message();
    if (!challenge) return {};
    auto code = cloud_->LatestCode(email);
    EXPECT_TRUE(code);
    auto session = c->VerifyEmailCode(ctx_, email, challenge->challengeId, code.value_or(""));
    EXPECT_TRUE(session) << session.error().message();
    return session.value_or(Session{});
  }

  // Reads through client_ even when another client did the work, which holds because they share
  // one store. A read error is reported by the EXPECT and then looks like "signed out", so a test
  // expecting nullopt still fails.
  std::optional<Session> Stored() {
    auto s = client_->readStoredSession();
    EXPECT_TRUE(s);
    return s.value_or(std::nullopt);
  }

  // Members are destroyed in reverse order: the client goes before the store it was built on, and
  // the directory goes last, after the store whose database lies in it.
  TempDir dir_;
  Context::Ptr ctx_ = Context::Background();
  std::unique_ptr<CloudFixture> cloud_;
  std::unique_ptr<library::Store> store_;
  std::unique_ptr<Client> client_;
};

TEST_P(AccountCloudTest, EmailSignInStoresTheSessionAndAdoptsTheVocabulary) {
  ASSERT_TRUE(store_->ReplaceVocabularyJSON(R"([{"normalizedWord":"early","savedAt":1}])"));
  client_->SetLanguage("ja_JP");
  auto challenge = client_->RequestEmailCode(ctx_, "  Learner@Example.com ");
  ASSERT_TRUE(challenge) << challenge.error().message();
  EXPECT_FALSE(challenge->challengeId.empty());
  EXPECT_GT(challenge->expiresIn, 0);
  EXPECT_GT(challenge->resendAfter, 0);
  auto code = cloud_->LatestCode("learner@example.com");
  ASSERT_TRUE(code);

  // The spaces around the code must be dropped before it is compared.
  auto session = client_->VerifyEmailCode(ctx_, "learner@example.com", challenge->challengeId, " " + *code + " ");
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_FALSE(session->sessionToken.empty());
  EXPECT_FALSE(session->user.id.empty());
  EXPECT_EQ(session->user.email, "learner@example.com");
  EXPECT_EQ(Stored(), std::optional<Session>(*session));
  // The first account on the device takes the words collected before it.
  EXPECT_EQ(store_->GetSetting(library::kSettingVocabOwner).value(), session->user.id);
  EXPECT_EQ(store_->GetVocabularyJSON().value(), R"([{"normalizedWord":"early","savedAt":1}])");

  // The session survives a restart of the client and is confirmed by the service.
  auto again = MakeClient(cloud_->BaseUrl())->GetSession(ctx_);
  // Two levels are checked: the outer one is whether the call worked, the inner one whether there
  // is a session, since being signed out is a valid answer.
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->user.id, session->user.id);

  // The same address signs in to the same account; another one gets its own, empty list.
  auto limits = cloud_->limits();
  // Without this the second code for the same address would be refused by the resend pause. limits
  // is a copy, so the change counts only after SetLimits.
  limits.resend_interval = 0s;
  cloud_->SetLimits(limits);
  EXPECT_EQ(SignIn("learner@example.com").user.id, session->user.id);
  Session other = SignIn("other@example.com");
  EXPECT_NE(other.user.id, session->user.id);
  // Signing in as another account swaps the list; the earlier owner's words are set aside under a
  // key holding that owner's user id, as the next check shows.
  EXPECT_EQ(store_->GetVocabularyJSON().value(), "[]");
  EXPECT_EQ(store_->GetSetting("vocab.archive." + session->user.id).value(),
            R"([{"normalizedWord":"early","savedAt":1}])");
}

TEST_P(AccountCloudTest, WrongExpiredAndExhaustedCodesAreWordedAndSignNobodyIn) {
  auto challenge = client_->RequestEmailCode(ctx_, "a@example.com");
  ASSERT_TRUE(challenge) << challenge.error().message();
  std::string code = cloud_->LatestCode("a@example.com").value_or("");
  // The wrong code must differ from the real one, which might itself be "000000"; in that case
  // "111111" is sent.
  std::string wrong = code == "000000" ? "111111" : "000000";

  auto bad = client_->VerifyEmailCode(ctx_, "a@example.com", challenge->challengeId, wrong);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), msg::kInvalidCode);
  // The digits are right but the challenge does not exist, which has a text of its own, distinct
  // from a wrong code.
  auto unknown = client_->VerifyEmailCode(ctx_, "a@example.com", "no-such-challenge", code);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), msg::kInvalidOrExpiredCode);
  // The wrong try above and these four make five for this challenge.
  for (int i = 0; i < 4; ++i) (void)client_->VerifyEmailCode(ctx_, "a@example.com", challenge->challengeId, wrong);
  // Five wrong tries use the code up, even for the right digits.
  auto exhausted = client_->VerifyEmailCode(ctx_, "a@example.com", challenge->challengeId, code);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().message(), msg::kTooManyAttempts);
  EXPECT_EQ(Stored(), std::nullopt);

  auto limits = cloud_->limits();
  limits.code_ttl = 1s;
  limits.resend_interval = 0s;
  cloud_->SetLimits(limits);
  auto short_lived = client_->RequestEmailCode(ctx_, "b@example.com");
  ASSERT_TRUE(short_lived) << short_lived.error().message();
  // 1100 ms is 100 ms past the lifetime set above; a sleep under one second would leave the code
  // valid.
  std::this_thread::sleep_for(1100ms);
  auto expired = client_->VerifyEmailCode(ctx_, "b@example.com", short_lived->challengeId,
                                          cloud_->LatestCode("b@example.com").value_or(""));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message(), msg::kCodeExpired);
  EXPECT_EQ(Stored(), std::nullopt);
}

TEST_P(AccountCloudTest, RateLimitsComeBackWithTheirSeconds) {
  ASSERT_TRUE(client_->RequestEmailCode(ctx_, "c@example.com"));
  auto soon = client_->RequestEmailCode(ctx_, "c@example.com");
  ASSERT_FALSE(soon);
  // "请求过于频繁，请在 N 秒后重试。" with 0 < N <= 60.
  const std::string& text = soon.error().message();
  // The fixed text before the placeholder; its length also tells where the number starts in the
  // actual message.
  const std::string head = std::string(msg::kRateLimitedSeconds.substr(0, msg::kRateLimitedSeconds.find("{}")));
  ASSERT_TRUE(text.starts_with(head)) << text;
  // atoi stops at the first character that is not a digit and gives 0 when there is none, which
  // the next check refuses.
  int seconds = std::atoi(text.c_str() + head.size());
  EXPECT_GT(seconds, 0);
  EXPECT_LE(seconds, 60);
  // Rebuilding the message from the parsed number also checks what follows it: if 59 was read, the
  // text must equal the template filled with "59".
  EXPECT_EQ(text, Text(msg::kRateLimitedSeconds, std::to_string(seconds)));

  // The hourly limit of an address, once the resend pause is off.
  auto limits = cloud_->limits();
  limits.resend_interval = 0s;
  limits.codes_per_hour = 2;
  cloud_->SetLimits(limits);
  ASSERT_TRUE(client_->RequestEmailCode(ctx_, "d@example.com"));
  ASSERT_TRUE(client_->RequestEmailCode(ctx_, "d@example.com"));
  auto hourly = client_->RequestEmailCode(ctx_, "d@example.com");
  ASSERT_FALSE(hourly);
  // Only the beginning is compared, because the hourly wait is not held to the 60 seconds checked
  // above.
  EXPECT_TRUE(hourly.error().message().starts_with(head)) << hourly.error().message();
}

TEST_P(AccountCloudTest, ARevokedSessionSignsTheDeviceOut) {
  Session s = SignIn("e@example.com");
  ASSERT_FALSE(s.sessionToken.empty());
  // The service forgets the token (signed out elsewhere with the same session).
  {
    // Posting the logout directly, not through SignOut, ends the session on the service while the
    // device still stores its token.
    Client::PostResult r = client_->postJSON(ctx_, "/auth/logout", s.sessionToken, Json::object(), nullptr).value();
    ASSERT_EQ(r.status / 100, 2);
  }
  // The first call to meet the refused token; besides failing, it clears the stored session. That
  // is why the session is written back below before GetSession is tried.
  auto profile = client_->UpdateProfile(ctx_, "fr", "");
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().message(), msg::kSignedOut);
  EXPECT_EQ(Stored(), std::nullopt);

  // GetSession answers a 401 with "signed out", not with an error.
  ASSERT_TRUE(client_->writeStoredSession(s));
  auto session = client_->GetSession(ctx_);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(*session, std::nullopt);
  // Signing out leaves the setting as an empty string.
  EXPECT_EQ(store_->GetSetting(library::kSettingAuthSession).value(), "");
}

TEST_P(AccountCloudTest, OfflineTheStoredSessionStaysAndSignOutStillWorks) {
  Session s = SignIn("f@example.com");
  ASSERT_FALSE(s.sessionToken.empty());
  // The address is copied first, because the fixture that knows it is destroyed on the next line.
  std::string base = cloud_->BaseUrl();
  cloud_.reset();  // the service is gone

  // A new client holds nothing in memory, so the session it returns can only come from the store.
  auto offline = MakeClient(base);
  auto session = offline->GetSession(ctx_);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(*session, std::optional<Session>(s));
  auto profile = offline->UpdateProfile(ctx_, "es", "en");
  ASSERT_FALSE(profile);
  // A service that cannot be reached fails the profile call but leaves the session alone, unlike
  // the 401 in the revoked-session test, which signs the device out.
  EXPECT_EQ(profile.error().message(), msg::kNetwork);
  EXPECT_EQ(Stored(), std::optional<Session>(s));

  // Signing out succeeds locally although the service cannot be told.
  ASSERT_TRUE(offline->SignOut(ctx_));
  EXPECT_EQ(Stored(), std::nullopt);
}

TEST_P(AccountCloudTest, ProfilePushReachesTheServiceAndTheEmailLanguage) {
  Session s = SignIn("g@example.com");
  ASSERT_FALSE(s.sessionToken.empty());

  // Nothing to send: the stored session comes back unchanged.
  auto unchanged = client_->UpdateProfile(ctx_, " ", "");
  ASSERT_TRUE(unchanged && *unchanged);
  // A blank language counts as none: " " and "" together leave nothing to change.
  EXPECT_EQ(**unchanged, s);

  auto updated = client_->UpdateProfile(ctx_, " vi ", "en");
  // The conditional is needed because updated may be a success holding no session, and then there
  // is no error to print.
  ASSERT_TRUE(updated && *updated) << (updated ? "" : updated.error().message());
  EXPECT_EQ((*updated)->user.nativeLanguage, "vi");
  EXPECT_EQ((*updated)->user.learningLanguage, "en");
  EXPECT_GT((*updated)->user.profileUpdatedAt, 0);
  EXPECT_EQ(Stored(), *updated);
  // The language just saved in the profile is now the one the client resolves to.
  EXPECT_EQ(client_->resolveLanguage(), "vi");

  // Another device sees it through /me.
  auto elsewhere = client_->fetchMe(ctx_, s.sessionToken);
  ASSERT_TRUE(elsewhere.user) << elsewhere.user.error().message();
  EXPECT_EQ(elsewhere.user->nativeLanguage, "vi");
  EXPECT_EQ(elsewhere.user->learningLanguage, "en");
}

TEST_P(AccountCloudTest, SignOutRevokesTheTokenOnTheService) {
  Session s = SignIn("h@example.com");
  ASSERT_TRUE(client_->SignOut(ctx_));
  EXPECT_EQ(Stored(), std::nullopt);
  // s still holds the token that SignOut removed from the store. The 401 below shows that it was
  // revoked on the service and not merely forgotten here.
  auto me = client_->fetchMe(ctx_, s.sessionToken);
  EXPECT_FALSE(me.user);
  EXPECT_EQ(me.status, 401);
  // The local list and its owner stay.
  EXPECT_EQ(store_->GetSetting(library::kSettingVocabOwner).value(), s.user.id);
}

// --- Google ---

class GoogleSignInTest : public AccountCloudTest {
 protected:
  void SetUp() override {
    AccountCloudTest::SetUp();
    // A skip or a fatal failure in the base set-up returns only from that function; without this
    // check the next line could use a null cloud_.
    if (IsSkipped() || HasFatalFailure()) return;
    cloud_->SetGoogle(google_);
    google_client_ = MakeGoogleClient();
  }

  // The default of 180000 ms is three minutes, far longer than a played browser visit takes; the
  // timeout case passes 300 ms.
  std::unique_ptr<Client> MakeGoogleClient(std::chrono::milliseconds limit = 180000ms) {
    Client::Options o;
    o.google_auth_endpoint = google_.AuthUrl();
    o.google_limit = limit;
    auto c = MakeClient(cloud_->BaseUrl(), o);
    // The underscore form must become "pt-BR" in the callback page, whose texts are those found
    // under "pt".
    c->SetLanguage("pt_BR");
    c->SetOnFocusDesktop([this] { ++focused_; });
    return c;
  }

  GoogleStandIn google_;
  std::unique_ptr<Client> google_client_;
  // Atomic because the cancel test runs sign-ins on other threads, so the focus callback need not
  // come from the test's own thread.
  std::atomic<int> focused_{0};
};

TEST_P(GoogleSignInTest, BrowserRoundTripSignsIn) {
  std::string opened;
  BrowserVisit page;
  BrowserVisit late;
  google_client_->SetOpenBrowser([&](const std::string& url) -> Status {
    opened = url;
    page = Visit(url);  // the stand-in sends the browser to the loopback callback
    // A second callback gets a page but changes nothing.
    late = Visit(page.url.substr(0, page.url.find('?')) + "?code=forged&state=" + QueryParam(url, "state"));
    return Ok();
  });
  auto session = google_client_->SignInWithGoogle(ctx_);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->user.email, "learner@example.com");
  EXPECT_EQ(Stored(), std::optional<Session>(*session));
  EXPECT_EQ(store_->GetSetting(library::kSettingVocabOwner).value(), session->user.id);
  // The late callback does not bring the application forward a second time.
  EXPECT_EQ(focused_, 1);

  // What went to the authorization page: PKCE S256 and a loopback redirect.
  EXPECT_EQ(QueryParam(opened, "client_id"), google_.client_id());  // from /auth/desktop/config
  EXPECT_EQ(QueryParam(opened, "code_challenge_method"), "S256");
  // S256 sends a SHA-256 digest of 32 bytes in unpadded base64url: 256 bits at 6 bits a character
  // round up to 43 characters.
  EXPECT_EQ(QueryParam(opened, "code_challenge").size(), 43u);
  EXPECT_EQ(QueryParam(opened, "state").size(), 43u);
  EXPECT_EQ(QueryParam(opened, "scope"), "openid email profile");
  // Only the beginning and the end are fixed; the port between them is chosen at run time.
  EXPECT_TRUE(QueryParam(opened, "redirect_uri").starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(QueryParam(opened, "redirect_uri").ends_with("/oauth/callback"));

  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("lang=\"pt-BR\""), std::string::npos);
  EXPECT_NE(page.body.find(oauthPageCopyFor("pt").successTitle), std::string::npos);
  EXPECT_TRUE(page.content_type.starts_with("text/html")) << page.content_type;
  EXPECT_EQ(late.status, 200);

  // The same Google account signs in to the same account again.
  google_client_->SetOpenBrowser([](const std::string& url) -> Status {
    (void)Visit(url);
    return Ok();
  });
  auto again = google_client_->SignInWithGoogle(ctx_);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->user.id, session->user.id);
}

TEST_P(GoogleSignInTest, CallbackFailuresEndTheSignInWithTheirTexts) {
  // A state that is not the one sent: the security check fails.
  BrowserVisit page;
  google_client_->SetOpenBrowser([&](const std::string& url) -> Status {
    std::string state = QueryParam(url, "state");
    std::string forged = url;
    // "state=" has six characters, so the replacement starts at the value. Using the decoded
    // length is right only while the state needs no percent-encoding in the URL.
    forged.replace(forged.find("state=") + 6, state.size(), "forged-state");
    page = Visit(forged);
    return Ok();
  });
  auto mismatch = google_client_->SignInWithGoogle(ctx_);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), msg::kGoogleStateMismatch);
  // The browser gets an error page and the sign-in ends at once, without waiting for a better
  // callback.
  EXPECT_EQ(page.status, 400);
  EXPECT_NE(page.body.find(oauthPageCopyFor("pt").stateFailTitle), std::string::npos);

  // The user says no on Google's page.
  google_.SetAuthorizationError("access_denied");
  google_client_->SetOpenBrowser([&](const std::string& url) -> Status {
    page = Visit(url);
    return Ok();
  });
  auto denied = google_client_->SignInWithGoogle(ctx_);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), msg::kGoogleCanceled);
  EXPECT_NE(page.body.find(oauthPageCopyFor("pt").canceledMsg), std::string::npos);

  google_.SetAuthorizationError("server_error");
  auto failed = google_client_->SignInWithGoogle(ctx_);
  ASSERT_FALSE(failed);
  // "access_denied" is worded as a cancellation, while this error code is named in the message.
  EXPECT_EQ(failed.error().message(), Text(msg::kGoogleError, "server_error"));

  // A callback without a code, and one that is not a GET.
  BrowserVisit post;
  google_client_->SetOpenBrowser([&](const std::string& url) -> Status {
    std::string callback = QueryParam(url, "redirect_uri");
    http::Request r;
    r.method = "POST";
    // The state is right and a code is present, so the method alone is to blame. The 405 does not
    // end the sign-in: the GET after it still decides the result.
    r.url = callback + "?state=" + QueryParam(url, "state") + "&code=x";
    auto resp = http::Client().Do(Context::Background(), r);
    post.status = resp ? resp->status : 0;
    page = Visit(callback + "?state=" + QueryParam(url, "state"));
    return Ok();
  });
  auto missing = google_client_->SignInWithGoogle(ctx_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), msg::kGoogleMissingCode);
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(page.status, 400);
  EXPECT_EQ(Stored(), std::nullopt);
  // Four sign-ins were made, each bringing the application forward once; the refused POST adds
  // nothing.
  EXPECT_EQ(focused_, 4);
}

TEST_P(GoogleSignInTest, CancelANewerSignInAndTheTimeLimitEndTheWait) {
  std::promise<std::string> opened;
  google_client_->SetOpenBrowser([&](const std::string& url) -> Status {
    // A promise can be set only once, so this opener serves a single sign-in and the next case
    // brings its own promise.
    opened.set_value(url);
    return Ok();  // the user never comes back
  });
  // std::launch::async forces a separate thread. A deferred call would not start until
  // waiting.get(), and the wait for opened before it would never end.
  auto waiting = std::async(std::launch::async, [&] { return google_client_->SignInWithGoogle(ctx_); });
  // Waits until the opener has been called, so the cancellation meets a sign-in already under way.
  std::string url = opened.get_future().get();
  google_client_->CancelGoogleSignIn();
  auto canceled = waiting.get();
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().message(), msg::kGoogleCanceled);
  // The callback server is gone with the call.
  EXPECT_EQ(Visit(QueryParam(url, "redirect_uri")).status, 0);

  // A second sign-in ends the one still waiting.
  std::promise<void> first_opened;
  google_client_->SetOpenBrowser([&](const std::string&) -> Status {
    first_opened.set_value();
    return Ok();
  });
  auto first = std::async(std::launch::async, [&] { return google_client_->SignInWithGoogle(ctx_); });
  // The first sign-in must have used its opener before the line below replaces it on the same
  // client.
  first_opened.get_future().wait();
  google_client_->SetOpenBrowser([](const std::string& u) -> Status {
    (void)Visit(u);
    return Ok();
  });
  auto second = google_client_->SignInWithGoogle(ctx_);
  // Collected only after the second call has returned: starting that one is what ends the first,
  // which nobody else completes.
  auto first_result = first.get();
  ASSERT_FALSE(first_result);
  EXPECT_EQ(first_result.error().message(), msg::kGoogleCanceled);
  ASSERT_TRUE(second) << second.error().message();

  // Nobody comes back within the limit.
  auto quick = MakeGoogleClient(300ms);
  // The opener reports success but no callback follows, so only the 300 ms limit can end this
  // call.
  quick->SetOpenBrowser([](const std::string&) { return Ok(); });
  auto timed_out = quick->SignInWithGoogle(ctx_);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message(), msg::kGoogleTimeout);
  // No opener, or one that fails.
  quick->SetOpenBrowser(nullptr);
  EXPECT_EQ(quick->SignInWithGoogle(ctx_).error().message(), msg::kNoBrowser);
  quick->SetOpenBrowser([](const std::string&) -> Status { return Fail("exec: \"xdg-open\": not found"); });
  // The opener's own error text is appended unchanged to the fixed beginning.
  EXPECT_EQ(quick->SignInWithGoogle(ctx_).error().message(),
            std::string(msg::kBrowserFailed) + "exec: \"xdg-open\": not found");
}

TEST_P(GoogleSignInTest, ServiceWithoutGoogleCredentialsSaysSo) {
  GoogleStandIn no_secret("id-only", "");
  cloud_->SetGoogle(no_secret);
  // The opener visits nothing, so the expected error has to come from the service's answer and not
  // from a callback.
  google_client_->SetOpenBrowser([](const std::string&) { return Ok(); });
  auto r = google_client_->SignInWithGoogle(ctx_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), msg::kGoogleCredentialsMissing);
}

// Gives the suffix of the test names, as in ".../SQLite". gtest accepts only letters, digits and
// underscores here, and the names must differ within a suite.
std::string BackendName(const ::testing::TestParamInfo<CloudBackend>& info) {
  return info.param == CloudBackend::kSqlite ? "SQLite" : "PostgreSQL";
}

INSTANTIATE_TEST_SUITE_P(Backends, AccountCloudTest, ::testing::Values(CloudBackend::kSqlite, CloudBackend::kPostgres),
                         BackendName);
// gtest instantiates by suite name, so the derived fixture needs its own line. Tests declared for
// AccountCloudTest are not run again under it.
INSTANTIATE_TEST_SUITE_P(Backends, GoogleSignInTest, ::testing::Values(CloudBackend::kSqlite, CloudBackend::kPostgres),
                         BackendName);

}  // namespace
}  // namespace lumaread::account

namespace lumaread::account {
namespace {

// The service over HTTPS with a certificate from a private authority: refused
// as a certificate problem until the learner names the authority's file, then
// signed in over it, and still trusted after a restart.
TEST(AccountPrivateCaTest, APrivateAuthorityIsTrustedOnceItsFileIsChosen) {
  TempDir dir;
  auto ca = testing::MakePrivateCa(dir / "ca");
  ASSERT_TRUE(ca.has_value()) << ca.error().message();
  CloudFixtureOptions o;
  o.tls_cert = ca->server_cert;
  o.tls_key = ca->server_key;
  std::unique_ptr<CloudFixture> cloud;
  CloudFixture::StartForTest(o, &cloud);
  // As in the fixture, no cloud means no service to test against, and the test ends here.
  if (!cloud) return;
  // rfind with position 0 can match only at the start, so the result is 0 for the prefix and npos
  // for anything else.
  ASSERT_EQ(cloud->BaseUrl().rfind("https://127.0.0.1:", 0), 0u);

  auto s = library::Store::Open(dir / "app" / "lumaread.db", dir / "lib");
  ASSERT_TRUE(s) << s.error().message();
  // Each call builds a new client on the same store, so the second one acts as a restart that
  // knows only what was saved.
  auto make = [&] {
    Client::Options co;
    // With no variables and empty defaults, the server address and the authority file can come
    // only from the calls below and the store.
    co.getenv = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    co.default_api_url = "";
    co.default_google_client_id = "";
    return std::make_unique<Client>(**s, std::move(co));
  };
  auto client = make();
  auto ctx = Context::Background();

  // Setting the address already contacts the server, so the certificate problem shows up here and
  // not at sign-in.
  auto untrusted = client->SetAccountServer(ctx, cloud->BaseUrl());
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().message(), msg::kTlsFailed) << "a certificate problem, not an unreachable server";

  auto not_pem = dir.Write("notes.txt", "not a certificate\n");
  // Three ways to be refused with one text: a relative path, an absolute path to a missing file,
  // and an existing file that holds no certificate.
  for (const std::string& bad : {std::string("ca/ca.pem"), (dir / "missing.pem").string(), not_pem.string()}) {
    auto r = client->SetAccountServerCA(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), msg::kCaFileInvalid) << bad;
  }
  // Refused files leave no trace in the setting.
  EXPECT_EQ(client->GetAccountServer().caFile, "");

  // The padding is trimmed before the path is kept, as the comparison below shows.
  auto trusted = client->SetAccountServerCA(" " + ca->ca_cert.string() + " ");
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(trusted->caFile, ca->ca_cert.string());
  // The same call that failed above; only the chosen authority file has changed in between.
  auto set = client->SetAccountServer(ctx, cloud->BaseUrl());
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(ToJson(*set)["caFile"], ca->ca_cert.string());

  auto challenge = client->RequestEmailCode(ctx, "tls@example.com");
  ASSERT_TRUE(challenge) << challenge.error().message();
  auto code = cloud->LatestCode("tls@example.com");
  ASSERT_TRUE(code);
  auto session = client->VerifyEmailCode(ctx, "tls@example.com", challenge->challengeId, *code);
  ASSERT_TRUE(session) << session.error().message();

  // The next start reads the choice; clearing it makes the service a
  // certificate problem again.
  auto restarted = make();
  EXPECT_EQ(restarted->GetAccountServer().caFile, ca->ca_cert.string());
  auto me = restarted->GetSession(ctx);
  ASSERT_TRUE(me) << me.error().message();
  ASSERT_TRUE(*me);
  ASSERT_TRUE(restarted->SetAccountServerCA(""));
  // A code request needs an answer from the service, whereas GetSession can return the stored
  // session with no service in reach, so this call shows that the trust is gone.
  auto again = restarted->RequestEmailCode(ctx, "tls@example.com");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), msg::kTlsFailed);
}

}  // namespace
}  // namespace lumaread::account
