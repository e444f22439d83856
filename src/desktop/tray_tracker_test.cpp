/*
 * Checks the tray logic by feeding event payloads to a tracker and comparing the snapshot text and
 * the changed flag with exact strings. The fixture gives each of its tests a fresh tracker with
 * English copy, and the events within a test build on one another, so their order matters.
 * Separate tests cover the rounding and cutting helpers, the menu layout, and the dialogs in
 * several languages.
 */
#include "desktop/tray_tracker.h"
#include "library/records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "updater/manager.h"

namespace lumaread::desktop {
namespace {

// The video id defaults to "vid_" plus the task id, and speed is left out when empty, so the
// optional key is also tested as absent.
Json Task(const std::string& id, const std::string& status, double progress, const std::string& title,
          int64_t createdAt = 1000, const std::string& speed = "", const std::string& videoId = "") {
  Json t = {{"id", id},
            {"videoId", videoId.empty() ? "vid_" + id : videoId},
            {"title", title},
            {"status", status},
            {"progress", progress},
            {"createdAt", createdAt}};
  if (!speed.empty()) t["speed"] = speed;
  return t;
}

class TrayTrackerTest : public ::testing::Test {
 protected:
  // The timestamp is always 0 because ApplyEvent does not use it.
  trayDownloadTracker::Applied Update(const Json& task) { return tracker.ApplyEvent("task.updated", task, 0); }
  trayDownloadTracker tracker{"0.1.1", getNativeCopy("en")};
};

TEST(ClampPercent, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  // The pairs sit on both sides of each edge: 0.4 and 0.5 around the first step up, 99.4 and 99.5
  // around the last. Positive infinity gives 0, not 100.
  const std::pair<double, int> cases[] = {
      {std::nan(""), 0}, {inf, 0}, {-inf, 0}, {-5, 0}, {0, 0},      {0.4, 0},  {0.5, 1},
      {42.6, 43},        {42.5, 43}, {99.4, 99}, {99.5, 100}, {100, 100}, {250, 100},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clampPercent(in), want) << in;
}

TEST(TruncateRunes, Table) {
  struct Case {
    std::string in;
    int limit;
    std::string want;
  };
  const Case cases[] = {
      {"  short  ", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"eleven char", 10, "eleven ch…"},
      {"abcd efgh", 6, "abcd…"},  // trailing space before the ellipsis is trimmed
      {"abc", 1, "…"},
      {"abc", 0, "abc"},
      {"abc", -3, "abc"},
      {"一二三四五六", 4, "一二三…"},  // counts code points, not bytes
      {"ab\xFF\xFE" "cd", 4, "ab\xEF\xBF\xBD…"},  // invalid bytes are one character each
  };
  for (const Case& c : cases) EXPECT_EQ(truncateRunes(c.in, c.limit), c.want) << c.in;
  // 36 is the limit used for the name of a single task: 35 characters and the ellipsis.
  EXPECT_EQ(truncateRunes(std::string(40, 'x'), 36), std::string(35, 'x') + "…");
}

TEST_F(TrayTrackerTest, SingleDownloadShowsPercentNameAndSpeed) {
  // The padding in title and speed must be gone from the lines, and 42.6 must round to 43.
  const auto r = Update(Task("t1", "downloading", 42.6, "  My Talk  ", 1, " 1.2MiB/s "));
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.snapshot.Tooltip, "Lumaread — Downloading (43%): My Talk");
  EXPECT_EQ(r.snapshot.StatusText, "↓ Downloading · 43%");
  EXPECT_EQ(r.snapshot.DetailText, "My Talk · 1.2MiB/s");
  EXPECT_EQ(r.snapshot.ExtraText, "");
  EXPECT_EQ(r.snapshot.RecentVideoID, "");

  // Forty characters exceed the 36 allowed in the detail line but fit the 48 of the tooltip, so
  // only the former is cut.
  const std::string longTitle(40, 'T');
  const auto cut = Update(Task("t1", "downloading", 50, longTitle, 1));
  // This update has no speed, and the earlier one must not linger: the same id replaces the whole
  // record, and the " · " separator goes too.
  EXPECT_EQ(cut.snapshot.DetailText, std::string(35, 'T') + "…");
  EXPECT_EQ(cut.snapshot.Tooltip, "Lumaread — Downloading (50%): " + longTitle);

  // Without a title the video id stands in.
  const auto untitled = Update(Task("t1", "queued", 0, " ", 1, "", "abcd1234"));
  EXPECT_EQ(untitled.snapshot.DetailText, "abcd1234");
}

TEST_F(TrayTrackerTest, ManyTasksOrderDownloadingThenProcessingThenQueuedByAge) {
  // Sent newest first and with the tied ids reversed, so neither arrival order nor map order alone
  // gives the expected result.
  Update(Task("q-new", "queued", 0, "Queued newest", 400));
  Update(Task("q-b", "queued", 0, "Queued tie b", 200));
  Update(Task("q-a", "queued", 0, "Queued tie a", 200));
  // It is the youngest task, yet its status puts it ahead of the three queued ones, and its
  // progress of 12 shows as 99%.
  const auto r = Update(Task("p", "processing", 12, "Processing one", 900));
  EXPECT_EQ(r.snapshot.StatusText, "↓ Downloading (4) · 99%");
  EXPECT_EQ(r.snapshot.Tooltip, "Lumaread — Downloading (99%): Processing one");
  EXPECT_EQ(r.snapshot.DetailText, "Processing one · 99%");
  // Same age: the smaller id first.
  EXPECT_EQ(r.snapshot.ExtraText, "Queued tie a · 0% (+2)");

  // Younger still, but a download outranks the rest. The limit of 28 keeps 27 characters of the 39
  // in the title, and five tasks less the two named leave "+3".
  const auto d = Update(Task("d", "downloading", 7.2, "A downloading title that is rather long", 999));
  EXPECT_EQ(d.snapshot.DetailText, "A downloading title that is… · 7%");
  EXPECT_EQ(d.snapshot.ExtraText, "Processing one · 99% (+3)");
}

TEST_F(TrayTrackerTest, FailureNoticeClearsWhenATaskBecomesActive) {
  // The task must go from active to failed, so both its removal and the new notice are at work.
  Update(Task("t1", "downloading", 10, "Broken"));
  const auto failed = Update(Task("t1", "failed", 10, "Broken"));
  EXPECT_TRUE(failed.changed);
  EXPECT_EQ(failed.snapshot.Tooltip, "Lumaread v0.1.1");
  EXPECT_EQ(failed.snapshot.StatusText, "✕ Download failed: Broken");
  EXPECT_EQ(failed.snapshot.DetailText, "");
  // A failure line opens no video, although the failed task had one.
  EXPECT_EQ(tracker.RecentVideoID(), "");

  const auto queued = Update(Task("t2", "queued", 0, "Next"));
  EXPECT_TRUE(queued.changed);
  EXPECT_EQ(queued.snapshot.StatusText, "↓ Downloading · 0%");
  // Canceling leaves no notice of its own, so the empty line proves that queuing t2 erased the old
  // failure instead of merely covering it.
  const auto done = Update(Task("t2", "canceled", 0, "Next"));
  EXPECT_TRUE(done.changed);
  EXPECT_EQ(done.snapshot.StatusText, "");  // the failure is not shown again
}

TEST_F(TrayTrackerTest, FailedAutomaticTranslationStaysUntilItSucceeds) {
  // The "auto" key is added only for automatic runs; a manual run is told by its absence.
  auto report = [&](const std::string& stage, bool automatic) {
    Json p{{"videoId", "vid1"}, {"stage", stage}, {"title", "Talk"}};
    if (automatic) p["auto"] = true;
    return tracker.ApplyEvent("ai.translate", p, 0);
  };
  EXPECT_FALSE(report("failed", false).changed) << "the page shows its own runs";
  // No failure is recorded yet, so there is nothing for a starting run to clear.
  EXPECT_FALSE(report("translating", true).changed);
  const auto failed = report("failed", true);
  EXPECT_TRUE(failed.changed);
  EXPECT_EQ(failed.snapshot.StatusText, "✕ Subtitle translation failed: Talk (open to retry)");
  EXPECT_EQ(tracker.RecentVideoID(), "") << "the status line shows the main window, where Retry is";
  // "incomplete" is treated like "failed" and gives the same text.
  EXPECT_EQ(report("incomplete", true).snapshot.StatusText, "✕ Subtitle translation failed: Talk (open to retry)");
  // The retry is not automatic, yet it clears the notice because its video id matches the recorded
  // one.
  const auto retried = report("translating", false);
  EXPECT_TRUE(retried.changed);
  EXPECT_EQ(retried.snapshot.StatusText, "");
}

TEST_F(TrayTrackerTest, CompletionOffersTheVideoUntilSomethingElseHappens) {
  // The explicit video id lets the later checks tell the video apart from the task.
  Update(Task("t1", "downloading", 90, "Lecture", 1, "", "lec12345"));
  const auto done = Update(Task("t1", "completed", 100, "Lecture", 1, "", "lec12345"));
  EXPECT_TRUE(done.changed);
  EXPECT_EQ(done.snapshot.StatusText, "✓ Completed: Lecture");
  EXPECT_EQ(done.snapshot.RecentVideoID, "lec12345");
  EXPECT_EQ(tracker.RecentVideoID(), "lec12345");

  // While another task is active the status line shows the main window instead.
  Update(Task("t2", "queued", 0, "Other"));
  EXPECT_EQ(tracker.RecentVideoID(), "");
  // The padded id must be trimmed to match. With t2 gone the completion line returns, because an
  // active task hides that notice without erasing it.
  const auto removed = tracker.ApplyEvent("task.deleted", Json{{"taskId", " t2 "}}, 0);
  EXPECT_TRUE(removed.changed);
  EXPECT_EQ(removed.snapshot.StatusText, "✓ Completed: Lecture");
  EXPECT_EQ(tracker.RecentVideoID(), "lec12345");

  // Deleting another video changes nothing; deleting this one clears the notice.
  EXPECT_FALSE(tracker.ApplyEvent("video.deleted", Json{{"videoId", "other123"}}, 0).changed);
  // The trailing space again needs trimming before the id can match the completed video.
  const auto deleted = tracker.ApplyEvent("video.deleted", Json{{"videoId", "lec12345 "}}, 0);
  EXPECT_TRUE(deleted.changed);
  EXPECT_EQ(deleted.snapshot.StatusText, "");
  EXPECT_EQ(deleted.snapshot.RecentVideoID, "");
  EXPECT_EQ(tracker.RecentVideoID(), "");
}

TEST_F(TrayTrackerTest, IgnoredEventsLeaveTheTrayUnchanged) {
  // A non-empty starting state lets each ignored event be compared with something real; t1 must
  // survive them all.
  const auto first = Update(Task("t1", "downloading", 20, "Clip"));
  ASSERT_TRUE(first.changed);
  // The entries fail at different points: an empty id, a payload that is no object, a key of the
  // wrong type, an id that is unknown or blank, and an event type the tracker does not handle. The
  // progress "80" is a string, which rejects the entire record.
  const std::pair<std::string, Json> ignored[] = {
      {"task.updated", Task("", "downloading", 80, "No id")},
      {"task.updated", Json("not a task")},
      {"task.updated", Json{{"id", 5}, {"status", "downloading"}}},
      {"task.updated", Json{{"id", "t9"}, {"status", "downloading"}, {"progress", "80"}}},
      {"task.deleted", Json{{"taskId", "unknown"}}},
      {"task.deleted", Json{{"taskId", "  "}}},
      {"task.deleted", Json::array({"t1"})},
      {"video.deleted", Json{{"videoId", ""}}},
      {"video.ready", Json{{"videoId", "x"}}},
      // a cancel of a task that was never active
      {"task.updated", Task("t7", "canceled", 0, "Never seen")},
  };
  for (const auto& [type, payload] : ignored) {
    const auto r = tracker.ApplyEvent(type, payload, 0);
    EXPECT_FALSE(r.changed) << type << " " << payload.dump();
    // An ignored event returns the last snapshot, not an empty one, so a caller may still use it.
    EXPECT_EQ(r.snapshot, first.snapshot) << type << " " << payload.dump();
  }
}

TEST_F(TrayTrackerTest, IdenticalSnapshotsUpdateTheTrayOnce) {
  // The very first snapshot counts as a change.
  EXPECT_TRUE(Update(Task("t1", "downloading", 42.6, "Clip", 1, "1MiB/s")).changed);
  // 42.7 rounds to the same percentage and the speed did not change.
  const auto same = Update(Task("t1", "downloading", 42.7, "Clip", 1, "1MiB/s"));
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(same.snapshot.StatusText, "↓ Downloading · 43%");
  // Speed alone is enough for an update, since it is part of the detail line.
  EXPECT_TRUE(Update(Task("t1", "downloading", 42.7, "Clip", 1, "2MiB/s")).changed);
  EXPECT_TRUE(Update(Task("t1", "downloading", 44, "Clip", 1, "2MiB/s")).changed);
}

TEST_F(TrayTrackerTest, IndicatorLabelCarriesThePercentageWhileTasksRun) {
  struct Step {
    const char* type;
    Json payload;
    const char* label;
  };
  // The steps form one sequence. While t1 is processing, its 96 reads 99%; when it completes, t2
  // is the only task left, so the label falls to "↓ 0%" without a count. Deleting t2 leaves it
  // empty.
  const Step steps[] = {
      {"task.updated", Task("t1", "queued", 0, "A", 1), "↓ 0%"},
      {"task.updated", Task("t1", "downloading", 42.6, "A", 1), "↓ 43%"},
      {"task.updated", Task("t2", "queued", 0, "B", 2), "↓ 43% (2)"},
      {"task.updated", Task("t1", "processing", 96, "A", 1), "↓ 99% (2)"},
      {"task.updated", Task("t1", "completed", 100, "A", 1), "↓ 0%"},
      {"task.deleted", Json{{"taskId", "t2"}}, ""},
  };
  for (const auto& s : steps) {
    const auto r = tracker.ApplyEvent(s.type, s.payload, 0);
    EXPECT_TRUE(r.changed) << s.payload.dump();
    EXPECT_EQ(r.snapshot.IndicatorLabel, s.label) << s.payload.dump();
  }
  // size() counts bytes, but both strings start with the same arrow, so the comparison still tells
  // which is longer.
  EXPECT_GE(kTrayIndicatorLabelGuide.size(), std::string_view("↓ 100% (2)").size());
}

TEST(TrayMenu, FollowsTheSnapshot) {
  const nativeCopy& en = getNativeCopy("en");
  const auto idle = buildTrayMenu(en, "0.1.1", {});
  // The bare indexes below depend on this exact layout, so adding or moving a menu item means
  // renumbering them.
  ASSERT_EQ(idle.size(), 14u);
  EXPECT_FALSE(idle[kTrayStatusItem].visible);
  EXPECT_FALSE(idle[kTrayDetailItem].visible);
  // The detail line is information only and stays disabled even when shown.
  EXPECT_FALSE(idle[kTrayDetailItem].enabled);
  EXPECT_FALSE(idle[kTrayStatusSeparator].visible);
  EXPECT_EQ(idle[4].label, "Show Window");
  EXPECT_EQ(idle[4].action, TrayAction::kShowApp);
  EXPECT_EQ(idle[6].action, TrayAction::kPreferences);
  EXPECT_EQ(idle[7].action, TrayAction::kResumeAll);
  EXPECT_FALSE(idle[7].visible);  // nothing to resume
  EXPECT_TRUE(idle[8].separator);
  EXPECT_EQ(idle[11].label, "Lumaread v0.1.1");
  EXPECT_FALSE(idle[11].enabled);
  EXPECT_EQ(idle[13].label, "Quit");
  EXPECT_EQ(idle[13].action, TrayAction::kQuit);
  // A single non-zero Resumable reveals the item while the rest of the snapshot is empty.
  EXPECT_TRUE(buildTrayMenu(en, "0.1.1", {.Resumable = 2})[7].visible);

  // ExtraText is left out to show that each status line is hidden by its own text, not as a group.
  const auto busy = buildTrayMenu(en, "0.1.1", {.Tooltip = "t", .StatusText = "s", .DetailText = "d"});
  EXPECT_TRUE(busy[kTrayStatusItem].visible);
  EXPECT_EQ(busy[kTrayStatusItem].action, TrayAction::kOpenRecentOrShow);
  EXPECT_TRUE(busy[kTrayDetailItem].visible);
  EXPECT_FALSE(busy[kTrayExtraItem].visible);
  // The separator follows StatusText, so the idle menu does not begin with a rule.
  EXPECT_TRUE(busy[kTrayStatusSeparator].visible);
}

TEST(TrayTracker, InterruptedJobsOfferResumeUntilTheyRunOrGo) {
  trayDownloadTracker tracker("0.1.1", getNativeCopy("en"));
  // Seeding is the first snapshot here, so it reports a change.
  auto seeded = tracker.SeedInterrupted({"a", "b"});
  EXPECT_TRUE(seeded.changed);
  EXPECT_EQ(seeded.snapshot.Resumable, 2);
  // Builds a record with an error message, which Task() does not offer and the interrupted check
  // needs.
  auto task = [](const char* id, const char* status, std::string_view error) {
    return Json{{"id", id}, {"videoId", "v"}, {"title", "T"}, {"status", status}, {"errorMessage", std::string(error)}};
  };
  // Resumed: queued again, so no longer offered.
  auto resumed = tracker.ApplyEvent("task.updated", task("a", "queued", ""), 0);
  EXPECT_TRUE(resumed.changed);
  EXPECT_EQ(resumed.snapshot.Resumable, 1);
  // "b" was never active in this tracker, so its deletion works only through the interrupted set:
  // 1 goes to 0.
  EXPECT_EQ(tracker.ApplyEvent("task.deleted", Json{{"taskId", "b"}}, 0).snapshot.Resumable, 0);
  // "c" arrives with the interrupted message and raises the count to 1. "d" fails for another
  // reason, so the count stays there.
  EXPECT_EQ(tracker.ApplyEvent("task.updated", task("c", "failed", library::kInterruptedMessage), 0).snapshot.Resumable, 1);
  EXPECT_EQ(tracker.ApplyEvent("task.updated", task("d", "failed", "yt-dlp failed: x"), 0).snapshot.Resumable, 1);
  EXPECT_EQ(getNativeCopy("ja").resumeAll, "中断したダウンロードを再開");
}

TEST(TrayDialogs, AboutAndUpdateCheckOutcomes) {
  const nativeCopy& en = getNativeCopy("en");
  EXPECT_EQ(aboutMessage(en, "0.1.1"), "Lumaread v0.1.1\n\n" + en.aboutDesc);

  // "idle" is none of the error or update stages and so gets the up-to-date message.
  const auto upToDate = updateCheckOutcome(en, "0.1.1", "idle", "");
  EXPECT_FALSE(upToDate.available);
  EXPECT_EQ(upToDate.dialogTitle, "Check for Updates");
  EXPECT_EQ(upToDate.dialogMessage, "You are up to date (Lumaread v0.1.1).");

  const auto failed = updateCheckOutcome(en, "0.1.1", "error", "manifest: 404");
  // An error text with no known translation is passed on unchanged below the heading.
  EXPECT_EQ(failed.dialogMessage, "Unable to check for updates.\n\nmanifest: 404");
  // A build without an update server says so in the user's language.
  EXPECT_EQ(updateCheckOutcome(getNativeCopy("fr"), "0.1.1", "error", updater::kErrNotConfigured).dialogMessage,
            "Cette version de Lumaread n’est pas configurée pour rechercher des mises à jour.");

  // The updater's fixed Chinese texts are shown in the user's language, the detail kept.
  struct Case {
    const char* locale;
    std::string error;
    const char* message;
  };
  // A known text is translated and what follows it is kept, such as "HTTP 503" or the key details.
  // The Chinese locale leaves it as it is. In the last case the missing ": " means that nothing
  // matches, so the original text appears under the Vietnamese heading.
  const Case cases[] = {
      {"en", "检查更新失败: HTTP 503", "Unable to check for updates.\n\nUpdate check failed: HTTP 503"},
      {"ja", std::string(updater::kErrUnsigned), "アップデートの確認に失敗しました。\n\nアップデート情報に署名がありません"},
      {"fr", std::string(updater::kErrWrongKey) + ": signed with key ab, this build trusts cd",
       "Impossible de vérifier les mises à jour.\n\nLe manifeste de mise à jour est signé avec une clé que cette version "
       "ne reconnaît pas: signed with key ab, this build trusts cd"},
      {"zh", "检查更新失败: HTTP 503", "检查更新失败，请稍后重试。\n\n检查更新失败: HTTP 503"},
      {"vi", "检查更新失败HTTP", "Không thể kiểm tra cập nhật.\n\n检查更新失败HTTP"},  // no ": ": not the prefix
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updateCheckOutcome(getNativeCopy(c.locale), "0.1.1", "error", c.error).dialogMessage, c.message) << c.locale;
  }

  // Stages after "available" count too, so a check made while an update is being downloaded or
  // installed does not claim that the program is up to date.
  for (const char* stage : {"available", "downloading", "downloaded", "installing", "installed"}) {
    EXPECT_TRUE(updateCheckOutcome(en, "0.1.1", stage, "").available) << stage;
  }
}

}  // namespace
}  // namespace lumaread::desktop
