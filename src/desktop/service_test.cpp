/*
 * Drives the desktop service through calls by method name, over a real store, toolchain manager
 * and task manager in a temp folder. A fixture builds those managers, hands them to the service
 * and subscribes to the event stream, so a test can check both the answer to a call and the events
 * it announced. File pickers and the system opener are callbacks that tests script or record. Some
 * tests write to the store directly, to stand in for another writer or to prepare state without
 * going through the service. Reading the events drains them, so a later check sees what came after
 * the previous one.
 */
#include "desktop/service.h"

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "core/event_hub.h"
#include "desktop/method_id.h"
#include "export/apkg.h"
#include "learning/fsrs.h"
#include "library/store.h"
#include "tasks/manager.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "toolchain/manager.h"

namespace lumaread::desktop {
namespace {

using namespace std::chrono_literals;
using lumaread::testing::TempDir;

// The service over real managers in a temp folder, with recorded shell callbacks.
struct ServiceFixture {
  // Members are destroyed in reverse order, so the folder goes last. The subscription goes first,
  // then the service, which was given raw pointers to the three managers, then the managers
  // themselves. Keep this order when adding a member.
  TempDir dir;
  std::unique_ptr<library::Store> store;
  std::unique_ptr<toolchain::Manager> tools;
  std::unique_ptr<tasks::Manager> tasks;
  std::unique_ptr<DesktopService> service;
  std::vector<std::string> opened;
  std::string picked_subtitle;
  EventHub::Subscription events;

  ServiceFixture() {
    auto s = library::Store::Open(dir / "app" / "lumaread.db", dir / "lib");
    EXPECT_TRUE(s) << s.error().message();
    store = std::move(*s);
    toolchain::Options topts;
    topts.app_data_dir = dir / "app";
    tools = std::make_unique<toolchain::Manager>(topts);
    tasks = std::make_unique<tasks::Manager>(*store, *tools);
    // Subscribed before the service exists, so no event from a call in a test can be missed.
    events = tasks->Subscribe();
    ServiceConfig cfg;
    cfg.version = "0.1.1";
    cfg.appDataDir = (dir / "app").string();
    cfg.bridgeURL = "http://127.0.0.1:48215";
    cfg.bridgePort = 48215;
    cfg.token = "tok";
    cfg.store = store.get();
    cfg.tasks = tasks.get();
    cfg.toolchain = tools.get();
    // Both callbacks capture this, so a fixture has to stay at one address for as long as its
    // service lives. Each test keeps it as a plain local.
    cfg.callbacks.openPathInOS = [this](const std::string& p) {
      opened.push_back(p);
      return Ok();
    };
    // Read at the time of the call: a test sets picked_subtitle just before importing, and leaving
    // it empty plays a cancelled picker.
    cfg.callbacks.pickSubtitleFile = [this] { return picked_subtitle; };
    service = std::make_unique<DesktopService>(std::move(cfg));
  }

  Result<Json> Call(std::string_view name, Json args = Json::array()) { return service->CallByName(name, args); }

  // Takes events off the queue until 50 ms pass without a new one, then returns their types in
  // order of arrival. The events are gone afterwards, so tests also call it with the result thrown
  // away to clear what earlier steps produced. An empty answer costs the full 50 ms wait.
  std::vector<std::string> EventTypes() {
    std::vector<std::string> types;
    while (auto e = events.queue().NextFor(50ms)) types.push_back(e->type);
    return types;
  }

  // Goes straight to the store, so it announces nothing and the event lists below hold just what
  // service calls caused. The paths are filled in, but no folder or media file is created here.
  library::VideoItem AddVideo(const std::string& id) {
    library::VideoItem v;
    v.VideoID = id;
    v.Title = "Morning News";
    v.SourceURL = "https://example.com/v";
    v.FolderPath = (dir / "lib" / id).string();
    v.MediaPath = v.FolderPath + "/video.mp4";
    auto saved = store->UpsertVideo(v);
    EXPECT_TRUE(saved);
    return *saved;
  }
};

TEST(DesktopServiceTest, RuntimeInfoKeysInOrder) {
  ServiceFixture f;
  auto info = f.Call("GetRuntimeInfo");
  ASSERT_TRUE(info);
  std::vector<std::string> keys;
  for (auto it = info->begin(); it != info->end(); ++it) keys.push_back(it.key());
  // The order counts as well as the names: a JSON type that sorted its keys would put bridgePort
  // first and fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "platform", "bridgeUrl", "bridgePort", "bridgeToken",
                                            "libraryDir", "defaultLibraryDir", "managedBinDir"}));
  EXPECT_EQ((*info)["platform"], buildPlatform());
  EXPECT_TRUE((*info)["platform"].get<std::string>().starts_with("linux/"));
  EXPECT_EQ((*info)["libraryDir"], (f.dir / "lib").string());
  EXPECT_EQ((*info)["managedBinDir"], f.tools->ManagedBinDir());
  // A default-constructed RuntimeInfo has no default folder, and the key is then left out rather
  // than sent as null or an empty string.
  RuntimeInfo no_default;
  EXPECT_FALSE(ToJson(no_default).contains("defaultLibraryDir"));
}

TEST(DesktopServiceTest, DispatchRejectsUnknownIdsAndBadArguments) {
  ServiceFixture f;
  // An id that matches no method is an error result like any other, so the caller gets a message
  // and not an exception.
  EXPECT_EQ(f.service->Call(12345, Json::array()).error().message(), "unknown method");
  EXPECT_EQ(f.Call("GetVideo", Json::array({42})).error().message(), "invalid arguments");
  EXPECT_EQ(f.Call("OpenPlayerWindow", Json::array({"abcd1234", "yes", false})).error().message(),
            "invalid arguments");
  // Every method the service registers is one the page knows by id.
  for (const auto& m : kDesktopMethods) {
    // Table entries without a registered method are passed over, since registration depends on the
    // configuration: the update methods, for one, are not added when there is no updater.
    if (f.service->HasMethod(m.name)) {
      EXPECT_TRUE(findDesktopMethod(desktopMethodID(m.name)).has_value());
    }
  }
}

TEST(DesktopServiceTest, VideoIdGuardAndLibraryMethods) {
  ServiceFixture f;
  // An empty id, a path that climbs out of the library, an id with a space and one of a single
  // character are all stopped by the guard, before any lookup.
  for (const char* bad : {"", "../etc", "a b", "x"}) {
    EXPECT_EQ(f.Call("GetVideo", Json::array({bad})).error().message(), "invalid video ID") << bad;
  }
  // A well-formed id that is not in the library passes the guard, and GetVideo answers null as a
  // success. OpenVideoFolder below treats the same id as an error, since it has nothing to open.
  auto missing = f.Call("GetVideo", Json::array({"abcd1234"}));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->is_null());
  EXPECT_EQ(f.Call("OpenVideoFolder", Json::array({"abcd1234"})).error().message(), "video not found");

  auto v = f.AddVideo("abcd1234");
  ASSERT_TRUE(f.Call("OpenVideoFolder", Json::array({"abcd1234"})));
  ASSERT_EQ(f.opened.size(), 1u);
  EXPECT_EQ(f.opened[0], v.FolderPath);

  auto renamed = f.Call("RenameVideo", Json::array({"abcd1234", "Evening News"}));
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ((*renamed)["title"], "Evening News");
  // A title of spaces counts as empty. The refusal announces nothing, which is why the event list
  // further down has a single video.updated, from the rename that worked.
  EXPECT_EQ(f.Call("RenameVideo", Json::array({"abcd1234", "  "})).error().message(), "标题不能为空");

  // Deleting an id that is not in the library still succeeds and announces it.
  ASSERT_TRUE(f.Call("DeleteVideo", Json::array({"zzzz9999"})));
  ASSERT_TRUE(f.Call("DeleteVideo", Json::array({"abcd1234"})));
  // One update for the rename, then one deletion for the unknown id and one for the real id.
  // AddVideo and the refused calls leave no trace.
  EXPECT_EQ(f.EventTypes(), (std::vector<std::string>{"video.updated", "video.deleted", "video.deleted"}));
  auto list = f.Call("ListVideos");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST(DesktopServiceTest, VocabularySaveAnnouncesOnlySuccess) {
  ServiceFixture f;
  // The argument is JSON text inside a string, not a JSON array. This text parses, but its top
  // level is an object, so it is refused and no event follows.
  auto bad = f.Call("SaveVocabulary", Json::array({"{\"not\":\"an array\"}"}));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("invalid vocabulary JSON array"));
  EXPECT_TRUE(f.EventTypes().empty());
  ASSERT_TRUE(f.Call("SaveVocabulary", Json::array({R"([{"normalizedWord":"run","savedAt":5}])"})));
  EXPECT_EQ(f.EventTypes(), std::vector<std::string>{"vocabulary.updated"});
  auto text = f.Call("GetVocabulary");
  ASSERT_TRUE(text);
  // The text comes back exactly as it was saved, with the same key order and spacing.
  EXPECT_EQ(text->get<std::string>(), R"([{"normalizedWord":"run","savedAt":5}])");
}

// A window that still holds the list from before another write (a sync's
// write-back, the other window's save) saves with its base: the other
// write's words stay and the window is told the list it should show.
TEST(DesktopServiceTest, VocabularySaveWithABaseMergesAndAnswersTheStoredList) {
  ServiceFixture f;
  const std::string run = R"({"normalizedWord":"run","savedAt":5})";
  const std::string walk = R"({"normalizedWord":"walk","savedAt":6})";
  const std::string jump = R"({"normalizedWord":"jump","savedAt":7})";
  ASSERT_TRUE(f.Call("SaveVocabulary", Json::array({"[" + run + "]"})));
  // Written behind the service's back: the store now holds walk and run, while the window in this
  // test still believes it holds run alone.
  ASSERT_TRUE(f.store->ReplaceVocabularyJSON("[" + walk + "," + run + "]"));  // the other writer
  (void)f.EventTypes();

  auto stale = f.Call("SaveVocabulary", Json::array({"[" + jump + "," + run + "]", "[" + run + "]"}));
  ASSERT_TRUE(stale) << stale.error().message();
  // Compared with its base of run, the window added jump, so jump goes in. Walk is in the store
  // but not in the base, so it is another writer's addition and not a word this window deleted,
  // and it stays. The result has savedAt 7, 6, 5 and differs from what was sent, so it is
  // returned.
  EXPECT_EQ(*stale, Json("[" + jump + "," + walk + "," + run + "]"));
  EXPECT_EQ(f.EventTypes(), std::vector<std::string>{"vocabulary.updated"});
  // Up to date now: nothing to adopt.
  auto current = f.Call("SaveVocabulary", Json::array({"[" + walk + "," + run + "]", *stale}));
  ASSERT_TRUE(current);
  // This save drops jump, which its base did contain, so here the absence is a real deletion. The
  // stored list then equals the one sent, and null tells the window it has nothing to replace.
  EXPECT_TRUE(current->is_null());
  EXPECT_EQ(f.Call("GetVocabulary").value(), Json("[" + walk + "," + run + "]"));

  (void)f.EventTypes();
  auto bad = f.Call("SaveVocabulary", Json::array({"[" + run + "]", "not json"}));
  ASSERT_FALSE(bad);
  // The list itself is valid and only the base is broken, yet the whole save is refused: the error
  // names the base and no event is sent.
  EXPECT_TRUE(bad.error().message().starts_with("invalid vocabulary base JSON array"));
  EXPECT_TRUE(f.EventTypes().empty());
}

TEST(DesktopServiceTest, ImportSubtitleWritesTrackAndAnnounces) {
  ServiceFixture f;
  // The video is looked up before the picker's answer matters: picked_subtitle is still empty
  // here, and the result is the missing-video error, not the null of a cancelled picker.
  EXPECT_EQ(f.Call("ImportVideoSubtitle", Json::array({"abcd1234", ""})).error().message(), "未找到该本地视频");
  auto v = f.AddVideo("abcd1234");
  (void)f.EventTypes();
  // Cancelled picker: nothing happens.
  auto none = f.Call("ImportVideoSubtitle", Json::array({"abcd1234", ""}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());

  // The cue uses the short WebVTT time without hours and carries a position setting, neither of
  // which belongs in plain SRT.
  f.picked_subtitle = f.dir.Write("subs/talk.vtt", "WEBVTT\n\n1\n00:01.000 --> 00:02.500 align:start\nHello there\n").string();
  auto updated = f.Call("ImportVideoSubtitle", Json::array({"abcd1234", ""}));
  ASSERT_TRUE(updated) << updated.error().message();
  ASSERT_EQ((*updated)["subtitles"].size(), 1u);
  // The language argument was empty, so the en in the file name was found from the text.
  EXPECT_EQ((*updated)["subtitles"][0]["fileName"], "video.en.srt");
  EXPECT_EQ((*updated)["subtitles"][0]["imported"], true);  // labelled as the user's file, not the site's
  // The times gain an hour field and a comma before the milliseconds, so 00:01.000 becomes
  // 00:00:01,000, and align:start is dropped.
  EXPECT_EQ(lumaread::testing::ReadAll(std::filesystem::path(v.FolderPath) / "video.en.srt"),
            "1\n00:00:01,000 --> 00:00:02,500\nHello there\n");
  EXPECT_EQ(f.EventTypes(), std::vector<std::string>{"video.updated"});

  // A second import of the same language replaces the track; a broken file changes nothing.
  f.picked_subtitle = f.dir.Write("subs/bad.srt", "no cues here").string();
  auto broken = f.Call("ImportVideoSubtitle", Json::array({"abcd1234", "en"}));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "字幕文件格式无效或内容为空（仅支持标准 .srt / .vtt）");
  auto again = f.Call("GetVideo", Json::array({"abcd1234"}));
  // The failed import left the earlier track in place: still one entry, neither removed nor
  // doubled.
  EXPECT_EQ((*again)["subtitles"].size(), 1u);
}

TEST(DesktopServiceTest, ImportSubtitleDecodesAnyEncodingAndKeepsRollingWordTimes) {
  ServiceFixture f;
  auto v = f.AddVideo("abcd1234");
  const std::filesystem::path folder = v.FolderPath;
  // The test data is found through an environment variable that has to be set before the run,
  // because std::getenv gives null for a missing one and a path cannot be built from null.
  const std::filesystem::path data = std::filesystem::path(std::getenv("LUMAREAD_SOURCE_DIR")) / "src/subtitles/testdata";
  using lumaread::testing::ReadAll;

  // GBK from a Chinese Windows editor: stored as UTF-8, detected as Chinese.
  f.picked_subtitle = (data / "gbk.srt").string();
  auto zh = f.Call("ImportVideoSubtitle", Json::array({"abcd1234", ""}));
  ASSERT_TRUE(zh) << zh.error().message();
  EXPECT_EQ((*zh)["subtitles"][0]["fileName"], "video.zh.srt");
  // Finding the sentence in UTF-8 shows that the bytes were converted and not just copied. The
  // file name alone would not prove that.
  EXPECT_NE(ReadAll(folder / "video.zh.srt").find("今天我们来谈谈互联网是怎么工作的"), std::string::npos);

  // Rolling captions: one cue per line, word timings beside the track.
  f.picked_subtitle = (data / "rolling.en.vtt").string();
  auto en = f.Call("ImportVideoSubtitle", Json::array({"abcd1234", "en"}));
  ASSERT_TRUE(en) << en.error().message();
  const std::string srt = ReadAll(folder / "video.en.srt");
  EXPECT_TRUE(srt.starts_with("1\n00:00:00,000 --> 00:00:02,970\nso today we're going to talk about\n\n2\n")) << srt;
  // The first entry runs from 0 to 2970 milliseconds, the same span as the first cue above,
  // 00:00:00,000 to 00:00:02,970. The words file has to match the track it lies beside.
  EXPECT_TRUE(ReadAll(folder / "video.en.words.json").starts_with(R"([{"s":0,"e":2970,"w":[{"t":"so")"));
  // A plain file of the same language replaces both.
  f.picked_subtitle = f.dir.Write("subs/plain.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n").string();
  ASSERT_TRUE(f.Call("ImportVideoSubtitle", Json::array({"abcd1234", "en"})));
  // The plain file has no word times, so the old words file must go. Left behind, it would pair
  // the former captions' timings with the new text.
  EXPECT_FALSE(std::filesystem::exists(folder / "video.en.words.json"));

  // Not text at all: the UTF-8 hint, nothing written.
  f.picked_subtitle = f.dir.Write("subs/ko.srt", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16)).string();
  auto bad = f.Call("ImportVideoSubtitle", Json::array({"abcd1234", "ko"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "读取字幕文件失败（请确认文件为 UTF-8 编码）: undecodable text encoding");
  // The language was given as ko, so this is the name the track would have had. The undecodable
  // input was refused before such a file was made.
  EXPECT_FALSE(std::filesystem::exists(folder / "video.ko.srt"));
}

TEST(DesktopServiceTest, ResetLibraryFolderAnnouncesRuntimeInfo) {
  ServiceFixture f;
  // The folder is changed through the store, which announces nothing, so the one library.updated
  // event below comes from the reset. The reset returns to the lib folder that the fixture passed
  // to Open.
  ASSERT_TRUE(f.store->SetLibraryDir((f.dir / "elsewhere").string()));
  auto info = f.Call("ResetLibraryFolder");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ((*info)["libraryDir"], (f.dir / "lib").string());
  EXPECT_EQ(f.EventTypes(), std::vector<std::string>{"library.updated"});
}

TEST(DesktopServiceTest, ChosenLibraryFolderCancelRefusalAndChange) {
  ServiceFixture f;
  const auto before = f.store->LibraryDir();
  // Two layers are checked here. The call itself succeeds, and the optional inside it is empty,
  // which is how a cancelled choice, given as a blank path, differs from a refused one.
  auto cancelled = f.service->UseChosenLibraryFolder("  ");
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());
  // A folder inside the library is refused with a message the page translates.
  auto refused = f.service->UseChosenLibraryFolder((before / "sub").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), library::kLibraryDirInsideLibrary);
  EXPECT_EQ(f.store->LibraryDir(), before);
  EXPECT_TRUE(f.EventTypes().empty());

  auto changed = f.service->UseChosenLibraryFolder((f.dir / "other").string());
  ASSERT_TRUE(changed && changed->has_value());
  // A real change returns the new runtime info at once, so the caller needs no second call to
  // learn the folder in use.
  EXPECT_EQ((*changed)->LibraryDir, (f.dir / "other").string());
  EXPECT_EQ(f.EventTypes(), std::vector<std::string>{"library.updated"});
}

TEST(DesktopServiceTest, CheckToolchainUpdatesAnnouncesTheStatusAndHonoursForce) {
  ServiceFixture f;
  lumaread::testing::TestHttpServer upstream;
  // The version is taken from the end of the redirect's target. That target uses a reserved host
  // name that never resolves, so following it could not work.
  upstream.Redirect("/latest", 302, "https://example.invalid/yt-dlp/yt-dlp/releases/tag/2099.01.01");
  f.tools->SetLatestURL("yt-dlp", upstream.Url("/latest"));
  // An installed downloader, so the status carries the latest-version fields.
  std::filesystem::create_directories(f.dir / "app" / "bin");
  // Needs yt-dlp installed on the test machine: copy_file throws when the source is missing. It
  // does not create parent folders either, hence the line before.
  std::filesystem::copy_file("/usr/bin/yt-dlp", f.dir / "app" / "bin" / "yt-dlp");

  auto first = f.Call("CheckToolchainUpdates", Json::array({false}));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)["ytDlp"]["latestVersion"], "2099.01.01");
  EXPECT_EQ((*first)["ytDlp"]["updateAvailable"], true);
  auto e = f.events.queue().NextFor(1s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, "toolchain.updated");
  // The event carries the same status as the answer, so a page that only listens to events ends up
  // with the same data as the caller.
  EXPECT_EQ(e->payload, *first);

  // Within the cache window only a forced check asks upstream again.
  upstream.Redirect("/latest", 302, "https://example.invalid/yt-dlp/yt-dlp/releases/tag/2100.01.01");
  auto cached = f.Call("CheckToolchainUpdates", Json::array({false}));
  ASSERT_TRUE(cached);
  EXPECT_EQ((*cached)["ytDlp"]["latestVersion"], "2099.01.01");
  auto forced = f.Call("CheckToolchainUpdates", Json::array({true}));
  ASSERT_TRUE(forced);
  EXPECT_EQ((*forced)["ytDlp"]["latestVersion"], "2100.01.01");
  // Three checks but two requests: the first and the forced one went out, and the middle one was
  // answered from the cache, which is why it still showed the 2099 version.
  EXPECT_EQ(upstream.RequestsFor("/latest").size(), 2u);
  // The first check's event was already taken above. These two belong to the cached and the forced
  // check, so an answer from the cache is announced too.
  EXPECT_EQ(f.EventTypes(), (std::vector<std::string>{"toolchain.updated", "toolchain.updated"}));

  EXPECT_FALSE(f.Call("CheckToolchainUpdates", Json::array({"yes"})));
}

TEST(DesktopServiceTest, DownloadSettingsAreCheckedStoredAndApplied) {
  ServiceFixture f;
  auto initial = f.Call("GetDownloadSettings");
  ASSERT_TRUE(initial);
  EXPECT_EQ((*initial)["cookiesBrowser"], "");
  EXPECT_EQ((*initial)["jsRuntime"], "deno");

  auto refused = f.Call("SetDownloadSettings", Json::array({Json{{"cookiesBrowser", "netscape"}}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unsupported cookies browser");
  EXPECT_EQ(f.Call("SetDownloadSettings", Json::array({Json{{"autoResume", "yes"}}})).error().message(), "invalid arguments");
  // Neither refusal changed anything: the unsupported browser and the wrongly typed autoResume
  // both leave the settings equal to the first reading.
  EXPECT_EQ(*f.Call("GetDownloadSettings"), *initial);

  auto saved = f.Call("SetDownloadSettings",
                      Json::array({Json{{"cookiesBrowser", "Firefox"}, {"cookiesProfile", "work"}, {"rateLimit", "2M"},
                                        {"useSystemTools", true}}}));
  ASSERT_TRUE(saved) << saved.error().message();
  // The browser name was sent as Firefox and is kept in lower case.
  EXPECT_EQ((*saved)["cookiesBrowser"], "firefox");
  EXPECT_EQ((*saved)["rateLimit"], "2M");
  EXPECT_EQ(*f.store->GetSetting(tasks::kSettingCookiesProfile), "work");
  // The setting reaches the running toolchain manager straight away, without a restart, and the
  // status below already reports the system copy.
  EXPECT_TRUE(f.tools->UseSystemTools());
  auto status = f.Call("GetToolchainStatus");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["useSystemTools"], true);
  EXPECT_EQ((*status)["ytDlp"]["source"], "system");  // the test machine has yt-dlp on its search path
  auto types = f.EventTypes();
  // Looks for the event anywhere in the list, so other events from the same save do not break the
  // test.
  EXPECT_NE(std::find(types.begin(), types.end(), "toolchain.updated"), types.end());

  auto listed = f.Call("ListSystemTools");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0]["name"], "yt-dlp");
  EXPECT_EQ((*listed)[0]["source"], "system");

  // Nothing interrupted: nothing resumed.
  auto resumed = f.Call("ResumeInterruptedTasks");
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->empty());
  // A blank id is an error, while an unknown one on the next line succeeds with null.
  EXPECT_EQ(f.Call("ResumeTask", Json::array({" "})).error().message(), "taskId is required");
  EXPECT_TRUE(f.Call("ResumeTask", Json::array({"nope"}))->is_null());
  EXPECT_EQ(f.Call("ListPlaylist", Json::array({"ftp://x/y"})).error().message(), "only http and https URLs are supported");
}

}  // namespace
}  // namespace lumaread::desktop

namespace lumaread::desktop {
namespace {

TEST(DesktopServiceTest, LibraryWordKeysAndComprehension) {
  ServiceFixture f;
  auto v = f.AddVideo("abcd1234");
  std::filesystem::create_directories(v.FolderPath);
  const std::string srt = v.FolderPath + "/video.en.srt";
  ASSERT_TRUE(fs::WriteFileAtomic(srt, "1\n00:00:01,000 --> 00:00:02,000\nThe cat sat\n\n"
                                       "2\n00:00:02,000 --> 00:00:03,000\nThe dog ran\n"));
  v.Subtitles = {{"en", "video.en.srt", srt, "srt", false, false}};
  ASSERT_TRUE(f.store->UpsertVideo(v));
  f.AddVideo("nosubs12");  // no English track: no figures

  auto keys = f.Call("GetLibraryWordKeys");
  ASSERT_TRUE(keys) << keys.error().message();
  // Words are in lower case and in order of first appearance. "The" opens both lines but is listed
  // once.
  EXPECT_EQ(*keys, Json::array({"the", "cat", "sat", "dog", "ran"}));

  auto figures = f.Call("GetLibraryComprehension", Json::array({Json::array({"the", "cat"}), Json::array({"sat"})}));
  ASSERT_TRUE(figures) << figures.error().message();
  ASSERT_EQ(figures->size(), 1u);
  // The text has six tokens, "the cat sat the dog ran". With "the" and "cat" known, three tokens
  // are known (the, cat, the) and three words are not (sat, dog, ran). Only the first line has
  // exactly one unknown word, so iPlusOneLines is 1, and "sat" is the one due word that occurs.
  EXPECT_EQ((*figures)[0], (Json{{"videoId", "abcd1234"}, {"tokens", 6}, {"knownTokens", 3}, {"unknownWords", 3},
                                 {"iPlusOneLines", 1}, {"dueWords", 1}}));
  EXPECT_FALSE(f.Call("GetLibraryComprehension", Json::array({Json::array({1}), Json::array()})));
  EXPECT_FALSE(f.Call("GetLibraryComprehension", Json::array({"the"})));
  EXPECT_FALSE(f.Call("GetLibraryWordKeys", Json::array({Json{{"abcd1234", 3}}})));

  auto met = f.Call("FindWordInLibrary", Json::array({Json::array({"dog"}), "other123", nullptr}));
  ASSERT_TRUE(met) << met.error().message();
  ASSERT_EQ(met->size(), 1u);
  EXPECT_EQ((*met)[0], (Json{{"videoId", "abcd1234"}, {"title", v.Title}, {"startMs", 2000}, {"endMs", 3000},
                             {"text", "The dog ran"}, {"count", 1}}));
  // The second argument names a video to leave out. It is the only one containing the word, so the
  // answer is empty, while the unrelated id above hid nothing.
  EXPECT_TRUE(f.Call("FindWordInLibrary", Json::array({Json::array({"dog"}), "abcd1234"}))->empty());
  // In order: a word with no forms, a number among the forms, a word not wrapped in its own list,
  // a number as the video id, and an empty form.
  for (const char* bad : {R"([[]])", R"([["dog", 3]])", R"(["dog"])", R"([["dog"], 5])", R"([[""]])"}) {
    EXPECT_FALSE(f.Call("FindWordInLibrary", Json::parse(bad))) << bad;
  }
}

// Review histories of a learner who forgets faster than the defaults expect, as vocabulary
// entries; every card starts with its first review.
std::string ReviewedVocabulary(int cards) {
  const learning::fsrs::Weights learner = {0.08, 0.5, 1.1, 3.5, 7.2, 0.6, 2.2, 0.02, 1.2, 0.25, 1.1,
                                           2.2,  0.1, 0.4, 1.9, 0.35, 2.4, 0.5, 0.2, 0.1, 0.35};
  // The fixed seed gives the same histories on each run, so whether the fit beats the defaults
  // does not depend on chance.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  const char* names[] = {"again", "hard", "good", "easy"};
  Json list = Json::array();
  for (int i = 0; i < cards; ++i) {
    learning::fsrs::Card card = {{3, 20000}};
    Json history = Json::array({{{"rating", "good"}, {"reviewedAt", int64_t(20000) * 86'400'000}, {"nextReviewAt", 0},
                                 {"firstReview", true}}});
    for (int k = 0; k < 6; ++k) {
      double s = std::max(1.0, learning::fsrs::Replay(learning::fsrs::kDefaultWeights, card).stability);
      // Reviews are spread around the default schedule: the stability is multiplied by 0.6 up to
      // 1.4 and the gap is at least one day. With a stability of 10 and a draw of 0.5, the next
      // review comes 10 days later.
      int64_t day = card.back().day + std::max<int64_t>(1, std::llround(s * (0.6 + 0.8 * u(rng))));
      // The chance of recall follows the learner's own weights, although the gap came from the
      // defaults. That mismatch is what the fit has to discover. It must be worked out before this
      // review joins the card.
      double r = learning::fsrs::Retrievability(learner, double(day - card.back().day),
                                                learning::fsrs::Replay(learner, card).stability);
      // A draw below the recall chance is a pass, grade 3, otherwise a lapse, grade 1. The index g
      // - 1 turns these into "good" and "again", so the other two ratings do not occur.
      int g = u(rng) < r ? 3 : 1;
      card.push_back({g, day});
      history.push_back({{"rating", names[g - 1]}, {"reviewedAt", day * 86'400'000 + 3'600'000}, {"nextReviewAt", 0},
                         {"firstReview", false}});
    }
    list.push_back({{"normalizedWord", "w" + std::to_string(i)}, {"savedAt", 5}, {"status", "saved"},
                    {"reviewHistory", history}});
  }
  return list.dump();
}

TEST(DesktopService, FitsReviewParametersAndKeepsThemOnlyWhenBetter) {
  ServiceFixture f;
  ASSERT_TRUE(f.Call("SaveVocabulary", Json::array({ReviewedVocabulary(20)})));
  auto few = f.Call("FitReviewParameters");
  ASSERT_TRUE(few) << few.error().message();
  // 20 cards with 6 later reviews each make 120. The first review of a card is not counted, as
  // there is no earlier one to predict it from.
  EXPECT_EQ((*few)["reviews"], 120);
  EXPECT_EQ((*few)["enough"], false);
  EXPECT_EQ((*few)["used"], false);
  EXPECT_TRUE((*few)["fitted"].is_null());
  EXPECT_TRUE(f.Call("GetReviewParameters")->is_null());

  ASSERT_TRUE(f.Call("SaveVocabulary", Json::array({ReviewedVocabulary(300)})));
  auto fit = f.Call("FitReviewParameters");
  ASSERT_TRUE(fit) << fit.error().message();
  EXPECT_EQ((*fit)["enough"], true);
  EXPECT_EQ((*fit)["used"], true);
  // A lower log loss means better predictions. The fitted weights are kept because they beat the
  // defaults on this learner's reviews.
  EXPECT_LT((*fit)["fitted"]["logLoss"].get<double>(), (*fit)["defaults"]["logLoss"].get<double>());
  auto stored = f.Call("GetReviewParameters");
  ASSERT_TRUE(stored && stored->is_object());
  EXPECT_EQ((*stored)["weights"], (*fit)["weights"]);

  ASSERT_TRUE(f.Call("ResetReviewParameters"));
  EXPECT_TRUE(f.Call("GetReviewParameters")->is_null());
  // A damaged or out-of-bounds value is not handed to the scheduler.
  ASSERT_TRUE(f.store->SetSetting("review.fsrs.params.v1", R"({"weights":[1,2,3]})"));
  EXPECT_TRUE(f.Call("GetReviewParameters")->is_null());
  Json outOfBounds = {{"weights", learning::fsrs::kDefaultWeights}};
  // Index 20 is the last of the 21 weights. The count is right this time and a single value is out
  // of range, unlike the list of three above.
  outOfBounds["weights"][20] = 3.0;
  ASSERT_TRUE(f.store->SetSetting("review.fsrs.params.v1", outOfBounds.dump()));
  EXPECT_TRUE(f.Call("GetReviewParameters")->is_null());
}

// A package from the app's own exporter reads back: its note type, fields, and the words.
TEST(DesktopService, ReadsKnownWordsFromAPickedAnkiPackage) {
  ServiceFixture f;
  std::string chosen;
  // Replaced after the service was built, and the lambda reads chosen at each call, so changing
  // that string changes what the next pick returns.
  f.service->callbacks().pickAnkiPackage = [&] { return chosen; };
  EXPECT_TRUE(f.Call("PickAnkiPackage")->is_null());  // cancelled

  exports::PackageSpec spec;
  spec.now_ms = 1'700'000'000'000;
  for (const char* w : {"<b>serendipity</b>", "ephemeral"}) {
    // Each note gets its own id and a slot for every field of the note type, though just the first
    // is filled.
    exports::AnkiNote note{std::string("g-") + w, std::vector<std::string>(exports::NoteTypeFields().size()), ""};
    note.fields[0] = w;
    spec.notes.push_back(note);
  }
  chosen = (f.dir / "words.apkg").string();
  ASSERT_TRUE(exports::WriteAnkiPackage(spec, chosen));
  auto picked = f.Call("PickAnkiPackage");
  ASSERT_TRUE(picked) << picked.error().message();
  ASSERT_EQ((*picked)["noteTypes"].size(), 1u);
  const Json& type = (*picked)["noteTypes"][0];
  EXPECT_EQ(type["name"], exports::kNoteTypeName);
  EXPECT_EQ(type["notes"], 2);
  EXPECT_EQ(type["fields"][0], exports::NoteTypeFields()[0]);

  auto words = f.Call("ReadAnkiPackageField", Json::array({(*picked)["package"], type["id"], 0}));
  ASSERT_TRUE(words) << words.error().message();
  // The bold tags around the first word are removed, so the page receives plain words, in the
  // order of the notes.
  EXPECT_EQ(*words, Json::array({"serendipity", "ephemeral"}));
  // Only the package picked last is read, never a path from the page.
  EXPECT_FALSE(f.Call("ReadAnkiPackageField", Json::array({chosen, type["id"], 0})));
  EXPECT_FALSE(f.Call("ReadAnkiPackageField", Json::array({(*picked)["package"], "x", 0})));

  // An existing file of the wrong kind, the store's own database, so the refusal comes from
  // reading the content and not from a missing path.
  chosen = (f.dir / "app" / "lumaread.db").string();
  auto refused = f.Call("PickAnkiPackage");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "无法读取这个 Anki 包");
}

}  // namespace
}  // namespace lumaread::desktop
