#pragma once

#include <array>
#include <string>
#include <string_view>

namespace lumaread::desktop {

// The texts the native side shows itself (tray, About and update dialogs), in
// one locale. Templates use fmt syntax; the methods fill them in.
struct nativeCopy {
  std::string locale;
  std::string showApp;
  std::string openFolder;
  std::string preferences;
  std::string checkUpdates;
  std::string about;
  std::string quit;
  std::string resumeAll;  // starts again the downloads the last closing stopped
  std::string updateTitle;
  std::string aboutTitle;
  std::string aboutDesc;
  std::string allFiles;  // the file pickers' catch-all filter

  std::string upToDateTemplate;             // {version}
  std::string updateFailedTemplate;         // {error}
  std::string downloadingOneTemplate;       // {percent}
  std::string downloadingManyTemplate;      // {count} {percent}
  std::string downloadFailedTemplate;       // {name}
  std::string translationFailedTemplate;    // {name}: the post-download translation failed
  std::string recentCompletedTemplate;      // {name}
  std::string tooltipDownloadingTemplate;   // {percent} {name}
  std::string tooltipDownloadingPlainTemplate;  // {percent}
  std::string updateNotConfigured;  // a build without an update server

  std::string upToDate(std::string_view version) const;
  std::string updateFailed(std::string_view error) const;
  std::string downloadingStatus(int count, int percent) const;
  std::string downloadFailed(std::string_view name) const;
  std::string translationFailed(std::string_view name) const;
  std::string recentCompleted(std::string_view name) const;
  std::string tooltipDownloading(int percent, std::string_view name) const;
};

// An updater error in the copy's language: its fixed Chinese text (before any
// ": detail") translated, the technical detail kept; unknown texts unchanged.
std::string translateUpdaterError(const nativeCopy& copy, std::string_view error);

inline constexpr std::array<std::string_view, 9> kNativeLocales = {
    "en", "zh", "zh-Hant", "ja", "ko", "es", "pt", "fr", "vi"};

// Exact, case-sensitive match of a locale code; anything else is English.
const nativeCopy& getNativeCopy(std::string_view locale);

// The locale from LC_ALL, LC_MESSAGES and LANG, in that order ("en" when none
// decides). Values such as "ja_JP.UTF-8" or "zh_TW" are understood.
std::string detectNativeLocale(std::string_view lcAll, std::string_view lcMessages,
                               std::string_view lang);
// The same, reading the process environment.
std::string detectNativeLocale();

}  // namespace lumaread::desktop
