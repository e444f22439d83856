#include "toolchain/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <curl/curl.h>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/process.h"
#include "toolchain/internal.h"

extern char** environ;

namespace lumaread::toolchain {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kMaxDownloadBytes = 268435456;     // 256 MiB
constexpr int64_t kMaxChecksumBytes = 1048576;       // 1 MiB; one byte more is refused
constexpr auto kProgressInterval = 120ms;
constexpr auto kLatestTTL = 600s;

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

std::string TrimCopy(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

bool IsBlank(std::string_view s) { return TrimCopy(s).empty(); }

// Metadata can be read and it is not a folder; permission bits do not matter.
bool isExecutableFile(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

struct FileMeta {
  int64_t size = 0;
  int64_t modTime = 0;
};

std::optional<FileMeta> ReadMeta(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileMeta{static_cast<int64_t>(st.st_size),
                  static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Resolves a Location value against the URL it came from.
Result<std::string> ResolveReference(const std::string& base, const std::string& ref) {
  CURLU* u = curl_url();
  if (u == nullptr) return Fail("parse url: out of memory");
  std::string out;
  Error err;
  bool ok = curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_URL, ref.c_str(), 0) == CURLUE_OK;
  char* full = nullptr;
  if (ok && curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
    out = full;
    curl_free(full);
  } else {
    ok = false;
  }
  curl_url_cleanup(u);
  if (!ok) return Failf("parse redirect location {}", internal::Quote(ref));
  return out;
}

bool Is2xx(int status) { return status >= 200 && status <= 299; }
bool Is3xx(int status) { return status >= 300 && status <= 399; }

// Removes the file on scope exit unless released.
class TempFileGuard {
 public:
  TempFileGuard() = default;
  explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void Reset(std::string path) { path_ = std::move(path); }
  void Release() { path_.clear(); }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

 private:
  std::string path_;
};

BinaryStatus MissingWithError(const std::string& name, const Error& e) {
  BinaryStatus s;
  s.Name = name;
  s.Source = kSourceMissing;
  s.Error = e.message();
  return s;
}

}  // namespace

// ---- JSON ----

void to_json(Json& j, const BinaryStatus& s) {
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
  j["ytDlp"] = s.YtDlp;
  j["ffmpeg"] = s.FFmpeg;
  j["ffprobe"] = s.FFprobe;
  j["ready"] = s.Ready;
}

void to_json(Json& j, const InstallProgress& p) {
  j = Json::object();
  j["tool"] = p.Tool;
  j["stage"] = p.Stage;
  j["percent"] = p.Percent;
  j["message"] = p.Message;
}

// ---- construction and configuration ----

namespace {
Options DefaultOptions(const stdfs::path& app_data_dir) {
  Options o;
  o.app_data_dir = app_data_dir;
  return o;
}
}  // namespace

Manager::Manager(const stdfs::path& app_data_dir) : Manager(DefaultOptions(app_data_dir)) {}

Manager::Manager(Options options)
    : options_(std::move(options)),
      managedBinDir_((options_.app_data_dir / "bin").string()),
      goos_(options_.goos.empty() ? "linux" : options_.goos),
      goarch_(options_.goarch.empty() ? BuildArch() : options_.goarch),
      binaryProbeTimeout_(options_.binary_probe_timeout) {}

Manager::~Manager() = default;

void Manager::SetSpecOverride(const std::string& tool, DownloadSpec spec) {
  std::lock_guard lock(configMu_);
  specOverride_[tool] = std::move(spec);
}

void Manager::SetLatestURL(const std::string& tool, std::string url) {
  std::lock_guard lock(configMu_);
  latestURLs_[tool] = std::move(url);
}

void Manager::SetExtraPaths(std::vector<std::string> paths) {
  std::lock_guard lock(configMu_);
  extraPaths_ = std::move(paths);
}

// ---- resolution ----

std::string Manager::binaryFileName(std::string_view name) const {
  std::string n(name);
  if (goos_ == "windows" && !n.ends_with(".exe")) n += ".exe";
  return n;
}

Manager::Resolved Manager::ResolvePath(std::string_view name) const {
  stdfs::path p = stdfs::path(managedBinDir_) / binaryFileName(name);
  if (isExecutableFile(p)) return {p.string(), kSourceManaged};
  return {"", kSourceMissing};
}

Manager::Resolved Manager::ResolveWhisperCLI() const {
  const std::string file = binaryFileName("whisper-cli");
  stdfs::path exe_dir = options_.executable_dir;
  if (exe_dir.empty()) {
    std::error_code ec;
    stdfs::path self = stdfs::read_symlink("/proc/self/exe", ec);
    if (!ec) exe_dir = self.parent_path();
  }
  if (!exe_dir.empty()) {
    if (auto p = exe_dir / "whisper" / file; isExecutableFile(p)) return {p.string(), kSourceBundled};
    if (auto p = exe_dir.parent_path() / "Resources" / "whisper" / file; isExecutableFile(p)) {
      return {p.string(), kSourceBundled};
    }
  }
  if (auto p = stdfs::path(managedBinDir_) / file; isExecutableFile(p)) return {p.string(), kSourceManaged};
  if (auto p = proc::LookPath(file); !p.empty() && isExecutableFile(p)) return {p.string(), kSourceSystem};
  std::vector<std::string> extra;
  {
    std::lock_guard lock(configMu_);
    extra = extraPaths_;
  }
  for (const auto& dir : extra) {
    if (auto p = stdfs::path(dir) / file; isExecutableFile(p)) return {p.string(), kSourceSystem};
  }
  return {"", kSourceMissing};
}

std::vector<std::string> Manager::ChildEnv() const {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);

  const bool windows = goos_ == "windows";
  const char sep = windows ? ';' : ':';
  std::string joined = managedBinDir_;
  {
    std::lock_guard lock(configMu_);
    for (const auto& p : extraPaths_) joined += sep + p;
  }
  for (auto& entry : env) {
    bool is_path = false;
    if (windows) {
      is_path = entry.size() >= 5 && strncasecmp(entry.c_str(), "PATH=", 5) == 0;
    } else {
      is_path = entry.starts_with("PATH=");
    }
    if (is_path) {
      entry = "PATH=" + joined + sep + entry.substr(5);
      return env;
    }
  }
  env.push_back("PATH=" + joined);
  return env;
}

// ---- probing ----

Result<std::string> Manager::runVersionCheck(const Context::Ptr& ctx, const std::string& path,
                                             const std::vector<std::string>& args) const {
  auto limit = binaryProbeTimeout_ > 0ms ? binaryProbeTimeout_ : std::chrono::milliseconds(25s);
  auto vctx = Context::WithTimeout(ctx, limit);
  proc::Options o;
  o.argv.push_back(path);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = ChildEnv();
  o.combine_output = true;
  o.capture_limit = 1 << 20;
  const std::string base = stdfs::path(path).filename().string();

  auto run = proc::Run(vctx, o);
  if (!run) {
    if (vctx->Done() && vctx->Err().Is(ErrorKind::kDeadlineExceeded)) {
      return Wrap(base + " failed", Error::DeadlineExceeded());
    }
    return Wrap(base + " failed", run.error());
  }
  if (!run->Success()) return Wrap(base + " failed", proc::ExitError(*run));
  std::string_view out = run->out;
  size_t nl = out.find('\n');
  return TrimCopy(nl == std::string_view::npos ? out : out.substr(0, nl));
}

BinaryStatus Manager::probe(const Context::Ptr& ctx, const std::string& name,
                            const std::vector<std::string>& args) {
  Resolved r = ResolvePath(name);
  if (r.source == kSourceMissing) {
    std::lock_guard lock(probeMu_);
    probeCache_.erase(name);
    BinaryStatus s;
    s.Name = name;
    s.Source = kSourceMissing;
    return s;
  }

  BinaryStatus base;
  base.Name = name;
  base.Path = r.path;
  base.Source = r.source;

  auto meta = ReadMeta(r.path);
  std::shared_ptr<probeCall> call;
  {
    std::unique_lock lock(probeMu_);
    if (auto it = probeCache_.find(name); meta && it != probeCache_.end() && it->second.path == r.path &&
                                          it->second.size == meta->size && it->second.modTime == meta->modTime) {
      BinaryStatus s = base;
      s.Available = true;
      s.Version = it->second.version;
      lock.unlock();
      return applyCachedLatest(name, std::move(s));
    }
    if (auto it = probeInFlight_.find(name); it != probeInFlight_.end()) {
      std::shared_ptr<probeCall> running = it->second;
      lock.unlock();
      // Joins the running probe, or gives up when our own context ends.
      auto reg = ctx->OnCancel([running] {
        std::lock_guard l(running->mu);
        running->cv.notify_all();
      });
      std::unique_lock wait_lock(running->mu);
      running->cv.wait(wait_lock, [&] { return running->done || ctx->Done(); });
      if (running->done) {
        BinaryStatus s = running->status;
        wait_lock.unlock();
        return applyCachedLatest(name, std::move(s));
      }
      wait_lock.unlock();
      BinaryStatus s = base;
      s.Available = true;
      return applyCachedLatest(name, std::move(s));
    }
    call = std::make_shared<probeCall>();
    probeInFlight_[name] = call;
  }

  BinaryStatus status = base;
  auto line = runVersionCheck(ctx, r.path, args);
  if (line) {
    status.Available = true;
    status.Version = parseDisplayVersion(name, *line);
    if (meta) {
      std::lock_guard lock(probeMu_);
      probeCache_[name] = cachedBinaryProbe{r.path, meta->size, meta->modTime, status.Version};
    }
  } else if (line.error().Is(ErrorKind::kDeadlineExceeded)) {
    // A slow tool is still there; keep showing what we knew about it.
    status.Available = true;
    std::lock_guard lock(probeMu_);
    if (auto it = probeCache_.find(name); it != probeCache_.end() && it->second.path == r.path) {
      status.Version = it->second.version;
    }
  } else {
    status.Available = false;
    status.Error = line.error().message();
  }

  {
    std::lock_guard lock(probeMu_);
    {
      std::lock_guard call_lock(call->mu);
      call->status = status;
      probeInFlight_.erase(name);
      call->done = true;
    }
    call->cv.notify_all();
  }
  return applyCachedLatest(name, std::move(status));
}

ToolchainStatus Manager::Status(const Context::Ptr& ctx) {
  ToolchainStatus s;
  s.ManagedBinDir = managedBinDir_;
  s.YtDlp = probe(ctx, "yt-dlp", {"--version"});
  s.FFmpeg = probe(ctx, "ffmpeg", {"-version"});
  s.FFprobe = probe(ctx, "ffprobe", {"-version"});
  s.Ready = s.YtDlp.Available && s.FFmpeg.Available;
  return s;
}

void Manager::storeProbeCache(const std::string& name, const std::string& path, const std::string& version) {
  auto meta = ReadMeta(path);
  if (!meta) return;
  std::lock_guard lock(probeMu_);
  probeCache_[name] = cachedBinaryProbe{path, meta->size, meta->modTime, version};
}

// ---- installation ----

lumaread::Status Manager::acquireInstallLock(const Context::Ptr& ctx) {
  for (;;) {
    if (ctx->Done()) return Fail(ctx->Err());
    if (installSem_.try_acquire_for(20ms)) return Ok();
  }
}

void Manager::releaseInstallLock() { installSem_.release(); }

Result<DownloadSpec> Manager::downloadSpec(const std::string& tool) const {
  {
    std::lock_guard lock(configMu_);
    if (auto it = specOverride_.find(tool); it != specOverride_.end()) return it->second;
  }
  DownloadSpec spec;
  if (tool == "yt-dlp") {
    std::string file;
    if (goos_ == "windows") {
      file = "yt-dlp.exe";
    } else if (goos_ == "darwin") {
      file = "yt-dlp_macos";
    } else if (goos_ == "linux") {
      file = goarch_ == "arm64" ? "yt-dlp_linux_aarch64" : "yt-dlp_linux";
    }
    if (!file.empty()) {
      const std::string dir = options_.ytdlp_release_base + "/yt-dlp/yt-dlp/releases/latest/download/";
      spec.URL = dir + file;
      spec.ChecksumURL = dir + "SHA2-256SUMS";
      spec.ChecksumFile = file;
      return spec;
    }
  } else if (tool == "ffmpeg" || tool == "ffprobe") {
    if (goos_ == "windows") {
      spec.URL = options_.ffmpeg_windows_base + "/ffmpeg/builds/ffmpeg-release-essentials.zip";
      spec.ArchiveType = "zip";
      spec.EntryName = tool + ".exe";
      spec.ChecksumURL = spec.URL + ".sha256";
      return spec;
    }
    if (goos_ == "darwin") {
      spec.URL = fmt::format("{}/redirect/latest/macos/{}/release/{}.zip", options_.ffmpeg_macos_base,
                             goarch_ == "amd64" ? "amd64" : "arm64", tool);
      spec.ArchiveType = "zip";
      spec.EntryName = tool;
      spec.ChecksumSuffix = ".sha256";
      return spec;
    }
    if (goos_ == "linux" && (goarch_ == "amd64" || goarch_ == "arm64")) {
      // Static builds: both programs sit in the "bin" folder of one tar.xz.
      const std::string file = fmt::format("ffmpeg-master-latest-{}-gpl.tar.xz",
                                           goarch_ == "amd64" ? "linux64" : "linuxarm64");
      const std::string dir = options_.ffmpeg_linux_base + "/BtbN/FFmpeg-Builds/releases/download/latest/";
      spec.URL = dir + file;
      spec.ArchiveType = "tar.xz";
      spec.EntryName = tool;
      spec.ChecksumURL = dir + "checksums.sha256";
      spec.ChecksumFile = file;
      return spec;
    }
  }
  return Failf("unsupported platform {}/{} for self-managed {}", goos_, goarch_, tool);
}

Result<std::string> Manager::resolveRedirectURL(const Context::Ptr& ctx, const std::string& url) const {
  http::Request req;
  req.url = url;
  req.follow_redirects = false;
  req.timeout = options_.redirect_timeout;
  int status = 0;
  std::string location;
  // Only the status line and headers matter; a 200 body may be the whole file.
  req.on_headers = [&](const http::Response& r) {
    status = r.status;
    location = TrimCopy(r.Header("location"));
    return false;
  };
  auto resp = httpClient_.Do(ctx, req);
  if (status == 0) {
    if (!resp) return Fail(resp.error());
    status = resp->status;
    location = TrimCopy(resp->Header("location"));
  }
  if (Is3xx(status)) {
    if (location.empty()) return Failf("redirect HTTP {} missing Location header", status);
    return ResolveReference(url, location);
  }
  if (Is2xx(status)) return url;
  return Failf("download redirect HTTP {}", status);
}

Result<std::string> Manager::resolveExpectedSHA256(const Context::Ptr& ctx, const std::string& tool,
                                                   const DownloadSpec& spec) const {
  if (auto pinned = normalizeSHA256Hex(spec.ExpectedSHA256); !pinned.empty()) return pinned;
  if (!IsBlank(spec.ExpectedSHA256)) return Failf("invalid pinned SHA-256 for {}", tool);

  http::Request req;
  req.url = spec.ChecksumURL;
  req.timeout = options_.http_timeout;
  std::string document;
  std::optional<Error> abort;
  req.on_headers = [&](const http::Response& r) {
    if (Is3xx(r.status)) return true;
    if (!Is2xx(r.status)) {
      abort = Error(fmt::format("checksum HTTP {}", r.status));
      return false;
    }
    return true;
  };
  req.on_body = [&](std::string_view chunk) {
    document.append(chunk.substr(0, std::min<size_t>(chunk.size(), kMaxChecksumBytes + 1 - document.size())));
    if (static_cast<int64_t>(document.size()) > kMaxChecksumBytes) {
      abort = Error("checksum document exceeds limit");
      return false;
    }
    return true;
  };
  auto resp = httpClient_.Do(ctx, req);
  if (abort) return Fail(*abort);
  if (!resp) return Fail(resp.error());
  if (!Is2xx(resp->status)) return Failf("checksum HTTP {}", resp->status);
  return parseSHA256Document(document, spec.ChecksumFile);
}

lumaread::Status Manager::installBinary(const Context::Ptr& ctx, const std::string& tool,
                              const std::vector<std::string>& version_args, const ProgressFn& progress,
                              const DownloadSpec& spec_in) {
  DownloadSpec spec = spec_in;
  auto report = [&](const char* stage, double percent, std::string message) {
    if (progress) progress(InstallProgress{tool, stage, percent, std::move(message)});
  };

  if (IsBlank(spec.ExpectedSHA256) && IsBlank(spec.ChecksumURL) && IsBlank(spec.ChecksumSuffix)) {
    return Failf("refusing to install {} without SHA-256 checksum verification", tool);
  }
  if (auto made = fs::MakeDirs(managedBinDir_); !made) return Wrap("create managed bin dir", made.error());
  report("downloading", 0, fmt::format("Downloading {}...", tool));

  std::string download_url = spec.URL;
  if (!IsBlank(spec.ChecksumSuffix) && IsBlank(spec.ChecksumURL) && IsBlank(spec.ExpectedSHA256)) {
    auto resolved = resolveRedirectURL(ctx, spec.URL);
    if (!resolved) return Wrap(fmt::format("resolve {} download URL", tool), resolved.error());
    download_url = *resolved;
    spec.ChecksumURL = *resolved + spec.ChecksumSuffix;
  }

  auto expected = resolveExpectedSHA256(ctx, tool, spec);
  if (!expected) return Wrap(fmt::format("resolve {} checksum", tool), expected.error());

  // Stream, hash and write in one pass.
  TempFileGuard download_guard;
  fs::TempFile tmp;
  crypto::Sha256 hasher;
  int64_t received = 0;
  int64_t declared = -1;
  bool headers_seen = false;
  std::optional<Error> abort;
  auto last_report = std::chrono::steady_clock::time_point::min();
  bool reported_once = false;

  http::Request req;
  req.url = download_url;
  req.timeout = options_.http_timeout;
  req.on_headers = [&](const http::Response& r) {
    if (Is3xx(r.status)) return true;
    if (!Is2xx(r.status)) {
      abort = Error(fmt::format("download {}: unexpected HTTP {}", tool, r.status));
      return false;
    }
    declared = r.content_length;
    if (declared > kMaxDownloadBytes) {
      abort = Error(fmt::format("download {} exceeds {} byte limit", tool, kMaxDownloadBytes), ErrorKind::kTooLarge);
      return false;
    }
    auto created = fs::CreateTempFile(managedBinDir_, tool + "-download-");
    if (!created) {
      abort = Error::Wrap("create temp download file", created.error());
      return false;
    }
    tmp = *created;
    download_guard.Reset(tmp.path.string());
    headers_seen = true;
    return true;
  };
  req.on_body = [&](std::string_view chunk) {
    if (!headers_seen) return true;  // body of a redirect
    received += static_cast<int64_t>(chunk.size());
    if (received > kMaxDownloadBytes) {
      abort = Error(fmt::format("download {} exceeded {} byte limit", tool, kMaxDownloadBytes), ErrorKind::kTooLarge);
      return false;
    }
    const char* p = chunk.data();
    size_t left = chunk.size();
    while (left > 0) {
      ssize_t w = ::write(tmp.fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        abort = Error::Wrap(fmt::format("write {} download", tool), fs::ErrnoError("write", tmp.path, errno));
        return false;
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
    hasher.Update(chunk);
    if (declared > 0) {
      auto now = std::chrono::steady_clock::now();
      if (!reported_once || now - last_report >= kProgressInterval) {
        reported_once = true;
        last_report = now;
        double pct = static_cast<double>(received) * 100.0 / static_cast<double>(declared);
        report("downloading", pct, fmt::format("Downloading {} ({:.0f}%)", tool, pct));
      }
    }
    return true;
  };

  auto resp = httpClient_.Do(ctx, req);
  auto close_tmp = [&]() -> lumaread::Status {
    if (tmp.fd < 0) return Ok();
    int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0) {
      return Wrap(fmt::format("close {} temp file", tool), fs::ErrnoError("close", tmp.path, errno));
    }
    return Ok();
  };
  if (abort || !resp) {
    (void)close_tmp();
    if (abort) return Fail(*abort);
    if (headers_seen) return Wrap(fmt::format("read {} stream", tool), resp.error());
    return Wrap(fmt::format("download {}", tool), resp.error());
  }
  if (!Is2xx(resp->status) || !headers_seen) {
    (void)close_tmp();
    return Failf("download {}: unexpected HTTP {}", tool, resp->status);
  }
  if (::fsync(tmp.fd) != 0) {
    Error e = fs::ErrnoError("sync", tmp.path, errno);
    (void)close_tmp();
    return Wrap(fmt::format("close {} temp file", tool), e);
  }
  LR_TRY(close_tmp());

  std::string got = hasher.HexFinal();
  if (!crypto::ConstantTimeEqual(got, *expected)) {
    return Failf("verify {} sha256 mismatch: expected {}, got {}", tool, *expected, got);
  }

  std::string candidate = tmp.path.string();
  TempFileGuard extracted_guard;
  if (!spec.ArchiveType.empty()) {
    report("extracting", 85, fmt::format("Extracting {}...", tool));
    auto extracted = extractFromArchive(candidate, spec.ArchiveType, managedBinDir_, spec.EntryName);
    if (!extracted) return Wrap(fmt::format("extract {} {}", tool, spec.ArchiveType), extracted.error());
    candidate = *extracted;
    extracted_guard.Reset(candidate);
  }

  if (::chmod(candidate.c_str(), 0755) != 0) {
    return Wrap(fmt::format("chmod {}", candidate), fs::ErrnoError("chmod", candidate, errno));
  }

  report("verifying", 95, fmt::format("Verifying {}...", tool));
  auto first_line = runVersionCheck(ctx, candidate, version_args);
  if (!first_line) return Wrap(fmt::format("verify {} executable", tool), first_line.error());

  const std::string dest = (stdfs::path(managedBinDir_) / binaryFileName(tool)).string();
  if (goos_ == "windows") ::unlink(dest.c_str());
  if (::rename(candidate.c_str(), dest.c_str()) != 0) {
    return Wrap(fmt::format("install {} binary", tool), fs::ErrnoError("rename", candidate, errno));
  }
  if (candidate == tmp.path.string()) download_guard.Release();
  else extracted_guard.Release();

  storeProbeCache(tool, dest, parseDisplayVersion(tool, *first_line));
  report("ready", 100, fmt::format("{} installed", tool));
  return Ok();
}

YtDlpInstallResult Manager::installYtDlpLocked(const Context::Ptr& ctx, const ProgressFn& progress) {
  auto spec = downloadSpec("yt-dlp");
  lumaread::Status st = spec ? installBinary(ctx, "yt-dlp", {"--version"}, progress, *spec) : lumaread::Status(Fail(spec.error()));
  if (!st) return {MissingWithError("yt-dlp", st.error()), st.error()};
  BinaryStatus s = probe(ctx, "yt-dlp", {"--version"});
  recordInstalledAsLatest("yt-dlp", s.Version);
  return {applyCachedLatest("yt-dlp", std::move(s)), std::nullopt};
}

FFmpegInstallResult Manager::installFFmpegLocked(const Context::Ptr& ctx, const ProgressFn& progress) {
  auto spec = downloadSpec("ffmpeg");
  lumaread::Status st = spec ? installBinary(ctx, "ffmpeg", {"-version"}, progress, *spec) : lumaread::Status(Fail(spec.error()));
  if (!st) {
    return {MissingWithError("ffmpeg", st.error()), MissingWithError("ffprobe", st.error()), st.error()};
  }
  if (auto probe_spec = downloadSpec("ffprobe"); probe_spec && !probe_spec->URL.empty()) {
    // The converter works without its companion; a failure here is not fatal.
    (void)installBinary(ctx, "ffprobe", {"-version"}, progress, *probe_spec);
  }
  BinaryStatus ff = probe(ctx, "ffmpeg", {"-version"});
  BinaryStatus fp = probe(ctx, "ffprobe", {"-version"});
  recordInstalledAsLatest("ffmpeg", ff.Version);
  return {applyCachedLatest("ffmpeg", std::move(ff)), std::move(fp), std::nullopt};
}

YtDlpInstallResult Manager::InstallYtDlp(const Context::Ptr& ctx, const ProgressFn& progress) {
  if (auto lk = acquireInstallLock(ctx); !lk) return {MissingWithError("yt-dlp", lk.error()), lk.error()};
  auto result = installYtDlpLocked(ctx, progress);
  releaseInstallLock();
  return result;
}

Result<std::string> Manager::EnsureYtDlp(const Context::Ptr& ctx, const ProgressFn& progress) {
  LR_TRY(acquireInstallLock(ctx));
  Result<std::string> out;
  if (auto r = ResolvePath("yt-dlp"); r.source != kSourceMissing) {
    out = r.path;
  } else if (auto inst = installYtDlpLocked(ctx, progress); inst.error) {
    out = Fail(*inst.error);
  } else {
    out = inst.status.Path;
  }
  releaseInstallLock();
  return out;
}

FFmpegInstallResult Manager::InstallFFmpeg(const Context::Ptr& ctx, const ProgressFn& progress) {
  if (auto lk = acquireInstallLock(ctx); !lk) {
    return {MissingWithError("ffmpeg", lk.error()), MissingWithError("ffprobe", lk.error()), lk.error()};
  }
  auto result = installFFmpegLocked(ctx, progress);
  releaseInstallLock();
  return result;
}

Result<std::string> Manager::EnsureFFmpeg(const Context::Ptr& ctx, const ProgressFn& progress) {
  LR_TRY(acquireInstallLock(ctx));
  Result<std::string> out;
  if (auto r = ResolvePath("ffmpeg"); r.source != kSourceMissing) {
    out = r.path;
  } else if (auto inst = installFFmpegLocked(ctx, progress); inst.error) {
    out = Fail(*inst.error);
  } else {
    out = inst.ffmpeg.Path;
  }
  releaseInstallLock();
  return out;
}

// ---- latest versions ----

void Manager::recordInstalledAsLatest(const std::string& tool, const std::string& version_in) {
  std::string version = TrimCopy(version_in);
  if (version.empty()) return;
  std::unique_lock lock(latestMu_);
  if (auto it = latestCache_.find(tool);
      it != latestCache_.end() && !it->second.version.empty() && compareVersions(version, it->second.version) < 0) {
    return;
  }
  latestCache_[tool] = cachedLatestVersion{version, NowMillis(), std::chrono::system_clock::now() + kLatestTTL};
}

BinaryStatus Manager::applyCachedLatest(const std::string& tool, BinaryStatus status) const {
  std::shared_lock lock(latestMu_);
  auto it = latestCache_.find(tool);
  if (it == latestCache_.end() || it->second.version.empty()) return status;
  status.LatestVersion = it->second.version;
  status.CheckedAt = it->second.checkedAt;
  if (status.Available && !status.Version.empty()) {
    status.UpdateAvailable = compareVersions(status.Version, status.LatestVersion) < 0;
  }
  return status;
}

void Manager::refreshLatestVersion(const Context::Ptr& ctx, const std::string& tool, bool force) {
  if (!force) {
    std::shared_lock lock(latestMu_);
    if (auto it = latestCache_.find(tool);
        it != latestCache_.end() && std::chrono::system_clock::now() < it->second.expiresAt) {
      return;
    }
  }
  auto version = fetchLatestVersion(ctx, tool);
  if (!version || version->empty()) return;
  std::unique_lock lock(latestMu_);
  latestCache_[tool] = cachedLatestVersion{*version, NowMillis(), std::chrono::system_clock::now() + kLatestTTL};
}

namespace {

// GET without following redirects; the first answer's status and Location.
Result<std::string> fetchRedirectLocation(const Context::Ptr& ctx, const http::Client& client,
                                          const std::string& url, std::chrono::milliseconds timeout) {
  http::Request req;
  req.url = url;
  req.follow_redirects = false;
  req.timeout = timeout;
  int status = 0;
  std::string location;
  size_t seen = 0;
  req.on_headers = [&](const http::Response& r) {
    status = r.status;
    location = TrimCopy(r.Header("location"));
    return true;
  };
  req.on_body = [&](std::string_view chunk) {
    seen += chunk.size();
    return seen < 4096;  // the body is not needed beyond a little
  };
  auto resp = client.Do(ctx, req);
  if (status == 0) {
    if (!resp) return Fail(resp.error());
    status = resp->status;
    location = TrimCopy(resp->Header("location"));
  }
  if (!location.empty()) return location;
  return Failf("missing redirect location (HTTP {})", status);
}

Result<std::string> fetchPlainVersion(const Context::Ptr& ctx, const http::Client& client, const std::string& url,
                                      std::chrono::milliseconds timeout) {
  http::Request req;
  req.url = url;
  req.follow_redirects = false;
  req.timeout = timeout;
  req.max_body_bytes = -1;
  std::string body;
  int status = 0;
  req.on_headers = [&](const http::Response& r) {
    status = r.status;
    return Is2xx(r.status);
  };
  req.on_body = [&](std::string_view chunk) {
    body.append(chunk.substr(0, std::min<size_t>(chunk.size(), 256 - body.size())));
    return body.size() < 256;
  };
  auto resp = client.Do(ctx, req);
  if (status == 0) {
    if (!resp) return Fail(resp.error());
    status = resp->status;
  }
  if (!Is2xx(status)) return Failf("HTTP {}", status);
  if (!resp && body.size() < 256) return Fail(resp.error());
  std::string_view s = body;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  size_t end = 0;
  while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
  std::string_view word = s.substr(0, end);
  if (!word.empty() && word.front() == 'v') word.remove_prefix(1);
  return std::string(word);
}

}  // namespace

Result<std::string> Manager::fetchLatestVersion(const Context::Ptr& ctx, const std::string& tool) const {
  auto lctx = Context::WithTimeout(ctx, options_.latest_timeout);
  std::string url;
  {
    std::lock_guard lock(configMu_);
    if (auto it = latestURLs_.find(tool); it != latestURLs_.end()) url = it->second;
  }
  if (tool == "yt-dlp") {
    if (url.empty()) url = options_.ytdlp_release_base + "/yt-dlp/yt-dlp/releases/latest";
    auto loc = fetchRedirectLocation(lctx, httpClient_, url, options_.latest_timeout);
    if (!loc) return Fail(loc.error());
    return parseYtDlpReleaseTag(*loc);
  }
  if (tool == "ffmpeg" && goos_ == "windows") {
    if (url.empty()) url = options_.ffmpeg_windows_base + "/ffmpeg/builds/release-version";
    return fetchPlainVersion(lctx, httpClient_, url, options_.latest_timeout);
  }
  if (tool == "ffmpeg" && goos_ == "darwin") {
    if (url.empty()) {
      url = fmt::format("{}/redirect/latest/macos/{}/release/ffmpeg.zip", options_.ffmpeg_macos_base,
                        goarch_ == "amd64" ? "amd64" : "arm64");
    }
    auto loc = fetchRedirectLocation(lctx, httpClient_, url, options_.latest_timeout);
    if (!loc) return Fail(loc.error());
    return parseMacBuildVersion(*loc);
  }
  return std::string();
}

ToolchainStatus Manager::CheckUpdates(const Context::Ptr& ctx, bool force) {
  {
    std::jthread a([&] { refreshLatestVersion(ctx, "yt-dlp", force); });
    std::jthread b([&] { refreshLatestVersion(ctx, "ffmpeg", force); });
  }
  return Status(ctx);
}

}  // namespace lumaread::toolchain
