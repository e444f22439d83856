/*
 * Pins down the exact results of the subtitle conversion, date, range and subtitle choice
 * functions. The conversion tests compare whole strings, so a change in blank lines or time stamp
 * punctuation shows at once. The range cases describe one file by size and time alone, with
 * nothing on disk, while the subtitle choice test uses a real temporary folder because the
 * fallback asks which files exist.
 */
#include "bridge/content.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/temp_dir.h"

namespace lumaread::bridge {
namespace {

TEST(SrtToWebVTTTest, ConvertsSrtWithWindowsLineEnds) {
  // Mixes a byte-order mark, CRLF, lone CR and a leading blank line. The comma after "Hello"
  // stays, but the time inside the text changes, since the time stamp rule also covers cue text.
  std::string srt = "\xEF\xBB\xBF\r\n1\r\n00:00:01,500 --> 00:00:02,250\r\nHello, 12:34:56,789 world\r\n\r\n2\r00:01:00,000 --> 00:01:01,000\rBye\r\n";
  EXPECT_EQ(srtToWebVTT(srt),
            "WEBVTT\n\n1\n00:00:01.500 --> 00:00:02.250\nHello, 12:34:56.789 world\n\n2\n"
            "00:01:00.000 --> 00:01:01.000\nBye\n");
}

// Shapes real files carry: long times, and cues written without blank lines.
TEST(SrtToWebVTTTest, LongTimesAndTimingLinesRightAfterText) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // In the last case "two, 3:00,000" keeps its comma because the minute-second rule works on
  // timing lines only. Index 2 gets a blank line before it; the third timing has no index, so the
  // blank line goes directly before the timing.
  const Case cases[] = {
      {"three-digit hours", "1\n100:00:00,000 --> 100:00:01,500\nlate\n",
       "WEBVTT\n\n1\n100:00:00.000 --> 100:00:01.500\nlate\n"},
      {"minutes past 99 without hours", "1\n120:00,000 --> 120:01,000\nlong\n",
       "WEBVTT\n\n1\n120:00.000 --> 120:01.000\nlong\n"},
      {"timing line and index right after text",
       "1\r\n00:00:01,000 --> 00:00:02,000\r\none\r\n2\r\n00:00:02,000 --> 00:00:03,000\r\ntwo, 3:00,000\r\n"
       "00:00:03,000 --> 00:00:04,000\r\nthree\r\n",
       "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\none\n\n2\n00:00:02.000 --> 00:00:03.000\ntwo, 3:00,000\n\n"
       "00:00:03.000 --> 00:00:04.000\nthree\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(srtToWebVTT(c.in), c.want) << c.name;
}

// Segmented subtitles can hold a cue whose text, joined onto one line, looks
// like a timing line: it stays that cue's text, with the arrow escaped.
TEST(SrtToWebVTTTest, CueTextLookingLikeATimingStaysText) {
  // The third line passes through both steps: its time stamps get full stops first, then its arrow
  // is escaped.
  std::string srt =
      "1\n00:00:01,000 --> 00:00:04,000\n00:00:05,000 --> 00:00:06,000 here\nthen a --> b\n\n"
      "2\n00:00:07,000 --> 00:00:08,000\nnext\n";
  EXPECT_EQ(srtToWebVTT(srt),
            "WEBVTT\n\n1\n00:00:01.000 --> 00:00:04.000\n00:00:05.000 --&gt; 00:00:06.000 here\nthen a --&gt; b\n\n"
            "2\n00:00:07.000 --> 00:00:08.000\nnext\n");
}

TEST(SrtToWebVTTTest, WebVTTInputOnlyGetsLineEndsNormalised) {
  // The commas and leading spaces stay, as the text is returned before the time stamp rule runs.
  std::string vtt = "\xEF\xBB\xBF  \r\nWEBVTT\r\n\r\n00:00:01,000 --> 00:00:02,000\r\nHi\r\n";
  EXPECT_EQ(srtToWebVTT(vtt), "  \nWEBVTT\n\n00:00:01,000 --> 00:00:02,000\nHi\n");
}

TEST(HttpDateTest, FormatsAndParsesAllForms) {
  EXPECT_EQ(FormatHTTPDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The three forms name the same instant; the RFC 850 year 94 has to become 1994.
  EXPECT_EQ(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(ParseHTTPDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(ParseHTTPDate("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_EQ(ParseHTTPDate("yesterday"), std::nullopt);
  EXPECT_EQ(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 PST"), std::nullopt);
}

TEST(FilePlanTest, RangesAndConditions) {
  const int64_t size = 10000, mtime = 784111777;
  // older is one minute before mtime, so as a condition date it means the file has changed since.
  const std::string lm = FormatHTTPDate(mtime), older = FormatHTTPDate(mtime - 60);
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
    int status;
    int64_t offset, length;
    const char* content_range;
  };
  // Positions are inclusive, so 0-1023 is 1024 bytes. The 0, 0 in the 304, 412 and 416 rows is
  // filler that is not compared below. An empty last field means no Content-Range header.
  const Case cases[] = {
      {"plain", {}, 200, 0, size, ""},
      {"first 1024", {{"Range", "bytes=0-1023"}}, 206, 0, 1024, "bytes 0-1023/10000"},
      {"open end", {{"Range", "bytes=9000-"}}, 206, 9000, 1000, "bytes 9000-9999/10000"},
      {"suffix", {{"Range", "bytes=-500"}}, 206, 9500, 500, "bytes 9500-9999/10000"},
      {"suffix longer than file", {{"Range", "bytes=-20000"}}, 206, 0, size, "bytes 0-9999/10000"},
      {"end clamped", {{"Range", "bytes=9990-20000"}}, 206, 9990, 10, "bytes 9990-9999/10000"},
      {"beyond end", {{"Range", "bytes=10000-"}}, 416, 0, 0, "bytes */10000"},
      {"bad syntax", {{"Range", "bytes=5-1"}}, 416, 0, 0, ""},
      {"not bytes", {{"Range", "items=0-1"}}, 416, 0, 0, ""},
      {"several ranges", {{"Range", "bytes=0-1,5-6"}}, 200, 0, size, ""},
      {"if-range matches", {{"Range", "bytes=0-9"}, {"If-Range", lm}}, 206, 0, 10, "bytes 0-9/10000"},
      {"if-range stale", {{"Range", "bytes=0-9"}, {"If-Range", older}}, 200, 0, size, ""},
      {"if-range etag", {{"Range", "bytes=0-9"}, {"If-Range", "\"abc\""}}, 200, 0, size, ""},
      {"not modified", {{"If-Modified-Since", lm}}, 304, 0, 0, ""},
      {"modified", {{"If-Modified-Since", older}}, 200, 0, size, ""},
      {"unmodified-since fails", {{"If-Unmodified-Since", older}}, 412, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // The map lookup is case-sensitive, so the keys above must be spelled as PlanFileResponse asks
    // for them.
    auto plan = PlanFileResponse("GET", [&](const char* n) {
      auto it = c.headers.find(n);
      return it == c.headers.end() ? std::string() : it->second;
    }, size, mtime);
    EXPECT_EQ(plan.status, c.status) << c.name;
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(plan.offset, c.offset) << c.name;
      EXPECT_EQ(plan.length, c.length) << c.name;
    }
    std::string cr;
    for (auto& [k, v] : plan.headers) {
      if (k == "Content-Range") cr = v;
    }
    EXPECT_EQ(cr, c.content_range) << c.name;
  }
}

TEST(ChooseSubtitleTest, TracksThenConventionalNames) {
  testing::TempDir dir;
  library::VideoItem v;
  v.FolderPath = dir.path().string();
  dir.Write("video.zh.srt", "x");
  dir.Write("a.srt", "x");
  v.Subtitles = {{"fr", "", "", "srt", false},  // neither path nor file name: skipped
                 {"EN", "a.srt", "", "srt", false},
                 {"ja", "j.srt", "/elsewhere/j.srt", "srt", false}};
  // Without a language or file any track will do; the French one has no usable path, so the next
  // is taken.
  EXPECT_EQ(ChooseSubtitlePath(v, "", ""), (dir.path() / "a.srt").string());
  EXPECT_EQ(ChooseSubtitlePath(v, "en", ""), (dir.path() / "a.srt").string());
  EXPECT_EQ(ChooseSubtitlePath(v, "", "J.SRT"), "/elsewhere/j.srt");
  EXPECT_EQ(ChooseSubtitlePath(v, "", "nothing.srt"), "");  // no fallback for a named file
  // No track has this language and video.zh-Hant.srt is not there yet, so the general file is used
  // until the write below.
  EXPECT_EQ(ChooseSubtitlePath(v, "ZH-TW", ""), (dir.path() / "video.zh.srt").string());
  dir.Write("video.zh-Hant.srt", "x");
  EXPECT_EQ(ChooseSubtitlePath(v, "zh-tw", ""), (dir.path() / "video.zh-Hant.srt").string());
  EXPECT_EQ(ChooseSubtitlePath(v, "de", ""), "");
  // The slash makes the name unusable, and the folder holds no video.en.srt to fall back on.
  v.Subtitles[1].FileName = "../a.srt";  // never joined onto the folder
  EXPECT_EQ(ChooseSubtitlePath(v, "en", ""), "");
}

}  // namespace
}  // namespace lumaread::bridge
