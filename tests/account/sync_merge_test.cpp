// Vocabulary sync scenarios that used to lose a learner's work, against the
// real account service on SQLite and PostgreSQL: the same words reviewed and
// edited on several devices in every order, push answers that never arrive,
// a copied data folder and a service restored from a backup. Each ends with
// every device, and a fresh one, holding the same words with every review.

#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <map>
#include <ranges>
#include <thread>
#include <set>

#include <fmt/format.h>

#include "account/client.h"
#include "account/sync.h"
#include "cloud/service.h"
#include "library/store.h"
#include "tests/account/vocabulary_lists.h"
#include "tests/support/cloud_fixture.h"
#include "tests/support/temp_dir.h"

namespace lumaread::account {
namespace {

using lumaread::testing::CloudBackend;
using lumaread::testing::CloudFixture;
using lumaread::testing::CloudFixtureOptions;
using lumaread::testing::TempDir;
namespace stdfs = std::filesystem;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using lumaread::account::testing::Edit;
using lumaread::account::testing::Words;

Json NewEntry(const std::string& word, int64_t at) {
  return Json{{"normalizedWord", word}, {"word", word},       {"status", "saved"}, {"meanings", Json::array()},
              {"lookupCount", 1},       {"firstSeenAt", at}, {"savedAt", at},     {"lastSeenAt", at}};
}

// A review as the page records it.
void Review(Json& e, const std::string& rating, int64_t at) {
  if (!e.contains("reviewHistory")) e["reviewHistory"] = Json::array();
  bool first = e["reviewHistory"].empty();
  e["reviewHistory"].push_back(
      Json{{"rating", rating}, {"reviewedAt", at}, {"nextReviewAt", at + 600000}, {"firstReview", first}});
  e["lastReviewedAt"] = at;
  e["lastSeenAt"] = at;
  e["nextReviewAt"] = at + 600000;
  if (first) e["firstReviewedAt"] = at;
  e["reviewState"] = Json{{"version", 1}, {"due", at + 600000}, {"stability", 1.0}, {"difficulty", 5.0},
                          {"elapsed_days", 0}, {"scheduled_days", 0}, {"learning_steps", 1},
                          {"reps", e["reviewHistory"].size()}, {"lapses", 0}, {"state", 1}, {"last_review", at}};
}

std::set<int64_t> ReviewTimes(const Json& e) {
  std::set<int64_t> out;
  if (auto h = e.find("reviewHistory"); h != e.end() && h->is_array()) {
    for (const Json& item : *h) out.insert(json::GetInt(item, "reviewedAt"));
  }
  return out;
}

struct Device {
  stdfs::path dir;
  std::unique_ptr<library::Store> store;
  std::unique_ptr<Client> client;
};

class SyncMergeTest : public ::testing::TestWithParam<CloudBackend> {
 protected:
  void SetUp() override {
    CloudFixtureOptions o;
    o.backend = GetParam();
    o.limits.resend_interval = std::chrono::seconds(0);
    // Every device of the scenarios signs in.
    o.limits.codes_per_hour = 1000;
    o.limits.requests_per_ip_hour = 0;
    CloudFixture::StartForTest(o, &cloud_);
    if (cloud_) url_ = cloud_->BaseUrl();
  }

  void Open(Device& d) {
    auto s = library::Store::Open(d.dir / "lumaread.db", d.dir / "lib");
    ASSERT_TRUE(s) << s.error().message();
    d.store = std::move(*s);
    Client::Options o;
    o.getenv = [this](const char* n) -> std::optional<std::string> {
      if (std::string_view(n) == "LUMAREAD_API_URL") return url_;
      return std::nullopt;
    };
    o.default_api_url = "";
    o.default_google_client_id = "";
    d.client = std::make_unique<Client>(*d.store, std::move(o));
  }

  Device NewDevice(const std::string& name, bool sign_in = true) {
    Device d;
    d.dir = dir_ / name;
    Open(d);
    if (sign_in) SignIn(d);
    return d;
  }

  void SignIn(Device& d) {
    auto challenge = d.client->RequestEmailCode(ctx_, kEmail);
    ASSERT_TRUE(challenge) << challenge.error().message();
    auto session = d.client->VerifyEmailCode(ctx_, kEmail, challenge->challengeId,
                                             cloud_->LatestCode(kEmail).value_or(""));
    ASSERT_TRUE(session) << session.error().message();
  }

  Result<SyncResult> TrySync(Device& d) { return d.client->SyncVocabulary(ctx_); }
  void Sync(Device& d) {
    auto r = TrySync(d);
    EXPECT_TRUE(r) << r.error().message();
  }

  // Every device syncs twice in turn, then a fresh device joins: all hold
  // the same list, in which each word has every review in want.
  void ExpectConverged(std::vector<Device*> devices, const std::map<std::string, std::set<int64_t>>& want) {
    for (int round = 0; round < 2; ++round) {
      for (Device* d : devices) Sync(*d);
    }
    Device fresh = NewDevice(fmt::format("fresh{}", ++fresh_));
    Sync(fresh);
    auto words = Words(*fresh.store);
    std::set<std::string> keys;
    for (auto& [k, v] : words) keys.insert(k);
    std::set<std::string> want_keys;
    for (auto& [k, v] : want) want_keys.insert(k);
    EXPECT_EQ(keys, want_keys);
    for (auto& [word, times] : want) {
      auto have = ReviewTimes(words[word]);
      for (int64_t t : times) EXPECT_EQ(have.count(t), 1u) << word << ": the review at " << t << " was lost";
    }
    for (Device* d : devices) EXPECT_EQ(Words(*d->store), words) << d->dir.filename();
  }

  static constexpr const char* kEmail = "merge@example.com";
  TempDir dir_;
  Context::Ptr ctx_ = Context::Background();
  std::unique_ptr<CloudFixture> cloud_;
  std::string url_;
  int fresh_ = 0;
};

// Orders of reviews (r), meanings added (m), deletions (d) and syncs (s) of
// one word on devices a, b and c, after all three hold it.
TEST_P(SyncMergeTest, InterleavedReviewsAndEditsOnSeveralDevicesKeepEveryReview) {
  struct Case {
    const char* order;
    bool kept;  // whether the word survives
  };
  const Case cases[] = {
      {"ar br as bs", true},
      {"ar as br bs ar as", true},
      {"ar br cr cs bs as", true},
      {"am ar bm br bs cr as cs", true},
      {"ar as bs bd bs", false},     // deleted after the last review it saw
      // A deletion is known to be made after its device's last sync only: a
      // review on another device since then keeps the word.
      {"ar as bd bs", true},
      {"ad br bs as", true},         // reviewed on b after a deleted it
      {"bd as ar bs as", true},      // the same, a syncing in between
      {"ar bd as bs ar as", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    const std::string word = fmt::format("word{}", n++);
    Device a = NewDevice(fmt::format("a{}", n)), b = NewDevice(fmt::format("b{}", n)),
           cc = NewDevice(fmt::format("c{}", n));
    Device* by[] = {&a, &b, &cc};
    Edit(*a.store, [&](auto& w) { w[word] = NewEntry(word, NowMs()); });
    for (Device* d : by) Sync(*d);
    std::set<int64_t> reviews;
    int step = 0;
    for (std::string_view op : std::views::split(std::string_view(c.order), ' ') |
                                   std::views::transform([](auto r) { return std::string_view(r.begin(), r.end()); })) {
      Device& d = *by[op[0] - 'a'];
      // Distinct times, in the order the steps happen.
      int64_t at = NowMs() + (++step);
      switch (op[1]) {
        case 'r':
          Edit(*d.store, [&](auto& w) {
            if (w.count(word)) Review(w[word], step % 2 ? "good" : "hard", at);
          });
          if (Words(*d.store).count(word)) reviews.insert(at);
          break;
        case 'm':
          Edit(*d.store, [&](auto& w) {
            w[word]["meanings"].push_back(fmt::format("meaning from {}", op[0]));
            w[word]["lastSeenAt"] = at;
          });
          break;
        case 'd':
          Edit(*d.store, [&](auto& w) { w.erase(word); });
          break;
        case 's':
          Sync(d);
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    std::map<std::string, std::set<int64_t>> want;
    if (c.kept) want[word] = reviews;
    // Words of the earlier cases are on the account too.
    for (auto& [w, e] : Words(*a.store)) {
      if (w != word && !want.count(w)) want[w] = ReviewTimes(e);
    }
    ExpectConverged({&a, &b, &cc}, want);
    if (c.kept && std::string_view(c.order).find('m') != std::string_view::npos) {
      Json e = Words(*a.store)[word];
      EXPECT_EQ(e["meanings"].size(), 2u) << "meanings of both devices";
    }
  }
}

// A proxy in front of the service that lets pushes through to the service
// but answers the device with an error, as when the connection drops after
// the service applied them.
class DroppingProxy {
 public:
  explicit DroppingProxy(int upstream_port) : upstream_(upstream_port) {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      httplib::Client up("127.0.0.1", upstream_);
      httplib::Headers h;
      if (req.has_header("Authorization")) h.emplace("Authorization", req.get_header_value("Authorization"));
      auto r = up.Post(req.path, h, req.body, "application/json");
      if (!r) {
        res.status = 502;
        return;
      }
      if (req.path == "/sync/v1/push" && drop_.load() > 0) {
        --drop_;
        res.status = 502;
        return;
      }
      res.status = r->status;
      res.set_content(r->body, "application/json");
    });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      httplib::Client up("127.0.0.1", upstream_);
      httplib::Headers h;
      if (req.has_header("Authorization")) h.emplace("Authorization", req.get_header_value("Authorization"));
      auto r = up.Get(req.path, h);
      res.status = r ? r->status : 502;
      if (r) res.set_content(r->body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~DroppingProxy() {
    server_.stop();
    thread_.join();
  }
  std::string BaseUrl() const { return fmt::format("http://127.0.0.1:{}", port_); }
  void DropPushAnswers(int n) { drop_ = n; }

 private:
  int upstream_;
  httplib::Server server_;
  std::atomic<int> drop_{0};
  int port_ = 0;
  std::thread thread_;
};

TEST_P(SyncMergeTest, PushAnswersThatNeverArriveLoseNoLaterReview) {
  DroppingProxy proxy(cloud_->port());
  url_ = proxy.BaseUrl();
  Device a = NewDevice("a"), b = NewDevice("b");
  int64_t t0 = NowMs();
  Edit(*a.store, [&](auto& w) {
    for (int i = 0; i < 25; ++i) w[fmt::format("w{:02}", i)] = NewEntry(fmt::format("w{:02}", i), t0);
  });
  Sync(a);
  Sync(b);
  std::set<int64_t> reviews;
  // a reviews, its push is applied but the answer lost (the second batch's
  // too); a reviews again before the next sync.
  Edit(*a.store, [&](auto& w) {
    for (auto& [k, e] : w) Review(e, "good", t0 + 10);
  });
  reviews.insert(t0 + 10);
  proxy.DropPushAnswers(2);
  EXPECT_FALSE(TrySync(a));
  Edit(*a.store, [&](auto& w) {
    for (auto& [k, e] : w) Review(e, "hard", t0 + 20);
  });
  reviews.insert(t0 + 20);
  // b reviewed meanwhile as well.
  Edit(*b.store, [&](auto& w) {
    for (auto& [k, e] : w) Review(e, "again", t0 + 15);
  });
  reviews.insert(t0 + 15);
  proxy.DropPushAnswers(1);
  EXPECT_FALSE(TrySync(b));
  std::map<std::string, std::set<int64_t>> want;
  for (int i = 0; i < 25; ++i) want[fmt::format("w{:02}", i)] = reviews;
  ExpectConverged({&a, &b}, want);
}

TEST_P(SyncMergeTest, ACopiedDataFolderAndItsOriginalExchangeTheirWords) {
  Device a = NewDevice("a");
  int64_t t0 = NowMs();
  Edit(*a.store, [&](auto& w) { w["shared"] = NewEntry("shared", t0); });
  Sync(a);
  // The folder is copied to a second computer, device id and all.
  a.client.reset();
  a.store.reset();
  Device copy;
  copy.dir = dir_ / "copy";
  stdfs::copy(a.dir, copy.dir, stdfs::copy_options::recursive);
  Open(a);
  Open(copy);
  std::map<std::string, std::set<int64_t>> want{{"shared", {t0 + 1, t0 + 2}}};
  // Both go on working, syncing in turns; each change must reach the other.
  for (int round = 0; round < 3; ++round) {
    Edit(*copy.store, [&](auto& w) { w[fmt::format("copy{}", round)] = NewEntry(fmt::format("copy{}", round), t0); });
    Edit(*a.store, [&](auto& w) { w[fmt::format("orig{}", round)] = NewEntry(fmt::format("orig{}", round), t0); });
    want[fmt::format("copy{}", round)];
    want[fmt::format("orig{}", round)];
    if (round == 0) {
      Edit(*a.store, [&](auto& w) { Review(w["shared"], "good", t0 + 1); });
      Edit(*copy.store, [&](auto& w) { Review(w["shared"], "hard", t0 + 2); });
    }
    Sync(copy);
    Sync(a);
  }
  ExpectConverged({&a, &copy}, want);
}

// The service's data is restored from a backup taken half-way: devices that
// synced since notice it and send what it lost; nothing is duplicated.
TEST_P(SyncMergeTest, RestoreFromABackupTakenMidwayLosesNothing) {
  Device a = NewDevice("a"), b = NewDevice("b");
  int64_t t0 = NowMs();
  Edit(*a.store, [&](auto& w) {
    w["early"] = NewEntry("early", t0);
    w["both"] = NewEntry("both", t0);
  });
  Sync(a);
  Sync(b);

  // The backup: the account's rows as they are now.
  auto& db = cloud_->service().store().db();
  auto words = db.Exec("SELECT user_id, normalized_word, revision, deleted, entry, updated_at, device_id, deleted_at "
                       "FROM sync_words");
  auto seqs = db.Exec("SELECT id, sync_seq FROM users");
  ASSERT_TRUE(words && seqs);

  Edit(*a.store, [&](auto& w) {
    w["late"] = NewEntry("late", t0);
    Review(w["both"], "good", t0 + 1);
  });
  Sync(a);
  Edit(*b.store, [&](auto& w) {
    w["later"] = NewEntry("later", t0);
    Review(w["both"], "easy", t0 + 2);
  });
  Sync(b);
  Sync(a);

  // Restore: the rows of the backup, then the new data identity that the
  // documented restore gives, and a service started on it.
  ASSERT_TRUE(db.Exec("DELETE FROM sync_words"));
  ASSERT_TRUE(db.Exec("DELETE FROM sync_mutations"));
  ASSERT_TRUE(db.Exec("DELETE FROM sync_answers"));
  for (const auto& r : words->rows) {
    ASSERT_TRUE(db.Exec("INSERT INTO sync_words (user_id, normalized_word, revision, deleted, entry, updated_at, "
                        "device_id, deleted_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                        {r.Text(0), r.Text(1), r.Int(2), r.Int(3), r.IsNull(4) ? cloud::Param(nullptr) : cloud::Param(r.Text(4)),
                         r.Int(5), r.Text(6), r.Int(7)}));
  }
  for (const auto& r : seqs->rows) {
    ASSERT_TRUE(db.Exec("UPDATE users SET sync_seq = $2 WHERE id = $1", {r.Text(0), r.Int(1)}));
  }
  ASSERT_TRUE(cloud_->service().store().RenewServiceId());
  auto restored = cloud_->StartSecondInstance();
  ASSERT_TRUE(restored) << restored.error().message();
  url_ = restored->server->BaseUrl();

  ExpectConverged({&a, &b}, {{"early", {}}, {"both", {t0 + 1, t0 + 2}}, {"late", {}}, {"later", {}}});
  // No word twice on the service.
  auto count = db.Exec("SELECT COUNT(*), COUNT(DISTINCT normalized_word) FROM sync_words WHERE deleted = 0");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->rows[0].Int(0), 4);
  EXPECT_EQ(count->rows[0].Int(1), 4);
}

INSTANTIATE_TEST_SUITE_P(Backends, SyncMergeTest, ::testing::Values(CloudBackend::kSqlite, CloudBackend::kPostgres),
                         [](const auto& info) { return info.param == CloudBackend::kSqlite ? "Sqlite" : "Postgres"; });

}  // namespace
}  // namespace lumaread::account
