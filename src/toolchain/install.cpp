// Downloading, verifying and installing the managed tools.
#include "toolchain/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <curl/curl.h>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/quote.h"
#include "toolchain/internal.h"

namespace lumaread::toolchain {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using internal::Is2xx;
using internal::Is3xx;
using internal::TrimCopy;

namespace {

constexpr int64_t kMaxDownloadBytes = 268435456;     // 256 MiB
constexpr int64_t kMaxChecksumBytes = 1048576;       // 1 MiB; one byte more is refused
constexpr auto kProgressInterval = 120ms;

bool IsBlank(std::string_view s) { return TrimCopy(s).empty(); }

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
    // The string belongs to libcurl and must go back through curl_free; the handle is released
    // separately on both outcomes.
    curl_free(full);
  } else {
    ok = false;
  }
  curl_url_cleanup(u);
  if (!ok) return Failf("parse redirect location {}", QuoteText(ref));
  return out;
}

// Removes the file on scope exit unless released.
class TempFileGuard {
 public:
  TempFileGuard() = default;
  explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Only changes which path is watched; a path held before is forgotten, not deleted.
  void Reset(std::string path) { path_ = std::move(path); }
  void Release() { path_.clear(); }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

 private:
  std::string path_;
};

// Status returned in place of a probe result when an install fails or the lock was not obtained.
BinaryStatus MissingWithError(const std::string& name, const Error& e) {
  BinaryStatus s;
  s.Name = name;
  s.Source = kSourceMissing;
  s.Error = e.message();
  return s;
}

}  // namespace

// ---- installation ----

lumaread::Status Manager::acquireInstallLock(const Context::Ptr& ctx) {
  for (;;) {
    if (ctx->Done()) return Fail(ctx->Err());
    if (installSem_.try_acquire_for(20ms)) return Ok();
  }
}

void Manager::releaseInstallLock() { installSem_.release(); }

// Describes where a tool comes from and how its checksum is found. ChecksumURL with ChecksumFile
// means a list covering several files, ChecksumURL alone a document for this download, and
// ChecksumSuffix a checksum whose address is known only after the redirect is resolved.
Result<DownloadSpec> Manager::downloadSpec(const std::string& tool) const {
  {
    // An override wins over the built-in table. The lock covers just this lookup and is dropped
    // before the rest runs.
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
    // An unrecognised system leaves file empty and falls through to the "unsupported platform"
    // error at the end.
    if (!file.empty()) {
      const std::string dir = options_.ytdlp_release_base + "/yt-dlp/yt-dlp/releases/latest/download/";
      spec.URL = dir + file;
      spec.ChecksumURL = dir + "SHA2-256SUMS";
      spec.ChecksumFile = file;
      return spec;
    }
  } else if (tool == "deno") {
    // Official release archives, each with a ".sha256sum" file beside it.
    std::string target;
    // An empty cpu marks an unsupported processor. On Linux arm64 the target becomes
    // "aarch64-unknown-linux-gnu".
    const std::string cpu = goarch_ == "arm64" ? "aarch64" : goarch_ == "amd64" ? "x86_64" : "";
    if (!cpu.empty() && goos_ == "linux") target = cpu + "-unknown-linux-gnu";
    if (!cpu.empty() && goos_ == "darwin") target = cpu + "-apple-darwin";
    if (goos_ == "windows" && goarch_ == "amd64") target = "x86_64-pc-windows-msvc";
    if (!target.empty()) {
      spec.URL = options_.deno_release_base + "/denoland/deno/releases/latest/download/deno-" + target + ".zip";
      spec.ArchiveType = "zip";
      // Name of the program to pull out of the archive, which differs from the archive's own name.
      spec.EntryName = binaryFileName("deno");
      spec.ChecksumURL = spec.URL + ".sha256sum";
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
      // The link above is a redirect, so installBinary resolves it first and appends this suffix
      // to the address it leads to.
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

// Looks one step ahead without following: a 3xx answer gives the resolved Location, a 2xx answer
// gives url itself, and anything else is an error.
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
  // Stopping from the header callback can make the request itself report an error, so the captured
  // status is trusted first. Zero means the callback never ran, and only then does the response or
  // its error count.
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

// Finds the digest the download must have. A pinned value takes precedence and needs no request;
// otherwise the checksum document is fetched and parsed.
Result<std::string> Manager::resolveExpectedSHA256(const Context::Ptr& ctx, const std::string& tool,
                                                   const DownloadSpec& spec) const {
  if (auto pinned = normalizeSHA256Hex(spec.ExpectedSHA256); !pinned.empty()) return pinned;
  // A pin that is present but malformed is an error, so a typing mistake cannot quietly switch to
  // the fetched checksum.
  if (!IsBlank(spec.ExpectedSHA256)) return Failf("invalid pinned SHA-256 for {}", tool);

  http::Request req;
  req.url = spec.ChecksumURL;
  req.timeout = options_.http_timeout;
  std::string document;
  std::optional<Error> abort;
  req.on_headers = [&](const http::Response& r) {
    // Redirect headers are let through so that the client can go on to the final answer.
    if (Is3xx(r.status)) return true;
    if (!Is2xx(r.status)) {
      abort = Error(fmt::format("checksum HTTP {}", r.status));
      return false;
    }
    return true;
  };
  req.on_body = [&](std::string_view chunk) {
    // Stores at most one byte beyond the limit, which is enough to notice the excess. With
    // 1,048,570 bytes held and a chunk of 100, 7 are appended, giving 1,048,577. The subtraction
    // cannot wrap, because the previous call stopped once the limit was passed.
    document.append(chunk.substr(0, std::min<size_t>(chunk.size(), kMaxChecksumBytes + 1 - document.size())));
    if (static_cast<int64_t>(document.size()) > kMaxChecksumBytes) {
      abort = Error("checksum document exceeds limit");
      return false;
    }
    return true;
  };
  auto resp = httpClient_.Do(ctx, req);
  // Checked before resp, since abort holds the precise reason while resp would only tell that the
  // transfer was stopped.
  if (abort) return Fail(*abort);
  if (!resp) return Fail(resp.error());
  if (!Is2xx(resp->status)) return Failf("checksum HTTP {}", resp->status);
  return parseSHA256Document(document, spec.ChecksumFile);
}

// Downloads, verifies, unpacks, test-runs and then renames into place, in that order. The
// installed program is not touched until the new one has passed its digest and version checks, so
// an earlier failure leaves it as it was. Temporary files are removed by the guards on every
// return.
lumaread::Status Manager::installBinary(const Context::Ptr& ctx, const std::string& tool,
                              const std::vector<std::string>& version_args, const ProgressFn& progress,
                              const DownloadSpec& spec_in) {
  DownloadSpec spec = spec_in;
  auto report = [&](const char* stage, double percent, std::string message) {
    if (progress) progress(InstallProgress{tool, stage, percent, std::move(message)});
  };

  // At least one source for a digest must be given; this is decided before any folder is made or
  // request sent.
  if (IsBlank(spec.ExpectedSHA256) && IsBlank(spec.ChecksumURL) && IsBlank(spec.ChecksumSuffix)) {
    return Failf("refusing to install {} without SHA-256 checksum verification", tool);
  }
  if (auto made = fs::MakeDirs(managedBinDir_); !made) return Wrap("create managed bin dir", made.error());
  report("downloading", 0, fmt::format("Downloading {}...", tool));

  std::string download_url = spec.URL;
  // The suffix applies only when there is neither a pin nor a checksum URL. Both requests then use
  // the resolved address: one ending in "tool.zip" gets its checksum from the same address ending
  // in "tool.zip.sha256".
  if (!IsBlank(spec.ChecksumSuffix) && IsBlank(spec.ChecksumURL) && IsBlank(spec.ExpectedSHA256)) {
    auto resolved = resolveRedirectURL(ctx, spec.URL);
    if (!resolved) return Wrap(fmt::format("resolve {} download URL", tool), resolved.error());
    download_url = *resolved;
    spec.ChecksumURL = *resolved + spec.ChecksumSuffix;
  }

  // Fetched ahead of the download, so a missing checksum does not cost a large transfer.
  auto expected = resolveExpectedSHA256(ctx, tool, spec);
  if (!expected) return Wrap(fmt::format("resolve {} checksum", tool), expected.error());

  // Stream, hash and write in one pass.
  TempFileGuard download_guard;
  fs::TempFile tmp;
  crypto::Sha256 hasher;
  int64_t received = 0;
  int64_t declared = -1;
  // Becomes true only once the temporary file exists, which is what allows on_body to write to its
  // descriptor.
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
    // Refuses early on the announced size. The running count in on_body is still needed, because
    // the size may be absent.
    if (declared > kMaxDownloadBytes) {
      abort = Error(fmt::format("download {} exceeds {} byte limit", tool, kMaxDownloadBytes), ErrorKind::kTooLarge);
      return false;
    }
    // Created in the destination folder so that the final rename stays within one file system.
    auto created = fs::CreateTempFile(managedBinDir_, tool + "-download-");
    if (!created) {
      abort = Error::Wrap("create temp download file", created.error());
      return false;
    }
    tmp = *created;
    // From here on each early return deletes the partial file.
    download_guard.Reset(tmp.path.string());
    headers_seen = true;
    return true;
  };
  req.on_body = [&](std::string_view chunk) {
    if (!headers_seen) return true;  // body of a redirect
    received += static_cast<int64_t>(chunk.size());
    // Counted before writing, so the chunk that crosses the limit never reaches the disk.
    if (received > kMaxDownloadBytes) {
      abort = Error(fmt::format("download {} exceeded {} byte limit", tool, kMaxDownloadBytes), ErrorKind::kTooLarge);
      return false;
    }
    const char* p = chunk.data();
    size_t left = chunk.size();
    while (left > 0) {
      // write may accept only part of the data, hence the loop; an interrupted call is simply
      // repeated.
      ssize_t w = ::write(tmp.fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        abort = Error::Wrap(fmt::format("write {} download", tool), fs::ErrnoError("write", tmp.path, errno));
        return false;
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
    // Hashes exactly the bytes just written, which spares reading the file again afterwards.
    hasher.Update(chunk);
    // Without a known total there is no percentage, so no intermediate progress is reported.
    if (declared > 0) {
      auto now = std::chrono::steady_clock::now();
      // reported_once has to be tested first: last_report starts at the smallest time point, and
      // subtracting that from now would overflow.
      if (!reported_once || now - last_report >= kProgressInterval) {
        reported_once = true;
        last_report = now;
        // For example, 64 MiB received of 256 MiB declared gives 25.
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
    // Cleared before closing so that a second call does nothing, even when close reports an error.
    tmp.fd = -1;
    if (::close(fd) != 0) {
      return Wrap(fmt::format("close {} temp file", tool), fs::ErrnoError("close", tmp.path, errno));
    }
    return Ok();
  };
  // The descriptor is closed on each failure path, as the guard only unlinks the path. abort goes
  // first because it names the actual cause.
  if (abort || !resp) {
    (void)close_tmp();
    if (abort) return Fail(*abort);
    // Once headers were accepted the failure lies in the body stream; before that it lies in the
    // request itself.
    if (headers_seen) return Wrap(fmt::format("read {} stream", tool), resp.error());
    return Wrap(fmt::format("download {}", tool), resp.error());
  }
  // Also catches a redirect that was not followed to an end, where no temporary file was made.
  if (!Is2xx(resp->status) || !headers_seen) {
    (void)close_tmp();
    return Failf("download {}: unexpected HTTP {}", tool, resp->status);
  }
  // Flushes the data before the file is renamed into place, so that a plain binary's final name
  // does not appear ahead of its content.
  if (::fsync(tmp.fd) != 0) {
    Error e = fs::ErrnoError("sync", tmp.path, errno);
    (void)close_tmp();
    return Wrap(fmt::format("close {} temp file", tool), e);
  }
  LR_TRY(close_tmp());

  std::string got = hasher.HexFinal();
  // Covers the file as downloaded, meaning the archive and not the program inside it. Nothing is
  // unpacked or run before this matches.
  if (!crypto::ConstantTimeEqual(got, *expected)) {
    return Failf("verify {} sha256 mismatch: expected {}, got {}", tool, *expected, got);
  }

  // candidate is the file that will be installed: the download itself, or the extracted program
  // when there is an archive.
  std::string candidate = tmp.path.string();
  TempFileGuard extracted_guard;
  if (!spec.ArchiveType.empty()) {
    report("extracting", 85, fmt::format("Extracting {}...", tool));
    // Extracts into the destination folder too, for the same reason as the download.
    auto extracted = extractFromArchive(candidate, spec.ArchiveType, managedBinDir_, spec.EntryName);
    if (!extracted) return Wrap(fmt::format("extract {} {}", tool, spec.ArchiveType), extracted.error());
    candidate = *extracted;
    // The extracted program gets its own guard, leaving the archive with download_guard.
    extracted_guard.Reset(candidate);
  }

  // The version check below has to execute the file, and the rename keeps this mode.
  if (::chmod(candidate.c_str(), 0755) != 0) {
    return Wrap(fmt::format("chmod {}", candidate), fs::ErrnoError("chmod", candidate, errno));
  }

  report("verifying", 95, fmt::format("Verifying {}...", tool));
  // Proves that the program starts on this machine; its first output line also supplies the
  // version for the cache.
  auto first_line = runVersionCheck(ctx, candidate, version_args);
  if (!first_line) return Wrap(fmt::format("verify {} executable", tool), first_line.error());

  const std::string dest = (stdfs::path(managedBinDir_) / binaryFileName(tool)).string();
  // On Windows a rename does not replace an existing file, so the old one is removed first.
  // Elsewhere rename replaces it in one step.
  if (goos_ == "windows") ::unlink(dest.c_str());
  if (::rename(candidate.c_str(), dest.c_str()) != 0) {
    return Wrap(fmt::format("install {} binary", tool), fs::ErrnoError("rename", candidate, errno));
  }
  // Only the file that was just renamed is released. After an extraction download_guard stays
  // armed and deletes the archive.
  if (candidate == tmp.path.string()) download_guard.Release();
  else extracted_guard.Release();

  // Stored under the final path, since the candidate's temporary name no longer exists.
  storeProbeCache(tool, dest, parseDisplayVersion(tool, *first_line));
  report("ready", 100, fmt::format("{} installed", tool));
  return Ok();
}

YtDlpInstallResult Manager::installYtDlpLocked(const Context::Ptr& ctx, const ProgressFn& progress) {
  return installSingleLocked(ctx, "yt-dlp", progress);
}

// Shared by yt-dlp and Deno; the caller must hold the install lock. An unsupported platform and a
// failed install come back in the same form, as a missing status plus the error.
YtDlpInstallResult Manager::installSingleLocked(const Context::Ptr& ctx, const std::string& tool,
                                                const ProgressFn& progress) {
  auto spec = downloadSpec(tool);
  lumaread::Status st = spec ? installBinary(ctx, tool, {"--version"}, progress, *spec) : lumaread::Status(Fail(spec.error()));
  if (!st) return {MissingWithError(tool, st.error()), st.error()};
  BinaryStatus s = probe(ctx, tool, {"--version"});
  // Recorded before applyCachedLatest, so the status returned is filled in with the version just
  // installed, and before s is moved from.
  recordInstalledAsLatest(tool, s.Version);
  return {applyCachedLatest(tool, std::move(s)), std::nullopt};
}

// Installs even when a copy is present; EnsureDeno is the one that stops at an existing copy.
YtDlpInstallResult Manager::InstallDeno(const Context::Ptr& ctx, const ProgressFn& progress) {
  if (auto lk = acquireInstallLock(ctx); !lk) return {MissingWithError("deno", lk.error()), lk.error()};
  auto result = installSingleLocked(ctx, "deno", progress);
  releaseInstallLock();
  return result;
}

Result<std::string> Manager::EnsureDeno(const Context::Ptr& ctx, const ProgressFn& progress) {
  return ensureSingle(ctx, "deno", progress);
}

// Returns the path of the tool, installing it only when ResolvePath finds none. There is no return
// between taking and releasing the lock, and changes here must keep it so.
Result<std::string> Manager::ensureSingle(const Context::Ptr& ctx, const std::string& tool,
                                          const ProgressFn& progress) {
  LR_TRY(acquireInstallLock(ctx));
  Result<std::string> out;
  // Looked up under the lock: a caller that waited while another one installed the tool finds it
  // here and skips a second download.
  if (auto r = ResolvePath(tool); r.source != kSourceMissing) {
    out = r.path;
  } else if (auto inst = installSingleLocked(ctx, tool, progress); inst.error) {
    out = Fail(*inst.error);
  } else {
    out = inst.status.Path;
  }
  releaseInstallLock();
  return out;
}

// Installs the pair, with ffmpeg deciding the outcome. On Linux both specs name the same archive
// and differ in EntryName, so each call takes out its own program.
FFmpegInstallResult Manager::installFFmpegLocked(const Context::Ptr& ctx, const ProgressFn& progress) {
  auto spec = downloadSpec("ffmpeg");
  lumaread::Status st = spec ? installBinary(ctx, "ffmpeg", {"-version"}, progress, *spec) : lumaread::Status(Fail(spec.error()));
  if (!st) {
    return {MissingWithError("ffmpeg", st.error()), MissingWithError("ffprobe", st.error()), st.error()};
  }
  // An unsupported platform for ffprobe merely skips this step.
  if (auto probe_spec = downloadSpec("ffprobe"); probe_spec && !probe_spec->URL.empty()) {
    // The converter works without its companion; a failure here is not fatal.
    (void)installBinary(ctx, "ffprobe", {"-version"}, progress, *probe_spec);
  }
  BinaryStatus ff = probe(ctx, "ffmpeg", {"-version"});
  // Probed whatever happened above, so the returned status tells whether ffprobe is usable. Only
  // the ffmpeg version is recorded as the latest.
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
  return ensureSingle(ctx, "yt-dlp", progress);
}

FFmpegInstallResult Manager::InstallFFmpeg(const Context::Ptr& ctx, const ProgressFn& progress) {
  // Without the lock both programs are reported as missing with the same error, and there is
  // nothing to release.
  if (auto lk = acquireInstallLock(ctx); !lk) {
    return {MissingWithError("ffmpeg", lk.error()), MissingWithError("ffprobe", lk.error()), lk.error()};
  }
  auto result = installFFmpegLocked(ctx, progress);
  releaseInstallLock();
  return result;
}

// Same pattern as ensureSingle, but installs the pair. Only ffmpeg is looked up, so a missing
// ffprobe alone does not start an install.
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

}  // namespace lumaread::toolchain
