/*
 * These tests pin the exact numbers and outcomes of the desktop window rules: sizing and placing
 * windows, what the closing hooks answer, and how imported paths become video ids. The geometry
 * and option tests compare plain results and need no shell or display. The closing tests run calls
 * in sequence on one windowFlags object, so their order is part of what they check. The import
 * tests replace the importer with a fake that records its calls, and the picker test runs the
 * generated patterns through fnmatch to see which file names they let through.
 */
#include "desktop/windows.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/subtitle_import.h"

namespace lumaread::desktop {
namespace {

// Takes the work area first although ScreenInfo stores the bounds first, because most cases vary
// only the work area. The braces in the return put the two back in member order.
ScreenInfo Screen(WindowRect work, WindowRect bounds = {0, 0, 1920, 1080}) { return {bounds, work}; }

TEST(FitWindowToScreen, CapsToTheWorkAreaAndKeepsAMinimumSize) {
  // The 32 pixel margin leaves 1000 - 32 = 968 by 700 - 32 = 668, and centring that in the area
  // gives (1000 - 968) / 2 = 16 on both axes.
  const auto screen = Screen({0, 0, 1000, 700});
  EXPECT_EQ(fitWindowToScreen(std::nullopt, std::nullopt, screen, 1240, 760),
            (WindowFit{.width = 968, .height = 668, .x = 16, .y = 16}));
  // Raised to the minimum, the window is centred at (1000 - 480) / 2 = 260 and (700 - 320) / 2 =
  // 190.
  EXPECT_EQ(fitWindowToScreen(std::nullopt, std::nullopt, screen, 300, 200),
            (WindowFit{.width = 480, .height = 320, .x = 260, .y = 190}));
  // A work area too small for the minimum: the minimum wins, pinned to the area's corner.
  EXPECT_EQ(fitWindowToScreen(std::nullopt, std::nullopt, Screen({10, 20, 400, 300}), 960, 540),
            (WindowFit{.width = 480, .height = 320, .x = 10, .y = 20}));
}

TEST(FitWindowToScreen, UsesScreenBoundsWhenTheWorkAreaIsEmpty) {
  // A zero width is enough to make the work area count as empty, although its height is 700. The
  // bounds then allow up to 1248 x 768, so the request is kept whole and centred at 100 + (1280 -
  // 1240) / 2 = 120 and (800 - 760) / 2 = 20.
  const auto screen = Screen({0, 0, 0, 700}, {100, 0, 1280, 800});
  EXPECT_EQ(fitWindowToScreen(std::nullopt, std::nullopt, screen, 1240, 760),
            (WindowFit{.width = 1240, .height = 760, .x = 120, .y = 20}));
}

TEST(FitWindowToScreen, CentresOnTheMainWindowOnItsScreen) {
  const auto mainScreen = Screen({0, 0, 1920, 1080});
  // The second work area starts at x = 1920, so a result placed on the wrong screen shows at once
  // in x. The last case lands at 1920 + (1280 - 800) / 2 = 2160, while the earlier ones stay below
  // 1920.
  const auto other = Screen({1920, 0, 1280, 1024});
  // Main window at (100,100) 400x300: centre (300,250).
  EXPECT_EQ(fitWindowToScreen(mainScreen, WindowRect{100, 100, 400, 300}, other, 480, 320),
            (WindowFit{.width = 480, .height = 320, .x = 60, .y = 90}));
  // Near the right edge the window is pulled back inside the area.
  EXPECT_EQ(fitWindowToScreen(mainScreen, WindowRect{1500, 0, 400, 300}, other, 800, 600),
            (WindowFit{.width = 800, .height = 600, .x = 1120, .y = 0}));
  // A main window without a size: centred on its screen's area.
  EXPECT_EQ(fitWindowToScreen(mainScreen, WindowRect{1500, 0, 0, 0}, other, 800, 600),
            (WindowFit{.width = 800, .height = 600, .x = 560, .y = 240}));
  // Main screen unknown: the window's own screen, and no anchor.
  EXPECT_EQ(fitWindowToScreen(std::nullopt, WindowRect{100, 100, 400, 300}, other, 800, 600),
            (WindowFit{.width = 800, .height = 600, .x = 2160, .y = 212}));
}

TEST(FitWindowToScreen, WithoutAnyScreenOnlyCentres) {
  // Only centerOnly is checked; the size and position fields are left open here.
  const auto fit = fitWindowToScreen(std::nullopt, std::nullopt, std::nullopt, 1240, 760);
  EXPECT_TRUE(fit.centerOnly);
}

TEST(ComputeCenteredWindowOrigin, ClampsAndRounds) {
  struct Case {
    double cx, cy, w, h, ax, ay, aw, ah;
    WindowOrigin want;
  };
  // Each row gives the anchor, the window size, the area and the expected corner. The first is 400
  // - 200 / 2 = 300 and 300 - 100 / 2 = 250. In the rounding rows 999.5 becomes 1000 and -1000.5
  // becomes -1001, which tells rounding away from zero apart from rounding up.
  const Case cases[] = {
      {400, 300, 200, 100, 0, 0, 800, 600, {300, 250}},
      // wider than the area: its left edge, whatever the anchor
      {5000, 300, 1000, 100, 0, 0, 800, 600, {0, 250}},
      {-5000, 300, 1000, 100, 0, 0, 800, 600, {0, 250}},
      // sticking out on the right / bottom, or left / top
      {790, 590, 200, 100, 0, 0, 800, 600, {600, 500}},
      {10, 10, 200, 100, 0, 0, 800, 600, {0, 0}},
      // halves away from zero, on both sides of the origin
      {1000, 500, 1, 1, 0, 0, 2000, 1000, {1000, 500}},
      {-1000, 500, 1, 1, -2000, 0, 2000, 1000, {-1001, 500}},
      {100.2, 100.2, 100, 100, 0, 0, 800, 600, {50, 50}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(computeCenteredWindowOrigin(c.cx, c.cy, c.w, c.h, c.ax, c.ay, c.aw, c.ah), c.want)
        << c.cx << "," << c.cy << " " << c.w << "x" << c.h;
  }
}

TEST(WindowOptions, MainAndPlayer) {
  const WindowOptions main = mainWindowOptions();
  EXPECT_EQ(main.title, "Lumaread");
  EXPECT_EQ(main.width, 1180);
  EXPECT_EQ(main.minHeight, 580);
  EXPECT_TRUE(main.fileDrop);

  // The title carries blanks on both sides and a newline, so trimming has to cover more than
  // spaces.
  const WindowOptions side = playerWindowOptions("  A talk \n", "abc_123", true);
  EXPECT_EQ(side.name, "player");
  EXPECT_EQ(side.title, "A talk");
  EXPECT_EQ(side.width, 1240);
  EXPECT_EQ(side.height, 760);
  EXPECT_EQ(side.minWidth, 480);
  EXPECT_EQ(side.startPage, "/?view=player&videoId=abc_123");
  EXPECT_FALSE(side.fileDrop);

  // A title of blanks counts as empty once trimmed. The id shows why escaping matters: a raw &
  // would end the videoId parameter early. The é is escaped byte by byte from its UTF-8 form,
  // giving two groups.
  const WindowOptions plain = playerWindowOptions("   ", "a b&c/é", false);
  EXPECT_EQ(plain.title, "Lumaread Player");
  EXPECT_EQ(plain.width, 960);
  EXPECT_EQ(plain.height, 540);
  EXPECT_EQ(plain.startPage, "/?view=player&videoId=a+b%26c%2F%C3%A9");
}

TEST(WindowFlags, ClosingHooks) {
  windowFlags flags;
  EXPECT_FALSE(flags.allowMainClose());

  flags.notePlayerOpen(/*hideMain=*/true, /*mainWindowExists=*/true);
  // The result is kept in a variable because onPlayerClose clears the restore flag as it reads it;
  // a second call would no longer report showMain.
  auto close = flags.onPlayerClose(/*isFullscreen=*/true);
  EXPECT_FALSE(close.allowClose);
  EXPECT_TRUE(close.leaveFullscreen);
  EXPECT_TRUE(close.showMain);
  // Consumed by the first close.
  EXPECT_FALSE(flags.onPlayerClose(false).showMain);

  // A later open without hideMain clears the restore.
  flags.notePlayerOpen(true, true);
  // The later open overwrites the flag instead of adding to it, so the pending restore from the
  // line before is lost.
  flags.notePlayerOpen(false, true);
  EXPECT_FALSE(flags.onPlayerClose(false).showMain);
  // No main window: nothing to restore.
  flags.notePlayerOpen(true, false);
  EXPECT_FALSE(flags.onPlayerClose(false).showMain);

  // Quitting cannot be undone on this object, so these checks have to come last.
  flags.setQuitting();
  EXPECT_TRUE(flags.allowMainClose());
  EXPECT_TRUE(flags.onPlayerClose(true).allowClose);
}

TEST(WindowFlags, MainCloseWithoutTrayQuits) {
  using C = windowFlags::MainClose;
  // One object serves all the rows, since onMainClose changes no state.
  windowFlags flags;
  struct Case {
    bool tray;
    size_t active;
    C want;
  };
  // With a tray the task count makes no difference, because hiding interrupts nothing. Without
  // one, the count decides between quitting and asking first.
  for (auto c : {Case{true, 0, C::kHide}, Case{true, 3, C::kHide}, Case{false, 0, C::kQuit},
                 Case{false, 2, C::kConfirmQuit}}) {
    EXPECT_EQ(flags.onMainClose(c.tray, c.active), c.want) << c.tray << " " << c.active;
  }
  EXPECT_EQ(windowFlags::quitRequest(false, 1), C::kConfirmQuit);
  EXPECT_EQ(windowFlags::quitRequest(true, 1), C::kQuit);
  EXPECT_EQ(windowFlags::quitRequest(false, 0), C::kQuit);
  flags.setQuitting();
  // Quitting is tested before the tray and the tasks, so the two active tasks no longer lead to a
  // question.
  EXPECT_EQ(flags.onMainClose(false, 2), C::kClose);
  EXPECT_EQ(flags.onMainClose(true, 0), C::kClose);
}

// The fake keeps a reference to calls, so the vector must outlive the returned function. A path
// containing "bad" fails, one containing "noid" succeeds with an empty id, and any other yields
// "loc_" plus the first character of the file name: "/in/x.mkv" gives "loc_x".
ImportFileFn FakeImport(std::vector<std::string>& calls) {
  return [&calls](const std::string& path) -> Result<std::string> {
    calls.push_back(path);
    if (path.find("bad") != std::string::npos) return Fail("probe failed: " + path);
    if (path.find("noid") != std::string::npos) return std::string();
    return "loc_" + path.substr(path.rfind('/') + 1, 1);
  };
}

TEST(ImportDroppedFiles, ImportsSupportedVideosAndSkipsFailures) {
  std::vector<std::string> calls;
  const auto isVideo = [](const std::string& p) { return p.ends_with(".mp4") || p.ends_with(".mkv"); };
  // The folder and the text file are filtered out before the importer sees them. Of the three
  // paths that reach it, one fails and one has no id, so a single id remains.
  const auto ids = importDroppedFiles({"/in/folder", "/in/notes.txt", "/in/bad.mp4", "/in/x.mkv", "/in/noid.mp4"},
                                      isVideo, FakeImport(calls));
  EXPECT_EQ(ids, std::vector<std::string>{"loc_x"});
  EXPECT_EQ(calls, (std::vector<std::string>{"/in/bad.mp4", "/in/x.mkv", "/in/noid.mp4"}));
  EXPECT_TRUE(importDroppedFiles({"/in/folder", "/in/notes.txt"}, isVideo, FakeImport(calls)).empty());
}

TEST(ImportPickedFiles, ReportsTheFirstErrorOnlyWhenNothingWasImported) {
  std::vector<std::string> calls;
  // One success is enough to make the whole call succeed, and both errors around it are dropped
  // from the result.
  const auto mixed = importPickedFiles({"/v/bad1.mp4", "/v/a.mp4", "/v/bad2.mp4"}, FakeImport(calls));
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(*mixed, std::vector<std::string>{"loc_a"});

  const auto failed = importPickedFiles({"/v/bad1.mp4", "/v/bad2.mp4"}, FakeImport(calls));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "probe failed: /v/bad1.mp4");

  // Picking nothing is a success with an empty list, since there is no error to report.
  const auto none = importPickedFiles({}, FakeImport(calls));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(PickerFilters, MatchExtensionsWhateverTheirCaseAndOfferAllFiles) {
  // The French copy changes only the label of the catch-all filter; the name passed in is used as
  // it is.
  const auto video = pickerFilters(kVideoFilterName, kVideoFilterPattern, getNativeCopy("fr"));
  const auto subtitle = pickerFilters("Subtitle", kSubtitleFilterPattern, getNativeCopy("en"));
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[0].name, "Video Files");
  EXPECT_EQ(video[0].patterns.size(), 9u);
  EXPECT_EQ(video[1].name, "Tous les fichiers");
  EXPECT_EQ(video[1].patterns, std::vector<std::string>{"*"});
  EXPECT_EQ(subtitle[1].name, "All files");
  // What the picker shows under a filter (GTK's globs are fnmatch-style).
  auto shows = [](const FileFilter& f, const std::string& file) {
    // fnmatch returns 0 on a match, and without flags it respects case, so any tolerance for case
    // must come from the patterns themselves.
    return std::any_of(f.patterns.begin(), f.patterns.end(),
                       [&](const std::string& p) { return ::fnmatch(p.c_str(), file.c_str(), 0) == 0; });
  };
  struct Case {
    const char* file;
    bool video;
    bool subtitle;
  };
  // A glob has to match the whole name, which keeps out "clip.mp4.part" and "page.tsx" although
  // they contain a known extension. "MP4" fails for lack of a dot.
  const Case cases[] = {
      {"MVI_0001.MOV", true, false}, {"CLIP.MP4", true, false},    {"clip.mp4", true, false},
      {"Trip.Mkv", true, false},     {"rec.TS", true, false},      {"Movie.SRT", false, true},
      {"movie.vtt", false, true},    {"clip.mp4.part", false, false}, {"page.tsx", false, false},
      {"notes.txt", false, false},   {"MP4", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shows(video[0], c.file), c.video) << c.file;
    EXPECT_EQ(shows(subtitle[0], c.file), c.subtitle) << c.file;
    EXPECT_TRUE(shows(video[1], c.file)) << c.file;  // "All files"
  }
}

}  // namespace
}  // namespace lumaread::desktop
