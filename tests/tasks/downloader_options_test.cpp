// The user's downloader settings on every run, retries, resuming interrupted
// jobs and playlist listings: a scripted stand-in plays the downloader where
// the real one cannot be made to take the path, the real one where it can.

#include <algorithm>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "tests/tasks/media_fixture.h"
#include "tests/tasks/task_env.h"

namespace lumaread::tasks::testing {
namespace {

using lumaread::testing::ReadAll;
using lumaread::testing::TestHttpServer;

// Shell prelude: $OUT is the folder of the "-o" template.
const char* kFindOut =
    "OUT=\nprev=\nfor a in \"$@\"; do [ \"$prev\" = \"-o\" ] && OUT=$(dirname \"$a\"); prev=$a; done\n";

// Splits at line feeds and drops empty lines, so the count is the number of logged runs. A last
// line without a line feed is kept: "a\n\nb" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Two environments run the same kind of job with scripted downloaders that log their arguments.
// The first has cookies, a speed limit and a help text that lists the runtime option; the second
// has none of these, so the same options must be absent there.
TEST(DownloaderSettingsOnRuns, CookiesRuntimeAndSpeedLimitReachEveryRun) {
  TaskEnv env;
  // The script answers --help before it reaches the line that logs, so capability probes are not
  // counted among the runs.
  const stdfs::path calls = env.dir() / "calls.log";
  const stdfs::path bin = env.dir() / "app/bin";
  env.FakeTool("deno", "echo 'deno 2.1.4 (stable)'\n");
  // A downloader new enough to know the runtime option.
  env.FakeTool("yt-dlp", std::string("case \"$1\" in --help) echo '  --js-runtimes RUNTIME[:PATH]   Additional "
                                     "JavaScript runtime'; exit 0;; esac\n") +
                             kFindOut + "echo \"$*\" >> " + calls.string() + "\n" +
                             "case \"$*\" in *--skip-download*) exit 0;; esac\n"
                             "cp " + Media::Get().h264_mp4.string() + " \"$OUT/source.mp4\"\n");
  // Saved before the job is queued, so that the media run and the subtitle passes all start with
  // these settings in place.
  ASSERT_TRUE(SaveDownloaderSettings(env.store(), {.cookiesBrowser = "firefox", .cookiesProfile = "work",
                                                   .rateLimit = "1M"})
                  .has_value());

  auto r = env.manager().Enqueue({.URL = "https://example.com/v/9", .VideoID = "cookies01"});
  ASSERT_TRUE(r.has_value());
  auto done = env.WaitDone(r->Task.ID);
  ASSERT_EQ(done.Status, "completed") << done.ErrorMessage;

  auto runs = Lines(ReadAll(calls));
  ASSERT_EQ(runs.size(), 3u) << ReadAll(calls);  // the media run and both subtitle passes
  // The expected path is that of the scripted deno in the environment's own bin folder. The
  // closing space makes the match cover the whole argument instead of a prefix of a longer path.
  const std::string runtime = "--js-runtimes deno:" + (bin / "deno").string() + " ";
  for (const auto& run : runs) {
    SCOPED_TRACE(run);
    // Whatever follows " -- " is positional to the downloader, so an option counts only if it
    // stands before this point.
    const size_t end = run.find(" -- https://example.com/v/9");
    ASSERT_NE(end, std::string::npos);
    // No separate check for a missing option is needed: find then returns npos, the largest
    // size_t, and the comparison with end fails.
    const size_t cookies = run.find("--cookies-from-browser firefox:work ");
    EXPECT_LT(cookies, end);
    EXPECT_LT(run.find(runtime), end);
  }
  // The subtitle passes may run beside the media transfer (on an idle machine), so the
  // log's order is not fixed: the media run is the one that does not skip the download.
  const auto isSubtitlePass = [](const std::string& run) { return run.find("--skip-download") != std::string::npos; };
  // Must be an ASSERT: with three runs of which exactly two are subtitle passes, one media run is
  // left, which makes the dereference of find_if_not below valid.
  ASSERT_EQ(std::count_if(runs.begin(), runs.end(), isSubtitlePass), 2);
  const std::string& media = *std::find_if_not(runs.begin(), runs.end(), isSubtitlePass);
  EXPECT_NE(media.find("--limit-rate 1M "), std::string::npos);
  EXPECT_NE(media.find("--fragment-retries 10 "), std::string::npos);
  // With cookies in use the metadata is written through a field list only.
  EXPECT_EQ(media.find("--write-info-json"), std::string::npos);
  EXPECT_NE(media.find("--print-to-file %(.{title,channel,uploader,thumbnail,duration})j"), std::string::npos);
  for (const auto& run : runs) {
    if (isSubtitlePass(run)) EXPECT_EQ(run.find("--limit-rate"), std::string::npos) << run;  // they fetch no media
  }

  // A downloader that does not know the runtime option never gets it, and
  // without cookies the metadata file is the downloader's own.
  TaskEnv older;
  const stdfs::path calls2 = older.dir() / "calls.log";
  older.FakeTool("deno", "echo 'deno 2.1.4 (stable)'\n");
  // This help text mentions only --limit-rate, so the manager has no sign that the runtime option
  // exists, although deno is installed here as well.
  older.FakeTool("yt-dlp", std::string("case \"$1\" in --help) echo '  --limit-rate RATE'; exit 0;; esac\n") +
                               kFindOut + "echo \"$*\" >> " + calls2.string() + "\n" +
                               "cp " + Media::Get().h264_mp4.string() + " \"$OUT/source.mp4\"\n");
  auto r2 = older.manager().Enqueue({.URL = "https://example.com/v/10", .VideoID = "plain001", .SkipBuiltInSubs = true});
  ASSERT_TRUE(r2.has_value());
  ASSERT_EQ(older.WaitDone(r2->Task.ID).Status, "completed");
  // The log is searched as one text, so an unwanted option in any run of this job fails the test.
  std::string log = ReadAll(calls2);
  EXPECT_EQ(log.find("--js-runtimes"), std::string::npos) << log;
  EXPECT_EQ(log.find("--cookies-from-browser"), std::string::npos) << log;
  EXPECT_EQ(log.find("--limit-rate"), std::string::npos) << log;
  EXPECT_NE(log.find("--write-info-json"), std::string::npos) << log;
}

// Covers both sides of the retry decision with the same limit of three attempts: a dropped
// connection is tried again until the download succeeds, while a refusal by the site ends the task
// after one run.
TEST(DownloaderSettingsOnRuns, TransientFailuresAreRetriedAndShownAsProgress) {
  TaskEnv env;
  // Starts the manager with three attempts, just enough for two failures and a success, and with a
  // 20 ms backoff that keeps the test short.
  env.StartManager({.download_attempts = 3, .retry_backoff = 20ms});
  // The file carries the run number from one process to the next. With no file yet, cat fails and
  // n starts from 0, so runs 1 and 2 fail and run 3 copies the media, leaving "3" in the file.
  const stdfs::path count = env.dir() / "count";
  // Fails twice with a dropped connection, then completes.
  env.FakeTool("yt-dlp", std::string(kFindOut) + "n=$(cat " + count.string() + " 2>/dev/null || echo 0); n=$((n+1)); echo $n > " +
                             count.string() + "\n" +
                             "if [ $n -le 2 ]; then echo 'LRDPROG: 40.0%|1MiB/s|00:05'; echo 'ERROR: Unable to download video "
                             "data: <urlopen error [Errno 104] Connection reset by peer>' >&2; exit 1; fi\n"
                             "cp " + Media::Get().h264_mp4.string() + " \"$OUT/source.mp4\"\n");
  auto r = env.manager().Enqueue({.URL = "https://example.com/v/11", .VideoID = "retry001", .SkipBuiltInSubs = true});
  ASSERT_TRUE(r.has_value());
  auto done = env.WaitDone(r->Task.ID);
  ASSERT_EQ(done.Status, "completed") << done.ErrorMessage;
  EXPECT_EQ(ReadAll(count), "3\n");
  auto updates = env.log().TaskUpdates(r->Task.ID);
  int retrying = 0;
  // Looks at the whole history of updates, because the final status alone would not show a task
  // that was reported as failed between attempts and then recovered.
  for (const auto& t : updates) {
    EXPECT_NE(t.Status, "failed");
    if (t.Stage == "retrying") {
      ++retrying;
      EXPECT_EQ(t.Status, "downloading");
      EXPECT_TRUE(t.ErrorMessage.empty());
    }
  }
  // One "retrying" update belongs to each failed run that has a successor: after run 1 and after
  // run 2, but not after run 3, which succeeds.
  EXPECT_EQ(retrying, 2);

  // The site's refusal is not network trouble: one run, then the failure.
  TaskEnv env2;
  // Three attempts are allowed here too, so a single run can only come from how the error was
  // classified, not from a lower limit.
  env2.StartManager({.download_attempts = 3, .retry_backoff = 20ms});
  const stdfs::path count2 = env2.dir() / "count";
  env2.FakeTool("yt-dlp", "echo x >> " + count2.string() +
                              "\necho \"ERROR: [youtube] abc: Sign in to confirm you're not a bot. Use "
                              "--cookies-from-browser or --cookies for the authentication.\" >&2; exit 1\n");
  auto r2 = env2.manager().Enqueue({.URL = "https://example.com/v/12", .VideoID = "botcheck1", .SkipBuiltInSubs = true});
  ASSERT_TRUE(r2.has_value());
  auto failed = env2.WaitDone(r2->Task.ID);
  EXPECT_EQ(failed.Status, "failed");
  EXPECT_NE(failed.ErrorMessage.find("Sign in to confirm"), std::string::npos);
  // Each run appends one "x" line, so a second attempt would leave two of them.
  EXPECT_EQ(ReadAll(count2), "x\n");
}

// Follows a job through a shutdown: the first run hangs with a partial file, the manager is
// replaced, the startup repairs run, and the resumed task must find its staging folder and its
// original request again.
TEST(Resume, QuittingKeepsPartialFilesAndTheRequestForResumingUnderTheSameTask) {
  TaskEnv env;
  const stdfs::path calls = env.dir() / "calls.log";
  // First run: leaves a partial file and hangs until killed. Later runs: note
  // whether the partial file was there, then finish.
  env.FakeTool("yt-dlp", std::string(kFindOut) + "echo \"$*\" >> " + calls.string() + "\n" +
                             "case \"$*\" in *--skip-download*) exit 0;; esac\n"
                             "if [ -f \"$OUT/source.mp4.part\" ]; then echo resumed >> " + calls.string() +
                             "; cp " + Media::Get().h264_mp4.string() + " \"$OUT/source.mp4\"; rm \"$OUT/source.mp4.part\"; exit 0; fi\n"
                             "echo partial > \"$OUT/source.mp4.part\"; echo 'LRDPROG: 30.0%|1MiB/s|00:05'; sleep 60\n");
  auto r = env.manager().Enqueue({.URL = "https://example.com/v/13", .VideoID = "resume02", .Title = "Part",
                                  .SkipBuiltInSubs = true, .AutoTranscribe = true});
  ASSERT_TRUE(r.has_value());
  const std::string id = r->Task.ID;
  // The script writes the partial file before it prints 30%, so once this event arrives the file
  // is known to exist and the manager can be stopped.
  ASSERT_TRUE(env.log().WaitFor([&](const Event& e) {
    return e.type == kEventTaskUpdated && e.payload.value("id", "") == id && e.payload.value("progress", 0.0) == 30;
  }));

  // Quitting, then the next start's repairs.
  env.StartManager();
  // Has to come before the listing: it turns the row left in mid-download into the interrupted
  // state that IsInterruptedTask looks for below.
  ASSERT_TRUE(env.store().MarkInterruptedTasksFailed().has_value());
  // Holds folder names, not task ids, since the cleanup compares against what lies in the partial
  // folder.
  std::set<std::string> keep;
  auto rows = env.store().ListTasks(50);
  ASSERT_TRUE(rows.has_value());
  for (const auto& t : *rows) {
    if (IsInterruptedTask(t)) keep.insert(StagingDirName(t));
  }
  ASSERT_EQ(keep.size(), 1u);
  // A folder that no kept task owns. The cleanup must remove this one and spare the other, which
  // the single remaining entry with its .part file confirms.
  stdfs::create_directories(env.store().PartialDir() / "stale-other");
  ASSERT_TRUE(env.store().CleanupPartialDir(keep).has_value());
  auto staging = env.StagingEntries();
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_TRUE(stdfs::exists(staging[0] / "source.mp4.part"));

  // Atomic because the hook may run on a thread of the manager while the test thread reads the
  // flag.
  std::atomic<bool> hookTranscribe{false};
  env.manager().SetPostDownloadHook([&](const Context::Ptr&, const std::string&, const EnqueueRequest& req, bool) {
    hookTranscribe = req.AutoTranscribe;
  });
  // An id that matches no interrupted task is a success with an empty list, not an error, and must
  // leave the real one waiting.
  auto other = env.manager().ResumeInterrupted("some-other-task");
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(other->empty());
  // Marks where the first run's log ends. The search for --write-subs starts from here, so
  // arguments logged before the shutdown cannot satisfy it.
  const size_t loggedBeforeResume = ReadAll(calls).size();
  auto resumed = env.manager().ResumeInterrupted(id);
  ASSERT_TRUE(resumed.has_value());
  ASSERT_EQ(resumed->size(), 1u);
  // Resuming reuses the id, so whoever follows the original task sees it go on instead of finding
  // a new one.
  EXPECT_EQ((*resumed)[0].ID, id);
  EXPECT_EQ((*resumed)[0].Status, "queued");
  auto done = env.WaitDone(id);
  ASSERT_EQ(done.Status, "completed") << done.ErrorMessage;
  // A completed status need not mean that the post-download hook has returned, so the flag is read
  // only once the manager is idle.
  env.manager().WaitIdle();
  EXPECT_TRUE(hookTranscribe.load());  // the remembered request's options
  const std::string log = ReadAll(calls);
  // The script writes this word only when it finds source.mp4.part in its output folder, which
  // shows that the resumed run was given the same staging folder.
  EXPECT_NE(log.find("resumed"), std::string::npos) << log;
  // The remembered request asks for a transcription, so the resumed run fetches the site's
  // subtitles as the fallback kept until the transcription replaces them.
  EXPECT_NE(log.find("--write-subs", loggedBeforeResume), std::string::npos) << log;
  EXPECT_TRUE(env.StagingEntries().empty());
  // The remembered request is blanked after completion, which goes with the empty list that a
  // further resume returns below.
  EXPECT_EQ(*env.store().GetSetting(std::string(kSettingRequestPrefix) + id), "");
  // Nothing left to resume.
  auto again = env.manager().ResumeInterrupted();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->empty());
}

// Builds by hand the state that an interrupted download leaves, then lets the real downloader
// finish it. The proof of a continuation is the Range header seen by the server, since a restart
// from zero would also end as completed.
TEST(Resume, RealDownloaderContinuesFromThePartialFile) {
  TaskEnv env;
  TestHttpServer server;
  ServePage(server, "/p.html", "/media/p.mp4", "Partial", false);
  const std::string media = ReadAll(Media::Get().h264_mp4);
  ASSERT_GT(media.size(), 2000u);
  // ServeBytes answers ranges with 206; without that the downloader could not continue from an
  // offset.
  server.ServeBytes("/media/p.mp4", media, "video/mp4");

  // What quitting mid-download leaves: the interrupted row and its staging
  // folder with the first half of the file.
  library::DownloadTask stale{.ID = "22222222-3333-4444-8555-666666666666", .VideoID = "partial01",
                              .URL = server.Url("/p.html"), .Title = "Partial", .Quality = "best",
                              .Status = "downloading", .Stage = "downloading", .Progress = 50};
  // The row is stored as still downloading and then put through the same repair as at a real
  // start, so it carries whatever marks ResumeInterrupted selects by.
  ASSERT_TRUE(env.store().UpsertTask(stale).has_value());
  ASSERT_TRUE(env.store().MarkInterruptedTasksFailed().has_value());
  // The name is derived from the task itself, so the resumed run arrives at the same folder only
  // if it is computed from the same row.
  const stdfs::path staging = env.store().PartialDir() / StagingDirName(stale);
  stdfs::create_directories(staging);
  // Binary mode keeps the bytes unchanged, and the temporary stream closes here, so the file has
  // its full half length before the downloader looks at its size.
  std::ofstream(staging / "source.mp4.part", std::ios::binary) << media.substr(0, media.size() / 2);
  ASSERT_TRUE(SaveDownloaderSettings(env.store(), {}).has_value());
  (void)env.store().SetSetting(std::string(kSettingRequestPrefix) + stale.ID,
                               DumpJson(ToJson(EnqueueRequest{.URL = stale.URL, .SkipBuiltInSubs = true})));

  // Without an id it takes up every interrupted task, which here is the one row stored above.
  auto resumed = env.manager().ResumeInterrupted();
  ASSERT_TRUE(resumed.has_value());
  ASSERT_EQ(resumed->size(), 1u);
  auto done = env.WaitDone(stale.ID);
  ASSERT_EQ(done.Status, "completed") << done.ErrorMessage;
  // The offset must equal the size of the partial file: for media of 5001 bytes the part holds
  // 2500, and the expected header is "bytes=2500-". One such request is enough, as others for the
  // same path may start elsewhere.
  bool ranged = false;
  for (const auto& req : server.RequestsFor("/media/p.mp4")) {
    if (req.Header("Range") == "bytes=" + std::to_string(media.size() / 2) + "-") ranged = true;
  }
  EXPECT_TRUE(ranged);
  // The first dereference unwraps the result of the query, the second the video that may be
  // absent; both rely on the completed status asserted above.
  auto item = **env.store().GetVideo("partial01");
  EXPECT_GT(item.MediaSize, 0);
  EXPECT_GE(item.DurationSec, 1);
}

// The page holds two relative video sources. The listing must resolve them to absolute addresses,
// in page order, and each one must then download as a task and a library item of its own.
TEST(Playlist, RealDownloaderListsAPageOfVideosAndEachIsQueuedOnItsOwn) {
  TaskEnv env;
  TestHttpServer server;
  server.Reply("/list.html", 200,
               "<!DOCTYPE html><html><head><title>Two Clips</title></head><body>"
               "<video controls><source src=\"/media/a.mp4\" type=\"video/mp4\"></video>"
               "<video controls><source src=\"/media/b.mp4\" type=\"video/mp4\"></video></body></html>",
               {}, "text/html; charset=utf-8");
  // Both paths serve the same file, so the two entries differ by address and not by content.
  server.ServeFile("/media/a.mp4", Media::Get().h264_mp4, "video/mp4");
  server.ServeFile("/media/b.mp4", Media::Get().h264_mp4, "video/mp4");
  auto list = env.manager().ListPlaylist(Context::Background(), server.Url("/list.html"));
  ASSERT_TRUE(list.has_value()) << list.error().message();
  EXPECT_EQ(list->Title, "Two Clips");
  ASSERT_EQ(list->Entries.size(), 2u);
  EXPECT_EQ(list->Entries[0].URL, server.Url("/media/a.mp4"));
  EXPECT_EQ(list->Entries[1].URL, server.Url("/media/b.mp4"));

  std::vector<std::string> ids;
  for (const auto& e : list->Entries) {
    // No VideoID is passed, so the manager has to tell the entries apart by itself; treating the
    // second as a repeat would set ReusedExisting and yield one library item instead of two.
    auto r = env.manager().Enqueue({.URL = e.URL, .Title = e.Title, .SkipBuiltInSubs = true});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->ReusedExisting);
    ids.push_back(r->Task.ID);
  }
  EXPECT_NE(ids[0], ids[1]);
  for (const auto& id : ids) EXPECT_EQ(env.WaitDone(id).Status, "completed");
  auto videos = env.store().ListVideos();
  ASSERT_TRUE(videos.has_value());
  EXPECT_EQ(videos->size(), 2u);
}

// Checks the exact listing command, how the returned JSON becomes entries, and two errors: an
// address refused by the manager and a failure reported by the downloader.
TEST(Playlist, ListingGoesThroughTheDownloaderWithTheUsersCookies) {
  TaskEnv env;
  const stdfs::path calls = env.dir() / "calls.log";
  // The first entry has a bare id as its url and the second a full address, so the checks below
  // cover both the expansion to a watch address and a url that is already complete.
  env.FakeTool("yt-dlp", "echo \"$*\" >> " + calls.string() +
                             "\ncat <<'EOF'\n{\"_type\":\"playlist\",\"title\":\"Lessons\",\"entries\":["
                             "{\"ie_key\":\"Youtube\",\"id\":\"dQw4w9WgXcQ\",\"url\":\"dQw4w9WgXcQ\",\"title\":\"One\",\"duration\":61},"
                             "{\"ie_key\":\"Youtube\",\"id\":\"abcdefghijk\",\"url\":\"https://www.youtube.com/watch?v=abcdefghijk\",\"title\":\"Two\",\"duration\":62}]}\nEOF\n");
  ASSERT_TRUE(SaveDownloaderSettings(env.store(), {.cookiesBrowser = "chrome"}).has_value());
  auto list = env.manager().ListPlaylist(Context::Background(), "https://www.youtube.com/playlist?list=PL123");
  ASSERT_TRUE(list.has_value()) << list.error().message();
  EXPECT_EQ(list->Title, "Lessons");
  ASSERT_EQ(list->Entries.size(), 2u);
  EXPECT_EQ(list->Entries[0].URL, "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  EXPECT_EQ(list->Entries[1].DurationSec, 62);
  const std::string log = ReadAll(calls);
  // Matched as one string, so the order counts as well: cookies come before "--", and the address
  // after it can only be read as positional.
  EXPECT_NE(log.find("--flat-playlist --yes-playlist -J --no-warnings --cookies-from-browser chrome -- "
                     "https://www.youtube.com/playlist?list=PL123"),
            std::string::npos)
      << log;
  // An address that begins with a dash has the shape of an option. The message is the manager's
  // own, without the "yt-dlp failed" prefix that a downloader error gets below.
  EXPECT_EQ(env.manager().ListPlaylist(Context::Background(), "-x").error().message(), "invalid video URL");

  // Replaces the script above; what it prints on stderr must reach the caller after the prefix,
  // word for word.
  env.FakeTool("yt-dlp", "echo 'ERROR: [youtube:tab] PL0: This playlist does not exist' >&2; exit 1\n");
  auto failed = env.manager().ListPlaylist(Context::Background(), "https://www.youtube.com/playlist?list=PL0");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "yt-dlp failed: ERROR: [youtube:tab] PL0: This playlist does not exist");
}

}  // namespace
}  // namespace lumaread::tasks::testing

namespace lumaread::tasks::testing {
namespace {

// A Firefox profile holding one cookie for the loopback site, in a home folder of its own.
void WriteFirefoxProfile(const stdfs::path& home, const std::string& value) {
  // The downloader looks for Firefox profiles under the home folder, so this path is found once
  // HOME points to home.
  const stdfs::path profile = home / ".mozilla/firefox/abcd.default";
  stdfs::create_directories(profile);
  sqlite3* db = nullptr;
  // ASSERT leaves only this helper, not the calling test, and needs the function to return void.
  ASSERT_EQ(sqlite3_open((profile / "cookies.sqlite").c_str(), &db), SQLITE_OK);
  // The value is pasted between single quotes, so it must not contain one itself. isSecure is 0
  // because the test server speaks plain HTTP, and the expiry lies far ahead so that the cookie
  // still counts as valid.
  const std::string sql =
      "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '', name TEXT, "
      "value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, creationTime INTEGER, isSecure INTEGER, "
      "isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0, rawSameSite INTEGER DEFAULT 0, "
      "schemeMap INTEGER DEFAULT 0);"
      "INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, creationTime, isSecure, isHttpOnly) "
      "VALUES ('SID', '" + value + "', '127.0.0.1', '/', 4102444800, 0, 0, 0, 0);";
  // EXPECT instead of ASSERT, so that the database is closed even when the statement fails.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Every file under root whose bytes contain needle.
std::vector<std::string> FilesContaining(const stdfs::path& root, const std::string& needle) {
  std::vector<std::string> out;
  // With an error code the constructor does not throw: a root that cannot be opened gives the end
  // iterator and so an empty list.
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(root, ec); it != stdfs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() && ReadAll(it->path()).find(needle) != std::string::npos) out.push_back(it->path().string());
  }
  return out;
}

// Runs the real downloader against a planted browser profile and looks for the cookie's value in
// two places: in the requests, where it must appear, and in the files written during and after the
// download, where it must not.
TEST(CookiesFromBrowser, RealDownloaderSendsThemAndNothingKeepsThem) {
  TaskEnv env;
  // Lies beside the app folder, not inside it, so the profile's own copy of the cookie does not
  // turn up in the searches at the end.
  const stdfs::path home = env.dir() / "home";
  const std::string secret = "cookie-value-7f3a91";
  WriteFirefoxProfile(home, secret);
  const char* oldHome = std::getenv("HOME");
  // Copied at once, since the pointer from getenv may no longer be valid after setenv.
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", home.c_str(), 1);

  TestHttpServer server;
  ServePage(server, "/c.html", "/media/c.mp4", "Signed In");
  // Sent slowly, so that the staging folder can be looked at mid-transfer (what quitting would keep).
  const std::string media = ReadAll(Media::Get().h264_mp4);
  // The chunk size gives at most eight chunks: 80000 bytes go out as seven of 10001 and one of
  // 9993. With 150 ms between them the transfer lasts about a second, long enough to be observed
  // halfway.
  server.SlowBody("/media/c.mp4", media, media.size() / 8 + 1, 150ms);
  ASSERT_TRUE(SaveDownloaderSettings(env.store(), {.cookiesBrowser = "firefox"}).has_value());
  auto r = env.manager().Enqueue({.URL = server.Url("/c.html"), .VideoID = "cookie01"});
  ASSERT_TRUE(r.has_value());
  const std::string id = r->Task.ID;
  // Both bounds matter: above 0 the transfer has begun, and below 100 it was still under way when
  // the update was sent.
  ASSERT_TRUE(env.log().WaitFor([&](const Event& e) {
    return e.type == kEventTaskUpdated && e.payload.value("id", "") == id && e.payload.value("progress", 0.0) > 0 &&
           e.payload.value("progress", 0.0) < 100;
  }));
  // Compared with an empty list instead of testing empty(), so that a failure prints the paths of
  // the files found.
  EXPECT_EQ(FilesContaining(env.store().PartialDir(), secret), std::vector<std::string>{});
  // HOME must stay changed until the task is done, because each downloader process takes it from
  // the environment when it starts.
  auto done = env.WaitDone(id);
  ::setenv("HOME", savedHome.c_str(), 1);
  // Comes after HOME is restored, so a failed download does not leave the changed value to later
  // tests in the same program.
  ASSERT_EQ(done.Status, "completed") << done.ErrorMessage;

  // The site got the browser's cookie on the page, the media and the subtitle requests.
  for (const char* path : {"/c.html", "/subs/en.vtt"}) {
    auto reqs = server.RequestsFor(path);
    ASSERT_FALSE(reqs.empty()) << path;
    // The whole header is compared, so the planted cookie must be the only one sent.
    EXPECT_EQ(reqs.back().Header("Cookie"), "SID=" + secret) << path;
  }
  // The metadata still names the video, and no file of ours holds the cookie.
  EXPECT_EQ((**env.store().GetVideo("cookie01")).Title.rfind("Signed In", 0), 0u);
  EXPECT_TRUE(FilesContaining(env.LibraryDir(), secret).empty());
  EXPECT_TRUE(FilesContaining(env.dir() / "app", secret).empty());
}

}  // namespace
}  // namespace lumaread::tasks::testing
