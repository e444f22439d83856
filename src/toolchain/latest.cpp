// Latest upstream versions: fetched, cached and compared with what is installed.
#include "toolchain/manager.h"

#include <thread>

#include "toolchain/internal.h"

namespace lumaread::toolchain {

using namespace std::chrono_literals;
using internal::Is2xx;
using internal::TrimCopy;

namespace {

// Applied both to versions fetched upstream and to versions recorded after an install. Within this
// window an unforced refresh does not touch the network.
constexpr auto kLatestTTL = 600s;

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- latest versions ----

void Manager::recordInstalledAsLatest(const std::string& tool, const std::string& version_in) {
  // An empty or all-blank version is dropped here, so it can't overwrite a known one.
  std::string version = TrimCopy(version_in);
  if (version.empty()) return;
  std::unique_lock lock(latestMu_);
  // An install older than the cached version must not replace it, or the pending update would
  // vanish. With 2.0 cached, recording 1.9 returns here, while 2.0 or 2.1 is stored and restarts
  // the expiry.
  if (auto it = latestCache_.find(tool);
      it != latestCache_.end() && !it->second.version.empty() && compareVersions(version, it->second.version) < 0) {
    return;
  }
  latestCache_[tool] = cachedLatestVersion{version, NowMillis(), std::chrono::system_clock::now() + kLatestTTL};
}

// Expiry is not checked here, so an old entry is still shown until a refresh replaces it. Without
// an entry the status comes back unchanged.
BinaryStatus Manager::applyCachedLatest(const std::string& tool, BinaryStatus status) const {
  std::shared_lock lock(latestMu_);
  auto it = latestCache_.find(tool);
  if (it == latestCache_.end() || it->second.version.empty()) return status;
  status.LatestVersion = it->second.version;
  status.CheckedAt = it->second.checkedAt;
  // Without an installed version there is nothing to compare, so UpdateAvailable keeps the value
  // the caller passed in.
  if (status.Available && !status.Version.empty()) {
    status.UpdateAvailable = compareVersions(status.Version, status.LatestVersion) < 0;
  }
  return status;
}

void Manager::refreshLatestVersion(const Context::Ptr& ctx, const std::string& tool, bool force) {
  if (!force) {
    // The shared lock ends with this block, before the fetch, so a slow server does not hold up
    // readers of the cache. Two callers may therefore fetch the same tool at once, and the later
    // write wins.
    std::shared_lock lock(latestMu_);
    if (auto it = latestCache_.find(tool);
        it != latestCache_.end() && std::chrono::system_clock::now() < it->second.expiresAt) {
      return;
    }
  }
  auto version = fetchLatestVersion(ctx, tool);
  // A failure or an empty answer keeps the previous entry and its old expiry, so the next call
  // tries again.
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
  // Zero means that on_headers has not run. The checks after the request rely on this.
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
  // Once the headers were seen, an error in resp no longer matters, since the Location is already
  // captured. resp is consulted only when the callback never ran.
  if (status == 0) {
    if (!resp) return Fail(resp.error());
    status = resp->status;
    location = TrimCopy(resp->Header("location"));
  }
  // The status is not tested: a Location counts with any code, and the code appears only in the
  // error text.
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
    // Saved before the callback refuses a non-2xx answer, so the error below can name the HTTP
    // code.
    status = r.status;
    return Is2xx(r.status);
  };
  req.on_body = [&](std::string_view chunk) {
    // The body never exceeds 256 bytes, so the subtraction cannot wrap. With 200 bytes held, a
    // chunk of 100 adds only 56.
    body.append(chunk.substr(0, std::min<size_t>(chunk.size(), 256 - body.size())));
    return body.size() < 256;
  };
  auto resp = client.Do(ctx, req);
  if (status == 0) {
    if (!resp) return Fail(resp.error());
    status = resp->status;
  }
  if (!Is2xx(status)) return Failf("HTTP {}", status);
  // A full buffer means the callback itself ended the transfer, so an error is ignored then. With
  // fewer bytes the transfer broke off and the text may be cut short.
  if (!resp && body.size() < 256) return Fail(resp.error());
  // Keeps the first word without a leading "v": " v7.1 extra" gives "7.1". A blank body gives an
  // empty string, which refreshLatestVersion ignores.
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
    // The URL is copied out so that configMu_ is not held during the request. A configured URL
    // replaces the whole default address, path included.
    std::lock_guard lock(configMu_);
    if (auto it = latestURLs_.find(tool); it != latestURLs_.end()) url = it->second;
  }
  if (tool == "yt-dlp") {
    if (url.empty()) url = options_.ytdlp_release_base + "/yt-dlp/yt-dlp/releases/latest";
    // The redirect target names the release, so the tag is read from the Location and the page
    // itself is never followed.
    auto loc = fetchRedirectLocation(lctx, httpClient_, url, options_.latest_timeout);
    if (!loc) return Fail(loc.error());
    return parseYtDlpReleaseTag(*loc);
  }
  if (tool == "deno") {
    if (url.empty()) url = options_.deno_release_base + "/denoland/deno/releases/latest";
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
      // Any architecture other than amd64 asks for the arm64 build.
      url = fmt::format("{}/redirect/latest/macos/{}/release/ffmpeg.zip", options_.ffmpeg_macos_base,
                        goarch_ == "amd64" ? "amd64" : "arm64");
    }
    auto loc = fetchRedirectLocation(lctx, httpClient_, url, options_.latest_timeout);
    if (!loc) return Fail(loc.error());
    return parseMacBuildVersion(*loc);
  }
  // No upstream source for this tool and system, such as ffmpeg on Linux. An empty string rather
  // than an error.
  return std::string();
}

ToolchainStatus Manager::CheckUpdates(const Context::Ptr& ctx, bool force) {
  {
    // The jthreads join when the inner block closes, so Status runs only after all the refreshes
    // have ended, and the captured references stay valid. Failed refreshes are not reported.
    std::jthread a([&] { refreshLatestVersion(ctx, "yt-dlp", force); });
    std::jthread b([&] { refreshLatestVersion(ctx, "ffmpeg", force); });
    // The runtime is optional: only an installed one is asked about.
    std::jthread c([&] {
      if (ResolvePath("deno").source != kSourceMissing) refreshLatestVersion(ctx, "deno", force);
    });
  }
  return Status(ctx);
}

}  // namespace lumaread::toolchain
