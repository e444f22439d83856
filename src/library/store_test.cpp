/*
 * Runs the store against a real SQLite file in the fixture's folder and checks both what the store
 * returns and what lies in the file, read past the store by RawQuery or a second sqlite3 handle.
 * f.store is usable only after f.Open(); resetting it and opening again stands for an app restart.
 * Where a state can't be reached through the store, such as an old table layout or chosen
 * timestamps, the test writes it with raw SQL. Results are unwrapped in two steps: .value() opens
 * the Result, and a lookup's value is an optional that is empty when nothing was found.
 */
#include "library/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "library/test_util.h"

namespace lumaread::library {
namespace {

using testutil::RawQuery;
using testutil::SampleTask;
using testutil::SampleVideo;
using testutil::StoreFixture;

TEST(StoreOpenTest, PragmasAndSchema) {
  StoreFixture f;
  f.Open();
  EXPECT_EQ(RawQuery(f.DbPath(), "PRAGMA journal_mode"), "wal");
  EXPECT_TRUE(stdfs::is_directory(f.DefaultLib()));
  // The inner ORDER BY hands group_concat the names sorted. The list is exact, so a new index
  // whose name starts with idx_ must be added here.
  EXPECT_EQ(RawQuery(f.DbPath(), "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master "
                                 "WHERE type IN ('table','index') AND name LIKE 'idx_%' ORDER BY name)"),
            "idx_download_tasks_updated_at,idx_download_tasks_video_id,idx_vocabulary_updated_at");
}

TEST(StoreOpenTest, UpgradesOldVideosTableOnceAndKeepsRows) {
  StoreFixture f;
  stdfs::create_directories(f.DbPath().parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(f.DbPath().c_str(), &db), SQLITE_OK);
  // The old layout has 13 columns and no subtitles_json. The row leaves out the columns that have
  // defaults, so it shows how the upgrade treats a video that has never held subtitles or a cover.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE videos (video_id TEXT PRIMARY KEY, source_url TEXT NOT NULL, title TEXT "
                         "NOT NULL, channel TEXT NOT NULL DEFAULT '', duration_sec INTEGER NOT NULL DEFAULT 0, "
                         "thumbnail_url TEXT NOT NULL DEFAULT '', folder_path TEXT NOT NULL, media_path TEXT NOT "
                         "NULL, media_size INTEGER NOT NULL DEFAULT 0, video_codec TEXT NOT NULL DEFAULT '', "
                         "audio_codec TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, updated_at INTEGER "
                         "NOT NULL);"
                         "INSERT INTO videos(video_id, source_url, title, folder_path, media_path, created_at, "
                         "updated_at) VALUES('old1', 'u', 'Old', '/f', '/f/video.mp4', 5, 6);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  f.Open();
  auto v = f.store->GetVideo("old1").value();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->CoverPath, "");
  EXPECT_TRUE(v->Subtitles.empty());
  EXPECT_EQ(RawQuery(f.DbPath(), "SELECT subtitles_json FROM videos"), "[]");
  EXPECT_EQ(v->CreatedAt, 5);
  f.store.reset();
  f.Open();  // second open finds the columns and changes nothing
  // 13 old columns plus the 2 the upgrade adds make 15. Adding a column that already exists is an
  // error in SQLite, so the second open has to look before it alters the table.
  EXPECT_EQ(RawQuery(f.DbPath(), "SELECT count(*) FROM pragma_table_info('videos')"), "15");
}

TEST(StoreOpenTest, FailsClearlyWhenFolderCannotBeCreated) {
  StoreFixture f;
  // A regular file stands where a folder is needed, so creating a folder below it fails whatever
  // the user's permissions; a read-only folder would not stop root.
  f.dir.Write("file", "x");
  auto s = Store::Open(f.dir / "file" / "lumaread.db", f.DefaultLib(), f.Opts());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("create db dir: ")) << s.error().message();
  auto s2 = Store::Open(f.DbPath(), f.dir / "file" / "lib", f.Opts());
  ASSERT_FALSE(s2);
  EXPECT_TRUE(s2.error().message().starts_with("create library dir: ")) << s2.error().message();
}

TEST(StoreSettingsTest, MissingEmptyAndOverwrite) {
  StoreFixture f;
  f.Open();
  // A key that was never set reads as an empty string, not as an error, so a caller can't tell a
  // missing setting from an empty one.
  EXPECT_EQ(f.store->GetSetting("asr.mirror").value(), "");
  ASSERT_TRUE(f.store->SetSetting("asr.mirror", ""));
  EXPECT_EQ(f.store->GetSetting("asr.mirror").value(), "");
  ASSERT_TRUE(f.store->SetSetting("asr.mirror", "huggingface"));
  ASSERT_TRUE(f.store->SetSetting("asr.mirror", "hf-mirror"));
  EXPECT_EQ(f.store->GetSetting("asr.mirror").value(), "hf-mirror");
  EXPECT_EQ(RawQuery(f.DbPath(), "SELECT count(*) FROM settings WHERE key='asr.mirror'"), "1");
  // Keys are data, never SQL.
  std::string odd = "k'); DROP TABLE settings; --";
  ASSERT_TRUE(f.store->SetSetting(odd, "v"));
  EXPECT_EQ(f.store->GetSetting(odd).value(), "v");
}

TEST(StoreSettingsTest, SecretKeysAreSealedAtRestAndClearOnRead) {
  StoreFixture f;
  f.Open();
  for (std::string_view key : {kSettingBridgeToken, kSettingAuthSession, kSettingAIProviders}) {
    // The marker s3cret is part of each clear value, so the search of the raw column below would
    // find it if the text were stored unsealed behind a correct prefix.
    std::string value = "{\"token\":\"s3cret-" + std::string(key) + "\"}";
    ASSERT_TRUE(f.store->SetSetting(key, value));
    std::string raw = RawQuery(f.DbPath(), "SELECT value FROM settings WHERE key='" + std::string(key) + "'");
    EXPECT_TRUE(raw.starts_with("lrsec1:")) << key;
    EXPECT_EQ(raw.find("s3cret"), std::string::npos) << key;
    EXPECT_EQ(f.store->GetSetting(key).value(), value);
  }
  // Sign-out writes the empty string, which stays empty.
  ASSERT_TRUE(f.store->SetSetting(kSettingAuthSession, ""));
  // The key is spelled out instead of using the constant, which pins its name on disk: under
  // another name, rows already stored would no longer be found.
  EXPECT_EQ(RawQuery(f.DbPath(), "SELECT value FROM settings WHERE key='auth.session.v1'"), "");
  // Other keys are stored as they are.
  ASSERT_TRUE(f.store->SetSetting("vocab.owner.v1", "user-1"));
  EXPECT_EQ(RawQuery(f.DbPath(), "SELECT value FROM settings WHERE key='vocab.owner.v1'"), "user-1");
}

TEST(StoreSettingsTest, OldClearSecretIsReadThenSealedOnNextWrite) {
  StoreFixture f;
  f.Open();
  f.store.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(f.DbPath().c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "INSERT INTO settings VALUES('ai.providers.v1', '{\"openai\":{\"apiKey\":\"sk-1\"}}')", nullptr,
               nullptr, nullptr);
  sqlite3_close(db);
  f.Open();
  // GetSetting returns text without the seal prefix as it stands, so a clear value stays usable
  // until SetSetting next writes the key.
  EXPECT_EQ(f.store->GetSetting(kSettingAIProviders).value(), "{\"openai\":{\"apiKey\":\"sk-1\"}}");
  ASSERT_TRUE(f.store->SetSetting(kSettingAIProviders, "{\"openai\":{\"apiKey\":\"sk-2\"}}"));
  EXPECT_TRUE(RawQuery(f.DbPath(), "SELECT value FROM settings WHERE key='ai.providers.v1'").starts_with("lrsec1:"));
}

TEST(StoreSettingsTest, SecretThatCannotBeOpenedIsReportedAndKept) {
  StoreFixture f;
  f.Open();
  f.store->GetOrCreateBridgeToken().value();
  f.store.reset();
  const std::string raw = RawQuery(f.DbPath(), "SELECT value FROM settings WHERE key='bridge_token'");
  stdfs::remove(f.DbPath().parent_path() / "secret.key");  // key gone (new profile)
  f.Open();
  // The store still opens without its key, and only the read of a sealed value fails. The error is
  // matched by its tag, so its wording may change freely.
  auto read = f.store->GetSetting(kSettingBridgeToken);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(secret::kUnreadableTag));
  // Never silently replaced by a fresh token.
  auto token = f.store->GetOrCreateBridgeToken();
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().Is(secret::kUnreadableTag));
  EXPECT_EQ(RawQuery(f.DbPath(), "SELECT value FROM settings WHERE key='bridge_token'"), raw);
}

// A keyring that already holds a key and accepts nothing else.
class HeldKeyring : public secret::Keyring {
 public:
  explicit HeldKeyring(std::string key) : key_(std::move(key)) {}
  Answer Lookup() override { return {State::kKey, key_}; }
  bool Store(std::string_view) override { return false; }

 private:
  std::string key_;
};

TEST(StoreSettingsTest, OpenMovesSecretsSealedUnderTheFileKeyToTheKeyringKey) {
  StoreFixture f;
  f.Open();  // the default protector: secret.key in the database folder
  ASSERT_TRUE(f.store->SetSetting(kSettingAuthSession, "{\"token\":\"s\"}"));
  ASSERT_TRUE(f.store->SetSetting(kSettingAIProviders, "{\"k\":1}"));
  f.store.reset();
  const stdfs::path dir = f.DbPath().parent_path();
  // Round brackets are needed: they give kKeySize copies of 'K', a key of the full length, whereas
  // braces would be read as a list of characters.
  const std::string keyring_key(secret::kKeySize, 'K');
  auto opts = f.Opts();
  opts.protector = std::make_shared<secret::Protector>(
      std::make_shared<secret::KeyringKeyProvider>(std::make_unique<HeldKeyring>(keyring_key), dir));
  auto store = Store::Open(f.DbPath(), f.DefaultLib(), opts);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ((*store)->GetSetting(kSettingAuthSession).value(), "{\"token\":\"s\"}");
  EXPECT_EQ((*store)->GetSetting(kSettingAIProviders).value(), "{\"k\":1}");
  // Everything now opens under the keyring's key alone, so the file key went.
  EXPECT_FALSE(stdfs::exists(dir / "secret.key"));
  // A new protector, built after secret.key is gone, has only the keyring's key to work with.
  // Unsealing the raw row with it shows that the stored text itself was sealed anew, not that the
  // open store remembers an old key.
  secret::Protector keyring_only(
      std::make_shared<secret::KeyringKeyProvider>(std::make_unique<HeldKeyring>(keyring_key), dir));
  EXPECT_EQ(keyring_only.Unprotect(RawQuery(f.DbPath(), "SELECT value FROM settings WHERE key='auth.session.v1'"))
                .value(),
            "{\"token\":\"s\"}");
}

TEST(StoreSettingsTest, BridgeTokenIsStableAndHandSetValueWins) {
  StoreFixture f;
  f.Open();
  auto t1 = f.store->GetOrCreateBridgeToken().value();
  EXPECT_EQ(t1.size(), 48u);
  EXPECT_EQ(t1.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(f.store->GetOrCreateBridgeToken().value(), t1);
  f.Open();
  EXPECT_EQ(f.store->GetOrCreateBridgeToken().value(), t1);
  ASSERT_TRUE(f.store->SetSetting(kSettingBridgeToken, "my token"));
  EXPECT_EQ(f.store->GetOrCreateBridgeToken().value(), "my token");
}

TEST(StoreSettingsTest, LibraryDirFallsBackToDefault) {
  StoreFixture f;
  f.Open();
  // LibraryDir returns a plain path, not a Result, so it has no way to report a failure and falls
  // back to the default instead.
  EXPECT_EQ(f.store->LibraryDir(), f.DefaultLib());
  ASSERT_TRUE(f.store->SetSetting(kSettingLibraryDir, (f.dir / "elsewhere").string()));
  EXPECT_EQ(f.store->LibraryDir(), f.dir / "elsewhere");
  // Writing the empty string is the way back to the default: it counts as not set.
  ASSERT_TRUE(f.store->SetSetting(kSettingLibraryDir, ""));
  EXPECT_EQ(f.store->LibraryDir(), f.DefaultLib());
  // Unreadable (closed database): still the default, and a clear error elsewhere.
  ASSERT_TRUE(f.store->Close());
  EXPECT_EQ(f.store->LibraryDir(), f.DefaultLib());
  auto closed = f.store->GetSetting("x");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "sql: database is closed");
}

TEST(StoreVideoTest, UpsertKeepsCreatedAtAndStoresSubtitles) {
  StoreFixture f;
  f.Open();
  auto folder = f.DefaultLib() / "Title v1 [v1]";
  auto item = SampleVideo("v1", folder);
  auto first = f.store->UpsertVideo(item).value();
  EXPECT_GT(first.CreatedAt, 0);
  EXPECT_EQ(RawQuery(f.DbPath(), "SELECT subtitles_json FROM videos"), "[]");
  // The empty list is stored as [] but left out of the video's JSON altogether, so a reader of
  // that JSON has to accept a missing subtitles key.
  EXPECT_EQ(ToJson(*f.store->GetVideo("v1").value()).count("subtitles"), 0u);

  item.Subtitles = {{"en", "video.en.srt", (folder / "video.en.srt").string(), "srt", true}};
  auto second = f.store->UpsertVideo(item).value();
  auto stored = f.store->GetVideo("v1").value().value();
  EXPECT_EQ(stored.CreatedAt, first.CreatedAt);
  // The comparison is strict, so the store's time has to advance between two saves made back to
  // back. CreatedAt comes from the first save and UpdatedAt from the latest.
  EXPECT_GT(stored.UpdatedAt, first.UpdatedAt);
  EXPECT_EQ(stored, second);
  // The item file mirrors the row.
  auto file = ParseJson(lumaread::testing::ReadAll(folder / "item.json")).value();
  EXPECT_EQ(VideoItemFromJson(file).value(), stored);
  // No flush is needed: UpsertVideo has written the manifest by the time it returns. The search
  // text includes the space after the colon, so it also depends on the file's layout.
  EXPECT_NE(lumaread::testing::ReadAll(f.DefaultLib() / "library.json").find("\"videoId\": \"v1\""),
            std::string::npos);
}

TEST(StoreVideoTest, MalformedSubtitleColumnReadsAsNone) {
  StoreFixture f;
  f.Open();
  ASSERT_TRUE(f.store->UpsertVideo(SampleVideo("v1", {})));
  // Broken JSON, an object where an array belongs, an element with a number for its language, and
  // blanks only. A damaged column costs the video its subtitles, but the video itself must still
  // load.
  for (const char* bad : {"{not json", "{\"language\":\"en\"}", "[{\"language\":5}]", "  "}) {
    sqlite3* db = nullptr;
    sqlite3_open(f.DbPath().c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "UPDATE videos SET subtitles_json = ?", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, bad, -1, SQLITE_STATIC);
    sqlite3_step(s);
    sqlite3_finalize(s);
    sqlite3_close(db);
    auto v = f.store->GetVideo("v1");
    ASSERT_TRUE(v) << bad;
    EXPECT_TRUE((*v)->Subtitles.empty()) << bad;
  }
}

TEST(StoreVideoTest, UnknownIdsAreNotErrors) {
  StoreFixture f;
  f.Open();
  // .value() shows that the lookup itself succeeded; the optional inside is empty. Deleting an
  // unknown id succeeds too, so a delete can be repeated, while RenameVideo has a video to return
  // and so must fail.
  EXPECT_FALSE(f.store->GetVideo("nope").value());
  EXPECT_FALSE(f.store->GetTask("nope").value());
  EXPECT_FALSE(f.store->GetLatestTaskByVideoID("nope").value());
  EXPECT_TRUE(f.store->DeleteVideo("nope", true));
  EXPECT_TRUE(f.store->DeleteTask("nope"));
  auto r = f.store->RenameVideo("nope", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "video not found");
}

TEST(StoreVideoTest, ListNewestFirstAndDeleteRemovesFolder) {
  StoreFixture f;
  f.Open();
  auto folder = f.DefaultLib() / "a";
  ASSERT_TRUE(f.store->UpsertVideo(SampleVideo("a1", folder)));
  ASSERT_TRUE(f.store->UpsertVideo(SampleVideo("b2", {})));
  auto list = f.store->ListVideos().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].VideoID, "b2");
  f.dir.Write("lib/a/video.mp4", "media");
  ASSERT_TRUE(f.store->DeleteVideo("a1", true));
  EXPECT_FALSE(stdfs::exists(folder));
  EXPECT_FALSE(f.store->GetVideo("a1").value());
  // DeleteVideo leaves the manifest to a background write, so the file may still list a1 until
  // this returns.
  f.store->FlushLibraryManifest();
  EXPECT_EQ(lumaread::testing::ReadAll(f.DefaultLib() / "library.json").find("a1"), std::string::npos);
}

// Deletions write the manifest in the background; after a run of them it
// lists exactly what is left, and so does one written right after.
TEST(StoreVideoTest, ManifestAfterManyDeletionsListsWhatIsLeft) {
  StoreFixture f;
  f.Open();
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(f.store->UpsertVideo(SampleVideo("v" + std::to_string(i), {})));
  for (int i = 0; i < 37; ++i) ASSERT_TRUE(f.store->DeleteVideo("v" + std::to_string(i), false));
  auto listed = [&] {
    auto m = LibraryManifestFromJson(ParseJson(lumaread::testing::ReadAll(f.DefaultLib() / "library.json")).value());
    std::set<std::string> ids;
    if (m) for (const auto& r : m->Items) ids.insert(r.VideoID);
    return ids;
  };
  f.store->FlushLibraryManifest();
  EXPECT_EQ(listed(), (std::set<std::string>{"v37", "v38", "v39"}));
  ASSERT_TRUE(f.store->DeleteVideo("v38", false));
  ASSERT_TRUE(f.store->UpsertVideo(SampleVideo("w", {})));  // writes at once, after the deletion's write
  // No flush comes before this check: w would be missing if the deletion's background write, made
  // from the list without it, landed last.
  EXPECT_EQ(listed(), (std::set<std::string>{"v37", "v39", "w"}));
}

// The library screen sorts by the key, then by when added (created, else
// updated), both in the chosen direction, stably over ListVideos' order
// (newest updated first); a page must list the same.
TEST(StoreVideoTest, PagesListInTheLibraryScreensOrder) {
  StoreFixture f;
  f.Open();
  struct Row {
    const char* id;
    int64_t created, updated, duration, size;
  };
  // b has no created time and counts as added at 300, its updated time, which puts it ahead of c
  // and d at 200. Equal durations and sizes bring the tie rules into play.
  const Row rows[] = {{"a", 100, 500, 60, 10}, {"b", 0, 300, 60, 20}, {"c", 200, 200, 30, 20},
                      {"d", 200, 400, 90, 5}, {"e", 50, 600, 60, 10}};
  for (const Row& r : rows) ASSERT_TRUE(f.store->UpsertVideo(SampleVideo(r.id, {})));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(f.DbPath().c_str(), &db), SQLITE_OK);
  for (const Row& r : rows) {
    std::string sql = "UPDATE videos SET created_at = " + std::to_string(r.created) + ", updated_at = " +
                      std::to_string(r.updated) + ", duration_sec = " + std::to_string(r.duration) +
                      ", media_size = " + std::to_string(r.size) + " WHERE video_id = '" + r.id + "'";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sqlite3_close(db);
  auto ids = [&](int64_t offset, int64_t limit, const char* sort, bool desc) {
    auto page = f.store->ListVideosPage(offset, limit, sort, desc);
    EXPECT_TRUE(page) << sort;
    std::string out;
    if (!page) return out;
    // total counts all videos, not those on the page, so it stays 5 for a short page and even for
    // an empty one.
    EXPECT_EQ(page->total, 5);
    for (const auto& v : page->items) out += v.VideoID;
    return out;
  };
  // For duration descending, d (90) is first and c (30) last; a, b and e tie at 60 and go by time
  // added, also descending: b 300, a 100, e 50, giving dbaec. Ascending turns both keys round,
  // hence ceabd. In recent, c and d tie completely and keep d before c in either direction.
  const struct {
    const char* sort;
    bool desc;
    const char* want;
  } cases[] = {
      {"recent", true, "bdcae"},  // c and d were added together: d, updated later, is listed first
      {"recent", false, "eadcb"},
      {"duration", true, "dbaec"},
      {"duration", false, "ceabd"},
      {"size", false, "deacb"},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(0, 10, c.sort, c.desc), c.want) << c.sort << (c.desc ? " desc" : " asc");
  EXPECT_EQ(ids(1, 2, "recent", true), "dc");
  EXPECT_EQ(ids(5, 2, "recent", true), "");
  EXPECT_FALSE(f.store->ListVideosPage(0, 10, "title", false)) << "an order only the page can make";
}

TEST(StoreVideoTest, RenameMovesFolderAndRewritesPaths) {
  StoreFixture f;
  f.Open();
  auto old_folder = f.DefaultLib() / "Old [abc1]";
  auto item = SampleVideo("abc1", old_folder);
  item.CoverPath = (old_folder / "cover.jpg").string();
  // The second subtitle has no file name, so the rename has to take it from the path.
  item.Subtitles = {{"en", "video.en.srt", (old_folder / "video.en.srt").string(), "srt", false},
                    {"zh", "", (old_folder / "video.zh.srt").string(), "srt", true}};
  ASSERT_TRUE(f.store->UpsertVideo(item));
  f.dir.Write("lib/Old [abc1]/video.mp4", "m");

  // The title is trimmed but keeps its colon, while the folder name drops it: the title New: Name
  // gives the folder New Name [abc1].
  auto renamed = f.store->RenameVideo("abc1", "  New: Name  ");
  ASSERT_TRUE(renamed) << renamed.error().message();
  auto nf = f.DefaultLib() / "New Name [abc1]";
  EXPECT_EQ(renamed->Title, "New: Name");
  EXPECT_EQ(renamed->FolderPath, nf.string());
  EXPECT_EQ(renamed->MediaPath, (nf / "video.mp4").string());
  EXPECT_EQ(renamed->CoverPath, (nf / "cover.jpg").string());
  EXPECT_EQ(renamed->Subtitles[1].FileName, "video.zh.srt");
  EXPECT_EQ(renamed->Subtitles[1].Path, (nf / "video.zh.srt").string());
  EXPECT_TRUE(stdfs::exists(nf / "video.mp4"));
  EXPECT_FALSE(stdfs::exists(old_folder));
}

TEST(StoreVideoTest, RenameEdgeCases) {
  StoreFixture f;
  f.Open();
  auto folder = f.DefaultLib() / "T [abc1]";
  ASSERT_TRUE(f.store->UpsertVideo(SampleVideo("abc1", folder)));
  auto blank = f.store->RenameVideo("abc1", " \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "标题不能为空");

  // Target name taken by another folder: only the title changes.
  stdfs::create_directories(f.DefaultLib() / "Taken [abc1]");
  auto taken = f.store->RenameVideo("abc1", "Taken").value();
  EXPECT_EQ(taken.Title, "Taken");
  EXPECT_EQ(taken.FolderPath, folder.string());

  // A title that sanitises to nothing gives the bare id.
  auto bare = f.store->RenameVideo("abc1", "???").value();
  EXPECT_EQ(bare.FolderPath, (f.DefaultLib() / "abc1").string());
}

TEST(StoreTaskTest, UpsertKeepsIdentityColumnsAndListLimits) {
  StoreFixture f;
  f.Open();
  auto t = SampleTask("t1", "v1", kStatusQueued);
  auto first = f.store->UpsertTask(t).value();
  // The second save tries to change the task's video and URL as well as its state. Only the state
  // goes through: video id, URL and creation time stay as first written.
  t.VideoID = "changed";
  t.URL = "https://changed";
  t.Status = std::string(kStatusDownloading);
  t.Progress = 42.5;
  t.Speed = "1.2MiB/s";
  ASSERT_TRUE(f.store->UpsertTask(t));
  auto got = f.store->GetTask("t1").value().value();
  EXPECT_EQ(got.VideoID, "v1");
  EXPECT_EQ(got.URL, "https://example.com/v1");
  EXPECT_EQ(got.CreatedAt, first.CreatedAt);
  EXPECT_EQ(got.Status, "downloading");
  EXPECT_DOUBLE_EQ(got.Progress, 42.5);

  for (int i = 0; i < 60; ++i) ASSERT_TRUE(f.store->UpsertTask(SampleTask("x" + std::to_string(i), "v2", kStatusQueued)));
  // A limit of 0 means the default of 50, not no limit: 61 tasks are stored by now, t1 and x0 to
  // x59.
  auto all = f.store->ListTasks(0).value();
  EXPECT_EQ(all.size(), 50u);
  EXPECT_EQ(all.front().ID, "x59");
  EXPECT_EQ(f.store->ListTasks(3).value().size(), 3u);
  EXPECT_EQ(f.store->GetLatestTaskByVideoID("v2").value()->ID, "x59");
}

TEST(StoreTaskTest, InterruptedTasksFailKeepingStageAndProgress) {
  StoreFixture f;
  f.Open();
  auto running = SampleTask("d", "v", kStatusDownloading);
  running.Progress = 37;
  ASSERT_TRUE(f.store->UpsertTask(running));
  ASSERT_TRUE(f.store->UpsertTask(SampleTask("q", "v", kStatusQueued)));
  ASSERT_TRUE(f.store->UpsertTask(SampleTask("p", "v", kStatusProcessing)));
  ASSERT_TRUE(f.store->UpsertTask(SampleTask("c", "v", kStatusCompleted)));
  f.Open();  // restart
  // Queued, downloading and processing tasks can't have gone on through the restart, so all three
  // become failed; the completed one is left alone.
  ASSERT_TRUE(f.store->MarkInterruptedTasksFailed());
  auto d = f.store->GetTask("d").value().value();
  EXPECT_EQ(d.Status, "failed");
  // Status and error message change, but stage and progress stay where they were, so the task
  // still tells how far it got.
  EXPECT_EQ(d.Stage, "downloading");
  EXPECT_DOUBLE_EQ(d.Progress, 37);
  EXPECT_EQ(d.ErrorMessage, "Download interrupted when app closed; retry to resume.");
  EXPECT_EQ(f.store->GetTask("q").value()->Status, "failed");
  EXPECT_EQ(f.store->GetTask("p").value()->Status, "failed");
  EXPECT_EQ(f.store->GetTask("c").value()->Status, "completed");
}

TEST(StoreTaskTest, InactiveCleanups) {
  StoreFixture f;
  f.Open();
  ASSERT_TRUE(f.store->UpsertTask(SampleTask("f1", "v1", kStatusFailed)));
  ASSERT_TRUE(f.store->UpsertTask(SampleTask("c1", "v1", kStatusCanceled)));
  ASSERT_TRUE(f.store->UpsertTask(SampleTask("ok1", "v1", kStatusCompleted)));
  ASSERT_TRUE(f.store->UpsertTask(SampleTask("f2", "v2", kStatusFailed)));
  ASSERT_TRUE(f.store->UpsertTask(SampleTask("f3", "v3", kStatusFailed)));
  ASSERT_TRUE(f.store->UpsertTask(SampleTask("a3", "v3", kStatusQueued)));

  // Saving v1 drops its failed and canceled tasks, not the completed one.
  ASSERT_TRUE(f.store->UpsertVideo(SampleVideo("v1", {})));
  EXPECT_FALSE(f.store->GetTask("f1").value());
  EXPECT_FALSE(f.store->GetTask("c1").value());
  EXPECT_TRUE(f.store->GetTask("ok1").value());

  // Empty because saving v1 had already removed f1 and c1, and a completed task doesn't count as
  // inactive.
  EXPECT_TRUE(f.store->DeleteInactiveTasksByVideoID("v1").value().empty());
  auto by_video = f.store->DeleteInactiveTasksByVideoID("v2").value();
  EXPECT_EQ(by_video, std::vector<std::string>{"f2"});

  // Stale clean-up only touches tasks of videos in the library.
  ASSERT_TRUE(f.store->UpsertTask(SampleTask("f1b", "v1", kStatusFailed)));
  ASSERT_TRUE(f.store->CleanupStaleTasks());
  EXPECT_FALSE(f.store->GetTask("f1b").value());
  EXPECT_TRUE(f.store->GetTask("f3").value());

  // This clears tasks whether or not their video is in the library: of the remaining ok1, f3 and
  // a3 only f3 is inactive. The returned ids tell the caller which tasks went.
  auto cleared = f.store->ClearInactiveTasks().value();
  EXPECT_EQ(cleared, std::vector<std::string>{"f3"});
  EXPECT_TRUE(f.store->GetTask("a3").value());
  EXPECT_TRUE(f.store->ClearInactiveTasks().value().empty());
}

}  // namespace
}  // namespace lumaread::library
