// The manifest written by scripts/release-manifest.sh, read by the real
// updater: a check against it finds the release for this platform, and the
// download verifies the package against the manifest's digest.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "updater/manager.h"

namespace lumaread::updater {
namespace {

namespace stdfs = std::filesystem;
using lumaread::testing::ReadAll;
using lumaread::testing::TempDir;
using lumaread::testing::TestHttpServer;

// Reads give an empty string for each key, and writes report success but are dropped, so a manager
// using this store can't carry anything from one call to the next through it.
class NoSettings : public library::SettingsStore {
 public:
  Result<std::string> GetSetting(std::string_view) override { return std::string(); }
  Status SetSetting(std::string_view, std::string_view) override { return Ok(); }
};

// Without the variable, script paths resolve against the working directory, so the test then has
// to run from the source root.
std::string SourceDir() {
  const char* s = std::getenv("LUMAREAD_SOURCE_DIR");
  return s != nullptr ? s : ".";
}

// Gives the raw status of std::system, which is why callers compare it only with 0: on Linux an
// exit code of 1 arrives as 256. The command goes through a shell, so redirections work and paths
// need their single quotes.
int Shell(const std::string& command) { return std::system(command.c_str()); }

TEST(ReleaseManifestUpdaterTest, UpdaterFindsAndDownloadsTheReleasedPackage) {
  TempDir dir;
  // A package newer than this build, with a changelog entry for the notes.
  stdfs::path root = dir.path() / "root";
  dir.Write("root/DEBIAN/control",
            "Package: lumaread\nVersion: 99.1.0\nArchitecture: amd64\nMaintainer: T <t@example.org>\n"
            "Description: t\n");
  // This write has to come before the gzip step: it leaves the doc folder in place, and a shell
  // redirection creates no folders.
  dir.Write("root/usr/share/doc/lumaread/payload", std::string(300000, 'x'));
  dir.Write("changelog",
            "lumaread (99.1.0) unstable; urgency=medium\n\n  * Faster subtitles.\n\n"
            " -- T <t@example.org>  Mon, 07 Dec 2026 10:00:00 +0000\n");
  ASSERT_EQ(Shell("gzip -9n <'" + (dir.path() / "changelog").string() + "' >'" +
                (root / "usr/share/doc/lumaread/changelog.gz").string() + "'"),
            0);
  stdfs::path deb = dir.path() / "lumaread_99.1.0_amd64.deb";
  // The package records its files as owned by root although an ordinary user builds it, so the
  // test needs no privileges.
  ASSERT_EQ(Shell("dpkg-deb --root-owner-group --build '" + root.string() + "' '" + deb.string() + "' >/dev/null"), 0);

  TestHttpServer server;
  stdfs::path manifest = dir.path() / "latest.json";
  stdfs::path key = dir.path() / "release.pem";
  ASSERT_EQ(Shell("openssl genpkey -algorithm ed25519 -out '" + key.string() + "' 2>/dev/null"), 0);
  // The server is already up here because the manifest holds absolute download addresses, and its
  // port has to be known before they are written and signed.
  ASSERT_EQ(Shell(SourceDir() + "/scripts/release-manifest.sh --deb '" + deb.string() + "' --base-url '" +
                server.Url("/dl") + "' --published 2026-12-07T10:00:00Z --sign-key '" + key.string() + "' -o '" +
                manifest.string() + "'"),
            0);
  stdfs::path pub = dir.path() / "public.hex";
  ASSERT_EQ(Shell(SourceDir() + "/scripts/release-manifest.sh --public-key '" + key.string() + "' >'" +
                pub.string() + "'"),
            0);
  auto deb_bytes = ReadAll(deb);
  auto manifest_text = ReadAll(manifest);
  server.ServeBytes("/dl/lumaread_99.1.0_amd64.deb", deb_bytes);
  server.ReplyJson("/desktop/latest.json", 200, manifest_text);
  // The signature lies beside the manifest under the same name plus ".sig", on disk as well as on
  // the server.
  server.Reply("/desktop/latest.json.sig", 200, ReadAll(manifest.string() + ".sig"));

  Options o;
  std::string url = server.Url("/desktop/latest.json");
  // Only the update address is answered. Other variables read through this hook look unset,
  // whatever the machine running the test has set.
  o.getenv = [url](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == kEnvUpdateURL) return url;
    return std::nullopt;
  };
  // The key the script printed is the one the application is built with.
  o.public_key = ReadAll(pub);
  // The manager gets a pointer to this store, so it is declared first and destroyed last.
  NoSettings settings;
  // The platform key is the updater's own, so the script's key must match it.
  Manager m(dir.path() / "data", &settings, o);

  // The ASSERT below ends the test unless a release is on offer, so the download is tried only
  // after a successful check.
  State s = m.Check(Context::Background(), true);
  ASSERT_EQ(s.Stage, kStageAvailable) << s.Error;
  EXPECT_EQ(s.LatestVersion, "99.1.0");
  EXPECT_EQ(s.ReleaseNotes, "* Faster subtitles.");
  EXPECT_EQ(s.PublishedAt, "2026-12-07T10:00:00Z");
  EXPECT_EQ(s.TotalBytes, static_cast<int64_t>(deb_bytes.size()));

  auto downloaded = m.Download(Context::Background());
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error().message();
  ASSERT_EQ(downloaded->Stage, kStageDownloaded) << downloaded->Error;
  EXPECT_EQ(stdfs::path(downloaded->DownloadedPath).extension(), ".deb");
  EXPECT_EQ(ReadAll(downloaded->DownloadedPath), deb_bytes);
}

}  // namespace
}  // namespace lumaread::updater
