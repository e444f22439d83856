/*
 * Exercises the export methods by name against a real store and exporter working in a temporary
 * folder. The fixture builds the chain from store to service and replaces the system opener with
 * one that records paths, so tests can check what would have been opened. One test covers refused
 * arguments, one writes files and tries to open them along with foreign paths, and one looks up
 * the subtitle line behind a saved word. Each test starts from a vocabulary holding the single
 * word "run".
 */
#include <gtest/gtest.h>

#include "desktop/service.h"
#include "export/exporter.h"
#include "library/store.h"
#include "tasks/manager.h"
#include "tests/support/temp_dir.h"
#include "toolchain/manager.h"

namespace lumaread::desktop {
namespace {

using lumaread::testing::TempDir;

struct ExportServiceFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the service goes before the exporter, managers and
  // store it points to, and the folder goes after them. Keep this order when adding members.
  TempDir dir;
  std::unique_ptr<library::Store> store;
  std::unique_ptr<toolchain::Manager> tools;
  std::unique_ptr<tasks::Manager> tasks;
  std::unique_ptr<exports::Exporter> exporter;
  std::unique_ptr<DesktopService> service;
  std::vector<std::string> opened;

  void SetUp() override {
    store = std::move(*library::Store::Open(dir / "app" / "lumaread.db", dir / "lib"));
    ASSERT_TRUE(store->ReplaceVocabularyJSON(R"([{"normalizedWord":"run","word":"run","status":"saved"}])"));
    tools = std::make_unique<toolchain::Manager>(dir / "app");
    tasks = std::make_unique<tasks::Manager>(*store, *tools);
    exports::Exporter::Options eo;
    eo.store = store.get();
    eo.out_dir = dir / "exports";
    exporter = std::make_unique<exports::Exporter>(std::move(eo));
    ServiceConfig cfg;
    cfg.store = store.get();
    cfg.tasks = tasks.get();
    cfg.toolchain = tools.get();
    cfg.exporter = exporter.get();
    cfg.callbacks.openPathInOS = [this](const std::string& p) -> Status {
      opened.push_back(p);
      return Ok();
    };
    service = std::make_unique<DesktopService>(std::move(cfg));
  }
  Result<Json> Call(std::string_view name, Json args) { return service->CallByName(name, args); }
};

TEST_F(ExportServiceFixture, RefusesBadArguments) {
  // The cases in turn: no key list, a text in its place, a number as key, an empty key, options
  // that are a text, a language with dots and a slash, and a deck name whose JSON escape parses to
  // a real line break.
  const char* bad[] = {
      R"([])", R"(["run"])", R"([[1]])", R"([[""]])", R"([["run"], "x"])",
      R"([["run"], {"translationLanguage": "../zh"}])", R"([["run"], {"deckName": "a\nb"}])",
  };
  for (const char* args : bad) {
    auto r = Call("ExportAnkiPackage", Json::parse(args));
    // Stops here on an unexpected success, since the next line reads the error.
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error().message(), "invalid arguments") << args;
  }
  EXPECT_EQ(Call("ExportAnkiPackage", Json::parse("[[]]")).error().message(), exports::kNothingToExport);
  EXPECT_FALSE(Call("ExportVocabularyFile", Json::parse(R"(["xml"])")));
}

TEST_F(ExportServiceFixture, WritesFilesAndOpensOnlyItsOwn) {
  auto pkg = Call("ExportAnkiPackage", Json::parse(R"([["run"], {"deckName": "English::Video"}])"));
  ASSERT_TRUE(pkg) << pkg.error().message();
  // One card for the seeded word, and no clips, as this test adds no video to the library.
  EXPECT_EQ((*pkg)["cards"], 1);
  EXPECT_EQ((*pkg)["clips"], 0);
  auto csv = Call("ExportVocabularyFile", Json::parse(R"(["csv"])"));
  ASSERT_TRUE(csv);
  const std::string path = (*csv)["path"];
  EXPECT_TRUE(std::filesystem::is_regular_file(path));

  ASSERT_TRUE(Call("OpenExportedFile", Json::array({(*pkg)["path"]})));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (*pkg)["path"].get<std::string>());
  // The name fits the pattern but the folder is wrong. The list below adds a wrong prefix, a wrong
  // extension and a parent spelled through "..".
  const std::string outside = (dir / "lib" / "lumaread-x.apkg").string();
  for (const std::string& p : {outside, (dir / "exports" / "other.apkg").string(), (dir / "exports" / "lumaread-x.sh").string(),
                               (dir / "exports" / ".." / "exports" / "lumaread-a.csv").string()}) {
    EXPECT_FALSE(Call("OpenExportedFile", Json::array({p}))) << p;
  }
  // Still one entry, so no refused path reached the opener.
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ExportServiceFixture, WordMomentIsTheSavedLineOfALibraryVideo) {
  auto srt = dir.Write("lib/Talk/video.en.srt", "1\n00:00:01,000 --> 00:00:02,500\nRun, she said.\n");
  auto mp4 = dir.Write("lib/Talk/video.mp4", "x");
  library::VideoItem v;
  v.VideoID = "loc_0123456789ab";
  // The same address stands in the "videoUrl" of the word "run" below, tying the entry to this
  // video.
  v.SourceURL = "file:///talk.mp4";
  v.FolderPath = (dir / "lib" / "Talk").string();
  v.MediaPath = mp4.string();
  v.Subtitles = {{"en", "video.en.srt", srt.string(), "srt", false}};
  ASSERT_TRUE(store->UpsertVideo(v));
  // Replaces the vocabulary from SetUp. "far" has no source line or video, so it is a known word
  // without a moment.
  ASSERT_TRUE(store->ReplaceVocabularyJSON(R"([{"normalizedWord":"run","word":"run","sourceText":"Run, she said.",
    "videoUrl":"file:///talk.mp4","videoTime":1},{"normalizedWord":"far","word":"far"}])"));
  auto m = Call("GetWordMoment", Json::array({"run"}));
  ASSERT_TRUE(m) << m.error().message();
  // The end, 2500, appears only in the subtitle cue (00:00:02,500); the vocabulary entry holds
  // just the time 1.
  EXPECT_EQ(*m, Json::parse(R"({"videoId":"loc_0123456789ab","startMs":1000,"endMs":2500,"sentence":"Run, she said."})"));
  EXPECT_TRUE(Call("GetWordMoment", Json::array({"far"}))->is_null());
  // An unknown word answers null just like one without a moment, whereas a key that is not a text
  // is an error.
  EXPECT_TRUE(Call("GetWordMoment", Json::array({"missing"}))->is_null());
  EXPECT_FALSE(Call("GetWordMoment", Json::array({1})));
}

}  // namespace
}  // namespace lumaread::desktop
