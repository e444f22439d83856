#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/context.h"
#include "core/error.h"
#include "core/http_client.h"
#include "core/json.h"
#include "library/store.h"

namespace lumaread::updater {

struct PlatformAsset {
  std::string DownloadURL;
  std::string SHA256;
  int64_t Size = 0;
};

// The update server's manifest; unknown keys are ignored.
struct Manifest {
  std::string Version;
  std::string Notes;
  std::string PublishedAt;
  std::string Platform;
  std::string DownloadURL;
  std::string SHA256;
  int64_t Size = 0;
  std::map<std::string, PlatformAsset> Platforms;
};
Result<Manifest> ParseManifest(std::string_view body);

inline constexpr const char* kStageIdle = "idle";
inline constexpr const char* kStageChecking = "checking";
inline constexpr const char* kStageUpToDate = "up_to_date";
inline constexpr const char* kStageAvailable = "available";
inline constexpr const char* kStageDownloading = "downloading";
inline constexpr const char* kStageDownloaded = "downloaded";
inline constexpr const char* kStageInstalling = "installing";
inline constexpr const char* kStageError = "error";
// The package manager installed the new version; a restart runs it.
inline constexpr const char* kStageInstalled = "installed";

// How the last hand-off to the desktop's package installer ended.
inline constexpr const char* kInstallInstalled = "installed";
inline constexpr const char* kInstallCancelled = "cancelled";
inline constexpr const char* kInstallFailed = "failed";
// The installer's window was opened; it finishes there.
inline constexpr const char* kInstallOpened = "opened";
// No installer could run: the user is shown the command to run.
inline constexpr const char* kInstallManual = "manual";

inline constexpr const char* kSettingAutoCheck = "app.auto_check_updates";
inline constexpr const char* kEnvUpdateURL = "LUMAREAD_UPDATE_URL";
// Hex of the raw Ed25519 key that signs the manifest; overrides the built-in one.
inline constexpr const char* kSettingPublicKey = "app.update_public_key";

// User-facing texts; the front end's catalogue translates them.
inline constexpr std::string_view kErrNotConfigured = "此版本未配置更新服务器";
inline constexpr std::string_view kErrUpToDate = "当前已是最新版本";
inline constexpr std::string_view kErrInvalidURL = "更新下载地址无效";
inline constexpr std::string_view kErrNeedHTTPS = "更新下载地址必须使用 HTTPS";
inline constexpr std::string_view kErrNoDigest = "更新清单缺少有效的 SHA-256 校验值";
inline constexpr std::string_view kErrDigestMismatch = "更新包校验失败（SHA-256 不匹配）";
inline constexpr std::string_view kErrNotDownloaded = "请先下载更新包";
inline constexpr std::string_view kErrTampered = "更新包校验失败，请重新下载";
inline constexpr std::string_view kErrNoPublicKey = "此版本未配置更新签名公钥";
inline constexpr std::string_view kErrUnsigned = "更新清单未签名";
inline constexpr std::string_view kErrBadSignature = "更新清单签名无效";
inline constexpr std::string_view kErrWrongKey = "更新清单的签名密钥与此版本不符";
inline constexpr std::string_view kErrPackageMismatch = "更新包与更新清单不符";
inline constexpr std::string_view kErrStalled = "下载更新停滞，请重试";
inline constexpr std::string_view kErrInstallFailed = "安装更新失败";
inline constexpr std::string_view kErrNotInstalled = "新版本尚未安装";
inline constexpr std::string_view kErrViaPackageManager = "请通过系统的软件包管理器更新";

// The observable update state; every change is published whole.
struct State {
  int64_t Revision = 1;
  std::string Stage = kStageIdle;
  std::string CurrentVersion;
  std::string LatestVersion;
  std::string ReleaseNotes;
  std::string PublishedAt;
  std::string DownloadURL;
  std::string SHA256;
  int64_t TotalBytes = 0;
  int64_t DownloadedBytes = 0;
  double Percent = 0;
  bool CanAutoInstall = false;
  std::string DownloadedPath;
  int64_t LastCheckedAt = 0;
  std::string Error;
  bool AutoCheck = true;
  // False when this build has no update server: no check is ever made.
  bool Configured = true;
  // The last hand-off's outcome (kInstall*), the program it went to, and for
  // kInstallManual the command the user can run.
  std::string InstallOutcome;
  std::string Installer;
  std::string InstallCommand;
  // Installed from the apt repository: apt updates it, the app never downloads.
  bool ViaPackageManager = false;
};
void to_json(Json& j, const State& s);

// "linux-amd64" and the like, from the build target.
std::string PlatformKey();

// -1 when a is older than b, 0 when equal, 1 when newer (dotted numbers,
// leading "v" and pre-release or build suffixes ignored).
int CompareSemver(std::string_view a, std::string_view b);
std::string sanitizeVersionDir(std::string_view version);
// Lower-cased extension of the URL's path when 1 to 8 characters long, else ".deb".
std::string installerExtension(std::string_view url);
std::optional<PlatformAsset> resolvePlatformAsset(const Manifest& m, std::string_view key);
Status verifyFileSHA256(const std::filesystem::path& path, std::string_view digest);

// The update manifest this build checks ("" when it has none).
std::string BuildManifestURL();
// Hex of the built-in manifest signing key ("" when the build has none).
std::string BuildPublicKey();

// The manifest's detached signature: "<manifest URL path>.sig", a line
// "ed25519 <key id> <signature hex>" over the manifest's exact bytes.
std::string SignatureURL(std::string_view manifest_url);
// First 16 hex digits of the SHA-256 of the raw public key.
std::string KeyID(std::string_view public_key32);
// Checks the signature file against the manifest bytes and the key (hex);
// the errors are kErrUnsigned, kErrBadSignature, kErrWrongKey, kErrNoPublicKey.
Status VerifyManifestSignature(std::string_view manifest, std::string_view signature_file,
                               std::string_view public_key_hex);

// Debian architecture of a platform key ("linux-amd64" -> "amd64").
std::string DebianArch(std::string_view platform_key);

struct Options {
  // The update manifest; empty means updates are not configured for this
  // build. LUMAREAD_UPDATE_URL overrides it (and then allows plain HTTP to
  // the local machine for downloads).
  std::string manifest_url = BuildManifestURL();
  // Environment lookup; the process environment when empty.
  std::function<std::optional<std::string>(const char* name)> getenv;
  std::string platform_key;  // PlatformKey() when empty
  std::chrono::milliseconds manifest_timeout{12000};
  std::chrono::milliseconds download_timeout{900000};
  std::chrono::milliseconds progress_interval{120};
  std::chrono::milliseconds check_throttle{120000};
  std::chrono::milliseconds first_check_delay{8000};
  std::chrono::milliseconds check_interval{std::chrono::hours(6)};
  // Hex of the manifest signing key; the setting kSettingPublicKey wins.
  std::string public_key = BuildPublicKey();
  // A download slower than low_speed_bytes per second for low_speed_time fails.
  int64_t low_speed_bytes = 1024;
  std::chrono::milliseconds low_speed_time{30000};
  // Where the package installers are looked up (":"-separated); PATH when empty.
  std::string search_path;
  // Reads a package's control fields; run with the package as last argument.
  std::string dpkg_deb = "dpkg-deb";
  // Name of the package that the installed version is read for.
  std::string package_name = "lumaread";
  // The apt source the repository's package installs; when it exists updates
  // come through the package manager (apt-cache tells of a newer version).
  std::string apt_source = "/etc/apt/sources.list.d/lumaread.sources";
  // The hand-off of a package whose installer keeps running is bounded.
  std::chrono::milliseconds install_timeout{std::chrono::hours(1)};
};

// The application's own update: check against the manifest, download into
// the installer cache, verify, and hand the installer to the desktop.
class Manager {
 public:
  Manager(const std::filesystem::path& app_data_dir, library::SettingsStore* store, Options options = {});
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  void SetOnChange(std::function<void(const State&)> fn);
  void SetOnQuit(std::function<void()> fn);
  updater::State State();
  Result<updater::State> SetAutoCheck(bool enabled);
  // First check after the start delay, then one per interval, while auto
  // checks are on; only the first call has an effect. The destructor (or
  // ctx) ends it.
  void StartBackgroundLoop(const Context::Ptr& ctx);
  updater::State Check(const Context::Ptr& ctx, bool force) { return checkInternal(ctx, force, false); }
  updater::State checkInternal(const Context::Ptr& ctx, bool force, bool silent);
  std::string DownloadPageURL();

  // Blocks until the download has finished, failed or been cancelled (a
  // cancellation is no error).
  Result<updater::State> Download(const Context::Ptr& ctx);
  void CancelDownload();
  // Hands the verified package to the desktop's package installer and waits
  // for the outcome; the state tells it (stage "installed" on success).
  Status InstallAndRestart(const Context::Ptr& ctx);
  // After an installation: asks the application to quit and start again.
  Status RestartIntoNewVersion();
  bool RestartRequested();

  Status validateURL(std::string_view url) const;
  std::filesystem::path cachedArtifactPath(std::string_view version, std::string_view url) const;
  const std::filesystem::path& updatesDir() const { return updatesDir_; }
  const std::string& manifestURL() const { return manifestURL_; }

 private:
  Result<Manifest> fetchManifest(const Context::Ptr& ctx);
  // The newest version apt knows of ("" when none or apt-cache is missing).
  Result<std::string> aptCandidate(const Context::Ptr& ctx);
  // Publishes a copy of the state; called after mu has been released.
  void publish(const updater::State& s);
  // Marks a change under mu and returns the copy to publish.
  updater::State changedLocked();
  Result<updater::State> failDownload(Error err);
  updater::State cancelDownloadState();
  void emitProgress(int64_t received, int64_t total);
  void cleanupOldUpdateDirs(std::string_view version);
  struct HandOff;
  HandOff handOff(const Context::Ptr& ctx, const std::string& path, const std::string& version);
  std::string installedVersion(const Context::Ptr& ctx);
  std::string lookPath(std::string_view name) const;
  Status checkPackageFields(const Context::Ptr& ctx, const std::filesystem::path& deb, const std::string& version);
  std::string publicKey();
  // GET that checks every redirect hop against the URL rules.
  Result<http::Response> getFollowingRules(const Context::Ptr& ctx, const std::string& url, int64_t limit);
  struct Fetched;
  Result<Fetched> fetchInstaller(const Context::Ptr& ctx, const std::string& url, const std::filesystem::path& part,
                                 int64_t manifest_size);

  std::filesystem::path appDataDir_;
  std::filesystem::path updatesDir_;
  std::string currentVer_;
  std::string platformKey_;
  std::string manifestURL_;
  std::string downloadPageURL_;
  bool allowLocalHT_ = false;
  bool viaPackageManager_ = false;
  library::SettingsStore* store_;
  Options options_;
  http::Client httpClient_;

  std::mutex mu_;  // guards everything below
  updater::State state_;
  std::optional<std::chrono::steady_clock::time_point> lastCheckAt_;
  std::function<void()> cancelDl_;
  std::function<void(const updater::State&)> onChange_;
  std::function<void()> onQuit_;
  bool bgStarted_ = false;
  bool restartRequested_ = false;
  Context::Ptr bgCtx_;
  std::jthread bg_;
};

}  // namespace lumaread::updater
