#include "desktop/runtime.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/http_client.h"
#include "library/store.h"
#include "tasks/manager.h"
#include "tests/support/temp_dir.h"

namespace lumaread::desktop {
namespace {

using namespace std::chrono_literals;
using lumaread::testing::TempDir;

library::StorageDirs DirsIn(const TempDir& dir) {
  library::StorageDirs d;
  d.AppDataDir = dir / "config" / "Lumaread";
  d.DefaultLibraryDir = dir / "home" / "Movies" / "视频.lumaread";
  d.LegacyLibraryDir = dir / "home" / "Movies" / "Lumaread";
  return d;
}

// Holds a loopback port so the runtime has to fall back.
struct BusyPort {
  int fd = -1;
  int port = 0;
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
  EXPECT_EQ((*rt)->bridgePort(), 0);
  RuntimeInfo info = (*rt)->service().GetRuntimeInfo();
  EXPECT_EQ(info.BridgePort, 0);
  EXPECT_NE(info.BridgeURL, "http://127.0.0.1:" + std::to_string(busy.port));
  EXPECT_EQ(info.BridgeToken.size(), 48u);
  EXPECT_TRUE(std::filesystem::is_directory(options.dirs->DefaultLibraryDir));
  http::Client client;
  auto res = client.Get(Context::Background(), info.BridgeURL + "/v1/health");
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 200);
  (*rt)->Shutdown();
  EXPECT_FALSE(client.Get(Context::WithTimeout(Context::Background(), 2s), info.BridgeURL + "/v1/health"));
}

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
  EXPECT_EQ((*rt)->store().LibraryDir(), dirs.DefaultLibraryDir);
}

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
  auto sub = (*rt)->tasks().Subscribe();
  (*rt)->HandleDeepLink("LUMAREAD://open?videoId=abc123XYZ_0");
  (*rt)->HandleDeepLink("lumaread://");  // rejected by the parser, logged
  EXPECT_EQ(opened, std::vector<std::string>{"abc123XYZ_0"});
  EXPECT_EQ(focused, 1);
  auto e = sub.queue().NextFor(1s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, "app.open_video");
  EXPECT_EQ(e->payload["videoId"], "abc123XYZ_0");
}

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

}  // namespace
}  // namespace lumaread::desktop
