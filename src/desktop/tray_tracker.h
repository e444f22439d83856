#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/native_copy.h"

namespace lumaread::desktop {

// What the tray shows: the tooltip and up to three status lines.
struct trayStatusSnapshot {
  std::string Tooltip{};
  std::string StatusText{};  // first menu line, clickable; hidden when empty
  std::string DetailText{};  // second line, disabled; hidden when empty
  std::string ExtraText{};   // third line, disabled; hidden when empty
  std::string RecentVideoID{};
  // Text beside the icon: Linux panels show no tooltip for an indicator, so
  // the download percentage goes here ("↓ 43%", "↓ 43% (2)"); empty when idle.
  std::string IndicatorLabel{};
  // Jobs the application's closing stopped, which "Resume all" starts again.
  int Resumable = 0;

  bool operator==(const trayStatusSnapshot&) const = default;
};

// The widest IndicatorLabel, so panels reserve room and the icon does not jump.
inline constexpr std::string_view kTrayIndicatorLabelGuide = "↓ 100% (99)";

// 0..100: NaN, infinities and values <= 0 give 0; rounds halves away from zero.
int clampPercent(double x);

// Trims, then cuts to limit code points with "…" as the last one.
std::string truncateRunes(std::string_view text, int limit);

// The fields of a download task that the tray uses, read from the task's JSON.
struct trayTask {
  std::string ID;
  std::string VideoID;
  std::string Title;
  std::string Status;
  double Progress = 0;
  std::string Speed;
  std::string ErrorMessage;
  int64_t CreatedAt = 0;
};
// nullopt when the value is not a task record (not an object, or a known key
// of the wrong type).
std::optional<trayTask> trayTaskFromJson(const Json& payload);

// Follows the task stream and turns it into what the tray shows. Thread-safe.
class trayDownloadTracker {
 public:
  struct Applied {
    trayStatusSnapshot snapshot;
    bool changed = false;
  };

  trayDownloadTracker(std::string appVersion, nativeCopy copyText);

  // Feeds one event; changed is true only when the tray needs an update.
  Applied ApplyEvent(std::string_view type, const Json& payload, int64_t timestamp);
  // The interrupted jobs found at start (task ids); later ones follow the events.
  Applied SeedInterrupted(const std::vector<std::string>& taskIDs);
  // The video the status line opens: empty while a task is active or a failure is shown.
  std::string RecentVideoID() const;
  // Tasks queued, downloading or processing (what quitting would interrupt).
  size_t ActiveTaskCount() const;

  const nativeCopy& copy() const { return copyText_; }
  const std::string& version() const { return appVersion_; }

 private:
  trayStatusSnapshot buildSnapshotLocked() const;

  mutable std::mutex mu_;
  const std::string appVersion_;
  const nativeCopy copyText_;
  std::map<std::string, trayTask> activeTasks_;
  std::set<std::string> interrupted_;
  std::string recentTitle_;
  std::string recentVideoID_;
  std::string recentFailedTitle_;
  // A translation the post-download hook could not finish: video id and title.
  std::string translateFailedVideoID_;
  std::string translateFailedTitle_;
  trayStatusSnapshot lastSnapshot_;
  bool hasLastSnapshot_ = false;
};

// The tray menu as plain data for the window shell to render.
enum class TrayAction {
  kNone,
  kOpenRecentOrShow,  // status line: open RecentVideoID() or show the main window
  kShowApp,
  kOpenFolder,
  kPreferences,
  kCheckUpdates,
  kResumeAll,
  kAbout,
  kQuit,
};

struct TrayMenuItem {
  bool separator = false;
  std::string label{};
  bool enabled = true;
  bool visible = true;
  TrayAction action = TrayAction::kNone;

  bool operator==(const TrayMenuItem&) const = default;
};

// Indexes of the lines that follow the snapshot.
inline constexpr size_t kTrayStatusItem = 0;
inline constexpr size_t kTrayDetailItem = 1;
inline constexpr size_t kTrayExtraItem = 2;
inline constexpr size_t kTrayStatusSeparator = 3;

// The fourteen items, top to bottom, for the given snapshot (an empty
// snapshot gives the menu at start).
std::vector<TrayMenuItem> buildTrayMenu(const nativeCopy& copy, std::string_view version,
                                        const trayStatusSnapshot& snapshot);

// The tray icon's first tooltip and the version line: "Lumaread v0.1.1".
std::string trayVersionText(std::string_view version);
// Message of the About dialog.
std::string aboutMessage(const nativeCopy& copy, std::string_view version);

// What the tray's update check does with the updater's resulting state.
struct UpdateCheckOutcome {
  bool available = false;   // call onAvailable (show the window, open general settings)
  std::string dialogTitle;  // otherwise an information dialog
  std::string dialogMessage;
};
UpdateCheckOutcome updateCheckOutcome(const nativeCopy& copy, std::string_view version,
                                      std::string_view stage, std::string_view error);

}  // namespace lumaread::desktop
