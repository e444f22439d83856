// The user's downloader settings and the arguments, error checks and playlist
// listing built on them.
#include "tasks/downloader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <regex>

#include "core/text.h"
#include "library/store.h"
#include "tasks/ids.h"
#include "tasks/internal.h"

namespace lumaread::tasks {

namespace {

constexpr std::array<std::string_view, 5> kBrowsers = {"firefox", "chromium", "chrome", "brave", "edge"};

bool ContainsIgnoreCase(std::string_view text, std::string_view needle) {
  return LowerAscii(text).find(LowerAscii(needle)) != std::string::npos;
}

// Trimming comes after the read, so a field of spaces alone counts as empty in the defaults and
// checks that follow.
Status ReadStr(const Json& j, const char* key, std::string& out) {
  LR_TRY(internal::ReadString(j, key, out));
  out = TrimAscii(out);
  return Ok();
}

// A failed read and a blank value both come back as an empty string, so LoadDownloaderSettings
// treats the two alike.
std::string Setting(library::SettingsStore& store, std::string_view key) {
  auto v = store.GetSetting(key);
  return v ? TrimAscii(*v) : std::string();
}

}  // namespace

Json ToJson(const DownloaderSettings& s) {
  return Json{{"cookiesBrowser", s.cookiesBrowser}, {"cookiesProfile", s.cookiesProfile},
              {"rateLimit", s.rateLimit},           {"jsRuntime", s.jsRuntime},
              {"autoResume", s.autoResume},         {"useSystemTools", s.useSystemTools}};
}

Result<DownloaderSettings> DownloaderSettingsFromJson(const Json& j) {
  if (!j.is_object()) return Fail("json: settings must be an object");
  DownloaderSettings s;
  LR_TRY(ReadStr(j, "cookiesBrowser", s.cookiesBrowser));
  LR_TRY(ReadStr(j, "cookiesProfile", s.cookiesProfile));
  LR_TRY(ReadStr(j, "rateLimit", s.rateLimit));
  LR_TRY(ReadStr(j, "jsRuntime", s.jsRuntime));
  LR_TRY(internal::ReadBool(j, "autoResume", s.autoResume));
  LR_TRY(internal::ReadBool(j, "useSystemTools", s.useSystemTools));
  // The browser list is compared byte by byte, so "Firefox" has to become "firefox" here or it
  // would be refused.
  s.cookiesBrowser = LowerAscii(s.cookiesBrowser);
  s.rateLimit = TrimAscii(s.rateLimit);
  // An empty browser or rate means "none" and passes the checks, but an empty runtime is refused,
  // so it is filled in here.
  if (s.jsRuntime.empty()) s.jsRuntime = std::string(kJsRuntimeDeno);
  return s;
}

// Saving and loading both rely on these checks. The first one that fails decides the message, and
// the profile is checked even when no browser is set.
Status ValidateDownloaderSettings(const DownloaderSettings& s) {
  if (!s.cookiesBrowser.empty() &&
      std::find(kBrowsers.begin(), kBrowsers.end(), s.cookiesBrowser) == kBrowsers.end()) {
    return Fail("unsupported cookies browser");
  }
  // The option reads "browser[+keyring][:profile][::container]": a profile
  // with ":" (or one read as an option) would mean something else.
  const std::string& p = s.cookiesProfile;
  // The cast matters where char is signed: the bytes of a non-ASCII profile name would be negative
  // and count as control characters.
  if (p.size() > 512 || p.starts_with("-") || p.find(':') != std::string::npos ||
      std::any_of(p.begin(), p.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return Fail("invalid browser profile name");
  }
  // One to nine digits, up to three decimals and one optional unit letter in either case: "2.5M"
  // and "50000" pass, "2MB/s" and "-1" do not. Being static, the expression is built once.
  static const std::regex rate(R"(^[0-9]{1,9}(\.[0-9]{1,3})?[KMG]?$)", std::regex::icase);
  if (!s.rateLimit.empty() && !std::regex_match(s.rateLimit, rate)) return Fail("invalid download speed limit");
  if (s.jsRuntime != kJsRuntimeDeno && s.jsRuntime != kJsRuntimeSystem && s.jsRuntime != kJsRuntimeNone) {
    return Fail("unsupported JavaScript runtime");
  }
  return Ok();
}

DownloaderSettings LoadDownloaderSettings(library::SettingsStore& store) {
  DownloaderSettings s;
  s.cookiesBrowser = LowerAscii(Setting(store, kSettingCookiesBrowser));
  s.cookiesProfile = Setting(store, kSettingCookiesProfile);
  s.rateLimit = Setting(store, kSettingRateLimit);
  // The struct starts with Deno, so a blank value must not overwrite it.
  if (std::string js = Setting(store, kSettingJsRuntime); !js.empty()) s.jsRuntime = js;
  s.autoResume = Setting(store, kSettingAutoResume) == "1";
  s.useSystemTools = Setting(store, kSettingUseSystemTools) == "1";
  // A value written by hand that would not pass is dropped, not passed on.
  auto passes = [](auto set) {
    // Each probe starts from the defaults, which pass, so a refusal can come only from the fields
    // that the caller filled in. One bad value then costs only its own group.
    DownloaderSettings one;
    set(one);
    return ValidateDownloaderSettings(one).has_value();
  };
  // Browser and profile stand or fall together. A stored browser "lynx" with the profile "Default"
  // clears both, and so does a good browser with a bad profile, so no run reads cookies from a
  // profile that was not chosen.
  if (!passes([&](DownloaderSettings& o) { o.cookiesBrowser = s.cookiesBrowser; o.cookiesProfile = s.cookiesProfile; })) {
    s.cookiesBrowser.clear();
    s.cookiesProfile.clear();
  }
  if (!passes([&](DownloaderSettings& o) { o.rateLimit = s.rateLimit; })) s.rateLimit.clear();
  if (!passes([&](DownloaderSettings& o) { o.jsRuntime = s.jsRuntime; })) s.jsRuntime = std::string(kJsRuntimeDeno);
  return s;
}

// The checks come before the first write, so refused settings leave the stored ones as they were.
Status SaveDownloaderSettings(library::SettingsStore& store, const DownloaderSettings& s) {
  LR_TRY(ValidateDownloaderSettings(s));
  LR_TRY(store.SetSetting(kSettingCookiesBrowser, s.cookiesBrowser));
  // Without a browser the profile has no use; storing it empty keeps an old name from being joined
  // to a browser picked later.
  LR_TRY(store.SetSetting(kSettingCookiesProfile, s.cookiesBrowser.empty() ? "" : s.cookiesProfile));
  LR_TRY(store.SetSetting(kSettingRateLimit, s.rateLimit));
  LR_TRY(store.SetSetting(kSettingJsRuntime, s.jsRuntime));
  LR_TRY(store.SetSetting(kSettingAutoResume, s.autoResume ? "1" : "0"));
  LR_TRY(store.SetSetting(kSettingUseSystemTools, s.useSystemTools ? "1" : "0"));
  return Ok();
}

std::vector<std::string> CookieArgs(const DownloaderSettings& s) {
  if (s.cookiesBrowser.empty()) return {};
  std::string value = s.cookiesBrowser;
  // "firefox" with the profile "p1" gives "firefox:p1". The validation refuses ":" inside a
  // profile, so this is the only one in the value.
  if (!s.cookiesProfile.empty()) value += ":" + s.cookiesProfile;
  return {"--cookies-from-browser", value};
}

std::vector<std::string> TransferArgs(const DownloaderSettings& s) {
  std::vector<std::string> out;
  if (!s.rateLimit.empty()) out.insert(out.end(), {"--limit-rate", s.rateLimit});
  // Transient errors inside one run: whole requests and fragments are tried
  // again after pauses that double, up to half a minute.
  out.insert(out.end(), {"--retries", "10", "--fragment-retries", "10", "--retry-sleep", "http:exp=1:30",
                         "--retry-sleep", "fragment:exp=1:30"});
  return out;
}

// Words after "--" are taken as addresses, so options have to land ahead of it. The order of the
// extra arguments is kept, and they must not be the same vector as argv, because inserting a
// vector's own range into itself is undefined.
void InsertBeforeURL(std::vector<std::string>& argv, const std::vector<std::string>& extra) {
  if (extra.empty()) return;
  auto end = std::find(argv.begin(), argv.end(), "--");
  argv.insert(end, extra.begin(), extra.end());
}

bool IsTransientDownloaderError(std::string_view message) {
  // This goes first so that a sign-in demand which also mentions, say, "HTTP Error 429" is not
  // retried: another attempt without cookies would meet the same demand.
  if (IsSignInRequiredError(message)) return false;
  static constexpr std::array<std::string_view, 16> kTransient = {
      "timed out", "timeout", "connection reset", "connection refused", "connection aborted",
      "temporary failure in name resolution", "network is unreachable", "incompleteread",
      "remote end closed connection", "http error 429", "http error 500", "http error 502",
      "http error 503", "http error 504", "unable to download video data", "giving up after"};
  for (auto needle : kTransient) {
    if (ContainsIgnoreCase(message, needle)) return true;
  }
  return false;
}

// "confirm you" and "not a bot" are looked for separately because the apostrophe of "you're"
// between them may be a plain or a typographic one.
bool IsSignInRequiredError(std::string_view message) {
  return (ContainsIgnoreCase(message, "confirm you") && ContainsIgnoreCase(message, "not a bot")) ||
         ContainsIgnoreCase(message, "sign in to confirm") || ContainsIgnoreCase(message, "--cookies-from-browser") ||
         ContainsIgnoreCase(message, "use --cookies");
}

// The address, title and duration are written for each entry, even when empty or zero; the video
// id, channel and truncated mark appear only when set.
Json ToJson(const Playlist& p) {
  Json entries = Json::array();
  for (const auto& e : p.Entries) {
    Json j{{"url", e.URL}, {"title", e.Title}, {"durationSec", e.DurationSec}};
    json::SetIfNotEmpty(j, "videoId", e.VideoID);
    json::SetIfNotEmpty(j, "channel", e.Channel);
    entries.push_back(std::move(j));
  }
  Json out{{"title", p.Title}, {"entries", std::move(entries)}};
  json::SetIfTrue(out, "truncated", p.Truncated);
  return out;
}

Result<Playlist> ParsePlaylistJSON(std::string_view text) {
  // The 64 << 20 (67,108,864) equals the capture limit in ListPlaylist, so change the two
  // together.
  auto doc = ParseJson(text, kMaxJsonDepth, 64u << 20);
  if (!doc || !doc->is_object()) return Fail("read playlist: not a JSON object");
  Playlist out;
  out.Title = json::GetString(*doc, "title");
  auto entries = doc->find("entries");
  if (entries == doc->end() || !entries->is_array()) {
    // A single video: the listing is that video.
    Json one = *doc;
    Json list = Json::array();
    list.push_back(std::move(one));
    (*doc)["entries"] = std::move(list);
    // The lookup is repeated because the earlier iterator was end() or pointed at something other
    // than an array.
    entries = doc->find("entries");
  }
  for (const auto& e : *entries) {
    if (!e.is_object()) continue;
    // Only kept entries count, and the test comes before adding: a listing of exactly 500 usable
    // entries is not marked, while one more object after them sets the mark.
    if (out.Entries.size() >= kMaxPlaylistEntries) {
      out.Truncated = true;
      break;
    }
    PlaylistEntry item;
    std::string id = json::GetString(e, "id");
    // "url" is where the entry's video is fetched from (the platform's watch page, or the media
    // itself for a page that embeds several); "webpage_url" may be the listing page for all of them.
    std::string url = json::GetString(e, "url");
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
      if (std::string page = json::GetString(e, "webpage_url"); page.starts_with("http://") || page.starts_with("https://")) {
        url = page;
      }
    }
    const std::string ie = LowerAscii(json::GetString(e, "ie_key"));
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
      // The platform's flat entries may carry only the video id.
      if (ie != "youtube" || SanitizeVideoID(id).empty()) continue;
      url = "https://www.youtube.com/watch?v=" + id;
    }
    // An address from the listing, built ones included, passes the same check as one given to
    // ListPlaylist, and the checked form is what is kept.
    auto valid = ValidateDownloadURL(url);
    if (!valid) continue;
    item.URL = *valid;
    if (isYouTubeVideoURL(item.URL)) item.VideoID = SanitizeVideoID(id);
    item.Title = json::GetString(e, "title");
    double d = json::GetDouble(e, "duration");
    // 212.4 becomes 212. Missing, negative, NaN and infinite values leave 0, since rounding an
    // infinite value to an integer has no defined result.
    if (d > 0 && std::isfinite(d)) item.DurationSec = std::llround(d);
    item.Channel = json::GetString(e, "channel");
    if (item.Channel.empty()) item.Channel = json::GetString(e, "uploader");
    out.Entries.push_back(std::move(item));
  }
  return out;
}

}  // namespace lumaread::tasks
