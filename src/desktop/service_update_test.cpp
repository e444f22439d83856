/*
 * Starts a full runtime against a local HTTP server and walks one update through check, download,
 * install and download page. The steps build on each other: the download needs the version found
 * by the check, and the install needs the downloaded file. The package installer and the page
 * opener are replaced by recorders, so nothing is installed or opened. At the end the automatic
 * check is switched off and wrongly typed arguments are tried.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "core/crypto.h"
#include "desktop/runtime.h"
#include "tasks/manager.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "updater/manager.h"

namespace lumaread::desktop {
namespace {

using namespace std::chrono_literals;
using lumaread::testing::TempDir;
using lumaread::testing::TestHttpServer;

// The started runtime's update methods against a loopback update server:
// every state change reaches the task stream as "app.update".
TEST(ServiceUpdateTest, UpdateMethodsDriveTheUpdaterAndPublishItsStates) {
  TempDir dir;
  TestHttpServer server;
  // Both the served file and the hash in the manifest come from this one string, so they agree.
  const std::string body(150000, 'd');
  server.ServeBytes("/dl/lumaread_9.0.0_amd64.deb", body);
  server.ReplyJson("/desktop/latest.json", 200,
                   DumpJson(Json{{"version", "9.0.0"},
                                 {"platforms",
                                  {{"linux-amd64",
                                    {{"downloadUrl", server.Url("/dl/lumaread_9.0.0_amd64.deb")},
                                     {"sha256", crypto::Sha256Hex(body)}}}}}}));
  RuntimeOptions options;
  options.dirs = library::StorageDirs{dir / "data", dir / "lib", std::nullopt};
  options.bridge_port = 0;
  options.update_url = server.Url("/desktop/latest.json");
  std::mutex mu;
  std::vector<std::string> installers;
  // Records the path under the lock, so the list stays consistent if the updater calls from
  // another thread.
  options.open_update_installer = [&](const std::string& path) -> Status {
    std::lock_guard lock(mu);
    installers.push_back(path);
    return Ok();
  };
  auto rt = Runtime::Start(options);
  ASSERT_TRUE(rt) << rt.error().message();
  // Replacing the opener after start works because the update method keeps a reference to the
  // callbacks and reads openPathInOS on each call.
  std::vector<std::string> pages;
  (*rt)->service().callbacks().openPathInOS = [&](const std::string& url) -> Status {
    pages.push_back(url);
    return Ok();
  };
  auto sub = (*rt)->tasks().Subscribe();
  auto call = [&](std::string_view name, Json args = Json::array()) { return (*rt)->service().CallByName(name, args); };

  auto state = call("GetAppUpdateState");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["stage"], "idle");
  EXPECT_EQ((*state)["canAutoInstall"], false);
  EXPECT_EQ((*state)["configured"], true);

  auto checked = call("CheckAppUpdate", Json::array({true}));
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_EQ((*checked)["stage"], "available");
  EXPECT_EQ((*checked)["latestVersion"], "9.0.0");
  std::vector<std::string> stages;
  // Other event types share this stream and are passed over. The loop ends after 200 ms of quiet,
  // before the download starts adding states of its own.
  while (auto e = sub.queue().NextFor(200ms)) {
    if (e->type == tasks::kEventAppUpdate) stages.push_back(e->payload["stage"]);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"checking", "available"}));

  auto downloaded = call("DownloadAppUpdate");
  ASSERT_TRUE(downloaded) << downloaded.error().message();
  EXPECT_EQ((*downloaded)["stage"], "downloaded");
  EXPECT_EQ((*downloaded)["percent"], 100);
  ASSERT_TRUE(call("InstallAppUpdate"));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(installers.size(), 1u);
    EXPECT_EQ(installers[0], (*downloaded)["downloadedPath"]);
  }
  ASSERT_TRUE(call("OpenAppUpdateDownloadPage"));
  // The manifest names no separate page, and the address opened is that of the package.
  EXPECT_EQ(pages, std::vector<std::string>{server.Url("/dl/lumaread_9.0.0_amd64.deb")});
  ASSERT_TRUE(call("CancelAppUpdateDownload"));  // nothing running: nothing happens

  auto off = call("SetAutoCheckAppUpdates", Json::array({false}));
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["autoCheck"], false);
  // The setting is stored as text, "0" for off.
  EXPECT_EQ(*(*rt)->store().GetSetting(updater::kSettingAutoCheck), "0");
  EXPECT_FALSE(call("SetAutoCheckAppUpdates", Json::array({"no"})));
  // A number is not taken for a boolean, even 1; only a missing or null argument falls back to the
  // default.
  EXPECT_FALSE(call("CheckAppUpdate", Json::array({1})));
}

}  // namespace
}  // namespace lumaread::desktop
