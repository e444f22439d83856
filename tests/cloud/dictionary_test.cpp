// Dictionary manifests, packages and the word lookup over real HTTP, on SQLite
// and PostgreSQL (sign-in decides what is served).

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/http_client.h"
#include "core/json.h"
#include "tests/support/cloud_fixture.h"
#include "tests/support/dictionary_packages.h"
#include "tests/support/temp_dir.h"

namespace lumaread::testing {
namespace {

using namespace std::chrono_literals;

// Publishes dictionary packages into a temporary folder, asks a running service for them over
// HTTP, and checks status codes and bodies. That folder links the two sides: the fixture is
// started on it, and the tests write into it afterwards. SetUp has to start the fixture before it
// signs a user in, because signing in needs the fixture's address and the code it holds for the
// email. Send reduces an exchange to a status and raw text, so a body can be compared byte for
// byte or parsed when a test needs fields.
struct Reply {
  int status = 0;
  std::string body;
  // Text that does not parse becomes a null value, so comparing it with an expected object fails
  // there instead of throwing.
  Json json() const { return ParseJson(body).value_or(Json()); }
};

// An empty token leaves the Authorization header out, which is how the tests act as a signed-out
// caller. HTTP error statuses are returned as ordinary replies; a transport failure is recorded as
// a test failure and gives status 0, which matches no expected code.
Reply Send(const std::string& method, const std::string& url, const std::string& token, const std::string& body = "") {
  http::Client client;
  http::Request r;
  r.method = method;
  r.url = url;
  r.body = body;
  r.timeout = 30s;
  if (!body.empty()) r.headers.emplace_back("Content-Type", "application/json");
  if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
  auto res = client.Do(Context::Background(), r);
  if (!res) {
    ADD_FAILURE() << url << ": " << res.error().message();
    return {};
  }
  return {res->status, res->body};
}

class DictionaryServiceTest : public ::testing::TestWithParam<CloudBackend> {
 protected:
  void SetUp() override {
    CloudFixtureOptions o;
    o.backend = GetParam();
    o.dictionaries_dir = dicts_.path();
    CloudFixture::StartForTest(o, &fixture_);
    // SignIn dereferences fixture_ through Url, so a start that left it null has to end here.
    if (!fixture_) return;
    token_ = SignIn("dict@example.com");
  }

  // The first request must come before LatestCode, since it creates the challenge that the code
  // belongs to. A missing code is sent as an empty string, so the problem shows up at the status
  // check with the service's answer.
  std::string SignIn(const std::string& email) {
    Reply req = Send("POST", Url("/auth/email/request"), "", DumpJson(Json{{"email", email}}));
    Reply v = Send("POST", Url("/auth/email/verify"), "",
                   DumpJson(Json{{"email", email},
                                 {"challengeId", json::GetString(req.json(), "challengeId")},
                                 {"code", fixture_->LatestCode(email).value_or("")}}));
    EXPECT_EQ(v.status, 200) << v.body;
    return json::GetString(v.json(), "sessionToken");
  }

  std::string Url(const std::string& path) const { return fixture_->BaseUrl() + path; }

  // Members are destroyed in reverse order, so the fixture goes before the folder it serves from.
  TempDir dicts_;
  std::unique_ptr<CloudFixture> fixture_;
  std::string token_;
};

TEST_P(DictionaryServiceTest, ServiceLanguagesOnlyForSignedInUsers) {
  auto pkg = PublishPackage(dicts_.path(), "englishChinese", "20260101-aaa", 1767225600000,
                            Json{{"apple", {"n. 苹果"}}, {"run", {"v. 跑", "v. 经营"}}});
  const std::string manifest_url = Url("/v1/dictionaries/manifest?language=englishChinese");
  const std::string package_url = Url("/v1/dictionaries/englishChinese/20260101-aaa");

  // The package is already published here, so these answers come from the session check and not
  // from a missing file.
  EXPECT_EQ(Send("GET", manifest_url, "").status, 401);
  EXPECT_EQ(Send("GET", package_url, "").status, 401);
  EXPECT_EQ(Send("GET", manifest_url, "not-a-session").status, 401);
  // Never public under the store either.
  EXPECT_EQ(Send("GET", Url("/store/englishChinese/manifest.json"), "").status, 404);
  EXPECT_EQ(Send("GET", Url("/store/englishChinese/20260101-aaa.json"), "").status, 404);

  Reply m = Send("GET", manifest_url, token_);
  ASSERT_EQ(m.status, 200) << m.body;
  EXPECT_EQ(m.json(), pkg.manifest);
  Reply p = Send("GET", package_url, token_);
  ASSERT_EQ(p.status, 200);
  // Byte for byte, so the digest in the manifest holds.
  EXPECT_EQ(p.body, pkg.document);
  EXPECT_EQ(crypto::Sha256Hex(p.body), json::GetString(m.json(), "sha256"));

  // An unpublished build and an accepted language without a package both give 404, while a
  // language name the service does not take gives 400.
  EXPECT_EQ(Send("GET", Url("/v1/dictionaries/englishChinese/20250101-old"), token_).status, 404);
  EXPECT_EQ(Send("GET", Url("/v1/dictionaries/manifest?language=englishKorean"), token_).status, 404);
  EXPECT_EQ(Send("GET", Url("/v1/dictionaries/manifest?language=englishGerman"), token_).status, 400);
  EXPECT_EQ(Send("POST", manifest_url, token_, "{}").status, 405);
}

TEST_P(DictionaryServiceTest, StoreLanguagesAreStaticFilesWithoutSignIn) {
  auto pkg = PublishPackage(dicts_.path(), "englishFrench", "20220421-bbb", 1650557104000,
                            Json{{"house", {"maison"}}});
  Reply m = Send("GET", Url("/store/englishFrench/manifest.json"), "");
  ASSERT_EQ(m.status, 200) << m.body;
  EXPECT_EQ(m.json(), pkg.manifest);
  Reply p = Send("GET", Url("/store/englishFrench/20220421-bbb.json"), "");
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.body, pkg.document);

  // Nothing outside a language's own folder, whatever the path says.
  dicts_.Write("secret.json", "{}");
  // The first two paths hide dots and slashes as %2E and %2F, so they become path syntax only if
  // the server decodes them. The others cover an absent file, languages with nothing published and
  // a folder without a file name.
  for (const char* path : {"/store/englishFrench/..%2F..%2Fsecret.json", "/store/englishFrench/%2E%2E.json",
                           "/store/englishFrench/nope.json", "/store/englishGerman/manifest.json",
                           "/store/englishSpanish/manifest.json", "/store/englishFrench"}) {
    EXPECT_EQ(Send("GET", Url(path), "").status, 404) << path;
  }
}

TEST_P(DictionaryServiceTest, LookupAnswersFromTheCurrentPackage) {
  // "empty" is in the package with no meanings, to show that such an entry answers 404 just like
  // an absent word.
  PublishPackage(dicts_.path(), "englishKorean", "v1", 1000, Json{{"zebra", {"얼룩말"}}, {"empty", Json::array()}});
  auto lookup = [&](const Json& body, const std::string& token) {
    return Send("POST", Url("/v1/lookup"), token, DumpJson(body));
  };
  Reply hit = lookup(Json{{"word", "  Zebra "}, {"language", "englishKorean"}}, token_);
  ASSERT_EQ(hit.status, 200) << hit.body;
  // The padded, capitalised query comes back trimmed and in lower case, the form used as the key
  // in the package.
  EXPECT_EQ(hit.json(), (Json{{"word", "zebra"}, {"meanings", {"얼룩말"}}}));

  EXPECT_EQ(lookup(Json{{"word", "zebra"}, {"language", "englishKorean"}}, "").status, 401);
  EXPECT_EQ(lookup(Json{{"word", "horse"}, {"language", "englishKorean"}}, token_).status, 404);
  EXPECT_EQ(lookup(Json{{"word", "empty"}, {"language", "englishKorean"}}, token_).status, 404);
  EXPECT_EQ(lookup(Json{{"word", "zebra"}, {"language", "englishVietnamese"}}, token_).status, 404);
  EXPECT_EQ(lookup(Json{{"word", "zebra"}, {"language", "englishGerman"}}, token_).status, 400);
  // A 129-letter word is too long, and a word of blanks has nothing left once trimmed; both are
  // bad requests, not misses.
  EXPECT_EQ(lookup(Json{{"word", std::string(129, 'a')}, {"language", "englishKorean"}}, token_).status, 400);
  EXPECT_EQ(lookup(Json{{"word", "   "}, {"language", "englishKorean"}}, token_).status, 400);
  EXPECT_EQ(Send("POST", Url("/v1/lookup"), token_, "not json").status, 400);

  // A new build is answered from without a restart.
  PublishPackage(dicts_.path(), "englishKorean", "v2", 2000, Json{{"zebra", {"얼룩말", "줄무늬 말"}}});
  // v1 holds one meaning for the word and v2 holds two, so a size of 2 can come only from the new
  // package.
  EXPECT_EQ(lookup(Json{{"word", "zebra"}, {"language", "englishKorean"}}, token_).json()["meanings"].size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Backends, DictionaryServiceTest,
                         ::testing::Values(CloudBackend::kSqlite, CloudBackend::kPostgres),
                         [](const auto& info) { return info.param == CloudBackend::kSqlite ? "Sqlite" : "Postgres"; });

}  // namespace
}  // namespace lumaread::testing
