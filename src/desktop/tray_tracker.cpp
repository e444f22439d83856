/*
 * Turns download, translation and deletion events into the text of the tray icon and its menu.
 * Each event updates the active tasks, the interrupted ids and a few remembered notices under one
 * mutex; a snapshot is then rebuilt from that state and compared with the last one, so the caller
 * learns whether anything visible changed. Active tasks take precedence over notices, and among
 * notices failures come before a completion. The menu and the update dialog are built by free
 * functions that depend only on their arguments.
 */
#include "desktop/tray_tracker.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "desktop/text.h"
#include "library/records.h"
#include "updater/manager.h"

namespace lumaread::desktop {
namespace {

bool IsActive(std::string_view status) {
  // These are the statuses kept in activeTasks_; an update with a different one takes the task
  // out.
  return status == "queued" || status == "downloading" || status == "processing";
}

std::string DisplayName(const trayTask& t) {
  const std::string_view title = text::TrimSpace(t.Title);
  // Can still be empty when both fields are, so ApplyEvent checks the name before it stores a
  // notice.
  return title.empty() ? t.VideoID : std::string(title);
}

int StatusRank(std::string_view status) {
  if (status == "downloading") return 0;
  if (status == "processing") return 1;
  return 2;
}

// Processing shows 99 whatever progress is reported, so a task at 12 does not seem to fall back
// after its download.
int TaskPercent(const trayTask& t) { return t.Status == "processing" ? 99 : clampPercent(t.Progress); }

// Reads an optional key of the expected kind; false when it has another type.
bool ReadString(const Json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  // A missing or null key leaves the default in out and counts as success; only a wrong type makes
  // trayTaskFromJson reject the whole record.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The trimmed text under key of an object payload; empty for anything else.
std::string TrimmedKey(const Json& payload, const char* key) {
  if (!payload.is_object()) return {};
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return {};
  return std::string(text::TrimSpace(it->get_ref<const std::string&>()));
}

}  // namespace

int clampPercent(double x) {
  if (std::isnan(x) || std::isinf(x) || x <= 0) return 0;
  if (x >= 100) return 100;
  // The bounds above keep the conversion to int in range. 99.5 passes them and still rounds to
  // 100.
  return static_cast<int>(std::round(x));
}

std::string truncateRunes(std::string_view input, int limit) {
  const std::string_view s = text::TrimSpace(input);
  // A limit of zero or less means no cut at all. Testing it first also keeps a negative limit from
  // becoming a huge size_t.
  if (limit <= 0 || text::CountRunes(s) <= static_cast<size_t>(limit)) return std::string(s);
  if (limit == 1) return "…";
  // Invalid bytes become U+FFFD, as they would when the text is shown.
  std::string head;
  size_t taken = 0;
  // One place is kept for the ellipsis: with limit 10, "eleven char" keeps the nine code points
  // "eleven ch".
  for (size_t i = 0; i < s.size() && taken < static_cast<size_t>(limit - 1); ++taken) {
    const text::Decoded d = text::DecodeAt(s, i);
    if (d.valid) {
      head.append(s.substr(i, d.size));
    } else {
      text::AppendUtf8(head, text::kReplacement);
    }
    i += d.size;
  }
  // The cut may fall just after a space. "abcd efgh" with limit 6 leaves "abcd ", which becomes
  // "abcd…", shorter than the limit.
  std::string out(text::TrimRightSpace(head));
  out += "…";
  return out;
}

std::optional<trayTask> trayTaskFromJson(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  trayTask t;
  if (!ReadString(payload, "id", t.ID) || !ReadString(payload, "videoId", t.VideoID) ||
      !ReadString(payload, "title", t.Title) || !ReadString(payload, "status", t.Status) ||
      !ReadString(payload, "speed", t.Speed) || !ReadString(payload, "errorMessage", t.ErrorMessage)) {
    return std::nullopt;
  }
  if (const auto it = payload.find("progress"); it != payload.end() && !it->is_null()) {
    // Progress may be an integer or a fraction, but createdAt below must be an integer; a value
    // like 1.5 there discards the record.
    if (!it->is_number()) return std::nullopt;
    t.Progress = it->get<double>();
  }
  if (const auto it = payload.find("createdAt"); it != payload.end() && !it->is_null()) {
    if (!it->is_number_integer()) return std::nullopt;
    t.CreatedAt = it->get<int64_t>();
  }
  return t;
}

trayDownloadTracker::trayDownloadTracker(std::string appVersion, nativeCopy copyText)
    : appVersion_(std::move(appVersion)), copyText_(std::move(copyText)) {}

trayDownloadTracker::Applied trayDownloadTracker::ApplyEvent(std::string_view type, const Json& payload,
                                                             int64_t /*timestamp*/) {
  // Held to the end, so the returned snapshot matches the state this event produced even when
  // other threads send events.
  std::lock_guard lock(mu_);
  bool counts = false;
  if (type == "task.deleted") {
    const std::string id = TrimmedKey(payload, "taskId");
    // The single | evaluates both sides. With || a task found in activeTasks_ would stay in
    // interrupted_ and keep "Resume all" on offer.
    if (!id.empty()) counts = (activeTasks_.erase(id) > 0) | (interrupted_.erase(id) > 0);
  } else if (type == "task.updated") {
    const std::optional<trayTask> task = trayTaskFromJson(payload);
    if (task && !task->ID.empty()) {
      // Only this exact error text marks a failed task as resumable; other failures are not
      // counted.
      const bool interrupted = task->Status == "failed" && task->ErrorMessage == library::kInterruptedMessage;
      if (interrupted ? interrupted_.insert(task->ID).second : interrupted_.erase(task->ID) > 0) counts = true;
      if (IsActive(task->Status)) {
        // Replaces the stored record whole, so a speed missing from the new event disappears.
        // Failure notices are dropped for good, while recentTitle_ stays and shows again once no
        // task is active.
        activeTasks_[task->ID] = *task;
        recentFailedTitle_.clear();
        translateFailedTitle_.clear();
        translateFailedVideoID_.clear();
        counts = true;
      } else {
        const bool wasActive = activeTasks_.erase(task->ID) > 0;
        const std::string name = DisplayName(*task);
        if (task->Status == "failed" || task->Status == "completed") {
          if (!name.empty()) {
            if (task->Status == "failed") {
              recentFailedTitle_ = name;
            } else {
              recentTitle_ = name;
              recentVideoID_ = task->VideoID;
              // A failure outranks a completion in the snapshot, so an older one would hide this
              // notice.
              recentFailedTitle_.clear();
            }
          }
          // A task that was never seen active still counts here, because its name has just
          // replaced a notice.
          counts = wasActive || !name.empty();
        } else {
          counts = wasActive;
        }
      }
    }
  } else if (type == "ai.translate") {
    // Runs of the post-download hook that end badly stay on the status line
    // until they succeed or something else happens; the card offers Retry.
    const std::string id = TrimmedKey(payload, "videoId");
    const std::string stage = TrimmedKey(payload, "stage");
    const auto automatic = payload.is_object() ? payload.find("auto") : payload.end();
    const bool isAuto = payload.is_object() && automatic != payload.end() && automatic->is_boolean() && automatic->get<bool>();
    // Runs not marked "auto" never raise the notice, but the branch below lets one clear it, as a
    // retry started by hand does.
    if (!id.empty() && isAuto && (stage == "failed" || stage == "incomplete")) {
      translateFailedVideoID_ = id;
      std::string title = TrimmedKey(payload, "title");
      translateFailedTitle_ = title.empty() ? id : title;
      counts = true;
    } else if (!id.empty() && id == translateFailedVideoID_ && (stage == "ready" || stage == "translating")) {
      translateFailedVideoID_.clear();
      translateFailedTitle_.clear();
      counts = true;
    }
  } else if (type == "video.deleted") {
    const std::string id = TrimmedKey(payload, "videoId");
    // Only the video of the completion notice matters here; deleting another one has no effect.
    if (!id.empty() && id == recentVideoID_) {
      recentTitle_.clear();
      recentVideoID_.clear();
      counts = true;
    }
  }
  // Skips the rebuild and hands back the last snapshot, which is blank if none has been built yet.
  if (!counts) return {lastSnapshot_, false};

  trayStatusSnapshot snap = buildSnapshotLocked();
  // State can change without a visible effect: progress going from 42.6 to 42.7 reads 43% both
  // times.
  if (hasLastSnapshot_ && snap == lastSnapshot_) return {std::move(snap), false};
  lastSnapshot_ = snap;
  hasLastSnapshot_ = true;
  return {std::move(snap), true};
}

std::string trayDownloadTracker::RecentVideoID() const {
  std::lock_guard lock(mu_);
  // Follows the precedence in buildSnapshotLocked, so an id is returned only when the completion
  // line is the one on show.
  if (!activeTasks_.empty() || !recentFailedTitle_.empty() || !translateFailedTitle_.empty()) return {};
  return recentVideoID_;
}

size_t trayDownloadTracker::ActiveTaskCount() const {
  std::lock_guard lock(mu_);
  return activeTasks_.size();
}

trayDownloadTracker::Applied trayDownloadTracker::SeedInterrupted(const std::vector<std::string>& taskIDs) {
  std::lock_guard lock(mu_);
  // A set, so an id that is repeated or already known is counted once.
  interrupted_.insert(taskIDs.begin(), taskIDs.end());
  trayStatusSnapshot s = buildSnapshotLocked();
  // The first snapshot counts as a change even if the list is empty, since there is nothing to
  // compare it with.
  const bool changed = !hasLastSnapshot_ || s != lastSnapshot_;
  lastSnapshot_ = s;
  hasLastSnapshot_ = true;
  return {s, changed};
}

// The caller must hold mu_. Locking it here again would deadlock, as std::mutex is not recursive.
trayStatusSnapshot trayDownloadTracker::buildSnapshotLocked() const {
  trayStatusSnapshot s;
  s.Resumable = static_cast<int>(interrupted_.size());
  if (activeTasks_.empty()) {
    s.Tooltip = trayVersionText(appVersion_);
    if (!translateFailedTitle_.empty()) {
      s.StatusText = copyText_.translationFailed(truncateRunes(translateFailedTitle_, 32));
    } else if (!recentFailedTitle_.empty()) {
      s.StatusText = copyText_.downloadFailed(truncateRunes(recentFailedTitle_, 32));
    } else if (!recentTitle_.empty()) {
      s.StatusText = copyText_.recentCompleted(truncateRunes(recentTitle_, 32));
      // Set only together with the completion line, so a failure line carries no video to open.
      s.RecentVideoID = recentVideoID_;
    }
    return s;
  }

  // Pointers into the map avoid copying the tasks; they stay valid because the lock prevents
  // changes meanwhile.
  std::vector<const trayTask*> order;
  order.reserve(activeTasks_.size());
  for (const auto& [id, task] : activeTasks_) order.push_back(&task);
  // Downloads first, then processing, then queued, with the oldest first in each group. Ids are
  // the map's keys and so differ, which makes the order, and thus the snapshot, the same for the
  // same tasks.
  std::sort(order.begin(), order.end(), [](const trayTask* a, const trayTask* b) {
    const int ra = StatusRank(a->Status), rb = StatusRank(b->Status);
    if (ra != rb) return ra < rb;
    if (a->CreatedAt != b->CreatedAt) return a->CreatedAt < b->CreatedAt;
    return a->ID < b->ID;
  });

  const int n = static_cast<int>(order.size());
  const trayTask& primary = *order[0];
  const std::string primaryName = DisplayName(primary);
  const int p = TaskPercent(primary);
  s.Tooltip = copyText_.tooltipDownloading(p, truncateRunes(primaryName, 48));
  // The percentage is that of the first task in the order, not an average over all n.
  s.StatusText = copyText_.downloadingStatus(n, p);
  s.IndicatorLabel = n == 1 ? fmt::format("↓ {}%", p) : fmt::format("↓ {}% ({})", p, n);
  // A lone task has room for its speed. With more, the second line gives the primary task's
  // percentage and the third the next task.
  if (n == 1) {
    const std::string name = truncateRunes(primaryName, 36);
    const std::string_view speed = text::TrimSpace(primary.Speed);
    if (speed.empty()) {
      s.DetailText = name;
    } else if (name.empty()) {
      s.DetailText = std::string(speed);
    } else {
      s.DetailText = fmt::format("{} · {}", name, speed);
    }
  } else {
    const trayTask& secondary = *order[1];
    s.DetailText = fmt::format("{} · {}%", truncateRunes(primaryName, 28), p);
    s.ExtraText = fmt::format("{} · {}%", truncateRunes(DisplayName(secondary), 28), TaskPercent(secondary));
    // Two tasks are named, so four in total add " (+2)".
    if (n > 2) s.ExtraText += fmt::format(" (+{})", n - 2);
  }
  return s;
}

std::string trayVersionText(std::string_view version) { return fmt::format("Lumaread v{}", version); }

std::string aboutMessage(const nativeCopy& copy, std::string_view version) {
  return fmt::format("Lumaread v{}\n\n{}", version, copy.aboutDesc);
}

std::vector<TrayMenuItem> buildTrayMenu(const nativeCopy& copy, std::string_view version,
                                        const trayStatusSnapshot& snapshot) {
  const bool statusShown = !snapshot.StatusText.empty();
  // Hidden lines stay in the list instead of being left out, which keeps positions fixed. The
  // kTray...Item constants index the first four entries, so a line inserted among them requires
  // changing those too.
  return {
      {.label = snapshot.StatusText, .visible = statusShown, .action = TrayAction::kOpenRecentOrShow},
      {.label = snapshot.DetailText, .enabled = false, .visible = !snapshot.DetailText.empty()},
      {.label = snapshot.ExtraText, .enabled = false, .visible = !snapshot.ExtraText.empty()},
      {.separator = true, .visible = statusShown},
      {.label = copy.showApp, .action = TrayAction::kShowApp},
      {.label = copy.openFolder, .action = TrayAction::kOpenFolder},
      {.label = copy.preferences, .action = TrayAction::kPreferences},
      {.label = copy.resumeAll, .visible = snapshot.Resumable > 0, .action = TrayAction::kResumeAll},
      {.separator = true},
      {.label = copy.checkUpdates, .action = TrayAction::kCheckUpdates},
      {.label = copy.about, .action = TrayAction::kAbout},
      {.label = trayVersionText(version), .enabled = false},
      {.separator = true},
      {.label = copy.quit, .action = TrayAction::kQuit},
  };
}

UpdateCheckOutcome updateCheckOutcome(const nativeCopy& copy, std::string_view version,
                                      std::string_view stage, std::string_view error) {
  // Must come before the general error case, which would otherwise wrap this text in the "failed"
  // message.
  if (stage == "error" && error == updater::kErrNotConfigured) return {false, copy.updateTitle, copy.updateNotConfigured};
  if (stage == "error") return {false, copy.updateTitle, copy.updateFailed(translateUpdaterError(copy, error))};
  if (stage == "available" || stage == "downloading" || stage == "downloaded" || stage == "installing" ||
      stage == "installed") {
    return {true, {}, {}};
  }
  // Stages not named above, "idle" among them, are reported as up to date.
  return {false, copy.updateTitle, copy.upToDate(version)};
}

}  // namespace lumaread::desktop
