// Crash safety of the store and the library folder: the real code runs in a
// child process that is killed with SIGKILL at random moments while it
// writes; the next start (the same repairs start-up runs) must find the
// database open, every acknowledged write kept, no half-written file and no
// leftover staging. The child acknowledges each finished write through a
// pipe, so "committed" means "the call had returned".

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "core/fs.h"
#include "core/json.h"
#include "desktop/subtitle_import.h"
#include "library/store.h"
#include "tasks/manager.h"
#include "tasks/media_files.h"
#include "tests/support/temp_dir.h"
#include "toolchain/manager.h"

namespace lumaread {
namespace {

namespace stdfs = std::filesystem;
using library::Store;
using library::VideoItem;

// Rounds per KillLoop call. The rounds share one data folder and one library folder, so each round
// starts from whatever the previous kill and repair left.
constexpr int kKills = 25;
// The rename test finds folders by this text in their names, and the full-disk test spells out
// "Clip [crashvid001]", so changing the value means changing that literal too.
constexpr const char* kVideoID = "crashvid001";

// The two roots a store is opened with. The mount tests build their own pair inside the mounted
// file system, while the other tests use the fixture's paths_.
struct Paths {
  stdfs::path data, lib;
  stdfs::path db() const { return data / library::kDatabaseFileName; }
};

// ADD_FAILURE records the error but doesn't stop the test, so a caller has to check for nullptr
// before using the result.
std::unique_ptr<Store> OpenStore(const Paths& p) {
  auto s = Store::Open(p.db(), p.lib);
  if (!s) {
    ADD_FAILURE() << "open store: " << s.error().message();
    return nullptr;
  }
  return std::move(*s);
}

// What start-up does to the store and the folder before anything else runs.
std::unique_ptr<Store> Restart(const Paths& p) {
  auto s = OpenStore(p);
  if (!s) return nullptr;
  // EXPECT rather than ASSERT: one failed repair still lets the others run, and the caller gets
  // the store to inspect.
  EXPECT_TRUE(s->MarkInterruptedTasksFailed());
  EXPECT_TRUE(s->CleanupPartialDir());
  EXPECT_TRUE(s->ReconcileLibraryDir());
  return s;
}

// Runs body(ack) in a child and kills it delay after the child's ack(0) (its
// set-up done, so a loaded machine still kills it during writes, not before);
// returns the last number the child acknowledged (0 when none).
int64_t RunAndKill(const std::function<void(const std::function<void(int64_t)>&)>& body,
                   std::chrono::microseconds delay) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Eight bytes are far below the size up to which a pipe write is atomic, so a kill leaves a
    // whole number in the pipe or none, never part of one.
    auto ack = [fd = fds[1]](int64_t n) {
      if (::write(fd, &n, sizeof n) != sizeof n) ::_exit(3);
    };
    // The body runs in a copy of the test process. It leaves through _exit, which skips exit
    // handlers, destructors and the copied stdio buffers that belong to the parent.
    body(ack);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now. If it kept that open, the reads below would
  // never see end-of-file once the child is dead.
  int64_t last = 0, n = 0;
  // Blocks until the child's ack(0). If the child exits during its set-up, the read returns 0
  // bytes and last stays 0.
  if (::read(fds[0], &n, sizeof n) == sizeof n) last = n;
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  // Reaping comes before draining: once the child is gone no more numbers can arrive, so the loop
  // below ends at end-of-file. With 1, 2 and 3 still queued in the pipe, last ends as 3.
  int status = 0;
  ::waitpid(pid, &status, 0);
  while (::read(fds[0], &n, sizeof n) == sizeof n) last = n;
  ::close(fds[0]);
  return last;
}

// Every item.json and library.json below dir is whole JSON.
void ExpectJsonFilesWhole(const stdfs::path& dir) {
  std::error_code ec;
  // With an error_code, a missing folder gives an empty walk instead of an exception.
  for (const auto& e : stdfs::recursive_directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name != library::kItemFileName && name != library::kManifestFileName) continue;
    auto text = fs::ReadFile(e.path());
    // ASSERT leaves just this helper. KillLoop notices the failure afterwards through
    // HasFatalFailure.
    ASSERT_TRUE(text.has_value()) << e.path();
    EXPECT_TRUE(ParseJson(*text).has_value()) << "half-written " << e.path() << ": " << *text;
  }
}

// No row points to a missing folder or media file; staging is empty.
void ExpectConsistent(Store& s) {
  auto videos = s.ListVideos();
  ASSERT_TRUE(videos.has_value());
  for (const auto& v : *videos) {
    EXPECT_TRUE(fs::IsDirectory(v.FolderPath)) << v.VideoID << " -> " << v.FolderPath;
    EXPECT_TRUE(fs::IsRegularFile(v.MediaPath)) << v.VideoID << " -> " << v.MediaPath;
    // Subtitle paths are checked as stored in the row, so a track saved with an empty or outdated
    // path fails here.
    for (const auto& t : v.Subtitles) EXPECT_TRUE(fs::IsRegularFile(t.Path)) << t.Path;
  }
  std::error_code ec;
  // An absent staging folder is as good as an empty one.
  if (stdfs::exists(s.PartialDir(), ec)) {
    EXPECT_TRUE(stdfs::is_empty(s.PartialDir(), ec)) << "staging left";
  }
  ExpectJsonFilesWhole(s.LibraryDir());
}

// No temporary file of an atomic write (".tmp-" and ten digits) is left in the
// data folder, the library folder or a video's folder.
void ExpectNoTempFiles(Store& s, const stdfs::path& data) {
  auto is_temp = [](const stdfs::path& p) {
    std::string name = p.filename().string();
    // 5 characters of prefix plus 10 digits make 15: ".tmp-0123456789" matches, ".tmp-12" doesn't.
    // The cast matters because isdigit is undefined for negative char values, which bytes of
    // non-ASCII names can be.
    return name.size() == 15 && name.starts_with(".tmp-") &&
           std::all_of(name.begin() + 5, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  std::vector<stdfs::path> dirs{data, s.LibraryDir()};
  if (auto videos = s.ListVideos()) {
    // Folders named by rows are added here and those found on disk below, so a folder without a
    // row is searched too. A folder listed twice is just searched twice.
    for (const auto& v : *videos) dirs.emplace_back(v.FolderPath);
  }
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(s.LibraryDir(), ec)) {
    if (e.is_directory()) dirs.push_back(e.path());
  }
  for (const auto& d : dirs) {
    for (const auto& e : stdfs::directory_iterator(d, ec)) {
      EXPECT_FALSE(is_temp(e.path())) << "temporary file left: " << e.path();
    }
  }
}

// Writes a file, creating its folder.
Status Put(const stdfs::path& path, std::string_view content) {
  // The error is dropped here, and callers look at the status of the write that follows.
  std::error_code ec;
  stdfs::create_directories(path.parent_path(), ec);
  return fs::WriteFileAtomic(path, content);
}

// Reads the generation number that follows prefix in text, or gives -1 when prefix is absent.
// ExpectGeneration rejects -1 as soon as something has been committed.
int64_t Gen(std::string_view text, std::string_view prefix) {
  auto at = text.find(prefix);
  if (at == std::string_view::npos) return -1;
  return std::stoll(std::string(text.substr(at + prefix.size())));
}

// Fixture for all the tests here. The helpers open a store, use it and let it go out of scope, so
// the parent holds no open store when KillLoop forks a child.
class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.data = dir_ / "data";
    paths_.lib = dir_ / "library";
    // Opening once creates the store before a child is forked, and the handle closes at the end of
    // SetUp.
    auto s = OpenStore(paths_);
    ASSERT_NE(s, nullptr);
  }

  // A video whose folder and media exist, stored once.
  void AddVideo(const std::string& title) {
    auto s = OpenStore(paths_);
    ASSERT_NE(s, nullptr);
    stdfs::path folder = paths_.lib / library::BuildVideoFolderName(title, kVideoID);
    // The media file has to exist before the row is stored, because ExpectConsistent requires
    // every row's MediaPath to be a regular file.
    ASSERT_TRUE(Put(folder / library::kMediaFileName, "media"));
    VideoItem v;
    v.VideoID = kVideoID;
    v.Title = title;
    v.FolderPath = folder.string();
    v.MediaPath = (folder / library::kMediaFileName).string();
    ASSERT_TRUE(s->UpsertVideo(v));
  }

  // Kills a child running step(store, generation) in a loop kKills times; after
  // each kill, restarts and hands check the last acknowledged generation (or
  // the one before this round when the child acknowledged nothing).
  void KillLoop(const std::function<bool(Store&, int64_t)>& step,
                const std::function<void(Store&, int64_t)>& check,
                const std::function<void(Store&)>& prepare = nullptr) {
    // The fixed seed repeats the same random draws on every run. Where a kill lands within a write
    // still depends on the machine.
    std::mt19937 rng(20261215);
    // Kills land up to 25 ms after set-up; where one write takes longer (a
    // loaded machine, slow fsync) the window widens while no write has been
    // acknowledged yet, so kills still fall between finished writes.
    int max_delay_us = 25000;
    // Highest generation known to have returned. It carries over from round to round and never
    // goes down.
    int64_t committed = 0;
    for (int round = 0; round < kKills; ++round) {
      // Restarts right after the last acknowledged generation. If 7 was acknowledged and 8 reached
      // the disk unacknowledged, the next child writes 8 again, so the stored state stays at
      // committed or committed + 1 even when a round acknowledges nothing.
      const int64_t first = committed + 1;
      int64_t acked = RunAndKill(
          [&](const auto& ack) {
            auto s = Store::Open(paths_.db(), paths_.lib);
            // Failures in the child end it with _exit, since a gtest failure recorded there would
            // never reach the parent's results.
            if (!s) ::_exit(2);
            // Runs before ack(0), so its cost falls outside the random delay.
            if (prepare) prepare(**s);
            ack(0);
            // The loop has no end of its own: a child whose steps succeed runs until it is killed.
            for (int64_t g = first;; ++g) {
              if (!step(**s, g)) ::_exit(4);
              // Sent after step has returned. A kill between the two leaves a finished write that
              // the parent doesn't know of, which is why the checks accept one generation more.
              ack(g);
            }
          },
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, max_delay_us)(rng)));
      // Zero means that just the set-up was acknowledged, so the earlier value stays.
      if (acked > 0) committed = acked;
      // Doubles from 25 ms through 50, 100, 200 and 400 to the cap of 800 ms, and stops growing at
      // the first acknowledged write.
      if (committed == 0) max_delay_us = std::min(max_delay_us * 2, 800000);
      auto s = Restart(paths_);
      ASSERT_NE(s, nullptr) << "round " << round;
      // Placed before the checks so that their failure messages carry the round and the committed
      // generation.
      SCOPED_TRACE("round " + std::to_string(round) + ", committed " + std::to_string(committed));
      check(*s, committed);
      ExpectConsistent(*s);
      ExpectNoTempFiles(*s, paths_.data);
      // Stops at the first bad round, because later rounds would build on damaged state and bury
      // the first failure.
      if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
    // Without this the test could pass with no acknowledged write, when the checks demand very
    // little.
    EXPECT_GT(committed, 0) << "no write ever finished before a kill";
  }

  testing::TempDir dir_;
  Paths paths_;
};

// A stored generation g must be the committed one or the one after it (which
// may have reached the disk just before the kill).
void ExpectGeneration(int64_t got, int64_t committed, const std::string& what) {
  // Before any commit the stored value may be absent (-1 from Gen) or be generation 1, written but
  // not acknowledged.
  if (committed == 0) {
    EXPECT_TRUE(got <= 1) << what << " has generation " << got << " before any commit";
    return;
  }
  // With committed 7, both 7 and 8 pass. A 6 would mean that an acknowledged write was lost.
  EXPECT_TRUE(got == committed || got == committed + 1)
      << what << ": generation " << got << ", committed " << committed;
}

// Each save replaces the whole list, and each entry carries its generation, so a list made of two
// saves shows up as differing gen values.
TEST_F(CrashTest, VocabularyReplaceIsAllOrNothing) {
  KillLoop(
      [](Store& s, int64_t g) {
        std::string json = "[";
        // The length changes with the generation, 40 entries for 7 and 41 for 8, so entries lost
        // or left over from another save also show in the count.
        for (int i = 0; i < 40 + g % 7; ++i) {
          json += (i ? "," : "") + fmt::format(R"({{"normalizedWord":"w{}","word":"W{}","gen":{},"savedAt":{}}})",
                                               i, i, g, 1700000000000 + g);
        }
        json += "]";
        return s.ReplaceVocabularyJSON(json).has_value();
      },
      [](Store& s, int64_t committed) {
        auto text = s.GetVocabularyJSON();
        ASSERT_TRUE(text.has_value());
        auto j = ParseJson(*text);
        ASSERT_TRUE(j && j->is_array());
        // An empty list is the state before the first save, so it is accepted only while nothing
        // is committed.
        if (j->empty()) {
          EXPECT_EQ(committed, 0);
          return;
        }
        int64_t g = (*j)[0].value("gen", int64_t{-1});
        for (const auto& e : *j) EXPECT_EQ(e.value("gen", int64_t{-1}), g) << "entries of two saves mixed";
        // The expected length comes from the generation found, not from committed, because either
        // of two generations may be stored.
        EXPECT_EQ(static_cast<int64_t>(j->size()), 40 + g % 7);
        ExpectGeneration(g, committed, "vocabulary");
      });
}

// One generation is two separate writes, acknowledged after both. A kill between them leaves the
// plain setting one ahead of the secret one, so each is compared with committed by itself.
TEST_F(CrashTest, SettingsWritesSurvive) {
  KillLoop(
      [](Store& s, int64_t g) {
        return s.SetSetting("crash.counter.v1", "gen " + std::to_string(g)).has_value() &&
               s.SetSetting(library::kSettingAIProviders,
                            DumpJson(Json{{"openai", {{"apiKey", "sk-secret"}, {"gen", g}}}}))
                   .has_value();
      },
      [](Store& s, int64_t committed) {
        auto counter = s.GetSetting("crash.counter.v1");
        ASSERT_TRUE(counter.has_value()) << counter.error().message();
        if (committed > 0) ExpectGeneration(Gen(*counter, "gen "), committed, "plain setting");
        auto sealed = s.GetSetting(library::kSettingAIProviders);
        // Checked even with nothing committed: a kill during the first writes must not leave a
        // setting that can't be read back.
        ASSERT_TRUE(sealed.has_value()) << "secret setting unreadable: " << sealed.error().message();
        if (committed > 0) {
          auto j = ParseJson(*sealed);
          ASSERT_TRUE(j.has_value()) << *sealed;
          ExpectGeneration((*j)["openai"].value("gen", int64_t{-1}), committed, "secret setting");
        }
      });
}

// The row and item.json each have to hold an allowed generation, but may differ by one from each
// other. For the manifest this test checks presence, while ExpectJsonFilesWhole checks that it
// parses.
TEST_F(CrashTest, VideoUpsertKeepsRowItemFileAndManifest) {
  AddVideo("Clip");
  KillLoop(
      [](Store& s, int64_t g) {
        auto v = s.GetVideo(kVideoID);
        if (!v || !*v) return false;
        // Starts from the stored item and changes one field, so the title and the paths from
        // AddVideo stay as they are.
        VideoItem item = **v;
        item.Channel = "gen " + std::to_string(g);
        return s.UpsertVideo(item).has_value();
      },
      [&](Store& s, int64_t committed) {
        auto v = s.GetVideo(kVideoID);
        ASSERT_TRUE(v && *v);
        // The row from AddVideo has no "gen " in its channel, so there is nothing to compare yet.
        if (committed == 0) return;
        ExpectGeneration(Gen((*v)->Channel, "gen "), committed, "row");
        auto item = fs::ReadFile(stdfs::path((*v)->FolderPath) / library::kItemFileName);
        ASSERT_TRUE(item.has_value());
        auto j = ParseJson(*item);
        ASSERT_TRUE(j.has_value());
        ExpectGeneration(Gen(j->value("channel", ""), "gen "), committed, "item.json");
        EXPECT_TRUE(fs::IsRegularFile(s.LibraryDir() / library::kManifestFileName));
      });
}

// Every generation gives a new title. After the repair, the row must name an existing folder
// (ExpectConsistent) and no second folder for the video may remain.
TEST_F(CrashTest, RenameNeverLosesTheFolder) {
  AddVideo("Clip");
  KillLoop(
      [](Store& s, int64_t g) { return s.RenameVideo(kVideoID, "Title " + std::to_string(g)).has_value(); },
      [&](Store& s, int64_t committed) {
        auto v = s.GetVideo(kVideoID);
        ASSERT_TRUE(v && *v);
        if (committed > 0) ExpectGeneration(Gen((*v)->Title, "Title "), committed, "title");
        // One folder for the video, the one the row names.
        int folders = 0;
        for (const auto& e : stdfs::directory_iterator(s.LibraryDir())) {
          // Matched by video ID because the title part of the name differs in every generation.
          if (e.is_directory() && e.path().filename().string().find(kVideoID) != std::string::npos) ++folders;
        }
        EXPECT_EQ(folders, 1);
      });
}

// Each step replaces the subtitle file and then updates the row, using the import's own helpers
// for conversion, language and file name.
TEST_F(CrashTest, SubtitleImportWritesWholeFiles) {
  AddVideo("Clip");
  KillLoop(
      [](Store& s, int64_t g) {
        std::string text = "WEBVTT\n\n";
        for (int i = 0; i < 200; ++i) {
          text += fmt::format("00:{:02}.000 --> 00:{:02}.500\ngen {} line {}\n\n", i % 60, i % 60, g, i);
        }
        auto srt = desktop::normalizeSubtitleToSRT(text);
        auto v = s.GetVideo(kVideoID);
        if (!srt || !v || !*v) return false;
        VideoItem item = **v;
        // The language is to come from the file name "talk.en.vtt". The check reads
        // "video.en.srt", so any other choice makes it fail.
        std::string lang = desktop::chooseImportedSubtitleLanguage("", "talk.en.vtt", *srt);
        library::SubtitleTrack t{lang, desktop::importedSubtitleFileName(lang), "", "srt", false};
        t.Path = (stdfs::path(item.FolderPath) / t.FileName).string();
        // The file goes first, so a row saved afterwards never names a track file that isn't there
        // yet.
        if (!fs::WriteFileAtomic(t.Path, *srt, 0644)) return false;
        item.Subtitles = desktop::replaceSubtitleTrack(item.Subtitles, t);
        return s.UpsertVideo(item).has_value();
      },
      [&](Store& s, int64_t committed) {
        auto v = s.GetVideo(kVideoID);
        ASSERT_TRUE(v && *v);
        auto srt = fs::ReadFile(stdfs::path((*v)->FolderPath) / "video.en.srt");
        // A kill before the first import finished may leave no subtitle file at all.
        if (committed == 0 && !srt) return;
        ASSERT_TRUE(srt.has_value());
        EXPECT_TRUE(srt->ends_with("gen " + std::to_string(Gen(*srt, "gen ")) + " line 199\n\n") ||
                    srt->ends_with("line 199\n"))
            << "truncated subtitle file";
        ExpectGeneration(Gen(*srt, "gen "), committed, "subtitle file");
        if (committed > 0) {
          // Importing the same language again has to replace its track. Adding one each time would
          // leave a track per generation.
          ASSERT_EQ((*v)->Subtitles.size(), 1u);
        }
      });
}

TEST_F(CrashTest, DownloadPublishKeepsOneWholeFolder) {
  // Titles repeat and change, so publishing replaces a folder in place and
  // moves the video to a new one.
  const char* titles[] = {"Talk A", "Talk A", "Talk B"};
  // The prepare callback fills these in the child's copy of memory, so in the parent both stay
  // null. manager is declared after tools and therefore destroyed before it, as it is built on a
  // reference to it.
  std::unique_ptr<toolchain::Manager> tools;  // made in each child
  std::unique_ptr<tasks::Manager> manager;
  KillLoop(
      [&](Store& s, int64_t g) {
        stdfs::path staging = s.PartialDir() / ("job-" + std::to_string(g));
        stdfs::path ready = staging / "ready";
        // The generation is the media content itself, so the check can tell which publish the
        // row's folder came from.
        if (!Put(ready / library::kMediaFileName, "gen " + std::to_string(g))) return false;
        if (!Put(ready / "video.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nhi\n\n")) return false;
        VideoItem item;
        item.VideoID = kVideoID;
        // Generation 1 is "Talk A", 2 is "Talk B", 3 and 4 are "Talk A": 1 to 2 changes the title,
        // and 3 to 4 publishes over the same one.
        item.Title = titles[g % 3];
        // The path is left empty as the final folder isn't known yet. ExpectConsistent later
        // requires the stored path to be a real file.
        item.Subtitles.push_back({"en", "video.en.srt", "", "srt", false});
        auto saved = manager->publishVideo(ready, staging, item);
        (void)fs::RemoveAll(staging);
        return saved.has_value();
      },
      [&](Store& s, int64_t committed) {
        auto v = s.GetVideo(kVideoID);
        ASSERT_TRUE(v.has_value());
        // No row is acceptable until a publish has been acknowledged.
        if (committed == 0 && !*v) return;
        ASSERT_TRUE(v->has_value()) << "published video lost";
        auto media = fs::ReadFile((*v)->MediaPath);
        ASSERT_TRUE(media.has_value()) << (*v)->MediaPath;
        ExpectGeneration(Gen(*media, "gen "), committed, "published media");
      },
      [&](Store& s) {
        tools = std::make_unique<toolchain::Manager>(paths_.data);
        manager = std::make_unique<tasks::Manager>(s, *tools);
      });
}

// A move to a new folder killed after the row names the new folder and before
// the earlier folder is gone leaves two whole folders of one video. Start-up
// must keep the row where it is: taking it to the earlier folder brought back
// an older copy, and the next start swapped it back, so that a later publish
// in place no longer removed the earlier folder and a start after it brought
// back a copy older than the last acknowledged one.
TEST_F(CrashTest, PublishCutShortBeforeTheEarlierFolderGoesKeepsTheNewOne) {
  auto ready_for = [&](Store& s, int64_t g) {
    stdfs::path staging = s.PartialDir() / ("job-" + std::to_string(g));
    EXPECT_TRUE(Put(staging / "ready" / library::kMediaFileName, "gen " + std::to_string(g)));
    return staging;
  };
  auto item_for = [](const char* title) {
    VideoItem item;
    item.VideoID = kVideoID;
    item.Title = title;
    return item;
  };
  auto publish = [&](int64_t g, const char* title) {
    auto s = OpenStore(paths_);
    ASSERT_NE(s, nullptr);
    toolchain::Manager tools(paths_.data);
    tasks::Manager manager(*s, tools);
    stdfs::path staging = ready_for(*s, g);
    ASSERT_TRUE(manager.publishVideo(staging / "ready", staging, item_for(title))) << "gen " << g;
    (void)fs::RemoveAll(staging);
  };
  auto published_gen = [&]() -> int64_t {
    auto s = Restart(paths_);
    if (!s) return -1;
    auto v = s->GetVideo(kVideoID);
    if (!v || !*v) return -1;
    auto media = fs::ReadFile((*v)->MediaPath);
    return media ? Gen(*media, "gen ") : -1;
  };

  publish(1, "Talk B");
  {
    // Generation 2 moves the video to "Talk A" and stops where a kill would
    // have stopped it: the folder published and the row written.
    auto s = OpenStore(paths_);
    ASSERT_NE(s, nullptr);
    stdfs::path staging = ready_for(*s, 2);
    const stdfs::path target = s->LibraryDir() / library::BuildVideoFolderName("Talk A", kVideoID);
    ASSERT_TRUE(tasks::publishVideoDir(staging / "ready", target, staging));
    VideoItem item = item_for("Talk A");
    item.FolderPath = target.string();
    item.MediaPath = (target / library::kMediaFileName).string();
    ASSERT_TRUE(s->UpsertVideo(item));
    ASSERT_TRUE(fs::IsDirectory(s->LibraryDir() / library::BuildVideoFolderName("Talk B", kVideoID)));
  }
  EXPECT_EQ(published_gen(), 2) << "the first start after the kill";
  EXPECT_EQ(published_gen(), 2) << "a second start";
  publish(3, "Talk A");  // in place, acknowledged
  EXPECT_EQ(published_gen(), 3) << "a start after an acknowledged publish";
}

// A tmpfs of the given size (or read-only) mounted for one test; skips the
// test where mounting is not allowed.
class Mount {
 public:
  explicit Mount(const stdfs::path& at, const std::string& options) : at_(at) {
    stdfs::create_directories(at);
    // Tested before mounting so that the skip message names the cause.
    if (::geteuid() != 0) {
      why_ = "needs root to mount a size-limited tmpfs";
    } else if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount tmpfs: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~Mount() {
    // A lazy unmount succeeds even while files inside are still open, for instance when a test
    // ends early.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Changing to read-only fails while a file inside is open for writing, so the caller closes its
  // store first.
  bool SetReadOnly(bool ro) {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | (ro ? MS_RDONLY : 0), nullptr) == 0;
  }

 private:
  stdfs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// Fills the file system holding dir until it refuses more.
void FillDisk(const stdfs::path& dir) {
  int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Large blocks fill the disk quickly, then 512-byte ones take what is left. A short write still
  // counts as progress, so each loop ends when a write stores nothing.
  std::string chunk(64 * 1024, 'x');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  std::string small(512, 'x');
  while (::write(fd, small.data(), small.size()) > 0) {
  }
  ::close(fd);
}

// Accepts the system's "No space left on device" and a database message containing "disk is full",
// in any letter case.
bool SaysDiskFull(const Error& e) {
  std::string m = e.message();
  for (auto& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return m.find("no space") != std::string::npos || m.find("disk is full") != std::string::npos;
}

TEST_F(CrashTest, FullDiskFailsClearlyAndKeepsEarlierData) {
  // Small enough to fill at once. disk is declared before the store, so the store is destroyed
  // first and the unmount comes after.
  Mount disk(dir_ / "disk", "size=2m");
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  Paths p{dir_ / "disk" / "data", dir_ / "disk" / "library"};
  auto s = OpenStore(p);
  ASSERT_NE(s, nullptr);
  const std::string vocab = R"([{"normalizedWord":"keep","savedAt":1}])";
  ASSERT_TRUE(s->ReplaceVocabularyJSON(vocab));
  stdfs::path folder = p.lib / "Clip [crashvid001]";
  ASSERT_TRUE(Put(folder / library::kMediaFileName, "old media"));
  ASSERT_TRUE(Put(folder / "video.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nold\n\n"));
  VideoItem v;
  v.VideoID = kVideoID;
  v.Title = "Clip";
  v.FolderPath = folder.string();
  v.MediaPath = (folder / library::kMediaFileName).string();
  v.Subtitles.push_back({"en", "video.en.srt", (folder / "video.en.srt").string(), "srt", false});
  ASSERT_TRUE(s->UpsertVideo(v));
  // Taken before the disk fills and compared byte for byte after the restart.
  const std::string item_before = testing::ReadAll(folder / library::kItemFileName);

  // Sources outside the full disk: a downloaded file and an imported one.
  stdfs::path big = dir_.Write("outside/big.mp4", std::string(1 << 20, 'v'));
  // Made while there is still room, so that the copy below fails on the file's data and not on a
  // missing folder.
  stdfs::create_directories(p.lib / ".partial" / "import");
  // Data and library share this mount, so filling one fills both.
  FillDisk(p.data);

  std::string words = "[";
  // 20000 entries of at least 38 bytes come to more than 700 KB, too much to fit into space the
  // store may already hold.
  for (int i = 0; i < 20000; ++i) words += fmt::format(R"({}{{"normalizedWord":"word{}","savedAt":1}})", i ? "," : "", i);
  words += "]";
  auto saved_vocab = s->ReplaceVocabularyJSON(words);
  ASSERT_FALSE(saved_vocab.has_value()) << "vocabulary save on a full disk reported success";
  EXPECT_TRUE(SaysDiskFull(saved_vocab.error())) << saved_vocab.error().message();

  // Aimed at an existing subtitle file: the failed write must leave the old text, which is checked
  // after the restart.
  auto sub = fs::WriteFileAtomic(folder / "video.en.srt", std::string(512 * 1024, 's'));
  ASSERT_FALSE(sub.has_value());
  EXPECT_TRUE(SaysDiskFull(sub.error())) << sub.error().message();

  // The download's move into its folder (across file systems it copies), and
  // the local import's copy.
  auto moved = tasks::replaceFile(big, folder / library::kMediaFileName);
  ASSERT_FALSE(moved.has_value());
  EXPECT_TRUE(SaysDiskFull(moved.error())) << moved.error().message();
  auto copied = tasks::copyFile(big, p.lib / ".partial" / "import" / "video.mp4");
  ASSERT_FALSE(copied.has_value());
  EXPECT_TRUE(SaysDiskFull(copied.error())) << copied.error().message();

  // Nothing earlier damaged once space is back and the application starts again.
  s.reset();
  // Removed after the store is closed and before it opens again, so the restart has room to write.
  stdfs::remove(p.data / "filler");
  s = Restart(p);
  ASSERT_NE(s, nullptr);
  auto kept = s->GetVocabularyJSON();
  ASSERT_TRUE(kept.has_value());
  // Compared as parsed JSON, so spacing and key order don't matter.
  EXPECT_EQ(ParseJson(*kept).value(), ParseJson(vocab).value());
  EXPECT_EQ(testing::ReadAll(folder / library::kMediaFileName), "old media");
  EXPECT_EQ(testing::ReadAll(folder / "video.en.srt"), "1\n00:00:01,000 --> 00:00:02,000\nold\n\n");
  EXPECT_EQ(testing::ReadAll(folder / library::kItemFileName), item_before);
  auto row = s->GetVideo(kVideoID);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->Subtitles.size(), 1u);
  for (const auto& e : stdfs::directory_iterator(folder)) {
    // Stricter than ExpectNoTempFiles: any name starting with a dot counts as a leftover here.
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "temporary file left: " << e.path();
  }
  ExpectJsonFilesWhole(p.lib);
}

TEST_F(CrashTest, ReadOnlyDatabaseFailsClearlyAndLosesNothing) {
  Mount disk(dir_ / "ro", "size=8m");
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  Paths p{dir_ / "ro" / "data", dir_ / "ro" / "library"};
  const std::string vocab = R"([{"normalizedWord":"keep","savedAt":1}])";
  {
    // The inner scope closes the store before the remount, which would be refused while the
    // database is open for writing.
    auto s = OpenStore(p);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->ReplaceVocabularyJSON(vocab));
    ASSERT_TRUE(s->SetSetting("crash.counter.v1", "kept"));
  }
  // Root writes through file modes, so the whole file system goes read-only.
  ASSERT_TRUE(disk.SetReadOnly(true)) << std::strerror(errno);
  {
    auto s = Store::Open(p.db(), p.lib);
    // Two outcomes are accepted: the store opens and each write fails, or opening itself fails
    // with a message.
    if (s) {
      auto w = (*s)->ReplaceVocabularyJSON("[]");
      EXPECT_FALSE(w.has_value()) << "write to a read-only database reported success";
      if (!w) {
        // Looks for "read" alone, so both "read-only" and "readonly" wordings pass.
        EXPECT_NE(w.error().message().find("read"), std::string::npos) << w.error().message();
      }
      auto set = (*s)->SetSetting("crash.counter.v1", "lost");
      EXPECT_FALSE(set.has_value());
    } else {
      EXPECT_FALSE(s.error().message().empty());
    }
  }
  ASSERT_TRUE(disk.SetReadOnly(false)) << std::strerror(errno);
  auto s = OpenStore(p);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ParseJson(s->GetVocabularyJSON().value()).value(), ParseJson(vocab).value());
  EXPECT_EQ(s->GetSetting("crash.counter.v1").value(), "kept");
}

TEST_F(CrashTest, LibraryFolderDeletedWhileRunning) {
  AddVideo("Clip");
  auto s = OpenStore(paths_);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->ReplaceVocabularyJSON(R"([{"normalizedWord":"keep","savedAt":1}])"));
  // The store stays open while its library folder disappears, and the calls below go through that
  // same handle.
  stdfs::remove_all(paths_.lib);

  auto renamed = s->RenameVideo(kVideoID, "New title");
  EXPECT_FALSE(renamed.has_value()) << "renaming a video whose folder is gone reported success";
  if (!renamed) {
    // The message has to name the action that failed.
    EXPECT_NE(renamed.error().message().find("rename"), std::string::npos) << renamed.error().message();
  }
  // A missing library folder must not make either repair report an error.
  EXPECT_TRUE(s->ReconcileLibraryDir());
  EXPECT_TRUE(s->CleanupPartialDir());
  // The database lives elsewhere and keeps working.
  EXPECT_TRUE(s->ReplaceVocabularyJSON(R"([{"normalizedWord":"still","savedAt":2}])"));
  s.reset();
  s = Restart(paths_);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->GetVocabularyJSON().value().find("still"), std::string::npos);
  auto row = s->GetVideo(kVideoID);
  ASSERT_TRUE(row.has_value());
  // The row is kept (the folder may come back, e.g. a drive plugged in again),
  // but a new download of the video can still publish.
  toolchain::Manager tools(paths_.data);
  tasks::Manager manager(*s, tools);
  stdfs::path staging = s->PartialDir() / "job";
  ASSERT_TRUE(Put(staging / "ready" / library::kMediaFileName, "again"));
  VideoItem item;
  item.VideoID = kVideoID;
  item.Title = "Clip";
  // Publishes a video whose earlier folder was deleted, which must give a readable media file
  // again.
  auto published = manager.publishVideo(staging / "ready", staging, item);
  ASSERT_TRUE(published.has_value()) << published.error().message();
  EXPECT_EQ(testing::ReadAll(published->MediaPath), "again");
}

TEST_F(CrashTest, LibraryPathWithSpacesQuotesAndNonLatinLetters) {
  // Spaces, both kinds of quotes, "$HOME" and non-Latin letters would each show up a path that is
  // passed through a shell or converted wrongly.
  const stdfs::path odd = dir_ / "My \"Lib\" 'x' $HOME 視頻 библиотека";
  stdfs::create_directories(odd);
  // The slash and backslash are there because they can't be taken over into a folder name as plain
  // text.
  const std::string title = "Ünïcode \"quoted\" 'talk' 日本語 / back\\slash";
  {
    auto s = OpenStore(paths_);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->SetLibraryDir(odd.string()));
    toolchain::Manager tools(paths_.data);
    tasks::Manager manager(*s, tools);
    // Asked for after SetLibraryDir, so staging follows the new library folder.
    stdfs::path staging = s->PartialDir() / "job";
    ASSERT_TRUE(Put(staging / "ready" / library::kMediaFileName, "media"));
    ASSERT_TRUE(Put(staging / "ready" / "video.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nhi\n\n"));
    VideoItem item;
    item.VideoID = kVideoID;
    item.Title = title;
    item.Subtitles.push_back({"en", "video.en.srt", "", "srt", false});
    auto published = manager.publishVideo(staging / "ready", staging, item);
    ASSERT_TRUE(published.has_value()) << published.error().message();
    // The parent must be the library folder itself: a slash taken over from the title would have
    // put the video one level deeper.
    EXPECT_EQ(stdfs::path(published->FolderPath).parent_path(), odd);
    auto renamed = s->RenameVideo(kVideoID, title + " 2");
    ASSERT_TRUE(renamed.has_value()) << renamed.error().message();
    EXPECT_EQ(stdfs::path(renamed->FolderPath).parent_path(), odd);
  }
  auto s = Restart(paths_);
  ASSERT_NE(s, nullptr);
  // Restart passes the fixture's original library path, so this shows that the folder chosen
  // earlier was stored and takes precedence.
  EXPECT_EQ(s->LibraryDir(), odd);
  auto v = s->GetVideo(kVideoID);
  ASSERT_TRUE(v && *v);
  // The title keeps its slash, backslash and quotes, whatever the folder name had to change.
  EXPECT_EQ((*v)->Title, title + " 2");
  EXPECT_EQ(testing::ReadAll((*v)->MediaPath), "media");
  auto item = ParseJson(testing::ReadAll(stdfs::path((*v)->FolderPath) / library::kItemFileName));
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->value("title", ""), title + " 2");
  auto manifest = ParseJson(testing::ReadAll(odd / library::kManifestFileName));
  ASSERT_TRUE(manifest.has_value());
  // One entry after a publish and a rename: the rename must not leave the old one behind.
  ASSERT_EQ((*manifest)["items"].size(), 1u);
  ExpectConsistent(*s);
}

}  // namespace
}  // namespace lumaread
