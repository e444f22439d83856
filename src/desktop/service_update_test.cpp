/*
 * Runs the whole update path of a started runtime: check, download, install, restart and the
 * settings around them. A loopback server offers a signed manifest and a real Debian package, and
 * small shell scripts take the place of the system's package tools. The steps build on each other
 * in one test, since each stage of the updater needs the one before it. Files written by the
 * scripts and events from the task stream show what happened.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "core/fs.h"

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
  // Declared before the runtime, so the folder and the server are still there while it shuts down.
  TempDir dir;
  TestHttpServer server;
  // A real package, a signed manifest, and a PackageKit stand-in that
  // "installs" it for a dpkg-query stand-in.
  dir.Write("root/DEBIAN/control",
            "Package: lumaread\nVersion: 9.0.0\nArchitecture: amd64\nMaintainer: T <t@example.org>\nDescription: t\n");
  dir.Write("root/usr/share/lumaread/payload", std::string(150000, 'd'));
  ASSERT_EQ(std::system(("dpkg-deb --root-owner-group --build '" + (dir / "root").string() + "' '" +
                         (dir / "p.deb").string() + "' >/dev/null")
                            .c_str()),
            0);
  const std::string body = fs::ReadFile(dir / "p.deb").value();
  server.ServeBytes("/dl/lumaread_9.0.0_amd64.deb", body);
  // Serialised once into a string that is both signed and served. The signature covers exact
  // bytes, so writing the JSON out a second time could break it.
  const std::string manifest = DumpJson(Json{{"version", "9.0.0"},
                                             {"platforms",
                                              {{"linux-amd64",
                                                {{"downloadUrl", server.Url("/dl/lumaread_9.0.0_amd64.deb")},
                                                 {"sha256", crypto::Sha256Hex(body)}}}}}});
  // Ed25519 takes a 32-byte private key. A fixed one keeps the signature the same on each run.
  const std::string priv(32, 'k');
  const std::string pub = crypto::Ed25519PublicKey(priv).value();
  server.ReplyJson("/desktop/latest.json", 200, manifest);
  server.Reply("/desktop/latest.json.sig", 200,
               "ed25519 " + updater::KeyID(pub) + " " + crypto::HexEncode(crypto::Ed25519Sign(priv, manifest).value()));
  const std::string installed = (dir / "installed").string();
  auto program = [&](const std::string& name, const std::string& script) {
    auto file = dir.Write("bin/" + name, "#!/bin/sh\n" + script);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  };
  // The third argument is the package path. The script notes it in one file and writes the
  // package's version to another, which the dpkg-query script below reads as its database. Until
  // that file exists, the query fails as for a package that is not installed.
  program("pkcon", "echo \"$3\" > '" + (dir / "handed").string() + "'; dpkg-deb -f \"$3\" Version > '" + installed + "'\n");
  program("dpkg-query", "cat '" + installed + "' 2>/dev/null || exit 1\n");
  // The search path given to the updater holds just this bin folder, so the real dpkg-deb has to
  // be linked in for the pkcon script to find it.
  std::filesystem::create_symlink("/usr/bin/dpkg-deb", dir / "bin" / "dpkg-deb");

  RuntimeOptions options;
  options.dirs = library::StorageDirs{dir / "data", dir / "lib", std::nullopt};
  options.bridge_port = 0;
  options.update_url = server.Url("/desktop/latest.json");
  options.update_public_key = crypto::HexEncode(pub);
  options.update_search_path = (dir / "bin").string();
  auto rt = Runtime::Start(options);
  ASSERT_TRUE(rt) << rt.error().message();
  std::vector<std::string> pages;
  (*rt)->service().callbacks().openPathInOS = [&](const std::string& url) -> Status {
    pages.push_back(url);
    return Ok();
  };
  // Subscribed before the first check, or its "checking" state could be missed.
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
  // Reads until 200 ms pass in silence and skips other event types, since the task stream is
  // shared.
  while (auto e = sub.queue().NextFor(200ms)) {
    if (e->type == tasks::kEventAppUpdate) stages.push_back(e->payload["stage"]);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"checking", "available"}));

  auto downloaded = call("DownloadAppUpdate");
  ASSERT_TRUE(downloaded) << downloaded.error().message();
  EXPECT_EQ((*downloaded)["stage"], "downloaded");
  EXPECT_EQ((*downloaded)["percent"], 100);
  EXPECT_FALSE(call("RestartAppAfterUpdate"));  // nothing installed yet
  ASSERT_TRUE(call("InstallAppUpdate"));
  // The updater handed over exactly the file it had downloaded. The extra newline comes from echo.
  EXPECT_EQ(fs::ReadFile(dir / "handed").value(), (*downloaded)["downloadedPath"].get<std::string>() + "\n");
  auto after = call("GetAppUpdateState");
  EXPECT_EQ((*after)["stage"], "installed");
  EXPECT_EQ((*after)["installOutcome"], "installed");
  EXPECT_EQ((*after)["installer"], "pkcon");
  // Takes the place of the quit action, so the test can see the request and carry on.
  bool quit = false;
  (*rt)->updater().SetOnQuit([&] { quit = true; });
  ASSERT_TRUE(call("RestartAppAfterUpdate"));
  EXPECT_TRUE(quit);
  EXPECT_TRUE((*rt)->updater().RestartRequested());
  ASSERT_TRUE(call("OpenAppUpdateDownloadPage"));
  // The manifest names no separate page, so the package's own download address is opened.
  EXPECT_EQ(pages, std::vector<std::string>{server.Url("/dl/lumaread_9.0.0_amd64.deb")});
  ASSERT_TRUE(call("CancelAppUpdateDownload"));  // nothing running: nothing happens

  auto off = call("SetAutoCheckAppUpdates", Json::array({false}));
  ASSERT_TRUE(off);
  EXPECT_EQ((*off)["autoCheck"], false);
  EXPECT_EQ(*(*rt)->store().GetSetting(updater::kSettingAutoCheck), "0");
  EXPECT_FALSE(call("SetAutoCheckAppUpdates", Json::array({"no"})));
  // A number is not taken for a boolean, even 1. A missing or null argument would have meant true.
  EXPECT_FALSE(call("CheckAppUpdate", Json::array({1})));
}

}  // namespace
}  // namespace lumaread::desktop
