#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/http_client.h"
#include "core/json.h"

namespace lumaread::toolchain {

// Where a tool was found: "managed", "bundled", "system" or "missing".
using BinarySource = std::string;
inline constexpr const char* kSourceManaged = "managed";
inline constexpr const char* kSourceBundled = "bundled";
inline constexpr const char* kSourceSystem = "system";
inline constexpr const char* kSourceMissing = "missing";

struct BinaryStatus {
  std::string Name;
  bool Available = false;
  std::string Path;
  BinarySource Source;
  std::string Version;
  std::string LatestVersion;     // omitted from JSON when empty
  bool UpdateAvailable = false;
  int64_t CheckedAt = 0;         // Unix ms; omitted when zero
  std::string Error;             // omitted when empty
};

struct ToolchainStatus {
  std::string ManagedBinDir;
  BinaryStatus YtDlp;
  BinaryStatus FFmpeg;
  BinaryStatus FFprobe;
  BinaryStatus Deno;   // the downloader's JavaScript runtime
  bool UseSystemTools = false;  // the system's copies are preferred (Linux)
  bool Ready = false;  // YtDlp and FFmpeg available; FFprobe and Deno do not count
};

struct InstallProgress {
  std::string Tool;
  std::string Stage;  // "downloading", "extracting", "verifying", "ready"
  double Percent = 0;
  std::string Message;
};

using ProgressFn = std::function<void(const InstallProgress&)>;

void to_json(Json& j, const BinaryStatus& s);
void to_json(Json& j, const ToolchainStatus& s);
void to_json(Json& j, const InstallProgress& p);

// Where and how one tool is fetched.
struct DownloadSpec {
  std::string URL;
  std::string ArchiveType;  // "zip", "tar.xz", or empty for a bare executable
  std::string EntryName;    // base name of the executable inside the archive
  std::string ExpectedSHA256;
  std::string ChecksumURL;
  std::string ChecksumSuffix;  // checksum URL = final download URL + suffix
  std::string ChecksumFile;    // line to pick in a multi-line checksum document
};

// Results of the install calls: the statuses are filled in on failure too
// (with Error set), like the error value.
struct YtDlpInstallResult {
  BinaryStatus status;
  std::optional<Error> error;
};
struct FFmpegInstallResult {
  BinaryStatus ffmpeg;
  BinaryStatus ffprobe;
  std::optional<Error> error;
};

struct Options {
  // The application-data folder; tools live in its "bin" folder.
  std::filesystem::path app_data_dir;
  // Folder of the running executable, for the bundled speech program; empty
  // means "ask the system" (/proc/self/exe).
  std::filesystem::path executable_dir;
  std::string goos = "linux";
  std::string goarch;  // empty: the build target ("amd64", "arm64", ...)
  // Base URLs of the download sources (scheme and host, no trailing slash).
  std::string ytdlp_release_base = "https://github.com";
  std::string ffmpeg_linux_base = "https://github.com";
  std::string ffmpeg_windows_base = "https://www.gyan.dev";
  std::string ffmpeg_macos_base = "https://ffmpeg.martin-riedl.de";
  std::string deno_release_base = "https://github.com";
  std::chrono::milliseconds binary_probe_timeout = std::chrono::seconds(25);
  std::chrono::milliseconds http_timeout = std::chrono::seconds(600);
  std::chrono::milliseconds redirect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds latest_timeout = std::chrono::seconds(8);
};

// Finds, probes, installs and version-checks the external programs. One per
// process; every method may be called from any thread.
class Manager {
 public:
  explicit Manager(const std::filesystem::path& app_data_dir);
  explicit Manager(Options options);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  const std::string& ManagedBinDir() const { return managedBinDir_; }

  struct Resolved {
    std::string path;  // empty when missing
    BinarySource source;
  };
  // "yt-dlp", "ffmpeg", "ffprobe", "deno": the managed copies, or, when the
  // user chose the system's copies, one found on the search path first.
  Resolved ResolvePath(std::string_view name) const;
  // The copy of a tool on the search path (outside the managed folder).
  Resolved ResolveSystemPath(std::string_view name) const;
  void SetUseSystemTools(bool on);
  bool UseSystemTools() const;
  // The tools found on the search path, probed for their versions.
  std::vector<BinaryStatus> SystemTools(const Context::Ptr& ctx);
  Resolved ResolveWhisperCLI() const;
  // Environment ("NAME=value") for every child process started for a tool.
  std::vector<std::string> ChildEnv() const;

  // Probes the three tools; never fails.
  ToolchainStatus Status(const Context::Ptr& ctx);

  // Installation; only one runs at a time in the process.
  YtDlpInstallResult InstallYtDlp(const Context::Ptr& ctx, const ProgressFn& progress = nullptr);
  Result<std::string> EnsureYtDlp(const Context::Ptr& ctx, const ProgressFn& progress = nullptr);
  FFmpegInstallResult InstallFFmpeg(const Context::Ptr& ctx, const ProgressFn& progress = nullptr);
  // The converter's path when present (the probe is not checked), else installs both.
  Result<std::string> EnsureFFmpeg(const Context::Ptr& ctx, const ProgressFn& progress = nullptr);
  // The downloader's JavaScript runtime, installed like the downloader.
  YtDlpInstallResult InstallDeno(const Context::Ptr& ctx, const ProgressFn& progress = nullptr);
  Result<std::string> EnsureDeno(const Context::Ptr& ctx, const ProgressFn& progress = nullptr);

  // Refreshes the latest upstream versions (cached 10 minutes unless forced)
  // and returns the status; never fails.
  ToolchainStatus CheckUpdates(const Context::Ptr& ctx, bool force);

  // Configuration; meant for start-up and tests.
  void SetSpecOverride(const std::string& tool, DownloadSpec spec);
  void SetLatestURL(const std::string& tool, std::string url);
  void SetExtraPaths(std::vector<std::string> paths);

  // Building blocks used inside the toolchain (and by its tests).
  BinaryStatus probe(const Context::Ptr& ctx, const std::string& name,
                     const std::vector<std::string>& args);
  Result<std::string> runVersionCheck(const Context::Ptr& ctx, const std::string& path,
                                      const std::vector<std::string>& args) const;
  Result<DownloadSpec> downloadSpec(const std::string& tool) const;
  lumaread::Status installBinary(const Context::Ptr& ctx, const std::string& tool,
                       const std::vector<std::string>& version_args, const ProgressFn& progress,
                       const DownloadSpec& spec);
  Result<std::string> resolveRedirectURL(const Context::Ptr& ctx, const std::string& url) const;
  Result<std::string> resolveExpectedSHA256(const Context::Ptr& ctx, const std::string& tool,
                                            const DownloadSpec& spec) const;
  void refreshLatestVersion(const Context::Ptr& ctx, const std::string& tool, bool force);
  void recordInstalledAsLatest(const std::string& tool, const std::string& version);
  BinaryStatus applyCachedLatest(const std::string& tool, BinaryStatus status) const;
  Result<std::string> fetchLatestVersion(const Context::Ptr& ctx, const std::string& tool) const;
  std::string binaryFileName(std::string_view name) const;

 private:
  struct cachedBinaryProbe {
    std::string path;
    int64_t size = 0;
    int64_t modTime = 0;  // ns since the Unix epoch
    std::string version;
  };
  struct probeCall {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    BinaryStatus status;
  };
  struct cachedLatestVersion {
    std::string version;
    int64_t checkedAt = 0;  // Unix ms
    std::chrono::system_clock::time_point expiresAt;
  };

  lumaread::Status acquireInstallLock(const Context::Ptr& ctx);
  void releaseInstallLock();
  YtDlpInstallResult installYtDlpLocked(const Context::Ptr& ctx, const ProgressFn& progress);
  FFmpegInstallResult installFFmpegLocked(const Context::Ptr& ctx, const ProgressFn& progress);
  YtDlpInstallResult installSingleLocked(const Context::Ptr& ctx, const std::string& tool,
                                         const ProgressFn& progress);
  Result<std::string> ensureSingle(const Context::Ptr& ctx, const std::string& tool, const ProgressFn& progress);
  void storeProbeCache(const std::string& name, const std::string& path, const std::string& version);

  Options options_;
  std::string managedBinDir_;
  http::Client httpClient_;
  std::string goos_;
  std::string goarch_;

  mutable std::mutex configMu_;  // guards extraPaths_, useSystemTools_, specOverride_, latestURLs_
  std::vector<std::string> extraPaths_;
  bool useSystemTools_ = false;
  std::map<std::string, DownloadSpec> specOverride_;
  std::map<std::string, std::string> latestURLs_;

  mutable std::shared_mutex latestMu_;
  std::map<std::string, cachedLatestVersion> latestCache_;

  std::mutex probeMu_;
  std::map<std::string, cachedBinaryProbe> probeCache_;
  std::map<std::string, std::shared_ptr<probeCall>> probeInFlight_;
  std::chrono::milliseconds binaryProbeTimeout_;

  std::binary_semaphore installSem_{1};
};

// Pure helpers (versions.cpp, checksum.cpp, archive.cpp).
std::string parseDisplayVersion(std::string_view name, std::string_view output);
int compareVersions(std::string_view a, std::string_view b);
std::optional<std::vector<int64_t>> parseNumericSegments(std::string_view text);
std::string parseYtDlpReleaseTag(std::string_view location);
std::string parseMacBuildVersion(std::string_view location);
std::string normalizeSHA256Hex(std::string_view text);
Result<std::string> parseSHA256Document(std::string_view document, std::string_view fileName);

// Copies the first regular-file entry whose base name is entry_name out of a
// ZIP ("zip") or xz-compressed tar ("tar.xz") archive into a new temporary
// file "<entry>-extracted-<random>" in dest_dir; returns its path.
Result<std::string> extractFromArchive(const std::string& archive_path, const std::string& archive_type,
                                       const std::string& dest_dir, const std::string& entry_name);
Result<std::string> extractFromZip(const std::string& zip_path, const std::string& dest_dir,
                                   const std::string& entry_name);

}  // namespace lumaread::toolchain
