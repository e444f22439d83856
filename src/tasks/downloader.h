#pragma once

// The user's choices for every downloader run (cookies, JavaScript runtime,
// speed limit, resuming at start) and the pure helpers that turn them into
// arguments, plus the playlist listing's record.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace lumaread::library {
class SettingsStore;
}

namespace lumaread::tasks {

inline constexpr std::string_view kSettingCookiesBrowser = "download.cookies_browser.v1";
inline constexpr std::string_view kSettingCookiesProfile = "download.cookies_profile.v1";
inline constexpr std::string_view kSettingRateLimit = "download.rate_limit.v1";
inline constexpr std::string_view kSettingJsRuntime = "download.js_runtime.v1";
inline constexpr std::string_view kSettingAutoResume = "download.auto_resume.v1";
inline constexpr std::string_view kSettingUseSystemTools = "toolchain.use_system.v1";
// Followed by a task id: the request of a queued or running download, kept
// so that an interrupted one resumes with the options it was started with.
inline constexpr std::string_view kSettingRequestPrefix = "download.request.v1:";

// JavaScript runtime choices: the managed (or chosen system) Deno, any
// runtime found on the search path, or none.
inline constexpr std::string_view kJsRuntimeDeno = "deno";
inline constexpr std::string_view kJsRuntimeSystem = "system";
inline constexpr std::string_view kJsRuntimeNone = "none";

struct DownloaderSettings {
  std::string cookiesBrowser;  // "" (none), "firefox", "chromium", "chrome", "brave", "edge"
  std::string cookiesProfile;  // optional profile name or folder
  std::string rateLimit;       // "" (no limit) or a rate such as "500K", "2M"
  std::string jsRuntime = std::string(kJsRuntimeDeno);
  bool autoResume = false;
  bool useSystemTools = false;

  bool operator==(const DownloaderSettings&) const = default;
};

Json ToJson(const DownloaderSettings& s);
// Reads the page's object; unknown keys are ignored, wrong types refused.
Result<DownloaderSettings> DownloaderSettingsFromJson(const Json& j);
// Refuses values that the downloader could read as something else.
Status ValidateDownloaderSettings(const DownloaderSettings& s);
// Missing or unreadable values read as the defaults.
DownloaderSettings LoadDownloaderSettings(library::SettingsStore& store);
Status SaveDownloaderSettings(library::SettingsStore& store, const DownloaderSettings& s);

// "--cookies-from-browser" with "browser[:profile]", or nothing.
std::vector<std::string> CookieArgs(const DownloaderSettings& s);
// Speed limit and retries with growing pauses for one media run.
std::vector<std::string> TransferArgs(const DownloaderSettings& s);
// Puts extra arguments just before the "--" that ends a downloader command
// line (at the end when there is none).
void InsertBeforeURL(std::vector<std::string>& argv, const std::vector<std::string>& extra);
// A downloader error that another attempt may get past (network trouble,
// server errors, rate limiting), as opposed to a refusal by the site.
bool IsTransientDownloaderError(std::string_view message);
// The site wants a signed-in browser (its "not a bot" check).
bool IsSignInRequiredError(std::string_view message);

struct PlaylistEntry {
  std::string URL;
  std::string VideoID;
  std::string Title;
  int64_t DurationSec = 0;
  std::string Channel;
};
struct Playlist {
  std::string Title;
  std::vector<PlaylistEntry> Entries;
  bool Truncated = false;  // more entries than the listing keeps
};
inline constexpr size_t kMaxPlaylistEntries = 500;
Json ToJson(const Playlist& p);
// The downloader's flat JSON listing ("-J --flat-playlist") read into a list
// of videos that can each be queued; entries without a usable address are left out.
Result<Playlist> ParsePlaylistJSON(std::string_view text);

}  // namespace lumaread::tasks
