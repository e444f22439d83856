// The vocabulary sync of the account client against the real account
// service over loopback, on SQLite and PostgreSQL: devices are separate
// library stores with their own clients, signed in to one account.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "account/client.h"
#include "account/messages.h"
#include "account/sync.h"
#include "library/store.h"
#include "tests/account/vocabulary_lists.h"
#include "tests/support/cloud_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace lumaread::account {
namespace {

using namespace std::chrono_literals;
using lumaread::testing::CloudBackend;
using lumaread::testing::CloudFixture;
using lumaread::testing::CloudFixtureOptions;
using lumaread::testing::TempDir;

Json Entry(const std::string& word, const std::string& status = "saved", int reps = 0) {
  return Json{{"normalizedWord", word}, {"status", status}, {"savedAt", 1000}, {"reps", reps}};
}

// An edit as the page makes it: the entry's lastSeenAt moves with it, so a
// later edit is the later one when two versions are merged.
void Bump(Json& e, int reps) {
  e["reps"] = reps;
  e["lastSeenAt"] = 1000 + 10 * reps;
}

Json Review(const std::string& rating, int64_t at) {
  return Json{{"rating", rating}, {"reviewedAt", at}, {"nextReviewAt", at + 600000}, {"firstReview", false}};
}

using lumaread::account::testing::Edit;
using lumaread::account::testing::Words;

struct Device {
  std::unique_ptr<library::Store> store;
  std::unique_ptr<Client> client;
};

class SyncCloudTest : public ::testing::TestWithParam<CloudBackend> {
 protected:
  void SetUp() override {
    CloudFixtureOptions o;
    o.backend = GetParam();
    o.limits.resend_interval = 0s;
    CloudFixture::StartForTest(o, &cloud_);
    if (!cloud_) return;
  }

  Device NewDevice(const std::string& name, Client::Options o = {}) {
    Device d;
    auto s = library::Store::Open(dir_ / name / "lumaread.db", dir_ / name / "lib");
    EXPECT_TRUE(s) << s.error().message();
    d.store = std::move(*s);
    std::string url = cloud_->BaseUrl();
    o.getenv = [url](const char* n) -> std::optional<std::string> {
      if (std::string_view(n) == "LUMAREAD_API_URL") return url;
      return std::nullopt;
    };
    o.default_api_url = "";
    o.default_google_client_id = "";
    d.client = std::make_unique<Client>(*d.store, std::move(o));
    return d;
  }

  Session SignIn(Device& d, const std::string& email) {
    auto challenge = d.client->RequestEmailCode(ctx_, email);
    EXPECT_TRUE(challenge) << challenge.error().message();
    if (!challenge) return {};
    auto session =
        d.client->VerifyEmailCode(ctx_, email, challenge->challengeId, cloud_->LatestCode(email).value_or(""));
    EXPECT_TRUE(session) << session.error().message();
    return session.value_or(Session{});
  }

  SyncResult Sync(Device& d) {
    auto r = d.client->SyncVocabulary(ctx_);
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(SyncResult{-1, -1, -1});
  }

  TempDir dir_;
  Context::Ptr ctx_ = Context::Background();
  std::unique_ptr<CloudFixture> cloud_;
};

TEST_P(SyncCloudTest, TwoDevicesEndWithTheSameListWhateverTheOrder) {
  Device a = NewDevice("a"), b = NewDevice("b");
  Edit(*a.store, [](auto& w) {
    w["run"] = Entry("run");
    w["walk"] = Entry("walk");
    w["idea"] = Entry("idea", "known");
  });
  SignIn(a, "two@example.com");
  SyncResult first = Sync(a);
  EXPECT_EQ(first.pushed, 3);
  EXPECT_EQ(first.pulled, 0);

  // b had its own words before signing in; it takes a's and gives its own.
  Edit(*b.store, [](auto& w) { w["jump"] = Entry("jump"); });
  SignIn(b, "two@example.com");
  SyncResult second = Sync(b);
  EXPECT_EQ(second.pulled, 3);
  EXPECT_EQ(second.pushed, 1);
  EXPECT_EQ(second.total, 4);

  // Both devices work offline: a reviews run, deletes walk and ignores the known
  // idea (a known entry with ignoredAt); b reviews run too (a conflict), edits
  // jump, adds swim and reviews walk.
  Edit(*a.store, [](auto& w) {
    Bump(w["run"], 1);
    w["run"]["by"] = "a";
    w["run"]["reviewHistory"] = Json::array({Review("good", 1010)});
    w.erase("walk");
    w["idea"]["ignoredAt"] = 2000;
  });
  Edit(*b.store, [](auto& w) {
    Bump(w["run"], 5);
    w["run"]["by"] = "b";
    w["run"]["reviewHistory"] = Json::array({Review("hard", 1050)});
    Bump(w["jump"], 2);
    w["swim"] = Entry("swim");
  });
  SyncResult a2 = Sync(a);  // pulls jump; pushes run, idea and the deletion of walk
  EXPECT_EQ(a2.pushed, 3);
  EXPECT_EQ(a2.pulled, 1);
  // run changed on both: b merges a's version into its own and sends that.
  SyncResult b2 = Sync(b);
  EXPECT_EQ(b2.pushed, 3);  // jump, swim, the merged run
  EXPECT_EQ(b2.pulled, 3);  // walk deleted, a's run, idea ignored
  Sync(a);
  // One more round changes nothing.
  SyncResult idle_a = Sync(a), idle_b = Sync(b);
  EXPECT_EQ(idle_a.pulled + idle_a.pushed + idle_b.pulled + idle_b.pushed, 0);

  auto wa = Words(*a.store), wb = Words(*b.store);
  EXPECT_EQ(wa, wb);
  std::vector<std::string> keys;
  for (auto& [k, v] : wa) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"idea", "jump", "run", "swim"}));
  EXPECT_EQ(json::GetString(wa["run"], "by"), "b") << "the later edit's fields";
  EXPECT_EQ(wa["run"]["reviewHistory"], Json::array({Review("good", 1010), Review("hard", 1050)}))
      << "both devices' reviews";
  EXPECT_EQ(json::GetInt(wa["jump"], "reps"), 2);
  EXPECT_EQ(json::GetInt(wb["idea"], "ignoredAt"), 2000);
  EXPECT_EQ(idle_a.total, 4);

  // A third device starting empty pulls everything and pushes nothing.
  Device c = NewDevice("c");
  SignIn(c, "two@example.com");
  SyncResult third = Sync(c);
  EXPECT_EQ(third.pushed, 0);
  EXPECT_EQ(Words(*c.store), wa);
}

TEST_P(SyncCloudTest, StatusSizeAndLocalOnlyRules) {
  Device a = NewDevice("a"), b = NewDevice("b");
  SignIn(a, "rules@example.com");
  SignIn(b, "rules@example.com");
  Json big = Entry("big");
  big["note"] = std::string(13000, 'x');
  Edit(*a.store, [&](auto& w) {
    w["big"] = big;
    w["fresh"] = Entry("fresh", "new");  // never synchronised: stays local
    w["gone"] = Entry("gone");
  });
  EXPECT_EQ(Sync(a).pushed, 1) << "only gone: big is too large, fresh is not saved";
  Sync(b);
  EXPECT_EQ(Words(*b.store).count("gone"), 1u);
  // A synchronised word that leaves the saved state is deleted on the service
  // but kept on the device.
  Edit(*a.store, [](auto& w) { w["gone"]["status"] = "new"; });
  EXPECT_EQ(Sync(a).pushed, 1);
  EXPECT_EQ(Words(*a.store).count("gone"), 1u);
  Sync(b);
  auto wb = Words(*b.store);
  EXPECT_EQ(wb.count("gone"), 0u);
  EXPECT_EQ(wb.count("big"), 0u);
  EXPECT_EQ(Sync(a).pushed, 0) << "the large entry stays pending without being counted";

  // The same word saved on both devices before either synchronised: the
  // two versions are merged, the later save's fields and both meanings.
  Edit(*a.store, [](auto& w) {
    w["twin"] = Entry("twin", "saved");
    Bump(w["twin"], 1);
    w["twin"]["meanings"] = Json::array({"a pair"});
  });
  Edit(*b.store, [](auto& w) {
    w["twin"] = Entry("twin", "saved");
    Bump(w["twin"], 7);
    w["twin"]["meanings"] = Json::array({"one of two"});
  });
  Sync(a);
  SyncResult r = Sync(b);
  EXPECT_EQ(r.pushed, 1);
  Sync(a);
  for (Device* d : {&a, &b}) {
    Json twin = Words(*d->store)["twin"];
    EXPECT_EQ(json::GetInt(twin, "reps"), 7);
    EXPECT_EQ(twin["meanings"], Json::array({"one of two", "a pair"}));
  }
}

// Entries go out as stored; one the service could not read (nested past its
// cap, or bytes that are not UTF-8) goes without its entry and is refused on
// its own, so the rest of its request still lands.
TEST_P(SyncCloudTest, AnEntryTheServiceCannotReadIsRefusedAlone) {
  Device a = NewDevice("a"), b = NewDevice("b");
  SignIn(a, "odd@example.com");
  SignIn(b, "odd@example.com");
  std::string deep = std::string(70, '[') + std::string(70, ']');
  std::string list = "[" + DumpJson(Entry("plain")) +
                     R"(,{"normalizedWord":"deep","status":"saved","savedAt":1000,"x":)" + deep + "}" +
                     ",{\"normalizedWord\":\"bytes\",\"status\":\"saved\",\"savedAt\":1000,\"note\":\"\xff\xfe\"}]";
  auto st = a.store->ReplaceVocabularyJSON(list);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(Sync(a).pushed, 1);
  Sync(b);
  auto wb = Words(*b.store);
  EXPECT_EQ(wb.size(), 1u);
  EXPECT_EQ(wb.count("plain"), 1u);
}

TEST_P(SyncCloudTest, AccountsOnOneComputerNeverSeeEachOthersWords) {
  Device d = NewDevice("d");
  Edit(*d.store, [](auto& w) { w["first"] = Entry("first"); });
  SignIn(d, "one@example.com");
  Sync(d);
  ASSERT_TRUE(d.client->SignOut(ctx_));
  EXPECT_EQ(Words(*d.store).count("first"), 1u) << "signing out keeps the list";

  SignIn(d, "two@example.com");
  EXPECT_TRUE(Words(*d.store).empty());
  Edit(*d.store, [](auto& w) { w["second"] = Entry("second"); });
  SyncResult r = Sync(d);
  EXPECT_EQ(r.pulled, 0);
  EXPECT_EQ(r.total, 1);
  EXPECT_EQ(Words(*d.store).count("first"), 0u);

  SignIn(d, "one@example.com");
  auto back = Words(*d.store);
  EXPECT_EQ(back.size(), 1u);
  EXPECT_EQ(back.count("first"), 1u);
  EXPECT_EQ(Sync(d).total, 1);
  EXPECT_EQ(Words(*d.store).count("second"), 0u);
}

// A page save that lands while a run holds its merge in memory survives: at
// the pull (a word added, one edited) and at a push's answers (a conflicting
// word the page edits again after the batch left).
TEST_P(SyncCloudTest, PageSavesDuringASyncAreKept) {
  Device b = NewDevice("b");
  SignIn(b, "race@example.com");
  std::function<void(std::string_view)> at_stage;
  Client::Options o;
  o.sync_hook = [&](std::string_view stage) {
    if (at_stage) at_stage(stage);
  };
  Device a = NewDevice("a", o);
  SignIn(a, "race@example.com");
  Edit(*a.store, [](auto& w) {
    w["base"] = Entry("base");
    w["mine"] = Entry("mine");
  });
  Sync(a);
  Sync(b);
  // b changes base and adds remote; a's pull will bring both.
  Edit(*b.store, [](auto& w) {
    Bump(w["base"], 3);
    w["remote"] = Entry("remote");
  });
  Sync(b);

  at_stage = [&](std::string_view stage) {
    if (stage != "pulled") return;
    at_stage = nullptr;
    Edit(*a.store, [](auto& w) {
      w["added"] = Entry("added");
      Bump(w["mine"], 9);
    });
  };
  SyncResult r = Sync(a);
  auto wa = Words(*a.store);
  EXPECT_EQ(wa.count("added"), 1u);
  EXPECT_EQ(json::GetInt(wa["mine"], "reps"), 9);
  EXPECT_EQ(json::GetInt(wa["base"], "reps"), 3) << "the pull still applies";
  EXPECT_EQ(wa.count("remote"), 1u);
  EXPECT_EQ(r.pushed, 2);

  // b edits base; a edits it too, so a's push conflicts; the page saves base
  // once more after the batch left: that newest save stays and goes out next.
  Edit(*b.store, [](auto& w) { Bump(w["base"], 4); });
  Sync(b);
  Edit(*a.store, [](auto& w) { Bump(w["base"], 5); });
  at_stage = [&](std::string_view stage) {
    if (stage != "pushed") return;
    at_stage = nullptr;
    Edit(*a.store, [](auto& w) { Bump(w["base"], 6); });
  };
  Sync(a);
  EXPECT_EQ(json::GetInt(Words(*a.store)["base"], "reps"), 6);
  EXPECT_EQ(Sync(a).pushed, 1);
  Sync(b);
  EXPECT_EQ(Words(*a.store), Words(*b.store));
  EXPECT_EQ(json::GetInt(Words(*b.store)["base"], "reps"), 6);
}

// A window read its list before a sync pulled another device's word and
// saves a change afterwards: saved with its base, the pulled word stays on
// this device, and the next sync deletes nothing on the service.
TEST_P(SyncCloudTest, StaleWindowSaveAfterASyncLosesNoPulledWord) {
  Device a = NewDevice("a"), b = NewDevice("b");
  SignIn(a, "stale@example.com");
  SignIn(b, "stale@example.com");
  Edit(*a.store, [](auto& w) { w["mine"] = Entry("mine"); });
  Sync(a);
  Sync(b);
  const std::string window_base = a.store->GetVocabularyJSON().value();  // what the window holds

  Edit(*b.store, [](auto& w) { w["remote"] = Entry("remote"); });
  Sync(b);
  EXPECT_EQ(Sync(a).pulled, 1);

  Json page = ParseJson(window_base).value();
  page.insert(page.begin(), Entry("added"));
  auto merged = a.store->MergeVocabularyJSON(DumpJson(page), window_base);
  ASSERT_TRUE(merged) << merged.error().message();
  ASSERT_TRUE(*merged) << "the window is told about the pulled word";
  EXPECT_NE(merged->value().find("\"remote\""), std::string::npos);

  SyncResult r = Sync(a);
  EXPECT_EQ(r.pushed, 1);
  EXPECT_EQ(r.total, 3);
  Sync(b);
  for (Device* d : {&a, &b}) {
    auto words = Words(*d->store);
    EXPECT_EQ(words.size(), 3u);
    EXPECT_EQ(words.count("remote"), 1u);
    EXPECT_EQ(words.count("added"), 1u);
  }
}

// Page saves from another thread race a loop of syncs: none is lost locally
// and all reach the other device.
TEST_P(SyncCloudTest, RacingPageSavesAndSyncsLoseNothing) {
  Device a = NewDevice("a"), b = NewDevice("b");
  SignIn(a, "loop@example.com");
  SignIn(b, "loop@example.com");
  constexpr int kSaves = 60;
  std::atomic<bool> done{false};
  std::atomic<int> runs{0};
  std::thread page([&] {
    for (int i = 0; i < kSaves; ++i) {
      Edit(*a.store, [i](auto& w) {
        w[fmt::format("page{:03}", i)] = Entry(fmt::format("page{:03}", i));
        if (i > 0) Bump(w[fmt::format("page{:03}", i - 1)], i);
      });
      // Keep pace with the syncs so that saves fall inside many runs.
      auto until = std::chrono::steady_clock::now() + 2s;
      while (runs.load() < i / 10 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(2ms);
    }
    done = true;
  });
  while (!done) {
    auto r = a.client->SyncVocabulary(ctx_);
    EXPECT_TRUE(r) << r.error().message();
    if (!r) break;
    ++runs;
  }
  page.join();
  EXPECT_GE(runs.load(), kSaves / 10);
  Sync(a);
  auto wa = Words(*a.store);
  ASSERT_EQ(wa.size(), static_cast<size_t>(kSaves));
  for (int i = 0; i + 1 < kSaves; ++i) EXPECT_EQ(json::GetInt(wa[fmt::format("page{:03}", i)], "reps"), i + 1);
  Sync(b);
  EXPECT_EQ(Words(*b.store), wa);
}

TEST_P(SyncCloudTest, SignedOutAndExpiredSessionsAreWorded) {
  Device d = NewDevice("d");
  auto r = d.client->SyncVocabulary(ctx_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "请先登录账号后再同步词库。");
  SignIn(d, "gone@example.com");
  // The service forgets the session: the device signs out locally.
  ASSERT_TRUE(cloud_->service().store().db().Exec("DELETE FROM sessions"));
  r = d.client->SyncVocabulary(ctx_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), msg::kSignedOut);
  EXPECT_FALSE(d.client->readStoredSession().value());
}

INSTANTIATE_TEST_SUITE_P(Backends, SyncCloudTest, ::testing::Values(CloudBackend::kSqlite, CloudBackend::kPostgres),
                         [](const auto& info) { return info.param == CloudBackend::kSqlite ? "Sqlite" : "Postgres"; });

// --- pieces without a service ---

TEST(SyncPiecesTest, PushBatchesHoldTwentyAndStayUnderTheBodyLimit) {
  auto mutation = [](int i, size_t note) {
    Json e = Entry(fmt::format("w{}", i));
    e["note"] = std::string(note, 'n');
    return Json{{"schemaVersion", 1}, {"mutationId", fmt::format("m{}", i)}, {"normalizedWord", fmt::format("w{}", i)},
                {"baseRevision", 0}, {"operation", "upsert"}, {"entry", e}};
  };
  std::vector<Json> small;
  for (int i = 0; i < 21; ++i) small.push_back(mutation(i, 10));
  size_t taken = 0;
  EXPECT_EQ(buildPushBatch("dev", small, &taken).size(), 20u);
  EXPECT_EQ(taken, 20u);
  EXPECT_EQ(buildPushBatch("dev", std::span<const Json>(small).subspan(20), &taken).size(), 1u);

  // 12 KiB entries: the body limit cuts the batch before twenty.
  std::vector<Json> large;
  for (int i = 0; i < 20; ++i) large.push_back(mutation(i, 12200));
  auto batch = buildPushBatch("dev", large, &taken);
  EXPECT_LT(batch.size(), 20u);
  Json body{{"version", 1}, {"deviceId", "dev"}, {"mutations", batch}};
  EXPECT_LE(DumpJson(body).size(), 245760u);
  body["mutations"].push_back(large[batch.size()]);
  EXPECT_GT(DumpJson(body).size(), 245760u);

  // One that can never fit is passed over.
  std::vector<Json> odd = {mutation(0, 300000), mutation(1, 10)};
  batch = buildPushBatch("dev", odd, &taken);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(json::GetString(batch[0], "mutationId"), "m1");
  EXPECT_EQ(taken, 2u);
}

TEST(SyncPiecesTest, StatusHashAndDeviceId) {
  EXPECT_EQ(extractStatus(R"({"normalizedWord":"a","status":"known"})"), "known");
  EXPECT_EQ(extractStatus(R"({"normalizedWord":"a"})"), "");
  EXPECT_EQ(extractStatus("not json"), "");
  EXPECT_EQ(hashPayload("{}"), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  EXPECT_NE(hashPayload(R"({"a":1,"b":2})"), hashPayload(R"({"b":2,"a":1})"));

  TempDir dir;
  auto store = library::Store::Open(dir / "lumaread.db", dir / "lib");
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->SetSetting("sync.deviceId.v1", "not-a-uuid"));
  auto id = getOrCreateDeviceID(**store);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(getOrCreateDeviceID(**store).value(), *id);
}

// A service that answers a pull with hasMore but no progress, or with a
// cursor that grows for ever, is refused instead of being asked forever.
TEST(SyncPiecesTest, PullWithoutProgressIsAnAbnormalAnswer) {
  struct Case {
    const char* name;
    std::function<std::string(int64_t cursor)> answer;
    std::string_view error = "云端词库同步响应异常，请稍后重试。";
  };
  const Case cases[] = {
      {"same cursor", [](int64_t) { return std::string(R"({"version":1,"nextCursor":0,"hasMore":true,"changes":[]})"); }},
      {"growing, empty pages",
       [](int64_t c) {
         return fmt::format(R"({{"version":1,"nextCursor":{},"hasMore":true,"changes":[]}})", c + 1);
       }},
      {"growing past the head",
       [](int64_t c) {
         return fmt::format(
             R"({{"version":1,"nextCursor":{0},"hasMore":true,"head":10,"changes":[{{"cursor":{0},)"
             R"("normalizedWord":"w{0}","revision":{0},"deleted":false,"entry":{{"normalizedWord":"w{0}"}}}}]}})",
             c + 1);
       }},
      // Nesting that would exhaust the stack of the parser's destructor.
      {"nested entry",
       [](int64_t) {
         return R"({"version":1,"nextCursor":1,"hasMore":false,"changes":[{"normalizedWord":"w","revision":1,"entry":)" +
                std::string(100000, '[') + std::string(100000, ']') + "}]}";
       },
       msg::kBadAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumaread::testing::TestHttpServer server;
    std::atomic<int> asked{0};
    server.Handle("POST", "/sync/v1/pull", [&](const httplib::Request& req, httplib::Response& res) {
      ++asked;
      int64_t cursor = json::GetInt(ParseJson(req.body).value_or(Json()), "cursor");
      res.set_content(c.answer(cursor), "application/json");
    });
    TempDir dir;
    auto store = library::Store::Open(dir / "lumaread.db", dir / "lib");
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->SetSetting(
        library::kSettingAuthSession,
        R"({"sessionToken":"t","expiresAt":0,"user":{"id":"u1","email":"","displayName":""}})"));
    Client::Options o;
    std::string url = server.BaseUrl();
    o.getenv = [url](const char* n) -> std::optional<std::string> {
      if (std::string_view(n) == "LUMAREAD_API_URL") return url;
      return std::nullopt;
    };
    Client client(**store, o);
    auto r = client.SyncVocabulary(Context::Background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_LE(asked.load(), 102);
  }
}

}  // namespace
}  // namespace lumaread::account
