// The vocabulary sync endpoints over real HTTP, on SQLite and PostgreSQL.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "cloud/sync_limits.h"
#include "core/http_client.h"
#include "core/json.h"
#include "tests/support/cloud_fixture.h"

namespace lumaread::testing {
namespace {

using namespace std::chrono_literals;

// Signs in with an emailed code, then pushes and pulls words as several devices and checks the
// revision rules. A mutation names the revision it was based on and is answered either as applied,
// with a revision, or as a conflict showing the service's current state; pulls page through the
// latest change of each word by cursor. The tests carry state along by hand: the revision in one
// answer becomes the base of the next push, and token_ decides which account Push and Pull act
// for.
struct Reply {
  int status = 0;
  Json body;
  std::string error() const { return json::GetString(body, "error"); }
};

// Makes a client for each call, so threads that post at the same time share none. An empty token
// sends no Authorization header.
Reply PostRaw(const std::string& url, const std::string& body, const std::string& token) {
  http::Client client;
  http::Request r;
  r.method = "POST";
  r.url = url;
  r.body = body;
  r.timeout = 30s;
  r.headers = {{"Content-Type", "application/json"}};
  if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
  auto res = client.Do(Context::Background(), r);
  if (!res) {
    // Reported here because the caller only sees status 0, which does not tell why the request
    // failed. The test goes on after this.
    ADD_FAILURE() << url << ": " << res.error().message();
    return {};
  }
  // An answer that is not JSON becomes a null body but keeps its status, so the status can still
  // be compared.
  return {res->status, ParseJson(res->body).value_or(Json())};
}

// A later n is a later save (lastSeenAt), so the merge of two versions keeps
// the higher n.
Json Entry(const std::string& word, int n = 0) {
  return Json{{"normalizedWord", word}, {"status", "saved"}, {"n", n}, {"lastSeenAt", n}};
}

// The id identifies the mutation within an account: sending it again returns the earlier answer
// instead of applying it again. The entry must name the same word as the mutation, or the service
// answers invalid_entry. Base 0 is used for a word the device has not seen yet.
Json Upsert(const std::string& id, const std::string& word, int64_t base, const Json& entry) {
  return Json{{"schemaVersion", 1}, {"mutationId", id}, {"normalizedWord", word}, {"baseRevision", base},
              {"operation", "upsert"}, {"entry", entry}};
}

// A deletedAt of 0 leaves the field out. Tests pass 1 to make a deletion older than a save whose
// lastSeenAt is 2.
Json Delete(const std::string& id, const std::string& word, int64_t base, int64_t deleted_at = 0) {
  Json d{{"schemaVersion", 1}, {"mutationId", id}, {"normalizedWord", word}, {"baseRevision", base},
         {"operation", "delete"}};
  if (deleted_at > 0) d["deletedAt"] = deleted_at;
  return d;
}

class SyncServiceTest : public ::testing::TestWithParam<CloudBackend> {
 protected:
  void SetUp() override {
    CloudFixtureOptions o;
    o.backend = GetParam();
    CloudFixture::StartForTest(o, &fixture_);
    if (!fixture_) return;
    token_ = SignIn("sync@example.com");
  }

  // Runs the whole sign-in: the request returns a challenge id, the fixture supplies the code that
  // was sent, and verify exchanges both for a session token. The token is returned and not stored,
  // so a test can hold several accounts at once.
  std::string SignIn(const std::string& email) {
    Reply req = PostRaw(fixture_->BaseUrl() + "/auth/email/request", DumpJson(Json{{"email", email}}), "");
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_EQ(req.status, 200) << req.body.dump();
    Reply v = PostRaw(fixture_->BaseUrl() + "/auth/email/verify",
                      DumpJson(Json{{"email", email},
                                    {"challengeId", json::GetString(req.body, "challengeId")},
                                    {"code", fixture_->LatestCode(email).value_or("")}}),
                      "");
    EXPECT_EQ(v.status, 200) << v.body.dump();
    return json::GetString(v.body, "sessionToken");
  }

  // Acts for the account in token_. The answers come in the order of the mutations, so results[i]
  // belongs to mutations[i]. A base_url sends the push to another service instance.
  Reply Push(const std::string& device, const Json& mutations, const std::string& base_url = "") {
    Json body{{"version", 1}, {"deviceId", device}, {"mutations", mutations}};
    return PostRaw((base_url.empty() ? fixture_->BaseUrl() : base_url) + "/sync/v1/push", DumpJson(body), token_);
  }
  // A named device does not get its own changes back; without a device, the changes of all devices
  // are returned. Tests that read back what they pushed therefore leave the device out or use
  // another name.
  Reply Pull(int64_t cursor, const std::string& device = "", int limit = 100) {
    Json body{{"version", 1}, {"cursor", cursor}, {"limit", limit}};
    if (!device.empty()) body["deviceId"] = device;
    return PostRaw(fixture_->BaseUrl() + "/sync/v1/pull", DumpJson(body), token_);
  }
  // Every change after cursor, following pages.
  std::vector<Json> PullAll(int64_t& cursor, const std::string& device = "") {
    std::vector<Json> out;
    // The bound ends the loop even if the service keeps reporting more pages.
    for (int guard = 0; guard < 1000; ++guard) {
      Reply r = Pull(cursor, device);
      EXPECT_EQ(r.status, 200) << r.body.dump();
      if (r.status != 200) break;
      for (const auto& c : r.body["changes"]) out.push_back(c);
      int64_t next = json::GetInt(r.body, "nextCursor");
      // Equal is allowed because a pull that finds nothing new returns the cursor it was given.
      EXPECT_GE(next, cursor);
      // The caller's variable moves along, so its next PullAll returns only what was written in
      // between.
      cursor = next;
      if (!json::GetBool(r.body, "hasMore")) break;
    }
    return out;
  }

  std::unique_ptr<CloudFixture> fixture_;
  std::string token_;
};

TEST_P(SyncServiceTest, PushedWordsReachOtherDevicesPageByPageWithDeletions) {
  Json batch = Json::array();
  for (int i = 0; i < 20; ++i) batch.push_back(Upsert(fmt::format("m{}", i), fmt::format("w{:02}", i), 0, Entry("x")));
  // The entries must name their own word: fix them up.
  for (auto& m : batch) m["entry"]["normalizedWord"] = m["normalizedWord"];
  Reply first = Push("device-a", batch);
  ASSERT_EQ(first.status, 200) << first.body.dump();
  ASSERT_EQ(first.body["results"].size(), 20u);
  std::set<int64_t> revisions;
  for (const auto& r : first.body["results"]) {
    EXPECT_EQ(json::GetString(r, "status"), "applied");
    revisions.insert(json::GetInt(r, "revision"));
  }
  EXPECT_EQ(revisions.size(), 20u) << "every change takes its own revision";
  // Index 3 is w03 because the words were pushed in order from w00.
  int64_t w03 = json::GetInt(first.body["results"][3], "revision");
  Reply del = Push("device-a", Json::array({Delete("d1", "w03", w03)}));
  ASSERT_EQ(json::GetString(del.body["results"][0], "status"), "applied");
  // The set is sorted, so its last element is the highest revision of the batch. A deletion must
  // lie above it, or a device that has already read the batch would never see it.
  EXPECT_GT(json::GetInt(del.body["results"][0], "revision"), *revisions.rbegin());

  // Another device pages through with a small limit and sees the deletion.
  int64_t cursor = 0;
  std::vector<Json> seen;
  int pages = 0;
  while (true) {
    Reply r = Pull(cursor, "device-b", 7);
    ASSERT_EQ(r.status, 200) << r.body.dump();
    ++pages;
    for (const auto& c : r.body["changes"]) seen.push_back(c);
    int64_t next = json::GetInt(r.body, "nextCursor");
    // Stricter than in PullAll: each page here must bring something, and a cursor that stood still
    // would make this loop endless.
    ASSERT_GT(next, cursor);
    cursor = next;
    if (!json::GetBool(r.body, "hasMore")) break;
  }
  // Twenty words at 7 a page give pages of 7, 7 and 6. The deletion took a 21st revision but adds
  // no 21st change, since it replaces the earlier change of w03.
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(seen.size(), 20u) << "one change per word, the latest";
  int deleted = 0;
  for (const auto& c : seen) {
    if (json::GetBool(c, "deleted")) {
      ++deleted;
      EXPECT_EQ(json::GetString(c, "normalizedWord"), "w03");
      // A deletion carries no entry, so the word can only be read from the change itself.
      EXPECT_TRUE(c["entry"].is_null());
    } else {
      EXPECT_EQ(json::GetString(c["entry"], "normalizedWord"), json::GetString(c, "normalizedWord"));
      // A change's cursor is its revision, which is why the position reached by one device can be
      // compared with that of another.
      EXPECT_EQ(json::GetInt(c, "cursor"), json::GetInt(c, "revision"));
    }
  }
  EXPECT_EQ(deleted, 1);
  // Nothing new: the cursor stays.
  Reply idle = Pull(cursor, "device-b");
  EXPECT_TRUE(idle.body["changes"].empty());
  EXPECT_EQ(json::GetInt(idle.body, "nextCursor"), cursor);
  EXPECT_FALSE(json::GetBool(idle.body, "hasMore"));

  // The writer's own changes move its cursor without coming back.
  int64_t own = 0;
  EXPECT_TRUE(PullAll(own, "device-a").empty());
  // The skipped changes still count as read: the writer ends at the same position as device-b,
  // though it received nothing.
  EXPECT_EQ(own, cursor);
}

TEST_P(SyncServiceTest, StaleBaseRevisionConflictsAndRetriedMutationIsAppliedOnce) {
  Reply a = Push("device-a", Json::array({Upsert("a1", "run", 0, Entry("run", 1))}));
  int64_t rev1 = json::GetInt(a.body["results"][0], "revision");
  // Based on the current revision, so it is applied and makes rev1 stale for everyone else.
  Reply b = Push("device-a", Json::array({Upsert("a2", "run", rev1, Entry("run", 2))}));
  int64_t rev2 = json::GetInt(b.body["results"][0], "revision");
  ASSERT_EQ(json::GetString(b.body["results"][0], "status"), "applied");

  // Another device still on rev1 with an older save, and a deletion made
  // before the service's save: conflict with the service's entry.
  Reply stale = Push("device-b", Json::array({Upsert("b1", "run", rev1, Entry("run", 1)),
                                              Delete("b2", "run", rev1, 1)}));
  for (const auto& r : stale.body["results"]) {
    EXPECT_EQ(json::GetString(r, "status"), "conflict");
    // Both answers name rev2, so the refused mutations took no revision of their own. The client
    // gets the revision and the entry it needs to try again.
    EXPECT_EQ(json::GetInt(r, "revision"), rev2);
    EXPECT_FALSE(json::GetBool(r, "deleted"));
    EXPECT_EQ(json::GetInt(r["entry"], "n"), 2);
  }

  // The same request again (a lost answer): same results, no new revision.
  Json retry = Json::array({Upsert("a3", "run", rev2, Entry("run", 3))});
  Reply once = Push("device-a", retry);
  Reply twice = Push("device-a", retry);
  // By the second call rev2 is no longer the current base. Equal results therefore mean that the
  // first answer was repeated, not that the mutation was judged again.
  EXPECT_EQ(once.body["results"], twice.body["results"]);
  int64_t cursor = 0;
  auto changes = PullAll(cursor, "device-b");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(json::GetInt(changes[0], "revision"), json::GetInt(once.body["results"][0], "revision"));
  EXPECT_EQ(json::GetInt(changes[0]["entry"], "n"), 3);

  // An answer kept before answers moved to their own table still answers
  // its retry: nothing is written again.
  auto& db = fixture_->service().store().db();
  auto uid = db.Exec("SELECT id FROM users WHERE email = $1", {std::string("sync@example.com")});
  ASSERT_TRUE(uid && uid->rows.size() == 1);
  // The revision is the old rev1 and the entry is null, which handling the mutation afresh would
  // not produce. If this exact object comes back, it came from the inserted row.
  Json kept{{"mutationId", "old1"}, {"status", "applied"}, {"revision", rev1}, {"deleted", false}, {"entry", nullptr}};
  ASSERT_TRUE(db.Exec("INSERT INTO sync_mutations (user_id, mutation_id, result, created_at) VALUES ($1, $2, $3, 1)",
                      {uid->rows[0].Text(0), std::string("old1"), DumpJson(kept)}));
  Reply old = Push("device-a", Json::array({Upsert("old1", "run", rev1, Entry("run", 9))}));
  ASSERT_EQ(old.status, 200) << old.body.dump();
  EXPECT_EQ(old.body["results"][0], kept);
  // The cursor already stands behind the change with n 3. The retry carried n 9, a later save, and
  // would show up here if it had been written.
  EXPECT_TRUE(PullAll(cursor, "device-b").empty());

  // The same mutation twice in one request is applied once.
  Reply dup = Push("device-a", Json::array({Upsert("dup", "twice", 0, Entry("twice")),
                                            Upsert("dup", "twice", 0, Entry("twice"))}));
  ASSERT_EQ(dup.status, 200) << dup.body.dump();
  // Judged separately, the second copy would be based on 0 for a word that is already stored. It
  // has to get the first one's answer instead.
  EXPECT_EQ(dup.body["results"][0], dup.body["results"][1]);
  // Two equal refusals would also pass the comparison above, so the status is checked as well.
  EXPECT_EQ(json::GetString(dup.body["results"][0], "status"), "applied");

  // One request changing one word twice, then once more from a base the
  // batch itself made stale: each answer sees the batch's earlier changes and
  // the word keeps the last state.
  int64_t next = json::GetInt(dup.body["results"][0], "revision") + 1;
  // Nothing else writes to this account meanwhile, so the revisions can be predicted. If dup took
  // 10, next is 11: s1 becomes 11, s2 builds on 11 and becomes 12, and s3 still names 11 and
  // conflicts with 12.
  Reply same = Push("device-a", Json::array({Upsert("s1", "same", 0, Entry("same", 1)),
                                             Upsert("s2", "same", next, Entry("same", 2)),
                                             Delete("s3", "same", next, 1)}));
  ASSERT_EQ(same.status, 200) << same.body.dump();
  const Json& sr = same.body["results"];
  EXPECT_EQ(json::GetString(sr[0], "status"), "applied");
  EXPECT_EQ(json::GetInt(sr[0], "revision"), next);
  EXPECT_EQ(json::GetString(sr[1], "status"), "applied");
  EXPECT_EQ(json::GetInt(sr[1], "revision"), next + 1);
  EXPECT_EQ(json::GetString(sr[2], "status"), "conflict");
  EXPECT_EQ(json::GetInt(sr[2], "revision"), next + 1);
  EXPECT_EQ(json::GetInt(sr[2]["entry"], "n"), 2);
  auto later = PullAll(cursor, "device-b");
  ASSERT_EQ(later.size(), 2u);  // "twice" and "same", each once
  // Changes come in order of revision, and "twice" was written first.
  EXPECT_EQ(json::GetString(later[1], "normalizedWord"), "same");
  EXPECT_EQ(json::GetInt(later[1], "revision"), next + 1);
  EXPECT_EQ(json::GetInt(later[1]["entry"], "n"), 2);

  // A deleted word conflicts as deleted; a word never seen takes any base.
  int64_t rev3 = json::GetInt(once.body["results"][0], "revision");
  // Its base is current, so no deletedAt is needed for it to be applied. It moves the word past
  // rev3, the base that b3 names next.
  Push("device-a", Json::array({Delete("a4", "run", rev3)}));
  Reply gone = Push("device-b", Json::array({Upsert("b3", "run", rev3, Entry("run", 4)),
                                             Upsert("b4", "walk", 42, Entry("walk"))}));
  EXPECT_EQ(json::GetString(gone.body["results"][0], "status"), "conflict");
  EXPECT_TRUE(json::GetBool(gone.body["results"][0], "deleted"));
  EXPECT_TRUE(gone.body["results"][0]["entry"].is_null());
  EXPECT_EQ(json::GetString(gone.body["results"][1], "status"), "applied");
}

TEST_P(SyncServiceTest, LimitsAndBadRequestsAreRefusedClearly) {
  Json many = Json::array();
  for (int i = 0; i < 21; ++i) many.push_back(Upsert(fmt::format("m{}", i), fmt::format("w{}", i), 0, Json()));
  // The entries are filled in afterwards from each mutation's own word, so that only the number of
  // mutations can be wrong.
  for (auto& m : many) m["entry"] = Entry(m["normalizedWord"].get<std::string>());
  EXPECT_EQ(Push("d", many).error(), "too_many_mutations");
  // Removes the 21st, which leaves exactly the allowed number.
  many.erase(many.size() - 1);
  EXPECT_EQ(Push("d", many).status, 200) << "twenty fit";

  Json big = Entry("big");
  // The note alone is as long as the limit, so the entry's other fields take it over.
  big["note"] = std::string(cloud::kSyncMaxEntryBytes, 'x');
  Json fits = Entry("fits");
  // The 200 bytes left free are enough for the other fields, so this entry stays just within the
  // limit.
  fits["note"] = std::string(cloud::kSyncMaxEntryBytes - 200, 'x');
  Reply sized = Push("d", Json::array({Upsert("s1", "big", 0, big), Upsert("s2", "fits", 0, fits),
                                       Upsert("s3", "other", 0, Entry("mismatch")),
                                       Json{{"mutationId", "s4"}, {"normalizedWord", "x"}, {"operation", "merge"}}}));
  // Faults in single mutations are reported in their own results: the request succeeds and the
  // valid s2 is applied between refused neighbours.
  ASSERT_EQ(sized.status, 200);
  EXPECT_EQ(json::GetString(sized.body["results"][0], "error"), "entry_too_large");
  EXPECT_EQ(json::GetString(sized.body["results"][1], "status"), "applied");
  EXPECT_EQ(json::GetString(sized.body["results"][2], "error"), "invalid_entry");
  EXPECT_EQ(json::GetString(sized.body["results"][3], "error"), "invalid_mutation");

  // A body above 245760 bytes, however it is made up.
  Json huge = Json::array();
  for (int i = 0; i < 20; ++i) {
    Json e = Entry(fmt::format("h{}", i));
    // Twenty notes of 12200 bytes make 244000, which is 1760 below the limit; the fields around
    // them take the body over it. Twenty mutations are allowed, so the size is the only reason to
    // refuse.
    e["note"] = std::string(12200, 'y');
    huge.push_back(Upsert(fmt::format("h{}", i), fmt::format("h{}", i), 0, e));
  }
  Reply too_big = Push("d", huge);
  EXPECT_EQ(too_big.status, 413);
  EXPECT_EQ(too_big.error(), "request_too_large");
  // Other routes keep a small limit.
  EXPECT_EQ(PostRaw(fixture_->BaseUrl() + "/auth/email/request", std::string(70000, ' '), "").status, 413);

  struct Case {
    const char* name;
    std::string path, body, token;
    int status;
    const char* error;
  };
  // Each row breaks one thing in an otherwise usable request, so the error code shows which check
  // answered. A missing version is treated like a wrong one, and a missing session like an unknown
  // one.
  const Case cases[] = {
      {"no session", "/sync/v1/pull", R"({"version":1,"cursor":0})", "", 401, "unauthorized"},
      {"wrong session", "/sync/v1/push", R"({"version":1,"deviceId":"d","mutations":[]})", "nope", 401,
       "unauthorized"},
      {"pull version", "/sync/v1/pull", R"({"version":2,"cursor":0})", token_, 400, "unsupported_version"},
      {"negative cursor", "/sync/v1/pull", R"({"version":1,"cursor":-1})", token_, 400, "invalid_cursor"},
      {"push version", "/sync/v1/push", R"({"deviceId":"d","mutations":[]})", token_, 400, "unsupported_version"},
      {"no device", "/sync/v1/push", R"({"version":1,"mutations":[]})", token_, 400, "invalid_device_id"},
      {"no list", "/sync/v1/push", R"({"version":1,"deviceId":"d"})", token_, 400, "invalid_request"},
      {"not JSON", "/sync/v1/push", "[1,", token_, 400, "invalid_request"},
  };
  for (const auto& c : cases) {
    Reply r = PostRaw(fixture_->BaseUrl() + c.path, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// The admin's account deletion leaves nothing of the account behind (on
// PostgreSQL without a foreign key to cascade from).
TEST_P(SyncServiceTest, DeletedAccountLeavesNoWordsOrAnswers) {
  Reply p = Push("device-a", Json::array({Upsert("d1", "run", 0, Entry("run")), Upsert("d2", "walk", 0, Entry("walk"))}));
  ASSERT_EQ(p.status, 200) << p.body.dump();
  // The rows are read directly from the database, because once the account is gone no session is
  // left to pull with.
  auto& db = fixture_->service().store().db();
  auto uid = db.Exec("SELECT id FROM users WHERE email = $1", {std::string("sync@example.com")});
  ASSERT_TRUE(uid && uid->rows.size() == 1);
  // Looked up before the deletion, since afterwards the email no longer leads to an id.
  const std::string id = uid->rows[0].Text(0);
  ASSERT_TRUE(fixture_->service().store().DeleteUser(id));
  for (const char* table : {"sync_words", "sync_answers", "sessions"}) {
    // A table name cannot be a bound parameter, so it is formatted in from the fixed list above;
    // the id is bound.
    auto left = db.Exec(fmt::format("SELECT COUNT(*) FROM {} WHERE user_id = $1", table), {id});
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_EQ(left->rows[0].Int(0), 0) << table;
  }
  // The old token is still sent, but its session went with the account.
  EXPECT_EQ(Push("device-a", Json::array({Upsert("d3", "run", 0, Entry("run"))})).status, 401);
}

TEST_P(SyncServiceTest, AccountsDoNotSeeEachOthersWords) {
  Push("d", Json::array({Upsert("x1", "mine", 0, Entry("mine"))}));
  std::string mine = token_;
  // From here on Push and Pull act for the second account.
  token_ = SignIn("other@example.com");
  int64_t cursor = 0;
  // No device is named, so an empty answer cannot come from leaving out a device's own changes.
  EXPECT_TRUE(PullAll(cursor).empty());
  // The same mutation id under another account is a mutation of its own.
  Reply r = Push("d", Json::array({Upsert("x1", "theirs", 0, Entry("theirs"))}));
  // If ids were looked up without the account, x1 would return the first account's stored answer
  // and "theirs" would never be written.
  EXPECT_EQ(json::GetString(r.body["results"][0], "status"), "applied");
  cursor = 0;
  auto changes = PullAll(cursor);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(json::GetString(changes[0], "normalizedWord"), "theirs");
}

// Two devices (on two service instances sharing the database) update one word
// as fast as they can, each retrying on conflict: every increment survives.
TEST_P(SyncServiceTest, ConcurrentPushesNeverLoseAnUpdate) {
  auto second = fixture_->StartSecondInstance();
  ASSERT_TRUE(second) << second.error().message();
  // One address for each device, so the two writers meet only in the database and no lock inside
  // one process can keep them in order.
  const std::string urls[2] = {fixture_->BaseUrl(), second->server->BaseUrl()};
  constexpr int kPerDevice = 15;
  std::atomic<int> conflicts{0};
  auto device = [&](int d) {
    int64_t base = 0;
    int n = 0;
    int done = 0;
    // The cap on attempts turns a device that never gets through into a failure of the check on
    // done, not a hang.
    for (int attempt = 0; done < kPerDevice && attempt < 500; ++attempt) {
      // Each attempt has a new id because its base and entry may have changed; it is a new
      // mutation, not a retry of a lost answer.
      Json mutations = Json::array({Upsert(fmt::format("dev{}-{}", d, attempt), "count", base, Entry("count", n + 1))});
      // A word of this device's own in the same request.
      mutations.push_back(Upsert(fmt::format("dev{}-own-{}", d, attempt), fmt::format("own{}-{}", d, attempt), 0,
                                 Entry(fmt::format("own{}-{}", d, attempt))));
      Reply r = Push(fmt::format("device-{}", d), mutations, urls[d]);
      if (r.status != 200) {
        ADD_FAILURE() << r.body.dump();
        return;
      }
      const Json& res = r.body["results"][0];
      // Taken from both kinds of answer: after success it is the device's own new revision, after
      // a conflict the one it has to build on next.
      base = json::GetInt(res, "revision");
      if (json::GetString(res, "status") == "applied") {
        ++n;
        ++done;
      } else {
        ++conflicts;
        // Takes over the other device's count before adding to it. If both hold 4 and one stores
        // 5, the other's 5 conflicts; it reads 5 and sends 6, so neither step is lost.
        n = static_cast<int>(json::GetInt(res["entry"], "n"));
      }
    }
    EXPECT_EQ(done, kPerDevice);
  };
  std::thread a(device, 0), b(device, 1);
  a.join();
  b.join();

  int64_t cursor = 0;
  // "reader" has written nothing, so the changes of both devices are returned.
  auto changes = PullAll(cursor, "reader");
  std::set<int64_t> revisions;
  int own = 0;
  for (const auto& c : changes) {
    revisions.insert(json::GetInt(c, "revision"));
    if (json::GetString(c, "normalizedWord") == "count") {
      // Fifteen applied increments from each device must add up to 30. Had one overwritten the
      // other, the total would be lower.
      EXPECT_EQ(json::GetInt(c["entry"], "n"), 2 * kPerDevice) << "an increment was lost";
    } else {
      ++own;
    }
  }
  EXPECT_EQ(revisions.size(), changes.size()) << "revisions are unique";
  // Not an exact number, because an attempt writes its own word even when "count" conflicts. The
  // 30 successful attempts give 30 words and each conflict adds another.
  EXPECT_GE(own, 2 * kPerDevice);
  // Only recorded: how often the devices collide depends on timing, so the test sets no minimum.
  RecordProperty("conflicts", conflicts.load());
}

// Deeply nested JSON (which a recursive parser turns into a stack overflow)
// and oversized bodies, signed in and not, at every route that reads a body:
// each is refused with a clear code and the service keeps answering.
TEST_P(SyncServiceTest, NestedAndOversizedBodiesAtEveryRouteAreRefused) {
  // 220000 bytes, which is below the 245760 allowed for a push, so on that route the depth has to
  // be the reason for refusal.
  const std::string nested = std::string(110000, '[') + std::string(110000, ']');
  // A push that is well formed on the outside, with 20000 levels hidden inside one entry.
  const std::string nested_entry =
      R"({"version":1,"deviceId":"d","mutations":[{"schemaVersion":1,"mutationId":"m","normalizedWord":"w",)"
      R"("baseRevision":0,"operation":"upsert","entry":{"normalizedWord":"w","x":)" +
      std::string(20000, '[') + std::string(20000, ']') + "}}]}";
  std::string deep_object;
  // The same depth through objects, which a parser may handle on another path than arrays. Each
  // level adds five bytes in front and one at the end, about 120000 in all.
  for (int i = 0; i < 20000; ++i) deep_object += "{\"a\":";
  deep_object += "1" + std::string(20000, '}');
  // Flat but longer than the push limit, so this one tests size alone.
  const std::string big = "{\"email\":\"" + std::string(300000, 'a') + "\"}";
  // (/auth/logout reads no body.)
  const char* routes[] = {"/auth/email/request", "/auth/email/verify", "/auth/google",
                          "/me/profile",         "/sync/v1/pull",      "/sync/v1/push", "/v1/lookup"};
  for (const char* route : routes) {
    for (const std::string* body : std::initializer_list<const std::string*>{&nested, &deep_object, &big, &nested_entry}) {
      // Both ways, because a route may refuse a missing session before it looks at the body; only
      // the signed-in request is sure to get past that.
      for (const std::string& token : {token_, std::string()}) {
        Reply r = PostRaw(fixture_->BaseUrl() + route, *body, token);
        SCOPED_TRACE(fmt::format("{} {} bytes {}", route, body->size(), token.empty() ? "anonymous" : "signed in"));
        // Which of the three comes back depends on whether the session, the size or the parsing is
        // checked first. A server error or a dropped connection, which gives status 0, fails here.
        EXPECT_TRUE(r.status == 400 || r.status == 401 || r.status == 413) << r.status << " " << r.body.dump();
        EXPECT_FALSE(json::GetString(r.body, "error").empty()) << r.body.dump();
      }
    }
  }
  // A nested entry inside an otherwise valid push is refused on its own.
  std::string inner;
  // A thousand levels take only 2000 bytes, far from any size limit used here.
  for (int i = 0; i < 1000; ++i) inner += "[";
  inner += std::string(1000, ']');
  Reply one = PostRaw(fixture_->BaseUrl() + "/sync/v1/push",
                      R"({"version":1,"deviceId":"d","mutations":[{"schemaVersion":1,"mutationId":"m",)"
                      R"("normalizedWord":"w","baseRevision":0,"operation":"upsert","entry":{"normalizedWord":"w",)"
                      R"("x":)" + inner + "}}]}",
                      token_);
  // The depth refuses the whole request, unlike an entry that is too large, which is reported in
  // its own result.
  EXPECT_EQ(one.status, 400) << one.body.dump();
  // An ordinary push at the end shows that the service survived everything above.
  Reply fine = Push("device-a", Json::array({Upsert("ok", "ok", 0, Entry("ok"))}));
  EXPECT_EQ(fine.status, 200);
}

// Pushes of several accounts at once are committed together: each account
// still gets every word once, with its own gap-free run of revisions.
TEST_P(SyncServiceTest, ConcurrentPushesOfSeveralAccountsAllLandWithTheirOwnRevisions) {
  // Twelve threads send six batches of five words each: 30 words a thread and 120 an account.
  constexpr int kAccounts = 3, kThreadsPerAccount = 4, kBatches = 6, kWords = 5;
  std::vector<std::string> tokens = {token_};
  // Account 0 is the one from SetUp. The tokens are complete before the first thread starts and
  // are only read after that.
  for (int a = 1; a < kAccounts; ++a) tokens.push_back(SignIn(fmt::format("group{}@example.com", a)));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int a = 0; a < kAccounts; ++a) {
    for (int t = 0; t < kThreadsPerAccount; ++t) {
      // a and t are captured by value because the loops change them while the threads run.
      threads.emplace_back([&, a, t] {
        for (int b = 0; b < kBatches; ++b) {
          Json batch = Json::array();
          for (int w = 0; w < kWords; ++w) {
            // Account, thread, batch and position are all in the word, as in a1t2b0w4. No two
            // pushes touch the same word, so base 0 is right for each and a conflict would be an
            // error.
            std::string word = fmt::format("a{}t{}b{}w{}", a, t, b, w);
            batch.push_back(Upsert("m-" + word, word, 0, Entry(word)));
          }
          Json body{{"version", 1}, {"deviceId", fmt::format("dev{}", t)}, {"mutations", batch}};
          // Posts directly instead of through Push, which would use the one token_ shared by all
          // threads.
          Reply r = PostRaw(fixture_->BaseUrl() + "/sync/v1/push", DumpJson(body), tokens[a]);
          if (r.status != 200) failures += 1;
          for (const auto& res : r.body["results"]) {
            if (json::GetString(res, "status") != "applied") failures += 1;
          }
        }
      });
    }
  }
  // All threads must be finished before the results are read and token_ is changed below.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (int a = 0; a < kAccounts; ++a) {
    token_ = tokens[a];
    int64_t cursor = 0;
    std::set<int64_t> revisions;
    std::set<std::string> words;
    // Without a device, the words of all four threads are returned. At 100 a page, the 120 changes
    // also need a second page.
    for (const Json& c : PullAll(cursor)) {
      revisions.insert(json::GetInt(c, "revision"));
      words.insert(json::GetString(c, "normalizedWord"));
      // The first two characters name the account, so another account's word would be noticed
      // here.
      EXPECT_EQ(json::GetString(c, "normalizedWord").substr(0, 2), fmt::format("a{}", a));
    }
    const size_t n = kThreadsPerAccount * kBatches * kWords;
    EXPECT_EQ(words.size(), n) << "account " << a;
    // ASSERT, because the lines below read the first and last element, which an empty set does not
    // have.
    ASSERT_EQ(revisions.size(), n) << "account " << a;
    EXPECT_EQ(*revisions.begin(), 1);
    // 120 different numbers from 1 to 120 leave no room for a gap. It also shows that each account
    // counts its revisions on its own, even when pushes are committed together.
    EXPECT_EQ(*revisions.rbegin(), static_cast<int64_t>(n)) << "revisions without gaps";
  }
}

// Runs every test once on each backend; the lambda puts the backend's name into the test name, so
// a failure shows which engine it came from.
INSTANTIATE_TEST_SUITE_P(Backends, SyncServiceTest, ::testing::Values(CloudBackend::kSqlite, CloudBackend::kPostgres),
                         [](const auto& info) { return info.param == CloudBackend::kSqlite ? "Sqlite" : "Postgres"; });

}  // namespace
}  // namespace lumaread::testing
