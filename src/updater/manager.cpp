// Update check and state: the manifest, version comparison, download URL
// rules, the installer cache as the check sees it, and the background loop.

#include "updater/manager.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "core/version.h"

extern char** environ;

namespace lumaread::updater {

namespace {

namespace stdfs = std::filesystem;

// 256 KiB; a longer manifest makes the request fail with kTooLarge, which fetchManifest turns into
// a message of its own.
constexpr int64_t kManifestLimit = 262144;

// Accepts both letter cases, so callers lower the digest before comparing. The cast matters
// because isxdigit must not be given a negative char.
bool IsHexDigest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Wall-clock time, meant for display in LastCheckedAt; the throttle uses the steady clock, which
// clock changes do not move.
int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Scheme and host of a URL ("" each when it does not parse); the host without
// IPv6 brackets.
struct UrlParts {
  // True means the text parsed, not that it has a host; validateURL tests both.
  bool ok = false;
  std::string scheme;
  std::string host;
  std::string path;
};
UrlParts ParseURL(const std::string& url) {
  UrlParts out;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return out;
  auto get = [&](CURLUPart part) {
    char* v = nullptr;
    std::string s;
    // A part the URL lacks makes the call fail and leaves s empty. v is then still null, which
    // curl_free accepts.
    if (curl_url_get(u.get(), part, &v, 0) == CURLUE_OK && v != nullptr) s = v;
    curl_free(v);
    return s;
  };
  out.ok = true;
  out.scheme = LowerAscii(get(CURLUPART_SCHEME));
  out.host = get(CURLUPART_HOST);
  // "[::1]" becomes "::1", the form validateURL compares with.
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  out.path = get(CURLUPART_PATH);
  return out;
}

// Reads a JSON text field: absent or null is "", any other type is refused.
Status ReadText(const Json& obj, const char* key, std::string& out) {
  // out is not touched when the field is absent, so the "" comes from the default of the struct
  // being filled.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Failf("field {} is not a string", key);
  out = it->get<std::string>();
  return Ok();
}

Status ReadSize(const Json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  // Numbers with a fraction and numbers written as text are both refused rather than converted.
  if (!it->is_number_integer()) return Failf("field {} is not an integer", key);
  out = it->get<int64_t>();
  return Ok();
}

}  // namespace

// One field of the wrong type rejects the whole manifest, while unknown keys are ignored. An
// absent version passes here and is handled by checkInternal, which treats it as no update.
// fetchManifest calls this only after the signature was verified.
Result<Manifest> ParseManifest(std::string_view body) {
  auto parsed = ParseJson(body);
  if (!parsed) return Fail(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return Fail("manifest is not a JSON object");
  Manifest m;
  LR_TRY(ReadText(j, "version", m.Version));
  LR_TRY(ReadText(j, "notes", m.Notes));
  LR_TRY(ReadText(j, "publishedAt", m.PublishedAt));
  LR_TRY(ReadText(j, "platform", m.Platform));
  LR_TRY(ReadText(j, "downloadUrl", m.DownloadURL));
  LR_TRY(ReadText(j, "sha256", m.SHA256));
  LR_TRY(ReadSize(j, "size", m.Size));
  // Optional: a manifest may describe a single platform at the top level instead. Keys are stored
  // as written and looked up exactly, so they must equal PlatformKey's form, such as linux-amd64.
  if (auto it = j.find("platforms"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return Fail("field platforms is not an object");
    for (const auto& [key, value] : it->items()) {
      if (!value.is_object()) return Failf("platform {} is not an object", key);
      PlatformAsset a;
      LR_TRY(ReadText(value, "downloadUrl", a.DownloadURL));
      LR_TRY(ReadText(value, "sha256", a.SHA256));
      LR_TRY(ReadSize(value, "size", a.Size));
      m.Platforms[key] = std::move(a);
    }
  }
  return m;
}

// Writes the state for the interface. Revision, stage, current version, canAutoInstall, autoCheck
// and configured are written in every case; the others are left out when empty, zero or false, so
// a reader must take a missing key as that value.
void to_json(Json& j, const State& s) {
  j = Json::object();
  j["revision"] = s.Revision;
  j["stage"] = s.Stage;
  j["currentVersion"] = s.CurrentVersion;
  json::SetIfNotEmpty(j, "latestVersion", s.LatestVersion);
  json::SetIfNotEmpty(j, "releaseNotes", s.ReleaseNotes);
  json::SetIfNotEmpty(j, "publishedAt", s.PublishedAt);
  json::SetIfNotEmpty(j, "downloadUrl", s.DownloadURL);
  json::SetIfNotEmpty(j, "sha256", s.SHA256);
  json::SetIfNotZero(j, "totalBytes", s.TotalBytes);
  json::SetIfNotZero(j, "downloadedBytes", s.DownloadedBytes);
  if (s.Percent != 0) j["percent"] = s.Percent;
  j["canAutoInstall"] = s.CanAutoInstall;
  json::SetIfNotEmpty(j, "downloadedPath", s.DownloadedPath);
  json::SetIfNotZero(j, "lastCheckedAt", s.LastCheckedAt);
  json::SetIfNotEmpty(j, "error", s.Error);
  j["autoCheck"] = s.AutoCheck;
  j["configured"] = s.Configured;
  if (s.ViaPackageManager) j["viaPackageManager"] = true;
  json::SetIfNotEmpty(j, "installOutcome", s.InstallOutcome);
  json::SetIfNotEmpty(j, "installer", s.Installer);
  json::SetIfNotEmpty(j, "installCommand", s.InstallCommand);
}

#ifndef LUMAREAD_BUILD_UPDATE_URL
// The guards let a definition given by the build win; this is the fallback that keeps the code
// compiling without one.
#define LUMAREAD_BUILD_UPDATE_URL ""
#endif
#ifndef LUMAREAD_BUILD_UPDATE_PUBLIC_KEY
#define LUMAREAD_BUILD_UPDATE_PUBLIC_KEY ""
#endif

std::string BuildManifestURL() { return TrimAscii(LUMAREAD_BUILD_UPDATE_URL); }
std::string BuildPublicKey() { return LowerAscii(TrimAscii(LUMAREAD_BUILD_UPDATE_PUBLIC_KEY)); }

std::string SignatureURL(std::string_view manifest_url) {
  std::string url = TrimAscii(manifest_url);
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return "";
  char* path = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK || path == nullptr) return "";
  std::string sig = std::string(path) + ".sig";
  curl_free(path);
  char* out = nullptr;
  // The path was read and is written back without decoding or encoding flags, so percent escapes
  // in it stay as they were.
  if (curl_url_set(u.get(), CURLUPART_PATH, sig.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) {
    return "";
  }
  std::string result(out);
  curl_free(out);
  return result;
}

// The id is the first 16 hex digits of the SHA-256 over the raw 32 key bytes, not over their hex
// text. Signature files must derive it the same way.
std::string KeyID(std::string_view public_key32) { return crypto::Sha256Hex(public_key32).substr(0, 16); }

// Checks from the outside in: a usable key, a signature at all, its format, the key id, then the
// signature itself, each with its own error. The signature covers the manifest's exact bytes, so
// the body must be passed as received, without trimming or re-encoding.
Status VerifyManifestSignature(std::string_view manifest, std::string_view signature_file,
                               std::string_view public_key_hex) {
  auto key = crypto::HexDecode(TrimAscii(public_key_hex));
  // An Ed25519 public key has 32 bytes, that is 64 hex digits.
  if (TrimAscii(public_key_hex).empty() || !key || key->size() != 32) return Fail(std::string(kErrNoPublicKey));
  std::string line = TrimAscii(signature_file);
  if (line.empty()) return Fail(std::string(kErrUnsigned));
  // "ed25519 <key id> <signature>", separated by single spaces, one line.
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty pieces are kept, so two spaces in a row give four parts and the line is refused.
  for (;;) {
    size_t sp = line.find(' ', start);
    parts.push_back(line.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  if (parts.size() != 3 || parts[0] != "ed25519") return Failf("{}: unknown signature format", kErrBadSignature);
  // Only there for a clearer message after a key change; the proof is the Ed25519 check below.
  if (LowerAscii(parts[1]) != KeyID(*key)) {
    return Failf("{}: signed with key {}, this build trusts {}", kErrWrongKey, parts[1], KeyID(*key));
  }
  auto sig = crypto::HexDecode(parts[2]);
  // An Ed25519 signature has 64 bytes, that is 128 hex digits.
  if (!sig || sig->size() != 64) return Failf("{}: malformed signature", kErrBadSignature);
  if (!crypto::Ed25519Verify(*key, manifest, *sig)) return Fail(std::string(kErrBadSignature));
  return Ok();
}

// Turns a platform key into Debian's name for the architecture: linux-amd64 gives amd64, and
// linux-386 gives i386, the one name that differs here. A key without "-" is taken whole.
std::string DebianArch(std::string_view platform_key) {
  std::string key(platform_key);
  std::string arch = key.substr(key.find('-') == std::string::npos ? 0 : key.find('-') + 1);
  if (arch == "386") return "i386";
  return arch;
}

// Fixed when the program is compiled: a 32-bit build reports linux-386 even on a 64-bit system,
// and so gets packages of its own kind.
std::string PlatformKey() {
#if defined(__x86_64__)
  const char* arch = "amd64";
#elif defined(__aarch64__)
  const char* arch = "arm64";
#elif defined(__i386__)
  const char* arch = "386";
#else
  const char* arch = "unknown";
#endif
  return std::string("linux-") + arch;
}

// Compares up to three numeric parts and returns -1, 0 or 1. Anything from the first "-" or "+" on
// is ignored, so 1.2.0-beta equals 1.2.0 and a pre-release is not offered as an update to its own
// release or the reverse. Missing parts are zero: 0.10 against 0.9.5 gives 1.
int CompareSemver(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view v) {
    std::string s = TrimAscii(v);
    if (!s.empty() && s.front() == 'v') s.erase(0, 1);
    s = s.substr(0, s.find_first_of("-+"));
    std::array<int64_t, 3> n{0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 3 && start <= s.size(); ++i) {
      size_t dot = s.find('.', start);
      std::string piece = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      // At most 18 digits, which fit into int64_t. A longer, empty or non-numeric part counts as
      // 0, so 1.x.3 reads as 1, 0, 3.
      bool digits = !piece.empty() && piece.size() < 19 &&
                    std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
      n[i] = digits ? std::strtoll(piece.c_str(), nullptr, 10) : 0;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    return n;
  };
  auto x = parts(a), y = parts(b);
  for (int i = 0; i < 3; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// The version comes from the manifest and becomes a folder name, so path separators and other
// special characters are dropped: "v0.3.0" gives 0.3.0 and "../x" gives "..x". Download, the check
// and the clean-up must all go through here, or they would look in different folders.
std::string sanitizeVersionDir(std::string_view version) {
  std::string s = TrimAscii(version);
  if (!s.empty() && s.front() == 'v') s.erase(0, 1);
  std::string out;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') out += c;
  }
  // A folder named "." or ".." would be no folder of its own.
  if (out.empty() || out.find_first_not_of('.') == std::string::npos) return "unknown";
  return out;
}

// The desktop's package installer opens the file by its type, and the type
// is fixed here: the server never picks it.
std::string installerExtension(std::string_view) { return ".deb"; }

// The entry for this platform wins if it has a URL. Otherwise the top-level asset is used,
// provided it names no platform or this one in any letter case. Without a match the result is
// empty, and checkInternal reports the application as up to date.
std::optional<PlatformAsset> resolvePlatformAsset(const Manifest& m, std::string_view key) {
  if (auto it = m.Platforms.find(std::string(key)); it != m.Platforms.end() && !TrimAscii(it->second.DownloadURL).empty()) {
    return it->second;
  }
  std::string platform = TrimAscii(m.Platform);
  if (!TrimAscii(m.DownloadURL).empty() && (platform.empty() || LowerAscii(platform) == LowerAscii(key))) {
    return PlatformAsset{m.DownloadURL, m.SHA256, m.Size};
  }
  return std::nullopt;
}

// Succeeds only if the whole file was read and its digest matches in either letter case. The
// digest's form is checked first, so an empty one is an error and not a match. Files are read in
// 64 KiB pieces, so a large installer does not fill the memory.
Status verifyFileSHA256(const stdfs::path& path, std::string_view digest) {
  if (!IsHexDigest(digest)) return Fail("invalid sha256");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fs::ErrnoError("open", path, errno));
  crypto::Sha256 sha;
  std::string buf(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A signal interrupted the read before any data came; this is no error, and the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Built before the close, which may overwrite errno.
      Error err = fs::ErrnoError("read", path, errno);
      ::close(fd);
      return Fail(err);
    }
    if (n == 0) break;
    sha.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  std::string got = sha.HexFinal();
  if (got != LowerAscii(digest)) return Failf("sha256 mismatch: got {} want {}", got, LowerAscii(digest));
  return Ok();
}

// Settles where updates come from and builds the first state; no request is sent here, and
// periodic checks begin with StartBackgroundLoop.
Manager::Manager(const stdfs::path& app_data_dir, library::SettingsStore* store, Options options)
    : appDataDir_(app_data_dir),
      updatesDir_(app_data_dir / "updates"),
      currentVer_(kAppVersion),
      store_(store),
      options_(std::move(options)) {
  platformKey_ = options_.platform_key.empty() ? PlatformKey() : options_.platform_key;
  std::optional<std::string> env;
  // When options_.getenv is set it replaces the process environment entirely, even if it returns
  // nothing.
  if (options_.getenv) {
    env = options_.getenv(kEnvUpdateURL);
  } else if (const char* v = std::getenv(kEnvUpdateURL)) {
    env = std::string(v);
  }
  std::string override_url = env ? TrimAscii(*env) : "";
  if (!override_url.empty()) {
    // The override replaces the configured address and also permits plain HTTP to this machine,
    // which validateURL otherwise refuses.
    manifestURL_ = override_url;
    allowLocalHT_ = true;
  } else {
    manifestURL_ = TrimAscii(options_.manifest_url);
  }
  // The download page sits beside the manifest ("/desktop/latest.json" -> "/desktop/").
  if (!manifestURL_.empty()) {
    // Query and fragment go first, as a "/" inside them would be mistaken for the end of the path.
    size_t cut = manifestURL_.find_first_of("?#");
    std::string base = manifestURL_.substr(0, cut);
    size_t slash = base.rfind('/');
    size_t scheme = base.find("://");
    if (slash != std::string::npos && (scheme == std::string::npos || slash > scheme + 2)) {
      downloadPageURL_ = base.substr(0, slash + 1);
    } else {
      downloadPageURL_ = base + "/";
    }
  }

  // Checks are on unless the stored setting is "0" or "false"; an absent, blank or unreadable
  // setting keeps them on.
  bool auto_check = true;
  if (store_ != nullptr) {
    auto v = store_->GetSetting(kSettingAutoCheck);
    if (v && !TrimAscii(*v).empty()) {
      std::string t = LowerAscii(TrimAscii(*v));
      auto_check = !(t == "0" || t == "false");
    }
  }
  state_.Revision = 1;
  state_.Stage = kStageIdle;
  state_.CurrentVersion = currentVer_;
  state_.CanAutoInstall = false;  // the package manager replaces the application, not us
  state_.AutoCheck = auto_check;
  std::error_code ec;
  // The presence of the apt source file means apt updates the application. The error_code form
  // makes a failed lookup count as absent instead of throwing.
  viaPackageManager_ = !options_.apt_source.empty() && stdfs::exists(options_.apt_source, ec);
  state_.ViaPackageManager = viaPackageManager_;
  state_.Configured = !manifestURL_.empty() || viaPackageManager_;
}

// The background thread uses this object's members, so its context is cancelled, which ends its
// sleep or request, and the thread is joined before they are destroyed. A Download on a caller's
// thread is cancelled but not waited for.
Manager::~Manager() {
  CancelDownload();
  if (bgCtx_) bgCtx_->Cancel();
  if (bg_.joinable()) bg_.join();
}

// The callback runs on whichever thread changed the state, the background thread included, and
// without mu_ held. Setting it does not report the current state; call State for that.
void Manager::SetOnChange(std::function<void(const updater::State&)> fn) {
  std::lock_guard lock(mu_);
  onChange_ = std::move(fn);
}

void Manager::SetOnQuit(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  onQuit_ = std::move(fn);
}

updater::State Manager::State() {
  std::lock_guard lock(mu_);
  return state_;
}

// Call with mu_ held after changing state_, then hand the returned copy to publish once the lock
// is released. As publishing happens outside the lock, copies can arrive out of order, and the
// growing revision shows which is newer.
updater::State Manager::changedLocked() {
  ++state_.Revision;
  return state_;
}

// Must be called without mu_. The callback is copied under the lock and run outside it, so it may
// call methods such as State without a deadlock.
void Manager::publish(const updater::State& s) {
  std::function<void(const updater::State&)> fn;
  {
    std::lock_guard lock(mu_);
    fn = onChange_;
  }
  if (fn) fn(s);
}

// The setting is stored first, so a failed write leaves the state as it was. The background loop
// picks up the new value at its next turn.
Result<updater::State> Manager::SetAutoCheck(bool enabled) {
  if (store_ == nullptr) return Fail("settings store unavailable");
  LR_TRY(store_->SetSetting(kSettingAutoCheck, enabled ? "1" : "0"));
  updater::State s;
  {
    std::lock_guard lock(mu_);
    state_.AutoCheck = enabled;
    s = changedLocked();
  }
  publish(s);
  return s;
}

// The first call starts the thread; later ones return at once, whatever context they bring.
void Manager::StartBackgroundLoop(const Context::Ptr& ctx) {
  std::lock_guard lock(mu_);
  if (bgStarted_) return;
  bgStarted_ = true;
  bgCtx_ = Context::WithCancel(ctx);
  bg_ = std::jthread([this, loop = bgCtx_] {
    auto wait = options_.first_check_delay;
    // Sleeps before each check, so start-up is not slowed down; a false return means the context
    // was cancelled and ends the thread. With checks switched off the loop keeps turning, which is
    // why they can be switched on again without a restart.
    while (loop->SleepFor(wait)) {
      bool on = false;
      {
        std::lock_guard l(mu_);
        on = state_.AutoCheck;
      }
      // Not forced, so a recent successful check makes this one return early, and silent, so a
      // failure is not shown to the user.
      if (on) checkInternal(loop, false, true);
      wait = options_.check_interval;
    }
  });
}

// The known package address, or else the folder the manifest lies in.
std::string Manager::DownloadPageURL() {
  std::lock_guard lock(mu_);
  std::string url = TrimAscii(state_.DownloadURL);
  return url.empty() ? downloadPageURL_ : url;
}

Status Manager::validateURL(std::string_view raw) const {
  std::string url = TrimAscii(raw);
  UrlParts p = ParseURL(url);
  if (!p.ok || p.host.empty()) return Fail(std::string(kErrInvalidURL));
  if (p.scheme == "https") return Ok();
  if (p.scheme == "http" && allowLocalHT_) {
    std::string host = LowerAscii(p.host);
    if (host == "127.0.0.1" || host == "localhost" || host == "::1") return Ok();
  }
  return Fail(std::string(kErrNeedHTTPS));
}

// The check and Download must arrive at the same path, or an earlier download would not be found
// again.
stdfs::path Manager::cachedArtifactPath(std::string_view version, std::string_view url) const {
  return updatesDir_ / sanitizeVersionDir(version) / ("update" + installerExtension(url));
}

// Returns the version apt would install. An empty text means that apt knows the package but has no
// candidate, or printed none; an error means apt-cache was missing or failed.
Result<std::string> Manager::aptCandidate(const Context::Ptr& ctx) {
  std::string apt_cache = lookPath("apt-cache");
  if (apt_cache.empty()) return Fail("apt-cache not found");
  proc::Options o;
  o.argv = {apt_cache, "policy", options_.package_name};
  // The C locale keeps the label "Candidate:" untranslated, as it is searched for below.
  o.env = std::vector<std::string>{"LC_ALL=C", "PATH=/usr/bin:/bin"};
  o.timeout = std::chrono::seconds(30);
  auto r = proc::Run(ctx, o);
  if (!r) return Fail(r.error());
  if (!r->Success()) return Fail(proc::ExitError(*r));
  // "  Candidate: 0.2.0" (or "(none)").
  size_t at = r->out.find("Candidate:");
  if (at == std::string::npos) return std::string();
  size_t end = r->out.find('\n', at);
  // 10 is the length of "Candidate:", so the value starts right after the label and ends before
  // the newline.
  std::string v = TrimAscii(r->out.substr(at + 10, end == std::string::npos ? std::string::npos : end - at - 10));
  if (v == "(none)") return std::string();
  return v;
}

// A key in the settings takes precedence over the one in the options. It is read for each
// manifest, so a change works without a restart.
std::string Manager::publicKey() {
  if (store_ != nullptr) {
    auto v = store_->GetSetting(kSettingPublicKey);
    if (v && !TrimAscii(*v).empty()) return LowerAscii(TrimAscii(*v));
  }
  return LowerAscii(TrimAscii(options_.public_key));
}

// Follows redirects itself so that each address passes validateURL before it is requested. Other
// statuses, errors like 404 included, are returned for the caller to judge; limit caps the body.
Result<http::Response> Manager::getFollowingRules(const Context::Ptr& ctx, const std::string& start, int64_t limit) {
  std::string url = start;
  for (int hop = 0;; ++hop) {
    LR_TRY(validateURL(url));
    http::Request req;
    req.url = url;
    req.headers = {{"Cache-Control", "no-cache"}};
    req.max_body_bytes = limit;
    req.follow_redirects = false;
    auto res = httpClient_.Do(ctx, req);
    if (!res) return res;
    int st = res->status;
    if (st != 301 && st != 302 && st != 303 && st != 307 && st != 308) return res;
    std::string location = TrimAscii(res->Header("location"));
    // A redirect without a target is returned as it is, and fetchManifest reports its status as an
    // HTTP error.
    if (location.empty()) return res;
    // Fails on a redirect in the tenth answer, the same count as in fetchInstaller.
    if (hop + 1 >= 10) return Fail(Error("too many redirects"));
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    char* out = nullptr;
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) {
      return Fail(Error("redirect without a valid Location"));
    }
    // Setting the Location on a handle that holds the current URL has resolved a relative one. The
    // text is copied before libcurl's buffer is released.
    url = out;
    curl_free(out);
  }
}

// Fetches the manifest and its signature under one shared timeout, verifies the raw bytes and only
// then parses them. The order matters: the version, addresses and digests it returns rest on that
// signature.
Result<Manifest> Manager::fetchManifest(const Context::Ptr& ctx) {
  auto deadline = Context::WithTimeout(ctx, options_.manifest_timeout);
  // Ends the timeout context on each return, so it does not outlive the fetch.
  struct CancelOnExit {
    Context::Ptr c;
    ~CancelOnExit() { c->Cancel(); }
  } cancel{deadline};
  // Every hop obeys the download rules: HTTPS only (loopback HTTP for tests).
  auto fetch = [&](const std::string& url, int64_t limit, bool missing_ok) -> Result<std::string> {
    auto res = getFollowingRules(deadline, url, limit);
    if (!res) {
      if (res.error().Is(ErrorKind::kTooLarge)) {
        return Wrap("解析更新清单失败", Error(fmt::format("larger than {} bytes", limit)));
      }
      std::string msg = res.error().message();
      // The address rules carry a message of their own and are passed on without the general
      // prefix.
      if (msg == kErrNeedHTTPS || msg == kErrInvalidURL) return Fail(res.error());
      return Wrap("检查更新失败", res.error());
    }
    // Used for the signature: the empty text makes VerifyManifestSignature report an unsigned
    // manifest rather than a network failure.
    if (res->status == 404 && missing_ok) return std::string();
    if (res->status < 200 || res->status > 299) return Failf("检查更新失败: HTTP {}", res->status);
    return std::move(res->body);
  };
  // Looked up before any request, since without a key no answer could be accepted.
  std::string key = publicKey();
  if (key.empty()) return Fail(std::string(kErrNoPublicKey));
  auto body = fetch(manifestURL_, kManifestLimit, false);
  if (!body) return Fail(body.error());
  std::string sig_url = SignatureURL(manifestURL_);
  if (sig_url.empty()) return Fail(std::string(kErrInvalidURL));
  auto signature = fetch(sig_url, 4096, true);  // a missing file: unsigned;
  if (!signature) return Fail(signature.error());
  // Nothing in the manifest is read before its signature holds.
  LR_TRY(VerifyManifestSignature(*body, *signature, key));
  auto m = ParseManifest(*body);
  if (!m) return Wrap("解析更新清单失败", m.error());
  return m;
}

// The check behind the background loop and Download. force skips the throttle; silent leaves out
// the checking stage and keeps failures away from the user, though a result is still published.
// mu_ is released during requests, hashing and dpkg calls, so after each of these the stage is
// tested again, and a download or installation begun meanwhile keeps its state.
updater::State Manager::checkInternal(const Context::Ptr& ctx, bool force, bool silent) {
  // After an installation only a restart moves on.
  auto busy = [](const std::string& stage) {
    return stage == kStageDownloading || stage == kStageInstalling || stage == kStageInstalled;
  };
  std::string before;
  {
    std::unique_lock lock(mu_);
    if (busy(state_.Stage)) return state_;
    // lastCheckAt_ is set only when a check got an answer, so a failed one does not hold back the
    // next.
    if (!force && lastCheckAt_ && std::chrono::steady_clock::now() - *lastCheckAt_ < options_.check_throttle) {
      return state_;
    }
    // Kept for a silent check that fails, which puts it back if it finds the stage at checking.
    before = state_.Stage;
    if (manifestURL_.empty() && !viaPackageManager_) {
      // A build without an update server never calls home.
      if (silent) return state_;
      state_.Stage = kStageError;
      state_.Error = std::string(kErrNotConfigured);
      state_.LastCheckedAt = NowMillis();
      updater::State s = changedLocked();
      lock.unlock();
      publish(s);
      return s;
    }
    if (!silent) {
      state_.Stage = kStageChecking;
      state_.Error.clear();
      updater::State s = changedLocked();
      lock.unlock();
      publish(s);
    }
  }

  if (viaPackageManager_) {
    // apt keeps the package up to date; only tell of a newer version it knows.
    auto candidate = aptCandidate(ctx);
    updater::State s;
    {
      std::lock_guard lock(mu_);
      if (busy(state_.Stage)) return state_;
      if (!candidate) {
        if (silent) {
          if (state_.Stage == kStageChecking) state_.Stage = before;
          return state_;
        }
        state_.Stage = kStageError;
        state_.Error = Error::Wrap("检查更新失败", candidate.error()).message();
        state_.LastCheckedAt = NowMillis();
        s = changedLocked();
      } else {
        lastCheckAt_ = std::chrono::steady_clock::now();
        state_.LastCheckedAt = NowMillis();
        state_.Error.clear();
        // An empty candidate counts as nothing new. CompareSemver drops the package revision, so
        // with 0.3.0 running a candidate 0.3.0-1 is no update.
        bool newer = !candidate->empty() && CompareSemver(currentVer_, *candidate) < 0;
        state_.Stage = newer ? kStageAvailable : kStageUpToDate;
        state_.LatestVersion = newer ? *candidate : currentVer_;
        // The package comes through apt, so there is nothing to download here, and Download
        // refuses in this mode as well.
        state_.DownloadURL.clear();
        state_.SHA256.clear();
        state_.DownloadedPath.clear();
        s = changedLocked();
      }
    }
    publish(s);
    return s;
  }

  auto manifest = fetchManifest(ctx);
  updater::State s;
  if (!manifest) {
    {
      std::lock_guard lock(mu_);
      if (busy(state_.Stage)) return state_;
      // A background check that fails leaves the shown state, its error text and LastCheckedAt
      // unchanged.
      if (silent) {
        if (state_.Stage == kStageChecking) state_.Stage = before;
        return state_;
      }
      state_.Stage = kStageError;
      state_.Error = manifest.error().message();
      state_.LastCheckedAt = NowMillis();
      s = changedLocked();
    }
    publish(s);
    return s;
  }

  std::string version = TrimAscii(manifest->Version);
  auto asset = resolvePlatformAsset(*manifest, platformKey_);
  std::string url, digest, cached;
  int64_t size = 0;
  {
    std::lock_guard lock(mu_);
    if (busy(state_.Stage)) return state_;
    lastCheckAt_ = std::chrono::steady_clock::now();
    state_.LastCheckedAt = NowMillis();
    state_.Error.clear();
    state_.CanAutoInstall = false;
    // Equal and older versions are both "up to date", so running 0.3.0 against a manifest with
    // v0.2.9 does not offer a step back. A release without a package for this platform ends here
    // too, and whatever an earlier check found is cleared.
    if (version.empty() || CompareSemver(currentVer_, version) >= 0 || !asset) {
      state_.Stage = kStageUpToDate;
      state_.LatestVersion = currentVer_;
      state_.ReleaseNotes.clear();
      state_.PublishedAt.clear();
      state_.DownloadURL.clear();
      state_.SHA256.clear();
      state_.TotalBytes = 0;
      state_.DownloadedBytes = 0;
      state_.Percent = 0;
      state_.DownloadedPath.clear();
      state_.InstallOutcome.clear();
      state_.Installer.clear();
      state_.InstallCommand.clear();
      s = changedLocked();
    } else {
      url = TrimAscii(asset->DownloadURL);
      digest = LowerAscii(TrimAscii(asset->SHA256));
      size = asset->Size;
    }
  }
  // An empty url marks the up-to-date branch, as resolvePlatformAsset returns only assets whose
  // address is not blank.
  if (url.empty()) {
    publish(s);
    return s;
  }

  // The cache is read outside the lock: hashing a large installer takes a while.
  stdfs::path path = cachedArtifactPath(version, url);
  // A manifest without a digest cannot vouch for a cached file, so the file is ignored and the
  // stage becomes available.
  bool verified = !digest.empty() && verifyFileSHA256(path, digest).has_value();
  int64_t file_size = verified ? fs::FileSize(path) : -1;
  // Installed meanwhile (in a software centre's window, or with the command
  // shown): only a restart is left to do.
  std::string plain = version.starts_with('v') ? version.substr(1) : version;
  // The running program still has the old version, as CompareSemver found above, while dpkg may
  // already list the new one.
  bool installed = installedVersion(ctx) == plain;
  {
    std::lock_guard lock(mu_);
    if (busy(state_.Stage)) return state_;
    state_.LatestVersion = version;
    state_.ReleaseNotes = TrimAscii(manifest->Notes);
    state_.PublishedAt = TrimAscii(manifest->PublishedAt);
    state_.DownloadURL = url;
    state_.SHA256 = digest;
    state_.TotalBytes = size;
    // A package left from an earlier run goes straight to the downloaded stage. The outcome of an
    // earlier installation attempt stays visible here, whereas the other branch clears it along
    // with the path.
    if (verified) {
      // The size on disk is exact and replaces the manifest's; a negative one means it could not
      // be read, and the manifest's stays.
      if (file_size >= 0) {
        state_.TotalBytes = file_size;
        state_.DownloadedBytes = file_size;
      }
      state_.Percent = 100;
      state_.DownloadedPath = path.string();
      state_.Stage = kStageDownloaded;
    } else {
      state_.DownloadedBytes = 0;
      state_.Percent = 0;
      state_.DownloadedPath.clear();
      state_.InstallOutcome.clear();
      state_.Installer.clear();
      state_.InstallCommand.clear();
      state_.Stage = kStageAvailable;
    }
    // Applied last because it overrides both stages above: with the new version in dpkg's database
    // neither a download nor an installation is needed, and RestartIntoNewVersion becomes
    // possible.
    if (installed) {
      state_.Stage = kStageInstalled;
      state_.InstallOutcome = kInstallInstalled;
      state_.InstallCommand.clear();
    }
    s = changedLocked();
  }
  publish(s);
  return s;
}

}  // namespace lumaread::updater
