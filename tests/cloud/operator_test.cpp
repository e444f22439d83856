// What a self-hoster relies on, over real HTTP on both storage engines:
// state-changing requests only as JSON, the sign-up list, the per-address
// limit on code verification, and the metrics endpoint.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cloud/config.h"
#include "core/http_client.h"
#include "core/json.h"
#include "tests/support/cloud_fixture.h"

namespace lumaread::testing {
namespace {

using namespace std::chrono_literals;

// Sends requests to a running fixture server and checks how it turns callers away: 415 for a body
// not declared as JSON, 403 for an address outside the sign-up list, 429 once one address has used
// up its guesses. Each test fills in the options before Start, which hands them to the fixture,
// and then sends its requests in a fixed order, because the server counts them as they arrive.
struct Reply {
  int status = 0;
  std::string text;
  Json body;
};

Reply Post(const std::string& url, const std::string& body, const std::string& type) {
  http::Client client;
  http::Request r;
  r.method = "POST";
  r.url = url;
  r.body = body;
  r.timeout = 30s;
  // An empty type sets no Content-Type here, which covers the request that declares nothing.
  if (!type.empty()) r.headers = {{"Content-Type", type}};
  auto res = client.Do(Context::Background(), r);
  // A transport failure comes back as status 0, which matches none of the expected statuses.
  if (!res) return {};
  return {res->status, res->body, ParseJson(res->body).value_or(Json())};
}

class OperatorTest : public ::testing::TestWithParam<CloudBackend> {
 protected:
  void Start(CloudFixtureOptions o) {
    o.backend = GetParam();
    // With no wait between codes, the interval cannot decide the answer to a repeated request.
    o.limits.resend_interval = 0s;
    CloudFixture::StartForTest(o, &fixture_);
  }
  std::unique_ptr<CloudFixture> fixture_;
};

TEST_P(OperatorTest, OnlyJsonChangesStateAndSignUpFollowsTheList) {
  CloudFixtureOptions o;
  o.signup_allow = {"ann@example.com", "@team.example"};
  Start(o);
  if (!fixture_) return;
  const std::string url = fixture_->BaseUrl() + "/auth/email/request";
  // What a cross-site form can send: no code goes out.
  for (const char* type : {"application/x-www-form-urlencoded", "text/plain", ""}) {
    // The body is valid JSON and the address is on the list, so only the type can be the reason
    // for the refusal.
    Reply r = Post(url, R"({"email":"ann@example.com"})", type);
    EXPECT_EQ(r.status, 415) << type;
    EXPECT_EQ(json::GetString(r.body, "error"), "unsupported_media_type") << type;
  }
  EXPECT_TRUE(fixture_->Messages("ann@example.com").empty());

  struct Case {
    const char* email;
    int status;
  };
  // A full address, a domain in another letter case, an unlisted address, and a domain that merely
  // begins with the allowed one, which a plain substring search would let in.
  for (const Case& c : {Case{"ann@example.com", 200}, Case{"Bob@Team.Example", 200}, Case{"eve@example.com", 403},
                        Case{"eve@team.example.evil", 403}}) {
    // Doubled braces are fmt's escape for single ones. The charset parameter must not stop the
    // type from counting as JSON.
    Reply r = Post(url, fmt::format(R"({{"email":"{}"}})", c.email), "application/json; charset=utf-8");
    EXPECT_EQ(r.status, c.status) << c.email << " " << r.text;
    if (c.status == 403) {
      EXPECT_EQ(json::GetString(r.body, "error"), "signup_not_allowed");
    }
  }
  EXPECT_TRUE(fixture_->Messages("eve@example.com").empty());
  EXPECT_TRUE(cloud::SignupAllowed({}, "anyone@example.com"));
}

TEST_P(OperatorTest, CodeGuessesFromOneAddressAreLimitedAndMetricsCountRequests) {
  CloudFixtureOptions o;
  o.limits.verifies_per_ip_hour = 5;
  Start(o);
  if (!fixture_) return;
  const std::string url = fixture_->BaseUrl() + "/auth/email/verify";
  std::vector<int> statuses;
  for (int i = 0; i < 7; ++i) {
    // A new challenge id each time: the per-challenge attempts never trip.
    Reply r = Post(url, fmt::format(R"({{"email":"x@example.com","challengeId":"c{}","code":"123456"}})", i),
                   "application/json");
    statuses.push_back(r.status);
  }
  // Five guesses an hour are allowed, so the sixth and seventh get 429 although each names a new
  // challenge.
  EXPECT_EQ(statuses, (std::vector<int>{400, 400, 400, 400, 400, 429, 429}));

  http::Client client;
  auto m = client.Get(Context::Background(), fixture_->BaseUrl() + "/metrics");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, 200);
  // The 2 is those last two requests, so an extra call to this route above would change the
  // expected line.
  EXPECT_NE(m->body.find(R"(lumaread_cloud_requests_total{route="/auth/email/verify",status="429"} 2)"),
            std::string::npos)
      << m->body;
  EXPECT_NE(m->body.find("# TYPE lumaread_cloud_request_seconds_total counter"), std::string::npos);
}

// An address guessing session tokens is held off before any lookup.
TEST_P(OperatorTest, GuessedSessionTokensFromOneAddressAreHeldOff) {
  CloudFixtureOptions o;
  o.limits.bad_tokens_per_ip = 3;
  Start(o);
  if (!fixture_) return;
  http::Client client;
  auto me = [&](const std::string& token) {
    http::Request r;
    r.url = fixture_->BaseUrl() + "/me";
    r.headers = {{"Authorization", "Bearer " + token}};
    auto res = client.Do(Context::Background(), r);
    return res ? res->status : 0;
  };
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) statuses.push_back(me(fmt::format("guess-{}", i)));
  // Three bad tokens use up the allowance; the fourth is refused although that token was never
  // tried before.
  EXPECT_EQ(statuses, (std::vector<int>{401, 401, 401, 429, 429}));
}

INSTANTIATE_TEST_SUITE_P(Backends, OperatorTest, ::testing::Values(CloudBackend::kSqlite, CloudBackend::kPostgres),
                         [](const auto& info) { return info.param == CloudBackend::kSqlite ? "Sqlite" : "Postgres"; });

}  // namespace
}  // namespace lumaread::testing
