// Update download and install: the installer is streamed into the cache
// through a ".part" file while it is hashed, moved into place only once its
// digest matches, verified again before it is handed to the desktop.

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/text.h"
#include "updater/manager.h"

namespace lumaread::updater {

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Compared with hop + 1, so it bounds the requests: hop 9 is the tenth request, and a redirect in
// its answer fails. Nine redirects can therefore be followed.
constexpr int kMaxRedirects = 10;
// Write-back is started every so often, so the sync before the rename does
// not wait for the whole installer.
constexpr int64_t kWritebackStep = 8 << 20;

// Frees the URL handle on each return path of ResolveURL, the early ones included.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// location resolved against base; "" when either does not parse.
std::string ResolveURL(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "";
  }
  char* out = nullptr;
  // libcurl allocates the text, so it is copied and then released with curl_free.
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return "";
  std::string resolved(out);
  curl_free(out);
  return resolved;
}

// Used on clean-up paths, where a failed removal must not hide the error being reported; a file
// that does not exist is fine too.
void RemoveQuietly(const stdfs::path& p) {
  std::error_code ec;
  stdfs::remove(p, ec);
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// What one download attempt ended with.
struct Manager::Fetched {
  // count is the number of bytes written to the partial file; total is the size the server
  // announced, or the manifest's when it announced none.
  int64_t count = 0;
  int64_t total = 0;
  std::string digest;
};

// Percent stops at 99.5 while bytes arrive, because the digest and package checks are still to
// come; Download sets 100 at the end. 50 of 200 bytes give 25, and an unknown total leaves it at
// 0. Call it without mu_, which is taken here and again in publish.
void Manager::emitProgress(int64_t received, int64_t total) {
  double percent = 0;
  if (total > 0) percent = std::min(99.5, static_cast<double>(received) * 100.0 / static_cast<double>(total));
  updater::State s;
  {
    std::lock_guard lock(mu_);
    // Progress that arrives after the stage has moved on is dropped, so it cannot overwrite the
    // newer state.
    if (state_.Stage != kStageDownloading) return;
    state_.DownloadedBytes = received;
    if (total > 0) state_.TotalBytes = total;
    state_.Percent = percent;
    s = changedLocked();
  }
  publish(s);
}

// Enters the error stage but keeps LatestVersion, DownloadURL and SHA256, so the next Download can
// start again without a new check. The caller must not hold mu_.
Result<updater::State> Manager::failDownload(Error err) {
  updater::State s;
  {
    std::lock_guard lock(mu_);
    state_.Stage = kStageError;
    state_.Error = err.message();
    s = changedLocked();
  }
  publish(s);
  return Fail(std::move(err));
}

// A cancelled download is not an error: with a known version the stage returns to available, ready
// for another try, otherwise to idle.
updater::State Manager::cancelDownloadState() {
  updater::State s;
  {
    std::lock_guard lock(mu_);
    state_.Stage = state_.LatestVersion.empty() ? kStageIdle : kStageAvailable;
    state_.DownloadedBytes = 0;
    state_.Percent = 0;
    state_.Error.clear();
    s = changedLocked();
  }
  publish(s);
  return s;
}

// The function is copied under the lock and called outside it. It holds its own Context::Ptr, so
// it stays usable even if Download finishes and clears cancelDl_ in between. Nothing waits here:
// Download notices the cancelled context and updates the state itself.
void Manager::CancelDownload() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu_);
    cancel = cancelDl_;
  }
  if (cancel) cancel();
}

// Passes the version through sanitizeVersionDir just as cachedArtifactPath does, so the folder
// kept is the one just written: v0.3.0 keeps "0.3.0". Plain files in the updates folder are left
// alone.
void Manager::cleanupOldUpdateDirs(std::string_view version) {
  std::string keep = sanitizeVersionDir(version);
  std::error_code ec;
  stdfs::directory_iterator it(updatesDir_, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code type_ec;
    // is_directory follows links, so a link to a folder needs the second test to be skipped.
    if (!entry.is_directory(type_ec) || entry.is_symlink(type_ec)) continue;
    if (entry.path().filename() == keep) continue;
    (void)fs::RemoveAll(entry.path());
  }
}

// Makes one request per loop turn and returns once a body is completely written and synced. The
// digest is computed here but compared by Download. start_url must already have passed
// validateURL; later hops are checked in the loop.
Result<Manager::Fetched> Manager::fetchInstaller(const Context::Ptr& dl, const std::string& start_url,
                                                 const stdfs::path& part, int64_t manifest_size) {
  std::string url = start_url;
  for (int hop = 0;; ++hop) {
    int status = 0;
    std::string location;
    // Stays -1 until a 2xx answer has opened the partial file. After the request this separates
    // "no body was accepted" from "the body was copied or broke off".
    int fd = -1;
    std::optional<Error> open_error, write_error;
    Fetched f;
    crypto::Sha256 sha;
    int64_t flushed = 0;
    auto last = Clock::now();

    http::Request req;
    req.url = url;
    // Each hop is checked against the URL rules before it is requested.
    req.follow_redirects = false;
    req.low_speed_bytes = options_.low_speed_bytes;
    req.low_speed_time = options_.low_speed_time;
    req.on_headers = [&](const http::Response& r) {
      status = r.status;
      if (IsRedirect(r.status)) {
        location = r.Header("location");
        return false;
      }
      if (r.status < 200 || r.status > 299) return false;
      // Opened only once a 2xx status is known, so the page of an error or redirect does not end
      // up in the installer file.
      fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) {
        open_error = fs::ErrnoError("open", part, errno);
        return false;
      }
      // Feeds the progress display and the final TotalBytes; whether the file is complete is
      // decided by the digest, not by this number.
      f.total = r.content_length >= 0 ? r.content_length : manifest_size;
      return true;
    };
    req.on_body = [&](std::string_view chunk) {
      if (auto w = fs::WriteAll(fd, chunk, part); !w) {
        write_error = w.error();
        return false;
      }
      // Hashed after the write succeeded, so digest and count describe the same bytes as the file.
      sha.Update(chunk);
      f.count += static_cast<int64_t>(chunk.size());
      // Starts writing the new range to disk without waiting for it. After 9 MiB, for instance,
      // the range from 0 is started and flushed moves to 9 MiB. This gives no durability, so the
      // fdatasync below is still needed.
      if (f.count - flushed >= kWritebackStep) {
        ::sync_file_range(fd, flushed, f.count - flushed, SYNC_FILE_RANGE_WRITE);
        flushed = f.count;
      }
      auto now = Clock::now();
      if (now - last >= options_.progress_interval) {
        last = now;
        emitProgress(f.count, f.total);
      }
      return true;
    };
    auto res = httpClient_.Do(dl, req);
    // A deadline error while dl itself is still running comes from the low-speed limit, not from
    // the overall timeout or a cancel, and gets its own message.
    auto stalled = [&](const Error& e) { return !dl->Done() && e.kind() == ErrorKind::kDeadlineExceeded; };

    // The causes are tested from specific to general. A callback that returned false may also
    // surface as an error in res, so the open error, the cancel and the redirect are looked at
    // before res is reported.
    if (fd < 0) {
      if (!res && stalled(res.error())) return Wrap(kErrStalled, res.error());
      if (open_error) return Wrap("下载更新失败", *open_error);
      if (dl->Done()) return Wrap("下载更新失败", dl->Err());
      if (IsRedirect(status)) {
        std::string next = ResolveURL(url, TrimAscii(location));
        if (next.empty()) return Fail(Error("下载更新失败: redirect without a valid Location"));
        if (hop + 1 >= kMaxRedirects) return Fail(Error("下载更新失败: too many redirects"));
        // Checked before the next request goes out, so a redirect from HTTPS to plain HTTP on a
        // remote host ends the download here.
        LR_TRY(validateURL(next));
        url = next;
        continue;
      }
      if (status != 0) return Failf("下载更新失败: HTTP {}", status);
      return Wrap("下载更新失败", res ? Error("no response") : res.error());
    }

    // The body was copied, or broke off, into the partial file.
    std::optional<Error> body_error = write_error;
    if (!body_error && !res) body_error = dl->Done() ? dl->Err() : res.error();
    if (body_error) {
      ::close(fd);
      RemoveQuietly(part);
      if (stalled(*body_error)) return Wrap(kErrStalled, *body_error);
      return Wrap("下载更新中断", dl->Done() ? dl->Err() : *body_error);
    }
    std::optional<Error> close_error;
    // The data must reach the disk before Download renames the file, or a crash could leave the
    // final name on incomplete contents. The file is closed even when the sync fails, and the
    // first error is the one kept.
    if (::fdatasync(fd) != 0) close_error = fs::ErrnoError("sync", part, errno);
    if (::close(fd) != 0 && !close_error) close_error = fs::ErrnoError("close", part, errno);
    if (close_error) {
      RemoveQuietly(part);
      return Wrap("保存更新包失败", *close_error);
    }
    f.digest = sha.HexFinal();
    return f;
  }
}

// Runs the whole download on the calling thread and returns when it ends. mu_ is released while
// files are hashed, the network is used or dpkg-deb runs, so the stage is looked at again each
// time the lock is retaken before the download starts. A call during a running download or
// installation returns the current state.
Result<updater::State> Manager::Download(const Context::Ptr& ctx) {
  auto busy = [](const std::string& stage) {
    return stage == kStageDownloading || stage == kStageInstalling || stage == kStageInstalled;
  };
  if (viaPackageManager_) return Fail(std::string(kErrViaPackageManager));
  std::unique_lock lock(mu_);
  if (busy(state_.Stage)) return state_;
  // A finished download is reused if its file still has the expected digest; otherwise the code
  // goes on and fetches it anew.
  if (state_.Stage == kStageDownloaded && !state_.DownloadedPath.empty() && !state_.SHA256.empty()) {
    std::string path = state_.DownloadedPath, digest = state_.SHA256;
    lock.unlock();
    bool ok = verifyFileSHA256(path, digest).has_value();
    lock.lock();
    // The path is compared as well, since a check may have switched to another version while the
    // file was being hashed.
    if (ok && state_.Stage == kStageDownloaded && state_.DownloadedPath == path) return state_;
    if (busy(state_.Stage)) return state_;
  }
  if (state_.LatestVersion.empty() || state_.DownloadURL.empty() || state_.Stage == kStageUpToDate) {
    lock.unlock();
    // Forced, so the throttle does not apply, and not silent, so the checking stage is shown. The
    // check takes mu_ itself, hence the unlock before it.
    updater::State checked = checkInternal(ctx, true, false);
    if (checked.Stage == kStageDownloaded) return checked;
    if (checked.Stage != kStageAvailable) {
      return Fail(Error(checked.Error.empty() ? std::string(kErrUpToDate) : checked.Error));
    }
    lock.lock();
    if (busy(state_.Stage)) return state_;
  }

  // Copied while the lock is held, so a later change of the state cannot alter what this download
  // fetches or compares against.
  std::string url = TrimAscii(state_.DownloadURL);
  std::string version = state_.LatestVersion;
  std::string digest = LowerAscii(TrimAscii(state_.SHA256));
  int64_t manifest_size = state_.TotalBytes;
  auto invalid = [&](std::string message) {
    // failDownload locks mu_ again, which would deadlock if this thread still held it.
    lock.unlock();
    return failDownload(Error(std::move(message)));
  };
  if (auto v = validateURL(url); !v) return invalid(v.error().message());
  // Without a full digest there would be nothing to check the file against, so nothing is
  // requested.
  if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return invalid(std::string(kErrNoDigest));
  }

  auto dl = Context::WithTimeout(ctx, options_.download_timeout);
  // Set under the same lock as the stage, so whoever sees the downloading stage can also cancel
  // it. The timeout covers the redirects, the transfer and the package check together.
  cancelDl_ = [dl] { dl->Cancel(); };
  state_.Stage = kStageDownloading;
  state_.Error.clear();
  state_.InstallOutcome.clear();
  state_.Installer.clear();
  state_.InstallCommand.clear();
  state_.DownloadedBytes = 0;
  state_.Percent = 0;
  state_.DownloadedPath.clear();
  updater::State s = changedLocked();
  lock.unlock();
  publish(s);
  // Runs on each return below, releasing the context and clearing cancelDl_. It locks mu_, so no
  // return from here on may happen with the lock held; the last block closes its scope first.
  struct Cleanup {
    Manager* m;
    Context::Ptr dl;
    ~Cleanup() {
      dl->Cancel();
      std::lock_guard l(m->mu_);
      m->cancelDl_ = nullptr;
    }
  } cleanup{this, dl};

  stdfs::path target = cachedArtifactPath(version, url);
  // The partial file lies beside the target, as in updates/0.3.0/update.deb.part, so the rename
  // stays within one folder.
  stdfs::path part = target;
  part += ".part";
  if (auto st = fs::MakeDirs(target.parent_path()); !st) return failDownload(Error::Wrap("下载更新失败", st.error()));
  RemoveQuietly(part);  // downloads never resume

  auto fetched = fetchInstaller(dl, url, part, manifest_size);
  if (!fetched) {
    RemoveQuietly(part);
    // A cancel returns to the available stage, while an expired timeout ends the context with a
    // different kind of error and is reported as a failure.
    if (dl->Done() && dl->Err().kind() == ErrorKind::kCanceled) return cancelDownloadState();
    return failDownload(fetched.error());
  }
  if (fetched->digest != digest) {
    RemoveQuietly(part);
    return failDownload(Error(std::string(kErrDigestMismatch)));
  }
  // The package must be the release the signed manifest names.
  if (auto st = checkPackageFields(dl, part, version); !st) {
    RemoveQuietly(part);
    return failDownload(st.error());
  }
  // The rename replaces an earlier file of the same name in one step, so the final name does not
  // show a half-written package.
  std::error_code ec;
  stdfs::rename(part, target, ec);
  if (ec) {
    RemoveQuietly(part);
    return failDownload(Error::Wrap("保存更新包失败", fs::ErrnoError("rename", part, ec.value())));
  }
  // Older folders go only after the new package is in place, so a failed download does not cost
  // the cached ones.
  cleanupOldUpdateDirs(version);
  {
    std::lock_guard l(mu_);
    state_.Stage = kStageDownloaded;
    state_.DownloadedBytes = fetched->count;
    // With neither a Content-Length nor a manifest size the total is not positive, and the
    // received count stands in for it.
    state_.TotalBytes = fetched->total >= 1 ? fetched->total : fetched->count;
    state_.Percent = 100;
    state_.DownloadedPath = target.string();
    state_.Error.clear();
    s = changedLocked();
  }
  publish(s);
  return s;
}

}  // namespace lumaread::updater
