/*
 * Tests the account client from the outside in: pure helpers for languages, sessions, error texts
 * and URLs come first, then whole sign-in, profile, server-choice and dictionary flows. The flow
 * tests build a Client over a real store in a temporary directory, feed it its environment from a
 * map, and set that map before Make builds the client. A scripted loopback HTTP server plays the
 * service, so a test fixes the answers beforehand and afterwards reads the recorded requests.
 * Results often nest an optional inside a Result: the outer check asks whether the call worked,
 * the inner one whether there is a session.
 */
#include "account/client.h"

#include <gtest/gtest.h>

#include <map>

#include "account/dictionary.h"
#include "account/messages.h"
#include "core/crypto.h"
#include "library/store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace lumaread::account {
namespace {

// Case, underscores, surrounding blanks and an encoding suffix must not change the outcome. For
// Chinese the region or script decides: TW, HK, MO and Hant give zh-Hant, everything else in the
// table gives zh. An unsupported language, an empty string and the C locale fall back to zh, not
// to en.
TEST(AccountLanguageTest, NormalisesLocalesToTheNineServiceLanguages) {
  const std::pair<const char*, const char*> cases[] = {
      {"zh_TW", "zh-Hant"},  {"zh-HK", "zh-Hant"}, {"zh_MO.UTF-8", "zh-Hant"}, {"zh-Hant-TW", "zh-Hant"},
      {"ZH-Hans", "zh"},     {"zh_CN.UTF-8", "zh"}, {"zh", "zh"},              {" en_US ", "en"},
      {"pt-BR", "pt"},       {"ja_JP", "ja"},       {"ko", "ko"},              {"es-419", "es"},
      {"fr_CA", "fr"},       {"vi-VN", "vi"},       {"de", "zh"},              {"", "zh"},
      {"C", "zh"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeAuthLanguage(in), want) << in;
}

// A session needs a non-empty string token and a user object with a non-empty id, while a missing
// expiresAt is accepted. Broken or blank text yields nullopt rather than an error, so an
// unreadable setting looks the same as being signed out.
TEST(AccountSessionTest, StoredSessionCountsOnlyWithTokenAndUserId) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"sessionToken":"t","expiresAt":5,"user":{"id":"u1","email":"a@b.c","displayName":"A"}})", true},
      {R"({"sessionToken":"t","user":{"id":"u1"}})", true},
      {R"({"sessionToken":"","user":{"id":"u1"}})", false},
      {R"({"sessionToken":"t","user":{"id":""}})", false},
      {R"({"sessionToken":"t"})", false},
      {R"({"sessionToken":5,"user":{"id":"u1"}})", false},
      {R"({"sessionToken":"t","user":"u1"})", false},
      {R"(["t"])", false},
      {"{broken", false},
      {"", false},
      {"  ", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(parseStoredSession(text).has_value(), valid) << text;

  // The adjacent raw literals join into one JSON text. This part checks the values themselves,
  // because the table above only proves that parsing succeeded.
  auto s = parseStoredSession(
      R"({"sessionToken":"tok","expiresAt":1700000000,"user":{"id":"u1","email":"a@b.c","displayName":"A",)"
      R"("nativeLanguage":"ja","profileUpdatedAt":12}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sessionToken, "tok");
  EXPECT_EQ(s->expiresAt, 1700000000);
  EXPECT_EQ(s->user.nativeLanguage, "ja");
  EXPECT_EQ(s->user.profileUpdatedAt, 12);
}

// Empty strings and a zero profileUpdatedAt are left out instead of being written as "" or 0.
// Comparing the dumped text also pins the key order, so reordering the fields in ToJson fails
// here.
TEST(AccountSessionTest, UserJsonOmitsEmptyOptionalFields) {
  User u{"u1", "a@b.c", "A", "", "", "", 0};
  EXPECT_EQ(DumpJson(ToJson(u)), R"({"id":"u1","email":"a@b.c","displayName":"A"})");
  u.avatarUrl = "https://x/a.png";
  u.learningLanguage = "en";
  u.profileUpdatedAt = 7;
  EXPECT_EQ(DumpJson(ToJson(u)),
            R"({"id":"u1","email":"a@b.c","displayName":"A","avatarUrl":"https://x/a.png",)"
            R"("learningLanguage":"en","profileUpdatedAt":7})");
  // Stored and read back unchanged.
  Session s{"tok", 99, u};
  // The nativeLanguage left out of the text has to come back as an empty string for this equality
  // to hold.
  EXPECT_EQ(parseStoredSession(DumpJson(ToJson(s))), std::optional<Session>(s));
}

// A known code decides the text whatever the status is. Otherwise status 429 gives the rate-limit
// text, another unknown code is quoted in a general text, and an empty code leaves only the status
// to show.
TEST(AccountErrorTest, ServiceCodesBecomeFixedTexts) {
  struct Case {
    const char* code;
    int status;
    int64_t retry;
    std::string want;
  };
  // Only a positive retry is named in seconds: too_many_requests with status 400 and retry 3 says
  // 3 seconds, while 0 and -5 both give the wording without a number. The unknown code
  // something_new shows both paths, as a rate limit under 429 and as a quoted code under 400.
  const Case cases[] = {
      {"unauthorized", 401, 0, "登录已失效，请重新登录。"},
      {"code_expired", 400, 0, "验证码已过期，请重新发送。"},
      {"invalid_code", 400, 0, "验证码错误，请检查后重试。"},
      {"invalid_email", 400, 0, "请输入有效的邮箱地址。"},
      {"invalid_request", 400, 0, "请求参数无效，请检查后重试。"},
      {"account_disabled", 403, 0, "该账号当前不可用，请更换邮箱或联系支持。"},
      {"email_account_unavailable", 403, 0, "该账号当前不可用，请更换邮箱或联系支持。"},
      {"too_many_attempts", 400, 0, "验证码尝试次数过多，请重新获取。"},
      {"email_not_configured", 503, 0, "邮箱登录服务暂未启用，请稍后再试。"},
      {"email_delivery_failed", 502, 0, "验证码邮件发送失败，请稍后重试。"},
      {"email_sign_in_required", 409, 0, "该邮箱已绑定邮箱验证码登录，请使用邮箱验证码登录。"},
      {"invalid_or_expired_code", 400, 0, "验证码错误或已过期，请检查或重新获取。"},
      {"redirect_uri_not_allowed", 400, 0, "Google 登录回调地址未通过校验，请重试。"},
      {"google_authorization_failed", 400, 0, "Google 授权验证失败，请重试。"},
      {"google_client_not_configured", 503, 0,
       "服务端尚未配置桌面端 Google 登录凭据，请先完成配置或使用邮箱验证码登录。"},
      {"resend_too_soon", 429, 42, "请求过于频繁，请在 42 秒后重试。"},
      {"rate_limited", 429, 0, "请求过于频繁，请稍后再试。"},
      {"too_many_requests", 400, 3, "请求过于频繁，请在 3 秒后重试。"},
      {"something_new", 429, 30, "请求过于频繁，请在 30 秒后重试。"},
      {"", 429, -5, "请求过于频繁，请稍后再试。"},
      {"something_new", 400, 0, "请求失败（something_new），请稍后重试。"},
      {"", 502, 0, "服务暂时不可用（502），请稍后重试。"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatAuthError(c.code, c.status, c.retry), c.want) << c.code;
}

// Cleaning strips blanks and all trailing slashes but keeps the path, so a lone slash becomes
// empty.
TEST(AccountURLTest, BaseURLAndLoopbackCheck) {
  EXPECT_EQ(cleanBaseURL("  https://api.example.com/v1/// "), "https://api.example.com/v1");
  EXPECT_EQ(cleanBaseURL("/"), "");
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8080", true},   {"http://127.5.6.7", true},       {"http://localhost:9/x", true},
      {"http://LOCALHOST", true},        {"http://[::1]:80", true},        {"https://127.0.0.1", false},
      {"http://example.com", false},     {"http://127.0.0.1.evil.com", false}, {"http://10.0.0.1", false},
      {"http://user@example.com", false}, {"not a url", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(isLoopbackHTTP(url), want) << url;
}

// Parameters appear in alphabetical order, which makes the whole URL comparable as one string.
// Form encoding turns the space in the client id into a plus sign, and the & and = inside the
// state become %26 and %3D, since raw they would split it into further parameters.
TEST(GoogleSignInPiecesTest, AuthorizationURLIsSortedAndFormEncoded) {
  EXPECT_EQ(buildGoogleAuthURL("https://accounts.example/auth", "id 1.apps", "http://127.0.0.1:5/oauth/callback",
                               "chal-_", "st&=x"),
            "https://accounts.example/auth?client_id=id+1.apps&code_challenge=chal-_&code_challenge_method=S256"
            "&prompt=select_account&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Foauth%2Fcallback&response_type=code"
            "&scope=openid+email+profile&state=st%26%3Dx");
}

// Base64url carries 6 bits per character and no padding is written: 48 bytes are 384 bits, hence
// 64 characters, and 32 bytes are 256 bits, hence 43. PKCE asks for a verifier of 43 to 128
// characters, so the byte count cannot be lowered freely.
TEST(GoogleSignInPiecesTest, PkceSecretsHaveTheirLengthsAndChallengeIsS256) {
  auto verifier = randomBase64URL(48);
  auto state = randomBase64URL(32);
  ASSERT_TRUE(verifier && state);
  EXPECT_EQ(verifier->size(), 64u);
  EXPECT_EQ(state->size(), 43u);
  // A second draw must differ. Equal values from 48 random bytes are practically impossible, so a
  // match would mean the generator repeats itself.
  EXPECT_NE(*verifier, *randomBase64URL(48));
  // RFC 7636, appendix B.
  EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Page copies carry their own HTML language tags, so zh-Hant maps to zh-TW and pt to pt-BR. An
// empty language gets the zh-CN copy, and an unsupported one such as de reaches the same copy
// through normalizeAuthLanguage.
TEST(GoogleSignInPiecesTest, PageCopyFollowsTheClientLanguage) {
  const std::pair<const char*, const char*> cases[] = {
      {"en", "en"}, {"ja", "ja"}, {"ko", "ko"}, {"zh-Hant", "zh-TW"}, {"es", "es"},
      {"pt", "pt-BR"}, {"fr", "fr"}, {"vi", "vi"}, {"zh", "zh-CN"}, {"", "zh-CN"},
  };
  for (const auto& [lang, html] : cases) EXPECT_EQ(oauthPageCopyFor(lang).htmlLang, html) << lang;
  EXPECT_EQ(oauthPageCopyFor(normalizeAuthLanguage("de")).htmlLang, "zh-CN");
  EXPECT_EQ(oauthPageCopyFor("en").canceledMsg, "You canceled Google sign-in. You may close this tab.");
  EXPECT_EQ(oauthPageCopyFor("zh").successTitle, "Google 授权完成");
  // Every copy is complete.
  for (const auto& [lang, html] : cases) {
    const auto& c = oauthPageCopyFor(lang);
    // Pointers let one loop visit the fields without copying them. The list is kept by hand, so a
    // text field added to the copy is covered only once it is named here.
    for (const std::string* field : {&c.stateFailTitle, &c.stateFailMsg, &c.incompleteTitle, &c.deniedFallbackMsg,
                                     &c.canceledMsg, &c.missingCodeTitle, &c.missingCodeMsg, &c.successTitle,
                                     &c.successMsg}) {
      EXPECT_FALSE(field->empty()) << lang;
    }
  }
}

// Language, title and message are each escaped on insertion; an unescaped quote would end the lang
// attribute early. The last check searches the whole page, so the template itself may not contain
// a bare b tag either.
TEST(GoogleSignInPiecesTest, ResultPageEscapesItsTexts) {
  std::string page = renderOAuthResultPage(false, "en\"x", "<b>T</b>", "a & b");
  EXPECT_NE(page.find("lang=\"en&quot;x\""), std::string::npos);
  EXPECT_NE(page.find("<title>&lt;b&gt;T&lt;/b&gt; - Lumaread Desktop</title>"), std::string::npos);
  EXPECT_NE(page.find("<p>a &amp; b</p>"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
}

// A client over a real store whose environment is a map.
struct ClientFixture {
  // Declared before the store because members are destroyed in reverse order: the store goes first
  // and its directory object after it.
  lumaread::testing::TempDir dir;
  std::unique_ptr<library::Store> store;
  std::map<std::string, std::string> env;

  // Uses EXPECT because the fatal ASSERT macros return from the enclosing function with a value
  // and therefore do not compile in a constructor.
  ClientFixture() {
    auto s = library::Store::Open(dir / "app" / "lumaread.db", dir / "lib");
    EXPECT_TRUE(s) << s.error().message();
    store = std::move(*s);
  }
  // Each call builds a separate client over the same store, which is how tests imitate an
  // application restart. The client refers to the fixture through getenv, so it must not outlive
  // the fixture.
  std::unique_ptr<Client> Make(Client::Options o = {}) {
    // The lambda looks the name up in the map when it is called rather than copying the map. A
    // missing entry becomes nullopt, which keeps an unset variable distinct from an empty one.
    o.getenv = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    // Unset defaults are replaced with explicit empty ones, so a test starts with no service and
    // no Google client id unless it supplies them itself.
    if (!o.default_api_url) o.default_api_url = "";
    if (!o.default_google_client_id) o.default_google_client_id = "";
    return std::make_unique<Client>(*store, std::move(o));
  }
};

// Both sign-in paths must stop with the same message when no address is known, while GetSession
// must still succeed with an empty optional. Being signed out is an answer, not a failure.
TEST(AccountClientTest, WithoutAServiceSignInSaysHowToConfigureOne) {
  ClientFixture f;
  auto c = f.Make();
  auto ctx = Context::Background();
  auto code = c->RequestEmailCode(ctx, "a@b.c");
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message(), msg::kNoService);
  // The way out is a field of the app, not an environment variable.
  EXPECT_EQ(code.error().message().find("LUMAREAD_API_URL"), std::string::npos);
  EXPECT_NE(code.error().message().find("账号服务器"), std::string::npos);
  auto google = c->SignInWithGoogle(ctx);
  ASSERT_FALSE(google);
  EXPECT_EQ(google.error().message(), msg::kNoService);
  // Signed out without a service is still a plain answer.
  auto session = c->GetSession(ctx);
  ASSERT_TRUE(session);
  EXPECT_FALSE(*session);
}

// One long walk in which each stage relies on the state left by the one before: refused addresses,
// an accepted address, a restart, an environment override, and finally clearing the choice.
TEST(AccountServerTest, AnAddressIsCheckedWithHealthzStoredAndUsedAndEndsTheOldSession) {
  testing::TestHttpServer server;
  server.Reply("/healthz", 200, "ok");
  server.ReplyJson("/auth/email/request", 200, R"({"challengeId":"c1","expiresAt":5})");
  ClientFixture f;
  auto c = f.Make();
  auto ctx = Context::Background();
  EXPECT_EQ(c->GetAccountServer().source, "none");

  struct Row {
    const char* url;
    std::string_view want;
  };
  // The rows follow the stages of the check. The first six are malformed for this purpose: no
  // scheme, a wrong scheme, no host, a query, a user part, a space. The seventh is well formed but
  // uses plain HTTP to another host. The last passes both checks and fails only on connecting,
  // which relies on nothing listening on port 1 of loopback.
  const Row refused[] = {
      {"account.example.com", msg::kServerAddressInvalid},
      {"ftp://127.0.0.1/x", msg::kServerAddressInvalid},
      {"https://", msg::kServerAddressInvalid},
      {"https://a.example/x?y=1", msg::kServerAddressInvalid},
      {"https://user@a.example", msg::kServerAddressInvalid},
      {"https://a b.example", msg::kServerAddressInvalid},
      {"http://192.0.2.1:9", msg::kInsecureService},
      {"http://127.0.0.1:1", msg::kServerUnreachable},
  };
  for (const Row& r : refused) {
    auto got = c->SetAccountServer(ctx, r.url);
    ASSERT_FALSE(got) << r.url;
    EXPECT_EQ(got.error().message(), r.want) << r.url;
  }
  // A server without the health route is not taken.
  testing::TestHttpServer other;
  // This server is reachable but has no health answer scripted, so the refusal must differ from
  // the one for an unreachable address.
  auto no_health = c->SetAccountServer(ctx, other.BaseUrl());
  ASSERT_FALSE(no_health);
  EXPECT_EQ(no_health.error().message(), msg::kServerNotAccountService);
  EXPECT_EQ(c->GetAccountServer().source, "none");
  // A refused address must leave no trace in the store, otherwise the next start would pick it up.
  EXPECT_EQ(f.store->GetSetting(library::kSettingAuthServer).value_or(""), "");

  // Stored before the switch so that there is a token to lose when the server changes.
  ASSERT_TRUE(c->writeStoredSession({"old-token", 0, {"u1", "a@b.c", "A", "", "", "", 0}}));
  // The blanks and the slash around the address must be gone from the result, which is compared
  // with the bare base URL.
  auto set = c->SetAccountServer(ctx, "  " + server.BaseUrl() + "/ ");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->url, server.BaseUrl());
  EXPECT_EQ(set->source, "setting");
  EXPECT_EQ(server.RequestsFor("/healthz").size(), 1u);
  // The session of the previous server is gone: its token never reaches this one.
  EXPECT_FALSE(*c->GetSession(ctx));
  ASSERT_TRUE(c->RequestEmailCode(ctx, "a@b.c"));
  // Fatal, because the next line indexes the first recorded request.
  ASSERT_EQ(server.RequestsFor("/auth/email/request").size(), 1u);
  EXPECT_EQ(server.RequestsFor("/auth/email/request")[0].Header("Authorization"), "");

  // The next start reads the stored choice; the environment variable still overrides it.
  auto again = f.Make();
  EXPECT_EQ(again->GetAccountServer().url, server.BaseUrl());
  f.env["LUMAREAD_API_URL"] = "https://env.example/";
  // The stored choice still exists at this point, so getting the environment's address proves the
  // precedence. Its trailing slash is cleaned as well.
  auto overridden = f.Make();
  EXPECT_EQ(DumpJson(ToJson(overridden->GetAccountServer())), R"({"url":"https://env.example","source":"environment"})");
  // While the environment dictates the address, a change is refused instead of being stored
  // without taking effect.
  auto locked = overridden->SetAccountServer(ctx, server.BaseUrl());
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), msg::kServerFromEnvironment);
  f.env.erase("LUMAREAD_API_URL");

  // Empty goes back to the built-in default; the same server again keeps the session.
  ASSERT_TRUE(c->writeStoredSession({"tok", 0, {"u1", "a@b.c", "A", "", "", "", 0}}));
  // The session written just above belongs to this very server, so choosing it again must not sign
  // the user out.
  ASSERT_TRUE(c->SetAccountServer(ctx, server.BaseUrl()));
  EXPECT_TRUE(*c->GetSession(ctx));
  auto cleared = c->SetAccountServer(ctx, "");
  ASSERT_TRUE(cleared);
  // The built-in default is empty in this fixture, so falling back to it leaves no service at all.
  EXPECT_EQ(cleared->source, "none");
  EXPECT_FALSE(*c->GetSession(ctx));
}

// The host lies in a block reserved for documentation. Expecting the insecure-service message
// rather than the network one shows that the address was judged before any connection was tried.
TEST(AccountClientTest, PlainHTTPToAnotherHostIsRefusedBeforeAnyRequest) {
  ClientFixture f;
  f.env["LUMAREAD_API_URL"] = "http://192.0.2.1:9";
  auto c = f.Make();
  ASSERT_TRUE(c->writeStoredSession({"tok", 0, {"u1", "a@b.c", "A", "", "", "", 0}}));
  auto ctx = Context::Background();
  auto code = c->RequestEmailCode(ctx, "a@b.c");
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message(), msg::kInsecureService);
  // There is a session and a language to send, so neither a missing sign-in nor an empty update
  // can explain the refusal.
  auto profile = c->UpdateProfile(ctx, "ja", "");
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().message(), msg::kInsecureService);
  // The stored session is kept: the refusal says nothing about it.
  auto session = c->GetSession(ctx);
  ASSERT_TRUE(session && *session);
  EXPECT_EQ((*session)->sessionToken, "tok");
}

TEST(AccountClientTest, BaseURLComesFromTheEnvironmentWithoutTrailingSlashes) {
  ClientFixture f;
  EXPECT_EQ(f.Make()->apiURL(), "");
  // Make takes its options by value, so the same object can be used again below with its default
  // intact.
  Client::Options o;
  o.default_api_url = "https://built-in.example/";
  EXPECT_EQ(f.Make(o)->apiURL(), "https://built-in.example");
  // The environment beats the built-in default, and cleaning removes blanks and trailing slashes
  // but keeps the /api path.
  f.env["LUMAREAD_API_URL"] = " http://127.0.0.1:8080/api// ";
  EXPECT_EQ(f.Make(o)->apiURL(), "http://127.0.0.1:8080/api");
}

TEST(AccountClientTest, LocalChecksFailWithoutARequest) {
  ClientFixture f;
  // Nothing listens on port 9 of loopback: a request would fail differently.
  f.env["LUMAREAD_API_URL"] = "http://127.0.0.1:9";
  auto c = f.Make();
  auto ctx = Context::Background();
  for (const char* email : {"", "   ", "no-at-sign"}) {
    auto r = c->RequestEmailCode(ctx, email);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), msg::kInvalidEmail) << email;
  }
  // The code must have exactly six digits here, so five and seven are both refused. An empty email
  // or a blank challenge fails with the same message even though the code is complete.
  struct Case {
    const char* email;
    const char* challenge;
    const char* code;
  } cases[] = {{"a@b.c", "ch", "12345"}, {"a@b.c", "ch", "1234567"}, {"", "ch", "123456"}, {"a@b.c", " ", "123456"}};
  for (const auto& k : cases) {
    auto r = c->VerifyEmailCode(ctx, k.email, k.challenge, k.code);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), msg::kIncompleteCode) << k.code;
  }
  // The counterpart to the checks above: a plausible email passes them and reaches the network,
  // where it fails with a different message. That shows the earlier refusals needed no request.
  auto r = c->RequestEmailCode(ctx, "a@b.c");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), msg::kNetwork);
}

// Never having set a language and having set an unsupported one are different states: the first
// resolves to en, the second is normalised to zh.
TEST(AccountClientTest, LanguageStartsUnsetAndIsNormalised) {
  ClientFixture f;
  auto c = f.Make();
  EXPECT_EQ(c->resolveLanguage(), "en");
  c->SetLanguage("pt_BR.UTF-8");
  EXPECT_EQ(c->resolveLanguage(), "pt");
  c->SetLanguage("de_DE");
  EXPECT_EQ(c->resolveLanguage(), "zh");
}

// Answers the real service never gives, from a scripted loopback server.
struct ScriptedServiceFixture : ClientFixture {
  // The base fixture is complete before these members are built. The client is declared after the
  // server and is therefore destroyed before it.
  lumaread::testing::TestHttpServer server;
  std::unique_ptr<Client> client;
  Context::Ptr ctx = Context::Background();

  ScriptedServiceFixture() {
    // The extra slashes make each test on this fixture also prove that the base is trimmed, since
    // a kept slash would change the request target. The variable has to be set before Make.
    env["LUMAREAD_API_URL"] = server.BaseUrl() + "//";
    client = Make();
  }
  // An ASSERT failing in here returns from this helper only, and the calling test carries on.
  void SignedIn() { ASSERT_TRUE(client->writeStoredSession({"tok", 0, {"u1", "a@b.c", "A", "", "", "", 0}})); }
};

TEST(AccountClientTest, RequestsCarryTheirHeadersAndGoToTheBaseWithoutItsSlash) {
  ScriptedServiceFixture f;
  // The answer leaves resendAfter out on purpose, so that the default of 60 is seen below.
  f.server.ReplyJson("/auth/email/request", 200, R"({"challengeId":"ch1","expiresIn":600})");
  f.client->SetLanguage("fr_FR");
  auto c = f.client->RequestEmailCode(f.ctx, " a@b.c ");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->challengeId, "ch1");
  EXPECT_EQ(c->resendAfter, 60);  // absent in the answer
  auto reqs = f.server.RequestsFor("/auth/email/request");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/auth/email/request");
  // The email is sent trimmed and the locale fr_FR is sent as the service language fr.
  EXPECT_EQ(reqs[0].body, R"({"email":"a@b.c","language":"fr"})");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "Lumaread-Desktop/0.1.1");
  EXPECT_EQ(reqs[0].Header("Authorization"), "");

  f.SignedIn();
  f.server.ReplyJson("/me", 200, R"({"user":{"id":"u1","email":"a@b.c","displayName":"New"}})");
  auto s = f.client->GetSession(f.ctx);
  ASSERT_TRUE(s && *s);
  // The stored name is A, so New can only come from the /me answer, which refreshes the session's
  // user.
  EXPECT_EQ((*s)->user.displayName, "New");
  auto me = f.server.RequestsFor("/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].method, "GET");
  EXPECT_EQ(me[0].Header("Authorization"), "Bearer tok");
}

// The wait in the body wins over the header: 12 in the body and 30 in the header give 12. The
// header counts only when the body has none, and a header that is not a number is ignored, which
// leaves the text without seconds.
TEST(AccountClientTest, RetryAfterHeaderFillsInForTheBody) {
  ScriptedServiceFixture f;
  struct Case {
    const char* body;
    const char* header;
    std::string want;
  };
  const Case cases[] = {
      {R"({"error":"resend_too_soon"})", "30", "请求过于频繁，请在 30 秒后重试。"},
      {R"({"error":"resend_too_soon","retryAfter":12})", "30", "请求过于频繁，请在 12 秒后重试。"},
      {R"({"error":"resend_too_soon"})", "soon", "请求过于频繁，请稍后再试。"},
      // A 429 without a code still reads as a rate limit.
      {"not json", "", "请求过于频繁，请稍后再试。"},
  };
  for (const auto& c : cases) {
    lumaread::testing::TestHttpServer::Headers headers;
    // An empty header in the table means that no Retry-After is sent at all.
    if (*c.header) headers.emplace_back("Retry-After", c.header);
    // Each round relies on the new script for this path taking the place of the previous one.
    f.server.Reply("/auth/email/request", 429, c.body, headers, "application/json");
    auto r = f.client->RequestEmailCode(f.ctx, "a@b.c");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want) << c.body << " / " << c.header;
  }
}

TEST(AccountClientTest, OddSignInAnswersAreRefused) {
  ScriptedServiceFixture f;
  // A 2xx answer without a challenge, and one that is not JSON.
  f.server.ReplyJson("/auth/email/request", 200, R"({"resendAfter":30})");
  EXPECT_EQ(f.client->RequestEmailCode(f.ctx, "a@b.c").error().message(), msg::kBadChallengeAnswer);
  f.server.ReplyJson("/auth/email/request", 200, "{broken");
  EXPECT_EQ(f.client->RequestEmailCode(f.ctx, "a@b.c").error().message(), msg::kBadAnswer);

  // The rule for stored sessions applies to fresh answers too: an empty user id makes the sign-in
  // unusable.
  f.server.ReplyJson("/auth/email/verify", 200, R"({"sessionToken":"t","user":{"id":""}})");
  EXPECT_EQ(f.client->VerifyEmailCode(f.ctx, "a@b.c", "ch", "123456").error().message(), msg::kBadSignInAnswer);

  // The new session fails its check: nothing is stored.
  f.server.ReplyJson("/auth/email/verify", 200, R"({"sessionToken":"t","user":{"id":"u9"}})");
  // Verifying is followed by a request to /me. A 401 there rejects the token just received, so the
  // sign-in fails as a whole.
  f.server.ReplyJson("/me", 401, R"({"error":"unauthorized"})");
  EXPECT_EQ(f.client->VerifyEmailCode(f.ctx, "a@b.c", "ch", "123456").error().message(), msg::kSessionNotVerified);
  EXPECT_EQ(f.client->readStoredSession().value(), std::nullopt);

  // /me failing otherwise keeps the answer's user.
  f.server.ReplyJson("/me", 500, "{}");
  auto s = f.client->VerifyEmailCode(f.ctx, "a@b.c", "ch", "123456");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->user.id, "u9");
  // The returned session and the stored one must be equal, or the next start would show a
  // different user.
  EXPECT_EQ(f.client->readStoredSession().value(), std::optional<Session>(*s));
}

// Blank fields count as nothing to send, so the stored session is returned without any traffic,
// not even a request to /me.
TEST(AccountClientTest, ProfileWithNothingToSendMakesNoRequest) {
  ScriptedServiceFixture f;
  f.SignedIn();
  auto s = f.client->UpdateProfile(f.ctx, "  ", "");
  ASSERT_TRUE(s && *s);
  EXPECT_EQ((*s)->user.id, "u1");
  EXPECT_TRUE(f.server.Requests().empty());

  f.server.ReplyJson("/me/profile", 200, R"({"user":{"id":"u1","email":"a@b.c","displayName":"A","learningLanguage":"en"}})");
  auto learning_only = f.client->UpdateProfile(f.ctx, "", " en ");
  ASSERT_TRUE(learning_only && *learning_only);
  EXPECT_EQ((*learning_only)->user.learningLanguage, "en");
  ASSERT_EQ(f.server.RequestsFor("/me/profile").size(), 1u);
  // Only the field with content is sent, trimmed; an empty nativeLanguage in the body could read
  // as a wish to clear it.
  EXPECT_EQ(f.server.RequestsFor("/me/profile")[0].body, R"({"learningLanguage":"en"})");
  EXPECT_EQ(f.client->resolveLanguage(), "en");  // unchanged: still never set
}

TEST(AccountClientTest, TokensDoNotFollowRedirects) {
  ScriptedServiceFixture f;
  lumaread::testing::TestHttpServer elsewhere;
  // The second server would give a valid answer, so a followed redirect could pass unnoticed in
  // the result. The request count there is the real check.
  elsewhere.ReplyJson("/me", 200, R"({"user":{"id":"u1"}})");
  f.server.Redirect("/me", 302, elsewhere.Url("/me"));
  f.SignedIn();
  auto s = f.client->GetSession(f.ctx);
  ASSERT_TRUE(s && *s);  // kept as stored: a redirect is not an answer
  EXPECT_TRUE(elsewhere.Requests().empty());
}

TEST(AccountClientTest, ConfiguredGoogleClientIdSkipsTheServiceConfig) {
  ScriptedServiceFixture f;
  f.env["GOOGLE_DESKTOP_CLIENT_ID"] = " desk-id ";
  Client::Options o;
  // Nobody completes the sign-in in a browser, so it can only end by timeout, and the short limit
  // keeps the test quick.
  o.google_limit = std::chrono::milliseconds(200);
  auto c = f.Make(o);
  std::string opened;
  // Records the address instead of opening a browser. Returning Ok lets the sign-in go on to wait
  // for its callback.
  c->SetOpenBrowser([&](const std::string& url) {
    opened = url;
    return Ok();
  });
  auto r = c->SignInWithGoogle(f.ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), msg::kGoogleTimeout);
  // The trailing & in the search makes sure the id ends there, trimmed of its blanks.
  EXPECT_NE(opened.find("client_id=desk-id&"), std::string::npos) << opened;
  EXPECT_TRUE(f.server.RequestsFor("/auth/desktop/config").empty());

  // Without it, the service is asked; its answers are worded.
  f.env.erase("GOOGLE_DESKTOP_CLIENT_ID");
  // This client keeps the default time limit, which costs nothing because each case fails on the
  // config answer before any waiting starts.
  auto asked = f.Make();
  struct Case {
    int status;
    const char* body;
    std::string want;
  };
  // A 404 has a text of its own, while another failing status gets the general one. A 200 whose
  // body is no object or whose id is no string is a bad answer, and a blank id means the
  // credentials are not set up.
  const Case cases[] = {
      {404, "{}", std::string(msg::kGoogleConfigMissingRoute)},
      {503, "{}", "服务暂时不可用（503），请稍后重试。"},
      {200, "[1]", std::string(msg::kBadGoogleConfig)},
      {200, R"({"googleClientId":7})", std::string(msg::kBadGoogleConfig)},
      {200, R"({"googleClientId":"  "})", std::string(msg::kGoogleCredentialsMissing)},
  };
  for (const auto& k : cases) {
    f.server.ReplyJson("/auth/desktop/config", k.status, k.body);
    auto e = asked->SignInWithGoogle(f.ctx);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), k.want) << k.status << " " << k.body;
  }
}

// Unlike the account's own requests, the dictionary requests do not name the
// application (plain static hosts serve the store packages); the session goes
// only to the dictionary service.
TEST(AccountClientTest, DictionaryRequestsCarryNoUserAgentAndTheSessionOnlyToTheService) {
  ScriptedServiceFixture f;
  f.SignedIn();
  f.server.ReplyJson("/me", 200, R"({"user":{"id":"u1","email":"a@b.c","displayName":"A"}})");
  const std::string doc = R"({"language":"englishChinese","version":"1","entries":{"run":["v. 跑"]}})";
  // Length and hash are computed from the document, so editing its text keeps the manifest
  // consistent and the install succeeding.
  const Json manifest = {{"schemaVersion", 1}, {"language", "englishChinese"}, {"version", "1"},
                         {"publishedAt", 1},   {"entryCount", 1},              {"byteLength", doc.size()},
                         {"sha256", crypto::Sha256Hex(doc)}};
  f.server.ReplyJson("/v1/dictionaries/manifest", 200, DumpJson(manifest));
  f.server.Reply("/v1/dictionaries/englishChinese/1", 200, doc, {}, "application/json");
  // englishFrench comes from the store rather than the service. The 404 ends its sync early, and
  // by then the request headers have been recorded.
  f.server.Reply("/store/englishFrench/manifest.json", 404, "");
  f.server.ReplyJson("/v1/lookup", 200, R"({"word":"run","meanings":["v. 跑"]})");

  Dictionaries::Options o;
  // With no addresses of its own, Dictionaries falls back to the client's base URL and to /store
  // beneath it, so one server sees both kinds of request.
  o.getenv = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  Dictionaries dicts(*f.client, *f.store, o);
  auto installed = dicts.SyncDictionaryPackage(f.ctx, f.dir / "appdata", "englishChinese", true);
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_TRUE(installed->updated);
  EXPECT_FALSE(dicts.SyncDictionaryPackage(f.ctx, f.dir / "appdata", "englishFrench", true));
  // The store is new and has no cached answer for the word, so this lookup has to reach the
  // server.
  auto found = dicts.LookupDictionary(f.ctx, "run", "englishChinese");
  ASSERT_TRUE(found && *found);

  for (const auto& [path, auth] : std::vector<std::pair<std::string, std::string>>{
           {"/v1/dictionaries/manifest", "Bearer tok"},
           {"/v1/dictionaries/englishChinese/1", "Bearer tok"},
           {"/store/englishFrench/manifest.json", ""},
           {"/v1/lookup", "Bearer tok"}}) {
    auto reqs = f.server.RequestsFor(path);
    // The manifest is requested with a query string, yet it is found under its bare path. Exactly
    // one request per path also rules out silent retries.
    ASSERT_EQ(reqs.size(), 1u) << path;
    EXPECT_EQ(reqs[0].Header("User-Agent"), "") << path;
    EXPECT_EQ(reqs[0].Header("Authorization"), auth) << path;
  }
}

}  // namespace
}  // namespace lumaread::account
