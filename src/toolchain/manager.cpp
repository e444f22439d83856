// Construction, configuration and the JSON forms of the toolchain records.
#include "toolchain/manager.h"

namespace lumaread::toolchain {

namespace stdfs = std::filesystem;

namespace {

// Chosen at compile time and used only when Options leaves goarch empty. The spelling matters,
// because fetchLatestVersion compares it with "amd64".
std::string BuildArch() {
#if defined(__aarch64__)
  return "arm64";
#elif defined(__x86_64__)
  return "amd64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

Options DefaultOptions(const stdfs::path& app_data_dir) {
  Options o;
  o.app_data_dir = app_data_dir;
  return o;
}

}  // namespace

// ---- JSON ----

void to_json(Json& j, const BinaryStatus& s) {
  // Starting from a fresh object drops whatever j held before, so an omitted optional key can't
  // survive from an earlier value.
  j = Json::object();
  j["name"] = s.Name;
  j["available"] = s.Available;
  j["path"] = s.Path;
  j["source"] = s.Source;
  j["version"] = s.Version;
  json::SetIfNotEmpty(j, "latestVersion", s.LatestVersion);
  j["updateAvailable"] = s.UpdateAvailable;
  json::SetIfNotZero(j, "checkedAt", s.CheckedAt);
  json::SetIfNotEmpty(j, "error", s.Error);
}

void to_json(Json& j, const ToolchainStatus& s) {
  j = Json::object();
  j["managedBinDir"] = s.ManagedBinDir;
  // The four tool records are converted by the BinaryStatus overload above, so their optional keys
  // are left out here too.
  j["ytDlp"] = s.YtDlp;
  j["ffmpeg"] = s.FFmpeg;
  j["ffprobe"] = s.FFprobe;
  j["deno"] = s.Deno;
  j["useSystemTools"] = s.UseSystemTools;
  j["ready"] = s.Ready;
}

void to_json(Json& j, const InstallProgress& p) {
  j = Json::object();
  j["tool"] = p.Tool;
  j["stage"] = p.Stage;
  j["percent"] = p.Percent;
  j["message"] = p.Message;
}

Manager::Manager(const stdfs::path& app_data_dir) : Manager(DefaultOptions(app_data_dir)) {}

// Members are initialised in the order the class declares them, and options_ comes first. The
// others read options_, not the moved-from parameter, so options_ must stay declared ahead of
// them. An app_data_dir of "/data" gives "/data/bin".
Manager::Manager(Options options)
    : options_(std::move(options)),
      managedBinDir_((options_.app_data_dir / "bin").string()),
      goos_(options_.goos.empty() ? "linux" : options_.goos),
      goarch_(options_.goarch.empty() ? BuildArch() : options_.goarch),
      binaryProbeTimeout_(options_.binary_probe_timeout) {}

Manager::~Manager() = default;

// Replaces any earlier override for the tool.
void Manager::SetSpecOverride(const std::string& tool, DownloadSpec spec) {
  std::lock_guard lock(configMu_);
  specOverride_[tool] = std::move(spec);
}

// An empty url makes fetchLatestVersion use its built-in address again. The cached version is not
// cleared, so an unforced refresh may still skip the new address until the entry expires.
void Manager::SetLatestURL(const std::string& tool, std::string url) {
  std::lock_guard lock(configMu_);
  latestURLs_[tool] = std::move(url);
}

void Manager::SetUseSystemTools(bool on) {
  std::lock_guard lock(configMu_);
  useSystemTools_ = on;
}

// The answer is a snapshot, and another thread may change the setting right after the lock is
// released.
bool Manager::UseSystemTools() const {
  std::lock_guard lock(configMu_);
  return useSystemTools_;
}

// Replaces the whole list instead of adding to it.
void Manager::SetExtraPaths(std::vector<std::string> paths) {
  std::lock_guard lock(configMu_);
  extraPaths_ = std::move(paths);
}

}  // namespace lumaread::toolchain
