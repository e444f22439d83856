/*
 * Starts real runtimes on temporary folders and checks start-up, restart and shutdown from
 * outside: store rows, files on disk, bridge replies and window callbacks. Shell scripts in the
 * app's bin folder take the place of the downloader and media tools, and a local HTTP server that
 * of the account service. Tests that seed state open the store in an inner scope, so it is closed
 * before a runtime opens the same database. Work on other threads is awaited by polling with a
 * time limit.
 */
#include "desktop/runtime.h"

#include <gtest/gtest.h>

#include <set>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "account/client.h"
#include "core/http_client.h"
#include "desktop/native_copy.h"
#include "library/store.h"
#include "tasks/manager.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace lumaread::desktop {
namespace {

using namespace std::chrono_literals;
using lumaread::testing::TempDir;

// Builds paths without creating anything, so each test decides which folders exist. The default
// and legacy libraries share a parent, which lets the move be a plain rename.
library::StorageDirs DirsIn(const TempDir& dir) {
  library::StorageDirs d;
  d.AppDataDir = dir / "config" / "Lumaread";
  d.DefaultLibraryDir = dir / "home" / "Movies" / "视频.lumaread";
  d.LegacyLibraryDir = dir / "home" / "Movies" / "Lumaread";
  return d;
}

// A shell script standing in for one of the runtime's managed tools.
void ScriptTool(const library::StorageDirs& dirs, const std::string& name, const std::string& body) {
  auto bin = dirs.AppDataDir / "bin";
  std::filesystem::create_directories(bin);
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // is made executable. Writing a name again replaces the earlier script.
  std::ofstream(bin / name) << "#!/bin/sh\n" << body;
  ::chmod((bin / name).c_str(), 0755);
}

// Links the real tool from /usr/bin. create_symlink throws if the name is already there, so call
// it once per tool and folder.
void LinkTool(const library::StorageDirs& dirs, const std::string& name) {
  auto bin = dirs.AppDataDir / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink("/usr/bin/" + name, bin / name);
}

tasks::EnqueueRequest Request(const std::string& url, const std::string& video_id) {
  tasks::EnqueueRequest r;
  r.URL = url;
  r.VideoID = video_id;
  return r;
}

// Polls until pred holds; false after the limit.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the limit, in case the condition came true during the final sleep.
  return pred();
}

// Holds a loopback port so the runtime has to fall back.
struct BusyPort {
  int fd = -1;
  int port = 0;
  // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname then
  // tells which. The socket stays open and listening until the destructor, which keeps the port
  // taken.
  BusyPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~BusyPort() { ::close(fd); }
};

TEST(RuntimeTest, StartsWithFallbackPortAndServesHealth) {
  TempDir dir;
  BusyPort busy;
  RuntimeOptions options;
  options.dirs = DirsIn(dir);
  options.bridge_port = busy.port;
  auto rt = Runtime::Start(options);
  ASSERT_TRUE(rt) << rt.error().message();
  // 0 shows that the fallback was taken; the port really in use is found only in the URL.
  EXPECT_EQ((*rt)->bridgePort(), 0);
  RuntimeInfo info = (*rt)->service().GetRuntimeInfo();
  EXPECT_EQ(info.BridgePort, 0);
  EXPECT_NE(info.BridgeURL, "http://127.0.0.1:" + std::to_string(busy.port));
  // 48 hex characters stand for 24 bytes.
  EXPECT_EQ(info.BridgeToken.size(), 48u);
  EXPECT_TRUE(std::filesystem::is_directory(options.dirs->DefaultLibraryDir));
  http::Client client;
  auto res = client.Get(Context::Background(), info.BridgeURL + "/v1/health");
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 200);
  (*rt)->Shutdown();
  // After shutdown the same URL must stop answering. The 2 s limit keeps a hanging connection from
  // stalling the test.
  EXPECT_FALSE(client.Get(Context::WithTimeout(Context::Background(), 2s), info.BridgeURL + "/v1/health"));
}

// Checks both halves of the move: the folder's content arrives at the new path, and a stored
// setting that named the old path is rewritten.
TEST(RuntimeTest, LegacyLibraryMovesAndSettingFollows) {
  TempDir dir;
  auto dirs = DirsIn(dir);
  dir.Write("home/Movies/Lumaread/keep.txt", "x");
  {
    // An earlier run stored the legacy folder as the library folder.
    auto store = library::Store::Open(dirs.AppDataDir / "lumaread.db", dirs.AppDataDir / "unused");
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->SetLibraryDir(dirs.LegacyLibraryDir->string()));
  }
  RuntimeOptions options;
  options.dirs = dirs;
  options.bridge_port = 0;
  auto rt = Runtime::Start(options);
  ASSERT_TRUE(rt) << rt.error().message();
  EXPECT_FALSE(std::filesystem::exists(*dirs.LegacyLibraryDir));
  EXPECT_EQ(lumaread::testing::ReadAll(dirs.DefaultLibraryDir / "keep.txt"), "x");
  // The seeded setting named the legacy folder, so this value can only come from the rewrite at
  // start.
  EXPECT_EQ((*rt)->store().LibraryDir(), dirs.DefaultLibraryDir);
}

// Calls the move directly, without a runtime. An existing default folder blocks it, so nothing is
// merged and both files stay where they were.
TEST(RuntimeTest, BothLibraryFoldersPresentNothingMoves) {
  TempDir dir;
  auto dirs = DirsIn(dir);
  dir.Write("home/Movies/Lumaread/old.txt", "old");
  dir.Write("home/Movies/视频.lumaread/new.txt", "new");
  migrateLegacyLibraryDir(dirs);
  EXPECT_TRUE(std::filesystem::exists(*dirs.LegacyLibraryDir / "old.txt"));
  EXPECT_FALSE(std::filesystem::exists(dirs.DefaultLibraryDir / "old.txt"));
}

TEST(RuntimeTest, DeepLinksOpenAndPublish) {
  TempDir dir;
  RuntimeOptions options;
  options.dirs = DirsIn(dir);
  options.bridge_port = 0;
  std::vector<std::string> opened;
  int focused = 0;
  options.on_open_video = [&](const std::string& id) { opened.push_back(id); };
  options.on_focus_desktop = [&] { ++focused; };
  auto rt = Runtime::Start(options);
  ASSERT_TRUE(rt) << rt.error().message();
  // Subscribed before the link is handled, so its event cannot be missed.
  auto sub = (*rt)->tasks().Subscribe();
  (*rt)->HandleDeepLink("LUMAREAD://open?videoId=abc123XYZ_0");
  (*rt)->HandleDeepLink("lumaread://");  // rejected by the parser, logged
  EXPECT_EQ(opened, std::vector<std::string>{"abc123XYZ_0"});
  // Two links were handled but the window came up once: the rejected one does not raise it.
  EXPECT_EQ(focused, 1);
  auto e = sub.queue().NextFor(1s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, "app.open_video");
  EXPECT_EQ(e->payload["videoId"], "abc123XYZ_0");
}

// The restart changes the status to failed but keeps stage and progress, which show how far the
// download got.
TEST(RuntimeTest, RestartMarksInterruptedTasksFailed) {
  TempDir dir;
  auto dirs = DirsIn(dir);
  {
    auto store = library::Store::Open(dirs.AppDataDir / "lumaread.db", dirs.DefaultLibraryDir);
    ASSERT_TRUE(store);
    library::DownloadTask t;
    t.ID = "t1";
    t.VideoID = "abcd1234";
    t.URL = "https://example.com/v";
    t.Status = "downloading";
    t.Stage = "downloading";
    t.Progress = 40;
    ASSERT_TRUE((*store)->UpsertTask(t));
    // The folder does not belong to the interrupted task, so the cleanup at start should remove
    // it.
    dir.Write("home/Movies/视频.lumaread/.partial/job-1/part.bin", "half");
  }
  RuntimeOptions options;
  options.dirs = dirs;
  options.bridge_port = 0;
  auto rt = Runtime::Start(options);
  ASSERT_TRUE(rt);
  auto task = (*rt)->store().GetTask("t1");
  ASSERT_TRUE(task && task->has_value());
  EXPECT_EQ((*task)->Status, "failed");
  EXPECT_EQ((*task)->Stage, "downloading");
  EXPECT_EQ((*task)->Progress, 40);
  EXPECT_FALSE(std::filesystem::exists(dirs.DefaultLibraryDir / ".partial" / "job-1"));
}

// Follows three downloads through a quit, a restart without resuming and a restart with it. The
// script picks its output folder from the argument after "-o", leaves a partial file there,
// reports 42% and then sleeps, so the quit comes in the middle of a transfer.
TEST(RuntimeTest, QuitDuringDownloadLeavesTasksToTheInterruptedPass) {
  TempDir dir;
  auto dirs = DirsIn(dir);
  // A slow downloader: one progress line, a partial file, then a long transfer.
  ScriptTool(dirs, "yt-dlp",
             "OUT=\nprev=\nfor a in \"$@\"; do [ \"$prev\" = \"-o\" ] && OUT=$(dirname \"$a\"); prev=$a; done\n"
             "echo part > \"$OUT/source.mp4.part\"\n"
             "echo 'LRDPROG: 42.0%|1.0MiB/s|00:10'\n"
             "sleep 30\n");
  LinkTool(dirs, "ffmpeg");
  LinkTool(dirs, "ffprobe");
  RuntimeOptions options;
  options.dirs = dirs;
  options.bridge_port = 0;
  std::vector<std::string> ids;
  {
    auto rt = Runtime::Start(options);
    ASSERT_TRUE(rt) << rt.error().message();
    // Two take the slots, the third waits in the queue.
    for (const char* v : {"quitvid1", "quitvid2", "quitvid3"}) {
      auto r = (*rt)->tasks().Enqueue(Request(std::string("https://example.com/v/") + v, v));
      ASSERT_TRUE(r) << r.error().message();
      ids.push_back(r->Task.ID);
    }
    // Exactly two tasks must show the script's 42%, which also proves that the third is still
    // waiting for a slot.
    auto downloading = [&] {
      int n = 0;
      for (const auto& id : ids) {
        auto t = (*rt)->store().GetTask(id);
        if (t && t->has_value() && (*t)->Status == "downloading" && (*t)->Progress == 42) ++n;
      }
      return n == 2;
    };
    ASSERT_TRUE(Eventually(downloading));
    ASSERT_FALSE(std::filesystem::is_empty(dirs.DefaultLibraryDir / ".partial"));
    (*rt)->Shutdown();
  }

  // Same folders, new runtime: what follows was read back from the store and the disk.
  auto rt = Runtime::Start(options);
  ASSERT_TRUE(rt) << rt.error().message();
  // The stage tells the tasks apart: the one that was waiting is still "queued" at 0, the two that
  // ran are "downloading" at 42.
  int queued = 0;
  for (const auto& id : ids) {
    auto t = (*rt)->store().GetTask(id);
    ASSERT_TRUE(t && t->has_value());
    SCOPED_TRACE((*t)->VideoID);
    EXPECT_EQ((*t)->Status, "failed");
    EXPECT_EQ((*t)->ErrorMessage, "Download interrupted when app closed; retry to resume.");
    if ((*t)->Stage == "queued") {
      ++queued;
      EXPECT_EQ((*t)->Progress, 0);
    } else {
      EXPECT_EQ((*t)->Stage, "downloading");
      EXPECT_EQ((*t)->Progress, 42);
    }
  }
  EXPECT_EQ(queued, 1);
  // The two that were downloading keep their partial files for resuming.
  std::set<std::string> staged;
  for (const auto& e : std::filesystem::directory_iterator(dirs.DefaultLibraryDir / ".partial")) {
    staged.insert(e.path().filename().string());
  }
  // The folders expected to survive are worked out from the rows, so a missing folder and a
  // leftover one both fail the comparison.
  std::set<std::string> want;
  for (const auto& id : ids) {
    auto t = **(*rt)->store().GetTask(id);
    if (t.Stage == "downloading") want.insert(tasks::StagingDirName(t));
  }
  EXPECT_EQ(staged, want);
  // A user's cancel still reads "canceled".
  ScriptTool(dirs, "yt-dlp", "sleep 30\n");
  // Tells a user's cancel apart from a quit: the first ends as "canceled", the second as "failed"
  // at the next start.
  auto r = (*rt)->tasks().Enqueue(Request("https://example.com/v/x", "cancelvid"));
  ASSERT_TRUE(r);
  ASSERT_TRUE(Eventually([&] { return (*rt)->tasks().Cancel(r->Task.ID).has_value(); }));
  (*rt)->tasks().WaitIdle();
  EXPECT_EQ((*(*rt)->store().GetTask(r->Task.ID))->Status, "canceled");
  (*rt)->Shutdown();
  // Frees the runtime, so the store opened below to write the setting has the database to itself.
  rt->reset();

  // With resuming at start chosen, the next start runs the interrupted ones
  // again under their own ids; the downloader finds their partial files.
  const auto seen = dir / "seen-partial";
  // This script appends "yes" only if the partial file from the first run is in its output folder,
  // which shows that the resumed task got its old staging folder back.
  ScriptTool(dirs, "yt-dlp",
             "OUT=\nprev=\nfor a in \"$@\"; do [ \"$prev\" = \"-o\" ] && OUT=$(dirname \"$a\"); prev=$a; done\n"
             "[ -f \"$OUT/source.mp4.part\" ] && echo yes >> " + seen.string() + "\nsleep 30\n");
  {
    auto store = library::Store::Open(dirs.AppDataDir / library::kDatabaseFileName, dirs.DefaultLibraryDir);
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->SetSetting(tasks::kSettingAutoResume, "1"));
    (void)(*store)->Close();
  }
  auto again = Runtime::Start(options);
  ASSERT_TRUE(again) << again.error().message();
  // The interrupted message must be gone from all three rows, including the one that may still be
  // waiting for a slot.
  for (const auto& id : ids) {
    auto t = **(*again)->store().GetTask(id);
    EXPECT_NE(t.ErrorMessage, library::kInterruptedMessage) << t.VideoID;
  }
  // Two of the three take the slots, so at least one of those with partial files runs.
  ASSERT_TRUE(Eventually([&] { return lumaread::testing::ReadAll(seen).starts_with("yes"); }));
  (*again)->Shutdown();
}

// The fake tools sleep for 30 s after leaving a marker file, so a quick shutdown is possible only
// if the cancel reaches a running probe.
TEST(RuntimeTest, ShutdownCancelsTheCoverBackfill) {
  TempDir dir;
  auto dirs = DirsIn(dir);
  auto started = dir / "probe-started";
  // Frame grabs and probes that would take their full time-outs.
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    ScriptTool(dirs, tool, "touch " + started.string() + "\nsleep 30\n");
  }
  {
    auto store = library::Store::Open(dirs.AppDataDir / "lumaread.db", dirs.DefaultLibraryDir);
    ASSERT_TRUE(store);
    // The video has a media file but no cover, which makes it a candidate for the back-fill.
    library::VideoItem v;
    v.VideoID = "nocover1";
    v.Title = "No cover";
    v.MediaPath = dir.Write("media/video.mp4", "not really a video").string();
    ASSERT_TRUE((*store)->UpsertVideo(v));
  }
  RuntimeOptions options;
  options.dirs = dirs;
  options.bridge_port = 0;
  auto rt = Runtime::Start(options);
  ASSERT_TRUE(rt) << rt.error().message();
  // Waits for the marker, so that Shutdown meets a probe already running and not a back-fill that
  // has yet to start.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(started); }));
  auto t0 = std::chrono::steady_clock::now();
  (*rt)->Shutdown();
  // Without the cancel this waits out the probe and frame time-outs (25 s and more).
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
}

// Checks order across links and shell actions, then that shutdown lets the current link finish and
// drops the rest.
TEST(RuntimeTest, QueuedDeepLinksRunInOrderAndShutdownJoinsTheWorker) {
  TempDir dir;
  RuntimeOptions options;
  options.dirs = DirsIn(dir);
  options.bridge_port = 0;
  std::mutex mu;
  std::vector<std::string> opened;
  std::atomic<bool> inside{false};
  std::atomic<int> delay_ms{5};
  // The flag is true while a link is being handled, and the adjustable delay sets how long that
  // lasts. The lock is needed because the worker writes the list that the test thread reads.
  options.on_open_video = [&](const std::string& id) {
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
    {
      std::lock_guard lock(mu);
      opened.push_back(id);
    }
    inside = false;
  };
  auto count = [&] {
    std::lock_guard lock(mu);
    return opened.size();
  };
  // Declared after the state its callbacks use, so it is destroyed, and its worker joined, before
  // that state goes away.
  auto rt = Runtime::Start(options);
  ASSERT_TRUE(rt) << rt.error().message();
  std::vector<std::string> want;
  // Three rounds of four links and one action give 15 entries, in the order they were queued.
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> batch;
    for (int j = 0; j < 4; ++j) {
      std::string id = "vid" + std::to_string(i) + std::to_string(j);
      batch.push_back("lumaread://open?videoId=" + id);
      want.push_back(id);
    }
    (*rt)->QueueDeepLinks(batch);
    // Shell actions share the worker and keep their place among the links.
    std::string mark = "action" + std::to_string(i);
    (*rt)->RunInOrder([&, mark] {
      std::lock_guard lock(mu);
      opened.push_back(mark);
    });
    want.push_back(mark);
  }
  ASSERT_TRUE(Eventually([&] { return count() == want.size(); }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(opened, want);
  }

  // Quitting while a link is handled: it finishes, the rest never start.
  delay_ms = 300;
  (*rt)->QueueDeepLinks({"lumaread://open?videoId=late0001", "lumaread://open?videoId=late0002"});
  // Makes sure the first late link is inside its 300 ms handler when Shutdown begins.
  ASSERT_TRUE(Eventually([&] { return inside.load(); }));
  (*rt)->Shutdown();
  EXPECT_FALSE(inside.load());
  const size_t after = count();
  // 15 earlier entries plus the link in progress make 16; the second late link must not appear.
  EXPECT_EQ(after, want.size() + 1);
  (*rt)->QueueDeepLinks({"lumaread://open?videoId=late0003"});
  (*rt)->RunInOrder([&] {
    std::lock_guard lock(mu);
    opened.push_back("too-late");
  });
  // Longer than the 300 ms handler, so work wrongly accepted after shutdown would have shown up in
  // the count.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(count(), after);
}

// Sets an environment variable for one test and puts the old value back.
struct ScopedEnv {
  std::string name;
  std::optional<std::string> old;
  // A null value removes the variable for the test. The old value is copied before the change,
  // because setenv may invalidate the pointer that getenv returned.
  ScopedEnv(std::string n, const char* value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    if (old) {
      ::setenv(name.c_str(), old->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
};

// Drives a Google sign-in through the runtime's wiring, with the test playing both the browser and
// the account service.
TEST(RuntimeTest, AccountClientSpeaksTheLocaleOpensTheBrowserAndRaisesTheWindow) {
  TempDir dir;
  lumaread::testing::TestHttpServer service;
  service.ReplyJson("/auth/desktop/config", 200, R"({"googleClientId":"desk-cid"})");
  // The code exchange is made to fail, so the test needs no valid account reply and can still see
  // that the browser part worked.
  service.ReplyJson("/auth/google", 500, "{}");
  // Both variables are set before Start and declared before the runtime, so they are restored
  // after it is gone.
  ScopedEnv api("LUMAREAD_API_URL", service.BaseUrl().c_str());
  ScopedEnv google("GOOGLE_DESKTOP_CLIENT_ID", nullptr);
  std::atomic<int> focused{0};
  RuntimeOptions options;
  options.dirs = DirsIn(dir);
  options.bridge_port = 0;
  options.on_focus_desktop = [&] { ++focused; };
  auto rt = Runtime::Start(options);
  ASSERT_TRUE(rt) << rt.error().message();
  EXPECT_EQ((*rt)->account().resolveLanguage(), account::normalizeAuthLanguage(detectNativeLocale()));

  // The browser opener is the service's open-in-OS callback; here it plays
  // the browser coming back with a code.
  std::string opened;
  (*rt)->service().callbacks().openPathInOS = [&](const std::string& url) -> Status {
    opened = url;
    httplib::Params params;
    // Reads the query after the "?" to find where the app expects the browser to return and which
    // state it must send back.
    httplib::detail::parse_query_text(url.substr(url.find('?') + 1), params);
    http::Client browser;
    // Plays the redirect: the code and the unchanged state go to the app's own listener, which
    // must answer with a page.
    auto page = browser.Get(Context::Background(), params.find("redirect_uri")->second +
                                                       "?code=c1&state=" + params.find("state")->second);
    EXPECT_TRUE(page && page->status == 200);
    return Ok();
  };
  auto r = (*rt)->service().CallByName("SignInWithGoogle", Json::array());
  ASSERT_FALSE(r);
  // The error must be the formatted form of the service's 500, not one from opening the browser.
  EXPECT_EQ(r.error().message(), account::formatAuthError("", 500, 0));
  EXPECT_TRUE(opened.starts_with(std::string(account::kGoogleAuthEndpoint) + "?client_id=desk-cid&")) << opened;
  // The window is raised once when the browser returns, even though the exchange then fails.
  EXPECT_EQ(focused, 1);
  // One request shows that the code was sent on and that the failed exchange was not repeated.
  ASSERT_EQ(service.RequestsFor("/auth/google").size(), 1u);
  (*rt)->Shutdown();
}

}  // namespace
}  // namespace lumaread::desktop
