// A sync process killed (SIGKILL) in the middle of its work: on restart the
// vocabulary, cursor, revisions and hashes are consistent and the next sync
// completes without losing a word. The child is this test program again,
// running only the disabled child test.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "account/client.h"
#include "account/sync.h"
#include "library/store.h"
#include "tests/support/cloud_fixture.h"
#include "tests/support/temp_dir.h"

// Times a SIGKILL by what a sync has already done: KillChildWhen starts the child on a store
// directory and polls a condition on the service or the files. The parent's own store and client
// go out of scope before the child starts, and the child is reaped before the directory is
// checked. The reopened store is compared with the service's rows, then synced to completion.
// Directory a must finish uploading first, because it fills the account that directory b
// downloads.
extern char** environ;

namespace lumaread::account {
namespace {

using namespace std::chrono_literals;
using lumaread::testing::CloudBackend;
using lumaread::testing::CloudFixture;
using lumaread::testing::CloudFixtureOptions;
using lumaread::testing::TempDir;

// A gtest filter can pick the child test but pass it no arguments, so the directory and URL travel
// in the environment.
constexpr const char* kChildDir = "LUMAREAD_SYNC_CHILD_DIR";
constexpr const char* kChildUrl = "LUMAREAD_SYNC_CHILD_URL";

// Answers one variable and hides the rest, so settings in the developer's shell cannot redirect
// the client. The lambda holds its own copy of url and does not depend on the caller's string.
std::unique_ptr<Client> ClientFor(library::Store& store, const std::string& url) {
  Client::Options o;
  o.getenv = [url](const char* n) -> std::optional<std::string> {
    if (std::string_view(n) == "LUMAREAD_API_URL") return url;
    return std::nullopt;
  };
  o.default_api_url = "";
  o.default_google_client_id = "";
  return std::make_unique<Client>(store, std::move(o));
}

std::unique_ptr<library::Store> OpenStore(const std::filesystem::path& dir) {
  auto s = library::Store::Open(dir / "lumaread.db", dir / "lib");
  EXPECT_TRUE(s) << s.error().message();
  return s ? std::move(*s) : nullptr;
}

// Keyed by word, so two lists compare equal whatever their order, while the dumped entry exposes a
// changed field. A list that cannot be read or parsed counts as empty.
std::map<std::string, std::string> Words(library::Store& s) {
  std::map<std::string, std::string> out;
  for (const auto& e : ParseJson(s.GetVocabularyJSON().value_or("[]")).value_or(Json::array())) {
    out[json::GetString(e, "normalizedWord")] = DumpJson(e);
  }
  return out;
}

// The child: sync until killed.
TEST(SyncKillChild, DISABLED_SyncForever) {
  const char* dir = std::getenv(kChildDir);
  const char* url = std::getenv(kChildUrl);
  ASSERT_TRUE(dir && url);
  auto store = OpenStore(dir);
  ASSERT_TRUE(store);
  auto client = ClientFor(*store, url);
  // There is no way out on success or error: the parent must find a live process to kill even when
  // nothing is left to exchange.
  for (;;) {
    auto r = client->SyncVocabulary(Context::Background());
    if (!r) std::fprintf(stderr, "child sync: %s\n", r.error().message().c_str());
  }
}

class SyncKillTest : public ::testing::TestWithParam<CloudBackend> {
 protected:
  void SetUp() override {
    CloudFixtureOptions o;
    o.backend = GetParam();
    // The test asks for a code for the same address twice, once per device, without waiting.
    o.limits.resend_interval = 0s;
    CloudFixture::StartForTest(o, &cloud_);
    if (!cloud_) return;
  }

  // The code is read from the fixture instead of a mailbox, so the request has to come first.
  void SignIn(Client& c, const std::string& email) {
    auto ch = c.RequestEmailCode(Context::Background(), email);
    ASSERT_TRUE(ch) << ch.error().message();
    auto s = c.VerifyEmailCode(Context::Background(), email, ch->challengeId, cloud_->LatestCode(email).value_or(""));
    ASSERT_TRUE(s) << s.error().message();
  }

  // Counts live words over all users, which suffices with one account. A failed query gives -1, so
  // a poll for a minimum keeps waiting.
  int64_t ServiceWords() {
    auto r = cloud_->service().store().db().Exec("SELECT COUNT(*) FROM sync_words WHERE deleted = 0");
    return r && !r->rows.empty() ? r->rows[0].Int(0) : -1;
  }

  // Starts the child on dir, waits until ready() holds, kills it.
  void KillChildWhen(const std::filesystem::path& dir, const std::function<bool()>& ready) {
    std::string filter = "--gtest_filter=SyncKillChild.DISABLED_SyncForever";
    std::string also = "--gtest_also_run_disabled_tests";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), also.data(), nullptr};
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kChildDir) + "=" + dir.string());
    env_text.push_back(std::string(kChildUrl) + "=" + cloud_->BaseUrl());
    // Pointers are taken only once env_text is complete: a later push_back could move the strings
    // and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    // After 60 seconds the child is killed whether ready or not, and the caller's checks judge the
    // result.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ::kill(pid, SIGKILL);
    // Waiting reaps the child, so it no longer has the store open on return. A child that failed
    // an assertion would exit by itself and show here as not signalled.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
  }

  // The sync state of user uid in store parses and agrees with the list: a
  // word whose hash matches its synced hash is one the service holds.
  void ExpectConsistent(library::Store& store, const std::string& uid) {
    // The fallback x is no digit, so a failed read fails the check; an empty cursor is accepted.
    auto cursor = store.GetSetting("sync.cursor." + uid).value_or("x");
    EXPECT_TRUE(cursor.empty() || cursor.find_first_not_of("0123456789") == std::string::npos) << cursor;
    auto revisions = ParseJson(store.GetSetting("sync.revisions." + uid).value_or("{}"));
    auto synced = ParseJson(store.GetSetting("sync.synced." + uid).value_or("{}"));
    // Empty text is not JSON, so it is taken as no words exchanged yet; half-written text still
    // fails the assertions below.
    if (store.GetSetting("sync.revisions." + uid).value_or("").empty()) revisions = Json::object();
    if (store.GetSetting("sync.synced." + uid).value_or("").empty()) synced = Json::object();
    ASSERT_TRUE(revisions && revisions->is_object());
    ASSERT_TRUE(synced && synced->is_object());
    auto service = cloud_->service().store().db().Exec(
        "SELECT normalized_word, entry FROM sync_words WHERE user_id = $1 AND deleted = 0", {uid});
    ASSERT_TRUE(service);
    std::map<std::string, std::string> held;
    for (const auto& r : service->rows) held[r.Text(0)] = r.Text(1);
    auto snap = store.ReadVocabularyEntries();
    ASSERT_TRUE(snap);
    for (const auto& [word, payload] : snap->entries) {
      auto it = synced->find(word);
      // A missing or different hash means the word is still pending, which a kill may leave
      // behind. The check runs one way: the service may hold words this store has not marked yet.
      if (it == synced->end() || it->get<std::string>() != hashPayload(payload)) continue;
      EXPECT_TRUE(held.count(word)) << word << " is marked exchanged but the service lacks it";
      EXPECT_TRUE(revisions->contains(word)) << word;
    }
  }

  std::unique_ptr<CloudFixture> cloud_;
  TempDir dir_;
};

TEST_P(SyncKillTest, KilledMidSyncResumesWithoutLosingAWord) {
  // Large enough that a kill at a third, 800 / 3 = 266 words, can leave most of the upload undone.
  constexpr int kWords = 800;
  auto a_dir = dir_ / "a";
  std::string uid;
  std::map<std::string, std::string> before;
  {
    auto store = OpenStore(a_dir);
    ASSERT_TRUE(store);
    Json list = Json::array();
    for (int i = 0; i < kWords; ++i) {
      list.push_back(Json{{"normalizedWord", fmt::format("word{:05}", i)}, {"status", "saved"}, {"savedAt", 1000 + i},
                          {"note", std::string(200, 'n')}});
    }
    ASSERT_TRUE(store->ReplaceVocabularyJSON(DumpJson(list)));
    auto client = ClientFor(*store, cloud_->BaseUrl());
    SignIn(*client, "kill@example.com");
    uid = client->readStoredSession().value()->user.id;
    // Taken from the store, not from list, so that it holds the entries as the store returns them.
    before = Words(*store);
  }
  // Killed while uploading.
  KillChildWhen(a_dir, [&] { return ServiceWords() >= kWords / 3; });
  int64_t at_kill = ServiceWords();
  EXPECT_LT(at_kill, kWords) << "the upload was over before the kill";
  {
    auto store = OpenStore(a_dir);
    ASSERT_TRUE(store);
    EXPECT_EQ(Words(*store), before) << "the list survives the kill unchanged";
    ExpectConsistent(*store, uid);
    auto client = ClientFor(*store, cloud_->BaseUrl());
    auto r = client->SyncVocabulary(Context::Background());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->total, kWords);
    EXPECT_EQ(ServiceWords(), kWords);
    EXPECT_EQ(Words(*store), before);
    ExpectConsistent(*store, uid);
    // A second sync that moves nothing shows that the first recorded what it exchanged.
    auto idle = client->SyncVocabulary(Context::Background());
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->pushed + idle->pulled, 0) << "nothing left pending";
  }

  // A new device killed while downloading.
  auto b_dir = dir_ / "b";
  {
    auto store = OpenStore(b_dir);
    ASSERT_TRUE(store);
    auto client = ClientFor(*store, cloud_->BaseUrl());
    SignIn(*client, "kill@example.com");
  }
  // Any moment must do: the first words written, or a little into the run.
  auto started = std::chrono::steady_clock::now();
  KillChildWhen(b_dir, [&] {
    // The time limit comes first, so the kill may land before, during or after the download; the
    // checks below must hold in each case.
    if (std::chrono::steady_clock::now() - started > 1500ms) return true;
    std::this_thread::sleep_for(20ms);
    // Opens the files beside the running child; a failed open counts as not ready.
    auto store = library::Store::Open(b_dir / "lumaread.db", b_dir / "lib");
    return store && !(*store)->ReadVocabularyEntries().value_or(library::Store::VocabularySnapshot{}).entries.empty();
  });
  {
    auto store = OpenStore(b_dir);
    ASSERT_TRUE(store);
    ExpectConsistent(*store, uid);
    auto client = ClientFor(*store, cloud_->BaseUrl());
    auto r = client->SyncVocabulary(Context::Background());
    ASSERT_TRUE(r) << r.error().message();
    // Words pulled before the kill must not come back as local edits.
    EXPECT_EQ(r->pushed, 0) << "the downloading device had nothing of its own";
    EXPECT_EQ(Words(*store), before);
  }
}

// gtest needs plain alphanumeric suffixes for parameterised tests, so the backends are spelled out
// here.
INSTANTIATE_TEST_SUITE_P(Backends, SyncKillTest, ::testing::Values(CloudBackend::kSqlite, CloudBackend::kPostgres),
                         [](const auto& info) { return info.param == CloudBackend::kSqlite ? "Sqlite" : "Postgres"; });

}  // namespace
}  // namespace lumaread::account
