// Dictionary packages and the remote lookup of the desktop client against the
// real account service over loopback, on SQLite and on PostgreSQL; then the
// desktop service's methods and the bridge serving what was installed.

#include <gtest/gtest.h>

#include "account/client.h"
#include "account/dictionary.h"
#include "bridge/server.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/http_client.h"
#include "desktop/service.h"
#include "library/store.h"
#include "tasks/manager.h"
#include "tests/support/cloud_fixture.h"
#include "tests/support/dictionary_packages.h"
#include "tests/support/temp_dir.h"
#include "toolchain/manager.h"

namespace lumaread::account {
namespace {

using namespace std::chrono_literals;
using lumaread::testing::CloudBackend;
using lumaread::testing::CloudFixture;
using lumaread::testing::CloudFixtureOptions;
using lumaread::testing::PublishPackage;
using lumaread::testing::PublishedPackage;
using lumaread::testing::TempDir;
using lumaread::testing::WriteManifest;

// Each test publishes packages into a temporary folder served by the cloud fixture, then runs a
// sync or lookup and compares the returned result with the installed file and the settings kept in
// the store. SetUp builds the chain the tests share: service, store, client, then Dictionaries on
// top of the last two. Time comes from now_, which the tests move by hand, so waits of minutes
// cost nothing. A test that needs a session calls SignIn itself; French, Spanish and Portuguese
// packages are synced here without one.
constexpr int64_t kStart = 1800000000000;  // the test clock's first reading

const Json kChineseV1 = {{"apple", {"n. 苹果"}}, {"run", {"v. 跑"}}};
// Against V1, "run" gains a meaning and "zebra" is new, so the entry count goes from 2 to 3 while
// a changed entry is covered too.
const Json kChineseV2 = {{"apple", {"n. 苹果"}}, {"run", {"v. 跑", "v. 经营"}}, {"zebra", {"n. 斑马"}}};

class DictionaryCloudTest : public ::testing::TestWithParam<CloudBackend> {
 protected:
  void SetUp() override {
    CloudFixtureOptions o;
    o.backend = GetParam();
    // Tests write to this folder after the service has started, so a package published in the
    // middle of a test is what the next sync meets.
    o.dictionaries_dir = published_.path();
    CloudFixture::StartForTest(o, &cloud_);
    // Everything below needs the service's URL, so setup stops here when the fixture gave no
    // service.
    if (!cloud_) return;
    auto s = library::Store::Open(dir_ / "app" / "lumaread.db", dir_ / "lib");
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
    Client::Options co;
    std::string url = cloud_->BaseUrl();
    // The client sees this one variable and nothing of the real environment, so a developer's own
    // settings cannot redirect the test. The URL is captured by value because the function is
    // still used after SetUp returns.
    co.getenv = [url](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "LUMAREAD_API_URL") return url;
      return std::nullopt;
    };
    co.default_api_url = "";
    co.default_google_client_id = "";
    client_ = std::make_unique<Client>(*store_, co);
    Dictionaries::Options dopts;
    dopts.getenv = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    // Reads the member at each call, so a test that changes now_ moves the clock of the existing
    // Dictionaries object.
    dopts.now = [this] { return now_; };
    dicts_ = std::make_unique<Dictionaries>(*client_, *store_, dopts);
  }

  // Takes the code from the fixture instead of a mailbox. The order matters: LatestCode has a code
  // for this address only after the request, and the challenge id ties the verification to that
  // request.
  void SignIn() {
    const std::string email = "words@example.com";
    auto challenge = client_->RequestEmailCode(ctx_, email);
    ASSERT_TRUE(challenge) << challenge.error().message();
    auto session = client_->VerifyEmailCode(ctx_, email, challenge->challengeId,
                                            cloud_->LatestCode(email).value_or(""));
    ASSERT_TRUE(session) << session.error().message();
  }

  Result<DictionarySyncResult> Sync(const std::string& language, bool force) {
    return dicts_->SyncDictionaryPackage(ctx_, appdata(), language, force);
  }

  std::filesystem::path appdata() const { return dir_ / "appdata"; }
  // Repeats the layout the sync writes to, one file per language. If the installed path changes,
  // this helper must follow.
  std::filesystem::path Installed(const std::string& language) const {
    return appdata() / "dictionaries" / (language + ".json");
  }
  // An unreadable file yields a marker that is not JSON, so comparing its parsed content with
  // expected entries fails with a plain difference.
  std::string InstalledText(const std::string& language) const {
    return fs::ReadFile(Installed(language)).value_or("<missing>");
  }
  std::string Setting(const std::string& key) { return store_->GetSetting(key).value_or("<error>"); }

  // Members are destroyed from the bottom up: dicts_ goes before the client and store it was built
  // on, the service before the folder it serves, and the temporary folders last.
  TempDir dir_, published_;
  Context::Ptr ctx_ = Context::Background();
  int64_t now_ = kStart;
  std::unique_ptr<CloudFixture> cloud_;
  std::unique_ptr<library::Store> store_;
  std::unique_ptr<Client> client_;
  std::unique_ptr<Dictionaries> dicts_;
};

// The stages build on each other through one store and one clock: install at kStart, two checks 30
// minutes later, a repair 61 seconds after those, then an upgrade.
TEST_P(DictionaryCloudTest, InstallsThenFindsItUnchangedThenTakesANewerOne) {
  SignIn();
  PublishedPackage v1 = PublishPackage(published_.path(), "englishChinese", "v1", 1000, kChineseV1);
  auto first = Sync("englishChinese", false);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->updated);
  EXPECT_FALSE(first->skipped);
  ASSERT_TRUE(first->meta);
  // Comparing the whole object also catches a stray field. The count is 2 for "apple" and "run",
  // the digest is the one published in the manifest, and the check time is kStart because the
  // clock has not moved.
  EXPECT_EQ(ToJson(*first->meta), (Json{{"language", "englishChinese"}, {"version", "v1"}, {"publishedAt", 1000},
                                        {"entryCount", 2}, {"sha256", v1.manifest["sha256"]},
                                        {"lastCheckedAt", kStart}}));
  // The file holds the entries object only.
  EXPECT_EQ(ParseJson(InstalledText("englishChinese")).value_or(Json()), kChineseV1);
  EXPECT_EQ(ParseJson(Setting("dict.pkg.meta.v1:englishChinese")).value_or(Json()), ToJson(*first->meta));
  // The check time has its own setting, as decimal text, beside the copy inside the metadata.
  EXPECT_EQ(Setting("dict.pkg.check.v1:englishChinese"), std::to_string(kStart));

  // Within a day, an unforced check makes no request.
  now_ += 30 * 60 * 1000;
  auto skipped = Sync("englishChinese", false);
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->skipped);
  EXPECT_FALSE(skipped->updated);
  // A skipped call must leave the time alone. If it moved, frequent unforced calls would keep
  // pushing the next real check further away.
  EXPECT_EQ(Setting("dict.pkg.check.v1:englishChinese"), std::to_string(kStart));

  // Forced: the service has the same package, only the check time moves.
  auto same = Sync("englishChinese", true);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_FALSE(same->updated);
  EXPECT_FALSE(same->skipped);
  ASSERT_TRUE(same->meta);
  EXPECT_EQ(same->meta->version, "v1");
  EXPECT_EQ(same->meta->lastCheckedAt, now_);

  // A deleted file is fetched again at the next check, a minute later.
  std::filesystem::remove(Installed("englishChinese"));
  // The forced check has just recorded now_, so 61 seconds is far inside the day that normally
  // skips. Only the missing file makes this unforced call fetch.
  now_ += 61 * 1000;
  auto again = Sync("englishChinese", false);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->updated);
  EXPECT_EQ(ParseJson(InstalledText("englishChinese")).value_or(Json()), kChineseV1);

  // The later publication time, 2000 against 1000, is needed because an older package is refused.
  // The sync is forced since the last check happened at this same clock reading.
  PublishPackage(published_.path(), "englishChinese", "v2", 2000, kChineseV2);
  auto newer = Sync("englishChinese", true);
  ASSERT_TRUE(newer) << newer.error().message();
  EXPECT_TRUE(newer->updated);
  EXPECT_EQ(newer->meta->version, "v2");
  EXPECT_EQ(newer->meta->entryCount, 3);
  EXPECT_EQ(ParseJson(InstalledText("englishChinese")).value_or(Json()), kChineseV2);
  // Nothing but the installed file is left in the folder.
  int files = 0;
  // Counts whatever is in the folder, so a temporary file left behind by any of the three installs
  // would make it 2 or more.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(appdata() / "dictionaries")) ++files;
  EXPECT_EQ(files, 1);
}

TEST_P(DictionaryCloudTest, BadManifestsAndPackagesNeverReplaceTheInstalledOne) {
  // The baseline every rejected case must leave in place. Its time of 2000 lies between the 1000
  // of the "older" case and the 3000 of v3.
  PublishedPackage v2 = PublishPackage(published_.path(), "englishFrench", "v2", 2000, Json{{"house", {"maison"}}});
  ASSERT_TRUE(Sync("englishFrench", true));
  const std::string installed = InstalledText("englishFrench");
  const std::string meta = Setting("dict.pkg.meta.v1:englishFrench");

  // v3's document as published; each case changes its manifest.
  PublishedPackage v3 = PublishPackage(published_.path(), "englishFrench", "v3", 3000, Json{{"house", {"logis"}}});
  // Copies v3's manifest and changes one field, so no case inherits another's damage. Keeping the
  // time of 3000 gets the other cases past the downgrade check to the error they name.
  auto with = [&](const char* key, Json value) {
    Json m = v3.manifest;
    m[key] = std::move(value);
    return m;
  };
  // A real digest of another document is well formed, so it passes the field checks and fails only
  // when compared with the downloaded bytes.
  std::string other_digest = v2.manifest["sha256"];
  struct Case {
    const char* name;
    Json manifest;
    std::string error;
  };
  // The errors show how far each case gets. Bad fields, including a size one byte over the
  // maximum, are refused as manifest errors; the size and digest cases are caught against the real
  // document; "v9" is a valid name with no document behind it, so the download answers 404.
  const Case cases[] = {
      {"older", with("publishedAt", 1000), "dictionary downgrade rejected"},
      {"size too large", with("byteLength", v3.document.size() + 1), "dictionary package byte length mismatch"},
      {"size too small", with("byteLength", v3.document.size() - 1), "dictionary package byte length mismatch"},
      {"digest", with("sha256", other_digest), "dictionary package sha256 mismatch"},
      {"version with slash", with("version", "../v3"), "invalid dictionary manifest fields"},
      {"zero size", with("byteLength", 0), "invalid dictionary manifest fields"},
      {"over 50 MiB", with("byteLength", kMaxDictionaryPackageBytes + 1), "invalid dictionary manifest fields"},
      {"other language", with("language", "englishSpanish"), "invalid dictionary manifest fields"},
      {"schema", with("schemaVersion", 2), "invalid dictionary manifest fields"},
      {"missing package", with("version", "v9"), "dictionary package download failed (HTTP 404)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteManifest(published_.path(), "englishFrench", c.manifest);
    auto r = Sync("englishFrench", true);
    // Stops the test at the first accepted package, because the later cases compare against the
    // installed one.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(InstalledText("englishFrench"), installed);
    // The metadata also holds lastCheckedAt, so this shows that a failed check does not move that
    // time either.
    EXPECT_EQ(Setting("dict.pkg.meta.v1:englishFrench"), meta);
  }

  // A document whose bytes match but which names another package.
  PublishedPackage odd = PublishPackage(published_.path(), "englishFrench", "v4", 4000, Json{{"a", {"b"}}});
  Json doc = ParseJson(odd.document).value();
  // The document now says v5 while its file name and manifest say v4.
  doc["version"] = "v5";
  std::string bytes = DumpJson(doc);
  ASSERT_TRUE(fs::WriteFileAtomic(published_.path() / "store" / "englishFrench" / "v4.json", bytes));
  Json m = odd.manifest;
  // Length and digest are recomputed from the very bytes written above. Otherwise one of those
  // checks would fail first and the identity check would not be reached.
  m["byteLength"] = bytes.size();
  m["sha256"] = crypto::Sha256Hex(bytes);
  WriteManifest(published_.path(), "englishFrench", m);
  auto r = Sync("englishFrench", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "dictionary package identity mismatch");
  EXPECT_EQ(InstalledText("englishFrench"), installed);

  // v3 was published at 3000 and the refused v4 at 4000. Accepting v3 now proves that the refusal
  // recorded nothing, since a remembered 4000 would make this a downgrade.
  WriteManifest(published_.path(), "englishFrench", v3.manifest);
  auto good = Sync("englishFrench", true);
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_TRUE(good->updated);
}

TEST_P(DictionaryCloudTest, SignedOutSkipsServiceLanguagesButTheStoreStillUpdates) {
  PublishPackage(published_.path(), "englishJapanese", "v1", 1000, Json{{"cat", {"猫"}}});
  PublishPackage(published_.path(), "englishSpanish", "v1", 1000, Json{{"cat", {"gato"}}});
  // Without a session this is a successful result marked as skipped, not an error, so callers need
  // no special case for signed-out users.
  auto service = Sync("englishJapanese", false);
  ASSERT_TRUE(service) << service.error().message();
  EXPECT_TRUE(service->skipped);
  EXPECT_FALSE(service->updated);
  EXPECT_FALSE(fs::Exists(Installed("englishJapanese")));
  // Not counted as a check: signing in checks at once.
  EXPECT_EQ(Setting("dict.pkg.check.v1:englishJapanese"), "");

  auto store = Sync("englishSpanish", false);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_TRUE(store->updated);
  EXPECT_EQ(ParseJson(InstalledText("englishSpanish")).value_or(Json()), (Json{{"cat", {"gato"}}}));

  SignIn();
  // Unforced and at the same clock reading as the skipped call, so it succeeds only because that
  // call recorded no check.
  auto after = Sync("englishJapanese", false);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_TRUE(after->updated);

  auto bad = Sync("englishGerman", true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unsupported dictionary language");
}

TEST_P(DictionaryCloudTest, LookupAsksTheServiceOnceAndCachesOnlyAnswers) {
  // The spaces and the blank meaning are deliberate: the lookup trims each meaning and drops blank
  // ones, which leaves one.
  PublishPackage(published_.path(), "englishKorean", "v1", 1000, Json{{"zebra", {" 얼룩말 ", ""}}});
  // Signed out: no answer and no error.
  auto out = dicts_->LookupDictionary(ctx_, "zebra", "englishKorean");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_FALSE(*out);

  SignIn();
  // The word is trimmed and lowercased before use, so "  Zebra " is answered as "zebra" and cached
  // under that key. The plain "zebra" lookup below then finds it.
  auto hit = dicts_->LookupDictionary(ctx_, "  Zebra ", "englishKorean");
  ASSERT_TRUE(hit) << hit.error().message();
  ASSERT_TRUE(*hit);
  EXPECT_EQ(ToJson(**hit), (Json{{"word", "zebra"}, {"meanings", {"얼룩말"}}}));
  EXPECT_FALSE(Setting("dict.cache.v1:englishKorean:zebra").empty());

  // The cached answer needs no service: it has gone away.
  std::filesystem::remove_all(published_.path() / "service");
  auto cached = dicts_->LookupDictionary(ctx_, "zebra", "englishKorean");
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ((*cached)->meanings, std::vector<std::string>{"얼룩말"});

  // An unknown word, one of 129 letters and one of spaces only each give an empty answer without
  // an error.
  for (const std::string& word : {std::string("horse"), std::string(129, 'a'), std::string("   ")}) {
    auto none = dicts_->LookupDictionary(ctx_, word, "englishKorean");
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_FALSE(*none) << word;
  }
  // A miss is not stored, so a word that a later package adds is not hidden by an old empty
  // answer.
  EXPECT_EQ(Setting("dict.cache.v1:englishKorean:horse"), "");
  auto bad = dicts_->LookupDictionary(ctx_, "zebra", "englishGerman");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unsupported dictionary language");
}

// The desktop service publishes an installed package, and the bridge serves
// the installed file to the page.
TEST_P(DictionaryCloudTest, DesktopServicePublishesAnUpdateAndTheBridgeServesIt) {
  PublishPackage(published_.path(), "englishPortuguese", "v1", 1000, Json{{"house", {"casa"}}});
  toolchain::Options topts;
  topts.app_data_dir = appdata();
  // The tool and thumbnail addresses point at loopback, which keeps this test from reaching public
  // servers.
  topts.ytdlp_release_base = "http://127.0.0.1:9";
  topts.ffmpeg_linux_base = "http://127.0.0.1:9";
  toolchain::Manager tools(topts);
  tasks::ManagerOptions mopts;
  mopts.thumbnail_host = "http://127.0.0.1:9";
  tasks::Manager tasks(*store_, tools, mopts);
  // The configuration takes plain pointers to the locals above and to fixture members. Declaring
  // the service after them means it is destroyed first.
  desktop::ServiceConfig cfg;
  cfg.version = "0.1.1";
  cfg.appDataDir = appdata().string();
  cfg.store = store_.get();
  cfg.tasks = &tasks;
  cfg.toolchain = &tools;
  cfg.account = client_.get();
  cfg.dictionaries = dicts_.get();
  desktop::DesktopService service(std::move(cfg));
  // Subscribes before the call so that the event of the first sync is not missed.
  auto events = tasks.Subscribe();

  // Arguments go by position, language then force, and the answer comes back as JSON, as for a
  // call from the page.
  auto updated = service.CallByName("SyncDictionaryPackage", Json::array({"englishPortuguese", true}));
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ((*updated)["updated"], true);
  auto event = events.queue().NextFor(2s);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->type, "dictionary.updated");
  EXPECT_EQ(event->payload, (*updated)["meta"]);

  auto same = service.CallByName("SyncDictionaryPackage", Json::array({"englishPortuguese", true}));
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ((*same)["updated"], false);
  // The wait of 200 ms bounds how long silence is watched for; the first event is already off the
  // queue.
  EXPECT_FALSE(events.queue().NextFor(200ms)) << "an unchanged package publishes nothing";

  // The force argument is left out here, and the call still gets as far as judging the language.
  auto bad = service.CallByName("SyncDictionaryPackage", Json::array({"englishGerman"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unsupported dictionary language");
  // "house" is in the package installed above, yet the answer is null: this method does not fall
  // back to the installed file.
  auto none = service.CallByName("LookupRemoteDictionary", Json::array({"house", "englishPortuguese"}));
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->is_null());  // signed out

  bridge::Config bc;
  // Port 0 lets the system choose a free port, so the address is read from BaseURL after Start.
  bc.Port = 0;
  bc.AppDataDir = appdata().string();
  bc.Store = store_.get();
  bc.Tasks = &tasks;
  bc.Toolchain = &tools;
  bc.ThumbnailHost = "http://127.0.0.1:9";
  auto bridge = bridge::NewServer(bc);
  ASSERT_TRUE(bridge->Start());
  http::Client http;
  auto served = http.Get(ctx_, bridge->BaseURL() + "/v1/dictionaries/englishPortuguese");
  ASSERT_TRUE(served) << served.error().message();
  EXPECT_EQ(served->status, 200);
  // The body must match the file byte for byte. The parsed comparison after it shows that the page
  // gets the bare entries, without the package's other fields.
  EXPECT_EQ(served->body, InstalledText("englishPortuguese"));
  EXPECT_EQ(ParseJson(served->body).value_or(Json()), (Json{{"house", {"casa"}}}));
  EXPECT_TRUE(bridge->Shutdown(Context::WithTimeout(Context::Background(), 3s)));
}

// Runs each test once per backend, with a new fixture every time. The last argument gives the runs
// readable names in place of index numbers.
INSTANTIATE_TEST_SUITE_P(Backends, DictionaryCloudTest,
                         ::testing::Values(CloudBackend::kSqlite, CloudBackend::kPostgres),
                         [](const auto& info) { return info.param == CloudBackend::kSqlite ? "Sqlite" : "Postgres"; });

}  // namespace
}  // namespace lumaread::account
