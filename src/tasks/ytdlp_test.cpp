/*
 * These tests feed fixed inputs to the yt-dlp helpers and compare the results, so they start no
 * process and touch no network. They follow a download in rough order: progress lines in,
 * throttled reports out, error lines kept, command line built, subtitle files classified and
 * metadata read. Most are tables whose failure message prints the offending row. Time is passed in
 * as a value, so the throttle test needs no sleeping.
 */
#include "tasks/ytdlp.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace lumaread::tasks {
namespace {

using lumaread::testing::TempDir;

// Percent is clamped to 0..100, so 101% gives 100 and -3% gives 0. NA, N/A and Unknown become
// empty strings, fields are trimmed, and a fourth field is ignored. Terminal colour codes are
// stripped before parsing, and a "download:" prefix is accepted in place of LRDPROG.
TEST(ParseYtDlpProgressLine, ReadsTemplateLines) {
  struct Case {
    const char* line;
    double percent;
    const char* speed;
    const char* eta;
  } cases[] = {
      {"LRDPROG: 45.3%|1.2MiB/s|00:10", 45.3, "1.2MiB/s", "00:10"},
      {"LRDPROG:  7.0%|NA|Unknown", 7.0, "", ""},
      {"LRDPROG:101%|N/A|00:00", 100, "", "00:00"},
      {"LRDPROG:-3%| 1KiB/s |x|extra", 0, "1KiB/s", "x"},
      {"download:\x1b[0;94m 12.5%\x1b[0m|\x1b[0;32m 3.0MiB/s\x1b[0m|\x1b[0;33m00:02\x1b[0m", 12.5,
       "3.0MiB/s", "00:02"},
      {"  \x1b[KLRDPROG:100.0%|2MiB/s|00:00  ", 100, "2MiB/s", "00:00"},
  };
  for (const auto& c : cases) {
    auto p = ParseYtDlpProgressLine(c.line);
    // ASSERT rather than EXPECT, because the lines below dereference p.
    ASSERT_TRUE(p.has_value()) << c.line;
    EXPECT_DOUBLE_EQ(p->percent, c.percent) << c.line;
    EXPECT_EQ(p->speed, c.speed) << c.line;
    EXPECT_EQ(p->eta, c.eta) << c.line;
  }
}

// The marker must open the line and be followed by three fields with a finite number first. That
// is why two fields, "nan" and a marker after "[info] " are all refused.
TEST(ParseYtDlpProgressLine, IgnoresOtherLines) {
  for (const char* line :
       {"[download]  45.3% of 10MiB at 1MiB/s ETA 00:10", "LRDPROG: 45.3%|1.2MiB/s",
        "LRDPROG:abc%|1|2", "LRDPROG:%|1|2", "LRDPROG:nan|1|2", "", "[info] LRDPROG:1|2|3"}) {
    EXPECT_FALSE(ParseYtDlpProgressLine(line).has_value()) << line;
  }
}

TEST(ProgressThrottle, FirstAtOnceThenEveryIntervalAndAlwaysTheEnd) {
  using namespace std::chrono_literals;
  ProgressThrottle t(150ms);
  // The start lies an hour past the epoch, so it differs from a default time_point.
  auto t0 = ProgressThrottle::Clock::time_point{} + 1h;
  EXPECT_TRUE(t.ShouldEmit(1, t0));
  EXPECT_FALSE(t.ShouldEmit(2, t0 + 100ms));
  // Exactly 150 ms after the last emitted report is enough. The refused call at 100 ms does not
  // restart the interval.
  EXPECT_TRUE(t.ShouldEmit(3, t0 + 150ms));
  EXPECT_FALSE(t.ShouldEmit(4, t0 + 200ms));
  // Only 51 ms have passed since the last try and 51 ms since the report at 150 ms, yet 100
  // percent goes through regardless.
  EXPECT_TRUE(t.ShouldEmit(100, t0 + 201ms));
}

TEST(ErrorLines, KeepsTheFirstThirtyNonEmptyLines) {
  ErrorLines lines;
  EXPECT_EQ(lines.Last(), "");
  for (int i = 1; i <= 40; ++i) {
    lines.Add("   ");
    lines.Add(fmt::format("  ERROR line {}  ", i));
  }
  EXPECT_EQ(lines.Size(), 30u);
  EXPECT_EQ(lines.Last(), "ERROR line 30");
}

// The whole vector is compared, so a moved option fails too. The "--" must stay directly before
// the URL: it ends option parsing, so a URL starting with a dash is not read as an option. In the
// selectors, yt-dlp tries the alternatives between slashes from left to right.
TEST(BuildYtDlpArgs, ExactOrderAndSelectors) {
  auto args = BuildYtDlpArgs("/bin/yt-dlp", "/tools", "720p", "/lib/.partial/abcd1234-vid", "https://x.com/v");
  std::vector<std::string> want = {
      "/bin/yt-dlp", "--no-playlist", "--progress", "--newline", "--no-color", "--write-info-json",
      "--write-thumbnail", "--convert-thumbnails", "jpg", "--ffmpeg-location", "/tools", "-f",
      "bv*[vcodec^=avc1][height<=720]+ba[acodec^=mp4a]/b[ext=mp4][height<=720]/bv*[height<=720]+ba/b",
      "--merge-output-format", "mp4", "--progress-template",
      "download:LRDPROG:%(progress._percent_str)s|%(progress._speed_str)s|%(progress._eta_str)s",
      "-o", "/lib/.partial/abcd1234-vid/source.%(ext)s", "--", "https://x.com/v"};
  EXPECT_EQ(args, want);
  EXPECT_EQ(FormatSelector("audio"), "ba[ext=m4a]/ba[acodec^=mp4a]/ba/b");
  EXPECT_EQ(FormatSelector("best"), "bv*[vcodec^=avc1]+ba[acodec^=mp4a]/b[ext=mp4]/bv*+ba/b");
  EXPECT_EQ(FormatSelector("local"), FormatSelector("best"));
  EXPECT_NE(FormatSelector("480p").find("height<=480"), std::string::npos);
  EXPECT_NE(FormatSelector("1080p").find("height<=1080"), std::string::npos);
}

// English comes first in each list. Targets are trimmed and matched without regard to case, jp and
// kr map to ja and ko, and an empty, unknown or English target falls back to Simplified Chinese.
TEST(BuildYtDlpSubLangs, ListPerTargetLanguage) {
  struct Case {
    const char* target;
    const char* want;
  } cases[] = {
      {"pt-BR", "en.*,en,pt.*,pt"},  {"zh-TW", "en.*,en,zh-Hant,zh-TW,zh-HK"},
      {"", "en.*,en,zh-Hans,zh-CN,zh"}, {"en", "en.*,en,zh-Hans,zh-CN,zh"},
      {" JP ", "en.*,en,ja"},        {"kr", "en.*,en,ko"},
      {"de", "en.*,en,de.*,de"},     {"zh-hant", "en.*,en,zh-Hant,zh-TW,zh-HK"},
      {"ru", "en.*,en,ru"},          {"xx", "en.*,en,zh-Hans,zh-CN,zh"},
  };
  for (const auto& c : cases) EXPECT_EQ(buildYtDlpSubLangs(c.target), c.want) << c.target;
}

// A higher prio marks a closer match: en gives 3, en-US 2 and en-x-auto 1. The eng and jav rows
// show that the code must match as a whole, not by its first two letters.
TEST(ClassifyYtDlpSubtitleFile, MapsCodesToTagsAndPriorities) {
  struct Case {
    const char* name;
    const char* lang;  // nullptr: not a subtitle of interest
    int prio;
  } cases[] = {
      {"sub.en.srt", "en", 3},          {"sub.en-orig.srt", "en", 3},
      {"sub.en-US.srt", "en", 2},       {"sub.EN-GB.SRT", "en", 2},
      {"sub.en-x-auto.srt", "en", 1},   {"sub.en_CA.srt", "en", 1},
      {"sub.zh-TW.srt", "zh-Hant", 3},  {"sub.zh-Hans.srt", "zh-Hans", 3},
      {"sub.zh-SG.srt", "zh-Hans", 3},  {"sub.zh-Latn.srt", "zh-Hans", 1},
      {"sub.ja.srt", "ja", 3},          {"sub.pt-BR.srt", "pt", 2},
      {"sub.ru_RU.srt", "ru", 2},       {"sub.ja.vtt", nullptr, 0},
      {"sub.srt", nullptr, 0},          {"sub..srt", nullptr, 0},
      {"sub.eng.srt", nullptr, 0},      {"sub.it.srt", nullptr, 0},
      {"sub.jav.srt", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto r = classifyYtDlpSubtitleFile(c.name);
    if (c.lang == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->lang, c.lang) << c.name;
    EXPECT_EQ(r->prio, c.prio) << c.name;
  }
}

// The broken first file is skipped and the third is not used. With no channel key the uploader
// fills channel, and 12.7 seconds is cut to 12, not rounded to 13.
TEST(ReadYtDlpInfoJSON, FirstDecodableFileInNameOrder) {
  TempDir dir;
  dir.Write("a.info.json", "{broken");
  dir.Write("b.info.json", R"({"title":"T","uploader":"U","thumbnail":"http://t/x.jpg","duration":12.7})");
  dir.Write("c.info.json", R"({"title":"later"})");
  auto info = readYtDlpInfoJSON(dir.path());
  EXPECT_EQ(info.title, "T");
  EXPECT_EQ(info.channel, "U");
  EXPECT_EQ(info.uploader, "U");
  EXPECT_EQ(info.thumbnail, "http://t/x.jpg");
  EXPECT_EQ(info.duration, 12);

  // An empty or missing folder yields default values instead of an error.
  TempDir empty;
  EXPECT_EQ(readYtDlpInfoJSON(empty.path()).title, "");
  EXPECT_EQ(readYtDlpInfoJSON(empty / "missing").duration, 0);
}

}  // namespace
}  // namespace lumaread::tasks
