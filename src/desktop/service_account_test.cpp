/*
 * Drives the account methods by name through a real service, store, task manager and account
 * client, replacing only the remote end. That end is either a loopback port where connections fail
 * or a local HTTP server with canned replies. Each test builds its own fixture in its own
 * temporary directory, so no session or vocabulary carries over. The tests look at what the page
 * receives, what remains in the store and which events are published.
 */
#include <gtest/gtest.h>

#include "account/client.h"
#include "account/messages.h"
#include "desktop/service.h"
#include "library/store.h"
#include "tasks/manager.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "toolchain/manager.h"

namespace lumaread::desktop {
namespace {

using lumaread::testing::TempDir;

// The service over a real store and an account client pointed at a loopback
// port where nothing listens, so the service is "offline".
struct AccountFixture {
  // The declaration order matters: members are destroyed in reverse, so the service goes first,
  // then the client and the managers it points to, then the store, and the directory last.
  TempDir dir;
  std::unique_ptr<library::Store> store;
  std::unique_ptr<toolchain::Manager> tools;
  std::unique_ptr<tasks::Manager> tasks;
  std::unique_ptr<account::Client> client;
  std::unique_ptr<DesktopService> service;

  explicit AccountFixture(std::string api_url = "http://127.0.0.1:9") {
    auto s = library::Store::Open(dir / "app" / "lumaread.db", dir / "lib");
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(s) << s.error().message();
    store = std::move(*s);
    tools = std::make_unique<toolchain::Manager>(dir / "app");
    tasks = std::make_unique<tasks::Manager>(*store, *tools);
    account::Client::Options o;
    // Captures the address by value, since the client may call this after the constructor has
    // returned. Other variables read as unset, which keeps the developer's own environment out of
    // the tests.
    o.getenv = [api_url](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "LUMAREAD_API_URL") return api_url;
      return std::nullopt;
    };
    client = std::make_unique<account::Client>(*store, o);
    ServiceConfig cfg;
    cfg.version = "0.1.1";
    cfg.store = store.get();
    cfg.tasks = tasks.get();
    cfg.toolchain = tools.get();
    cfg.account = client.get();
    service = std::make_unique<DesktopService>(std::move(cfg));
  }

  // The default is an empty array rather than null because the service rejects arguments that are
  // not an array.
  Result<Json> Call(std::string_view name, Json args = Json::array()) { return service->CallByName(name, args); }
};

TEST(ServiceAccountTest, SignedOutSessionAndProfileAreNullWithoutError) {
  AccountFixture f;
  auto session = f.Call("GetAuthSession");
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_TRUE(session->is_null());
  // Succeeds although no server can be reached, which shows that the signed-out case is settled
  // without the network.
  auto profile = f.Call("UpdateUserProfile", Json::array({"ja", "en"}));
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_TRUE(profile->is_null());
}

TEST(ServiceAccountTest, StoredSessionReachesThePageWithoutItsToken) {
  AccountFixture f;
  account::Session s{"secret-token", 123, {"u1", "a@b.c", "Ann", "", "ja", "", 0}};
  ASSERT_TRUE(f.client->writeStoredSession(s));

  auto shown = f.Call("GetAuthSession");  // the service is unreachable: the stored one comes back
  ASSERT_TRUE(shown) << shown.error().message();
  EXPECT_EQ(shown->value("sessionToken", ""), kSessionTokenShownToPage);
  // Compares the whole text, so it also pins the key order and the omission of the user fields
  // left empty or 0.
  EXPECT_EQ(DumpJson(shown->at("user")), R"({"id":"u1","email":"a@b.c","displayName":"Ann","nativeLanguage":"ja"})");
  EXPECT_EQ(shown->value("expiresAt", 0), 123);
  // Searches the entire answer, so the token would be found under any other key as well.
  EXPECT_EQ(DumpJson(*shown).find("secret-token"), std::string::npos);

  // Sign-out while offline still signs the device out.
  auto out = f.Call("SignOut");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->is_null());
  EXPECT_TRUE(f.Call("GetAuthSession")->is_null());
  // Looks into the store as well, because a null answer alone would not show that the saved
  // session was cleared.
  EXPECT_EQ(f.store->GetSetting(library::kSettingAuthSession).value(), "");
}

TEST(ServiceAccountTest, ArgumentsAreCheckedAndClientErrorsPassUnchanged) {
  AccountFixture f;
  struct Case {
    const char* method;
    Json args;
    std::string want;
  };
  // The first three rows have a wrong type and stop in the handler. The next three have usable
  // types, or no argument at all, and are refused by the client; "12345" is one digit short of the
  // code in the second row. The last row is well formed, so it gets as far as the closed port and
  // yields the network message.
  const Case cases[] = {
      {"RequestEmailCode", Json::array({5}), "invalid arguments"},
      {"VerifyEmailCode", Json::array({"a@b.c", true, "123456"}), "invalid arguments"},
      {"UpdateUserProfile", Json::array({Json::object(), "en"}), "invalid arguments"},
      {"RequestEmailCode", Json::array({"not-an-address"}), std::string(account::msg::kInvalidEmail)},
      {"RequestEmailCode", Json::array(), std::string(account::msg::kInvalidEmail)},
      {"VerifyEmailCode", Json::array({"a@b.c", "ch", "12345"}), std::string(account::msg::kIncompleteCode)},
      {"RequestEmailCode", Json::array({"a@b.c"}), std::string(account::msg::kNetwork)},
  };
  for (const auto& c : cases) {
    auto r = f.Call(c.method, c.args);
    ASSERT_FALSE(r) << c.method << " " << DumpJson(c.args);
    EXPECT_EQ(r.error().message(), c.want) << c.method << " " << DumpJson(c.args);
  }
  // Cancelling with no sign-in waiting is harmless.
  auto cancel = f.Call("CancelGoogleSignIn");
  ASSERT_TRUE(cancel);
  EXPECT_TRUE(cancel->is_null());
}

TEST(ServiceAccountTest, SyncVocabularyPublishesItsResultOnlyOnSuccess) {
  lumaread::testing::TestHttpServer cloud;
  // One change and hasMore false, so a single pull completes the sync; this is where pulled 1 and
  // total 1 come from below.
  cloud.ReplyJson("/sync/v1/pull", 200, R"({"version":1,"nextCursor":3,"hasMore":false,"changes":[)"
                                        R"({"cursor":3,"normalizedWord":"run","revision":3,"deleted":false,)"
                                        R"("entry":{"normalizedWord":"run","status":"saved"}}]})");
  AccountFixture f(cloud.BaseUrl());
  // Subscribed before the first call, so no event can slip by unseen.
  auto events = f.tasks->Subscribe();

  auto signed_out = f.Call("SyncVocabulary");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message(), "请先登录账号后再同步词库。");
  EXPECT_FALSE(events.queue().NextFor(std::chrono::milliseconds(50)));

  // Writes the session directly, which signs the fixture in without going through an e-mail or
  // Google exchange.
  ASSERT_TRUE(f.client->writeStoredSession({"token", 0, {"u1", "a@b.c", "Ann", "", "", "", 0}}));
  auto synced = f.Call("SyncVocabulary");
  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ(DumpJson(*synced), R"({"pulled":1,"pushed":0,"total":1})");
  // Two seconds is only the upper limit for the wait.
  auto ev = events.queue().NextFor(std::chrono::seconds(2));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->type, "vocabulary.synced");
  EXPECT_EQ(ev->payload, *synced);

  // Replaces the earlier reply for the same path; the error text of the body reappears inside the
  // expected message.
  cloud.ReplyJson("/sync/v1/pull", 503, R"({"error":"maintenance"})");
  auto failed = f.Call("SyncVocabulary");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "请求失败（maintenance），请稍后重试。");
  // The success event was already taken from the queue, so anything found now would have come from
  // the failed sync.
  EXPECT_FALSE(events.queue().NextFor(std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace lumaread::desktop
