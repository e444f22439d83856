// Local file import with the real converter (or without one).

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/crypto.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "tests/tasks/media_fixture.h"
#include "tests/tasks/task_env.h"

namespace lumaread::tasks::testing {
namespace {

using lumaread::testing::ReadAll;

// Each text names its own origin, so a test can tell which sidecar reached the library. kSrt is
// already in the form the import stores and can be compared byte for byte; kVtt has a dot before
// the milliseconds and no cue number, so its stored copy has to differ.
const char* kSrt = "1\n00:00:00,000 --> 00:00:01,000\nfrom srt\n";
const char* kVtt = "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nfrom vtt\n";

// Gives the test its own copy under source/, so it can change the file's time or put sidecars
// beside it without touching the fixture. The returned path is the absolute one that the expected
// URL is built from.
stdfs::path Place(TaskEnv& env, const stdfs::path& media, const std::string& name) {
  auto p = env.dir() / "source" / name;
  stdfs::create_directories(p.parent_path());
  stdfs::copy_file(media, p, stdfs::copy_options::overwrite_existing);
  return p;
}

// The temporary stream closes at the end of the statement, so the text is on disk when the call
// returns. The parent folder must already exist, because ofstream does not create it.
void Write(const stdfs::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(Import, InputErrors) {
  TaskEnv env;
  auto dir = env.dir() / "source";
  stdfs::create_directories(dir);
  Write(dir / "notes.txt", "x");
  Write(dir / "noext", "x");
  // The blank path shows that spaces are trimmed before the "required" check. The folder has no
  // extension either, yet it gets the directory message, so that check wins over the format check.
  // missing.mp4 has an accepted extension, which leaves its absence as the only error.
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"  ", "file path is required"},
      {dir.string(), "cannot import a directory"},
      {(dir / "notes.txt").string(), "unsupported video format \".txt\""},
      {(dir / "noext").string(), "unsupported video format \"\""},
      {(dir / "missing.mp4").string(),
       "read local video: stat " + (dir / "missing.mp4").string() + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = env.manager().ImportLocalFile(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // These errors come from the call itself, not from a failed task, so no task row may exist
  // afterwards.
  EXPECT_TRUE(env.manager().ListTasks(50)->empty());
}

TEST(Import, MP4WithConverterGetsCoverAndConvertedVttSidecar) {
  TaskEnv env;
  auto src = Place(env, Media::Get().h264_mp4, "My Talk.mp4");
  Write(env.dir() / "source/My Talk.vtt", kVtt);
  std::string original = ReadAll(src);

  // A relative path with spaces around it is made absolute before the id.
  const auto cwd = stdfs::current_path();
  // The working folder belongs to the whole process and is put back right after the call, while
  // the task may still be running. ImportLocalFile therefore has to resolve the relative path
  // before it returns.
  ASSERT_EQ(::chdir(env.dir().path().c_str()), 0);
  auto r = env.manager().ImportLocalFile("  source/My Talk.mp4 ");
  ASSERT_EQ(::chdir(cwd.c_str()), 0);  // child processes must not inherit a folder that goes away
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The path goes into the URL as it is: the space in "My Talk.mp4" is not escaped.
  EXPECT_EQ(r->URL, "file://" + src.string());
  EXPECT_EQ(r->Quality, "local");
  EXPECT_EQ(r->Title, "My Talk");
  EXPECT_TRUE(r->VideoID.starts_with("loc_"));
  auto done = env.WaitDone(r->ID);
  ASSERT_EQ(done.Status, "completed") << done.ErrorMessage;

  // The first dereference unwraps the store's result, the second the row inside it. The completed
  // status is asserted beforehand because both need a stored video.
  auto item = **env.store().GetVideo(r->VideoID);
  stdfs::path folder = item.FolderPath;
  EXPECT_EQ(folder.filename(), "My Talk [" + r->VideoID + "]");
  EXPECT_EQ(item.SourceURL, r->URL);
  EXPECT_EQ(item.VideoCodec, "h264");
  EXPECT_EQ(item.AudioCodec, "aac");
  EXPECT_EQ(item.DurationSec, 2);
  EXPECT_EQ(item.CoverPath, (folder / "cover.jpg").string());
  EXPECT_GT(fs::FileSize(folder / "cover.jpg"), 0);
  ASSERT_EQ(item.Subtitles.size(), 1u);
  // The sidecar "My Talk.vtt" carries no language, and the import files it as "en".
  EXPECT_EQ(item.Subtitles[0].FileName, "video.en.srt");
  // Only the cue text is looked for, so the check does not depend on how the converter lays out
  // the file.
  EXPECT_NE(ReadAll(folder / "video.en.srt").find("from vtt"), std::string::npos);
  EXPECT_EQ(ReadAll(src), original);  // the source is never touched
  EXPECT_TRUE(env.StagingEntries().empty());

  std::vector<double> progress;
  // WaitDone has already synced the event log, so the list is complete. It is compared exactly:
  // one extra or repeated task update would fail the test.
  for (const auto& u : env.log().TaskUpdates(r->ID)) progress.push_back(u.Progress);
  EXPECT_EQ(progress, (std::vector<double>{0, 25, 80, 100}));
  // All() drops the sync markers, so the last entry is a real event, and the video is announced
  // only after the final task update.
  EXPECT_EQ(env.log().All().back().type, kEventVideoReady);
}

TEST(Import, MP4WithoutConverterIsCopiedAndSidecarsAreReadNatively) {
  TaskEnv env({.ffmpeg = false, .ffprobe = false});
  auto src = Place(env, Media::Get().h264_mp4, "clip.mp4");
  Write(env.dir() / "source/clip.vtt", kVtt);
  auto r = env.manager().ImportLocalFile(src.string());
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(env.WaitDone(r->ID).Status, "completed");
  auto item = **env.store().GetVideo(r->VideoID);
  EXPECT_EQ(ReadAll(item.MediaPath), ReadAll(src));
  // The cover and the codec names need the tools. Without them the fields stay empty and the task
  // still completes.
  EXPECT_EQ(item.CoverPath, "");
  // The WebVTT sidecar needs no converter: it is read as text.
  ASSERT_EQ(item.Subtitles.size(), 1u);
  // 32 characters cover the cue number with its newline (2), the time line (12 + 5 + 12) and its
  // newline (1). The number was added and the dots became commas.
  EXPECT_EQ(ReadAll(item.Subtitles[0].Path).substr(0, 32), "1\n00:00:00,000 --> 00:00:01,000\n");
  // Removed so that the second import finds only the .srt beside the clip.
  stdfs::remove(env.dir() / "source/clip.vtt");
  EXPECT_EQ(item.VideoCodec, "");
  EXPECT_EQ(item.MediaSize, fs::FileSize(src));

  // With an .srt beside it (a new modification time gives a new id).
  Write(env.dir() / "source/clip.srt", kSrt);
  // Path and bytes stay the same, so the different id below can only come from the time. Five
  // seconds also show up on file systems with coarse timestamps.
  auto later = stdfs::last_write_time(src) + std::chrono::seconds(5);
  stdfs::last_write_time(src, later);
  auto r2 = env.manager().ImportLocalFile(src.string());
  ASSERT_TRUE(r2.has_value());
  EXPECT_NE(r2->VideoID, r->VideoID);
  ASSERT_EQ(env.WaitDone(r2->ID).Status, "completed");
  auto item2 = **env.store().GetVideo(r2->VideoID);
  ASSERT_EQ(item2.Subtitles.size(), 1u);
  EXPECT_EQ(ReadAll(item2.Subtitles[0].Path), kSrt);
  EXPECT_EQ(env.store().ListVideos()->size(), 2u);
}

std::string SubtitleFixture(const std::string& name) {
  const char* src = std::getenv("LUMAREAD_SOURCE_DIR");
  return ReadAll(stdfs::path(src ? src : ".") / "src/subtitles/testdata" / name);
}

TEST(Import, SidecarsInEverySecondLanguageAndEncodingAreStoredAsUtf8) {
  TaskEnv env({.ffmpeg = false, .ffprobe = false});
  auto src = Place(env, Media::Get().h264_mp4, "talk.mp4");
  const stdfs::path dir = src.parent_path();
  // As Windows tools and older players leave them beside a video.
  Write(dir / "talk.en.srt", SubtitleFixture("utf16le_bom.srt"));
  Write(dir / "talk.zh.srt", SubtitleFixture("gbk.srt"));
  Write(dir / "talk.zh-TW.srt", SubtitleFixture("big5.srt"));
  Write(dir / "talk.ja.vtt", "WEBVTT\n\n" + SubtitleFixture("shift_jis.srt"));
  Write(dir / "talk.ko.srt", SubtitleFixture("euc-kr.srt"));
  Write(dir / "talk.fr.srt", SubtitleFixture("cp1252.srt"));
  Write(dir / "talk.es.srt", kSrt);
  Write(dir / "talk.pt.srt", kSrt);
  Write(dir / "talk.vi.srt", kSrt);
  // The length is needed because the data holds zero bytes: built from the pointer alone, the
  // string would end after 8 bytes.
  Write(dir / "talk.ru.srt", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00", 18));  // undecodable
  Write(dir / "talk.en.notes.srt", kSrt);  // not a language code
  Write(dir / "other.ja.srt", kSrt);       // another video's

  auto r = env.manager().ImportLocalFile(src.string());
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(env.WaitDone(r->ID).Status, "completed");
  auto item = **env.store().GetVideo(r->VideoID);
  const stdfs::path folder = item.FolderPath;
  struct Want {
    const char* lang;
    std::string text;
  };
  // Compared by index, so the order of the rows is part of the check; it is not the alphabetical
  // order of the codes. Twelve sidecars were written and nine are expected. "zh" becomes zh-Hans
  // and "zh-TW" becomes zh-Hant. The UTF-16 and GBK fixtures hold the same text, so they share one
  // expected file.
  const Want want[] = {
      {"en", SubtitleFixture("utf8_gbk.srt")},     {"zh-Hans", SubtitleFixture("utf8_gbk.srt")},
      {"zh-Hant", SubtitleFixture("utf8_big5.srt")}, {"ja", ""},
      {"ko", SubtitleFixture("utf8_euc-kr.srt")},  {"es", kSrt},
      {"fr", SubtitleFixture("utf8_cp1252.srt")},  {"pt", kSrt},
      {"vi", kSrt},
  };
  ASSERT_EQ(item.Subtitles.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto& t = item.Subtitles[i];
    EXPECT_EQ(t.Language, want[i].lang);
    EXPECT_EQ(t.FileName, std::string("video.") + want[i].lang + ".srt");
    EXPECT_EQ(t.Path, (folder / t.FileName).string());
    EXPECT_EQ(t.Format, "srt");
    EXPECT_FALSE(t.AutoGenerated);
    // An empty text marks the Japanese track, which is checked by its beginning below.
    if (!want[i].text.empty()) EXPECT_EQ(ReadAll(t.Path), want[i].text) << t.FileName;
  }
  // The WebVTT one is converted: clean SRT, the Japanese text readable.
  const std::string ja = ReadAll(folder / "video.ja.srt");
  EXPECT_TRUE(ja.starts_with("1\n00:00:00,000 --> 00:00:01,500\n今日は")) << ja;
  // A sidecar that cannot be decoded is left out; it does not fail the import.
  EXPECT_FALSE(fs::Exists(folder / "video.ru.srt"));
}

TEST(Import, MKVWithoutConverterInstallsItFirst) {
  TaskEnv env({.ffmpeg = false, .ffprobe = false});
  lumaread::testing::TestHttpServer server;
  auto spec = [&](const std::string& tool) {
    // The digest is taken from the same local program that the server hands out later, so
    // verification passes once the file is served.
    return toolchain::DownloadSpec{.URL = server.Url("/tools/" + tool), .EntryName = tool,
                                   .ExpectedSHA256 = crypto::Sha256Hex(ReadAll("/usr/bin/" + tool))};
  };
  env.toolchain().SetSpecOverride("ffmpeg", spec("ffmpeg"));
  env.toolchain().SetSpecOverride("ffprobe", spec("ffprobe"));
  auto src = Place(env, Media::Get().h264_mkv, "talk.mkv");

  // The download source answers 404 first: the job fails and leaves nothing.
  auto r = env.manager().ImportLocalFile(src.string());
  // The missing converter does not make the call fail. It is installed inside the task, so a
  // failed download shows up as the task's error.
  ASSERT_TRUE(r.has_value());
  auto failed = env.WaitDone(r->ID);
  EXPECT_EQ(failed.Status, "failed");
  EXPECT_TRUE(failed.ErrorMessage.starts_with("install ffmpeg: ")) << failed.ErrorMessage;
  EXPECT_TRUE(env.StagingEntries().empty());
  EXPECT_TRUE(env.store().ListVideos()->empty());

  // Then it serves the tools: they are installed and the file converted.
  server.ServeFile("/tools/ffmpeg", "/usr/bin/ffmpeg");
  server.ServeFile("/tools/ffprobe", "/usr/bin/ffprobe");
  auto r2 = env.manager().ImportLocalFile(src.string());
  ASSERT_TRUE(r2.has_value());
  auto done = env.WaitDone(r2->ID);
  ASSERT_EQ(done.Status, "completed") << done.ErrorMessage;
  auto updates = env.log().TaskUpdates(r2->ID);
  std::vector<std::string> stages;
  for (const auto& u : updates) {
    // Runs of updates in one stage count once, so the number of percentage reports does not
    // matter. "processing" appears twice because the installation happens in the middle of the
    // job.
    if (stages.empty() || stages.back() != u.Stage) stages.push_back(u.Stage);
    EXPECT_GE(u.Progress, 0);
    EXPECT_LE(u.Progress, 100);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"queued", "processing", "installing_toolchain",
                                              "processing", "ready"}));
  bool toolchainUpdated = false;
  for (const auto& e : env.log().All()) toolchainUpdated |= e.type == kEventToolchainUpdated;
  EXPECT_TRUE(toolchainUpdated);
  auto item = **env.store().GetVideo(r2->VideoID);
  EXPECT_EQ(item.VideoCodec, "h264");
  EXPECT_GT(fs::FileSize(item.CoverPath), 0);
}

TEST(Import, MKVIsConvertedAndPrefersEnglishSrt) {
  TaskEnv env;
  auto src = Place(env, Media::Get().h264_mkv, "talk.MKV");
  // Both sidecars stand for English, since an untagged one is filed as "en". The tagged file wins
  // and only one track is stored.
  Write(env.dir() / "source/talk.en.srt", "1\n00:00:00,000 --> 00:00:01,000\nenglish\n");
  Write(env.dir() / "source/talk.srt", kSrt);
  auto r = env.manager().ImportLocalFile(src.string());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The same unchanged file while the first import is live: the same task.
  auto again = env.manager().ImportLocalFile(src.string());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->ID, r->ID);

  ASSERT_EQ(env.WaitDone(r->ID).Status, "completed");
  auto item = **env.store().GetVideo(r->VideoID);
  EXPECT_EQ(stdfs::path(item.MediaPath).filename(), "video.mp4");
  EXPECT_EQ(item.VideoCodec, "h264");
  ASSERT_EQ(item.Subtitles.size(), 1u);
  EXPECT_NE(ReadAll(item.Subtitles[0].Path).find("english"), std::string::npos);

  // After it finished, importing again makes a new task and replaces the folder.
  Write(stdfs::path(item.FolderPath) / "stale.txt", "old");
  auto third = env.manager().ImportLocalFile(src.string());
  ASSERT_TRUE(third.has_value());
  EXPECT_NE(third->ID, r->ID);
  // Path and modification time are unchanged, so the id is too, and the paths in the first item
  // still point at the new result.
  EXPECT_EQ(third->VideoID, r->VideoID);
  ASSERT_EQ(env.WaitDone(third->ID).Status, "completed");
  EXPECT_FALSE(fs::Exists(stdfs::path(item.FolderPath) / "stale.txt"));
  EXPECT_TRUE(fs::IsRegularFile(item.MediaPath));
  EXPECT_TRUE(env.StagingEntries().empty());
}

}  // namespace
}  // namespace lumaread::tasks::testing
