/*
 * Pins the exact output of subtitle conversion, time stamps, language detection and track
 * replacement, using text held in memory. Conversion tests compare the whole SRT string, so
 * numbering, blank lines and the final line end all count. Most of the others are tables of input
 * and expected result, where the failure message names the row. The limits in the code, such as
 * four characters per script or 12,000 characters of text, are tested from both sides.
 */
#include "desktop/subtitle_import.h"

#include <gtest/gtest.h>

namespace lumaread::desktop {
namespace {

TEST(NormalizeSubtitleToSRT, ConvertsWebVTTDroppingHeaderNotesIdentifiersAndSettings) {
  // "Kind: captions" sits in the header block and leaves with it. "intro" is a cue identifier and
  // is dropped as well, while the line with added blanks is kept but trimmed.
  const std::string vtt =
      "WEBVTT - sample\n"
      "Kind: captions\n"
      "\n"
      "NOTE written by hand\n"
      "spanning two lines\n"
      "\n"
      "STYLE\n"
      "::cue { color: yellow }\n"
      "\n"
      "intro\n"
      "00:01.500 --> 00:04.000 align:start position:10%\n"
      "<i>Hello</i> there\n"
      "  second line  \n"
      "\n"
      "01:02:03.25 --> 01:02:04.000\n"
      "Bye\n";
  const auto srt = normalizeSubtitleToSRT(vtt);
  ASSERT_TRUE(srt.has_value()) << srt.error().message();
  // Cue numbers come from counting, as the input has none. The fraction .25 is padded to 250, and
  // the markup in the text stays.
  EXPECT_EQ(*srt,
            "1\n00:00:01,500 --> 00:00:04,000\n<i>Hello</i> there\nsecond line\n"
            "\n"
            "2\n01:02:03,250 --> 01:02:04,000\nBye\n");
}

TEST(NormalizeSubtitleToSRT, StripsByteOrderMarkAndCarriageReturnsAndRenumbers) {
  // The byte order mark is a literal of its own because a hex escape takes in every hex digit
  // after it: "\xBF7" would be read as one escape.
  const std::string srt =
      "\xEF\xBB\xBF"
      "7\r\n00:00:01,000 --> 00:00:02,000\r\nFirst\r\n\r\n"
      "12\r00:00:03,000 --> 00:00:04,000\rSecond\r\r\r\n";
  const auto out = normalizeSubtitleToSRT(srt);
  ASSERT_TRUE(out.has_value());
  // The numbers 7 and 12 become 1 and 2. CR LF and lone CR both end lines, and the extra line ends
  // after "Second" leave nothing behind.
  EXPECT_EQ(*out,
            "1\n00:00:01,000 --> 00:00:02,000\nFirst\n\n"
            "2\n00:00:03,000 --> 00:00:04,000\nSecond\n");
}

TEST(NormalizeSubtitleToSRT, DropsBlocksThatAreNotUsableCues) {
  // Only one identifier line may precede the timing, so the first block is dropped although its
  // times are good. "00:00:05" fails for lack of a fraction. The surviving cue gets number 1, as
  // dropped blocks use up none.
  const std::string text =
      // timing on the third line: two identifier lines
      "id-1\nid-2\n00:00:01,000 --> 00:00:02,000\nLate timing\n\n"
      // no text after the timing line: does not use up a number
      "1\n00:00:02,000 --> 00:00:03,000\n   \n\n"
      // a time that does not parse
      "00:00:xx,000 --> 00:00:04,000\nBad start\n\n"
      "00:00:04,000 --> 00:00:05\nBad end\n\n"
      "00:00:05,000 --> 00:00:06,000\nKept\n";
  const auto out = normalizeSubtitleToSRT(text);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "1\n00:00:05,000 --> 00:00:06,000\nKept\n");
}

// Shapes real files carry: long hours or minutes, and cues written without blank lines.
TEST(NormalizeSubtitleToSRT, KeepsCuesOfLongTimesAndOfTimingLinesRightAfterText) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // 120 minutes without hours carry over to 02:00:00. In the last case the "2" right before a
  // timing line is that cue's index, so it must not show up as a second line of "one".
  const Case cases[] = {
      {"three-digit hours", "WEBVTT\n\n100:00:00.000 --> 100:00:01.500\nlate\n",
       "1\n100:00:00,000 --> 100:00:01,500\nlate\n"},
      {"minutes past 99 without hours", "120:00.000 --> 120:01,000\nlong\n",
       "1\n02:00:00,000 --> 02:00:01,000\nlong\n"},
      {"timing line right after text",
       "WEBVTT\n\n00:01.000 --> 00:02.000\none\n00:02.000 --> 00:03.000\ntwo\nlines\n00:03.000 --> 00:04.000\nthree\n",
       "1\n00:00:01,000 --> 00:00:02,000\none\n\n2\n00:00:02,000 --> 00:00:03,000\ntwo\nlines\n\n"
       "3\n00:00:03,000 --> 00:00:04,000\nthree\n"},
      {"SRT index right after text",
       "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:02,000\r\none\r\n2\r\n00:00:02.000 --> 00:00:03.000\r\ntwo\r\n\r\n\r\n"
       "3\r\n00:00:03,000 --> 00:00:04,000\r\nthree",
       "1\n00:00:01,000 --> 00:00:02,000\none\n\n2\n00:00:02,000 --> 00:00:03,000\ntwo\n\n"
       "3\n00:00:03,000 --> 00:00:04,000\nthree\n"},
  };
  for (const Case& c : cases) {
    const auto out = normalizeSubtitleToSRT(c.in);
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(*out, c.want) << c.name;
  }
}

TEST(NormalizeSubtitleToSRT, FailsWhenNoCueSurvives) {
  // In the last text the cue directly follows the header line without a blank line, so it belongs
  // to the header block and goes with it.
  for (const std::string text : {"WEBVTT\n\n", "", "just some words\n\nand more", "WEBVTT\n00:01.000 --> 00:02.000\nglued to header\n"}) {
    const auto out = normalizeSubtitleToSRT(text);
    ASSERT_FALSE(out.has_value()) << text;
    EXPECT_EQ(out.error().message(), "字幕文件格式无效或内容为空（仅支持标准 .srt / .vtt）");
  }
}

TEST(NormalizeVTTTime, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  // The rows fall into three groups. Short or long fractions are padded or cut, and whatever
  // follows their digits is ignored. Minutes carry into hours when hours are missing, while 75
  // seconds stay 75. Refused are times without a fraction, with fewer than two or more than three
  // fields, or with a field that is empty, signed, not numeric or too large.
  const Case cases[] = {
      {"00:01.500", "00:00:01,500"},
      {"01:02:03,4", "01:02:03,400"},
      {"1:2:3.45678", "01:02:03,456"},
      {" 00:05,25 ", "00:00:05,250"},
      {"00:01.500 align:start", "00:00:01,500"},
      {"00:01.5x", "00:00:01,500"},
      {"100:00:00.000", "100:00:00,000"},
      {"120:00.000", "02:00:00,000"},
      {"00:75.000", "00:00:75,000"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"00:01", std::nullopt},
      {"00:01.", std::nullopt},
      {"00:01.x5", std::nullopt},
      {"1.500", std::nullopt},
      {"1:2:3:4.500", std::nullopt},
      {"a:01.500", std::nullopt},
      {":01.500", std::nullopt},
      {"-1:01.500", std::nullopt},
      {"99999999999999999999:00.000", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalizeVTTTime(c.in), c.want) << "input: '" << c.in << "'";
  }
}

TEST(DetectImportedSubtitleLanguage, FileNameTokenDecidesFirst) {
  // Korean text set against file names in other languages, to show that the name wins over the
  // text.
  const std::string hangul = "안녕하세요 여러분";
  struct Case {
    std::string file;
    std::string text;
    std::string want;
  };
  // Tokens end at any character that is not a letter or digit, so dots, underscores, hyphens and
  // the brackets around "kr" all work as separators. The extension is a token too, but matches no
  // language.
  const Case cases[] = {
      {"Movie.chs.srt", "plain English", "zh"},
      {"Movie_ENG_final.srt", hangul, "en"},
      {"show.JP.vtt", "", "ja"},
      {"s01e01-korean.srt", "", "ko"},
      {"clip.hant.srt", "", "zh"},
      {"字幕【kr】.srt", "", "ko"},
      // the first matching token wins
      {"en.zh.srt", "", "en"},
      // tokens must match whole: "golden", "kenya", "中文en" are not language tokens
      {"golden.kenya.srt", hangul, "ko"},
      {"中文en.srt", "plain", "en"},
      {"中文en.srt", hangul, "ko"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detectImportedSubtitleLanguage(c.file, c.text), c.want) << c.file;
  }
}

TEST(DetectImportedSubtitleLanguage, CountsScriptsInTheText) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Four characters of a script are needed: two kana and two ideographs reach neither limit and
  // give "en". The longer Japanese row has four kana against five ideographs, and the mixed Korean
  // row has four syllables against six ideographs, so the order of the tests decides both.
  const Case cases[] = {
      {"안녕 하세", "ko"},              // 4 Hangul syllables
      {"안녕하", "en"},                 // 3 are not enough
      {"ᄀᄁᄂᄃ", "ko"},                  // conjoining jamo count as Hangul
      {"こんにちは", "ja"},
      {"カタカナ語", "ja"},
      {"漢字かな", "en"},               // 2 kana, 2 ideographs
      {"我们学习英语", "zh"},
      {"我们学", "en"},
      {"日本語を勉強します", "ja"},     // kana beat ideographs
      {"한국어와 漢字漢字漢字", "ko"},  // Hangul beats everything
      {"", "en"},
  };
  for (const Case& c : cases) {
    // The file name holds no language token, so the text alone decides.
    EXPECT_EQ(detectImportedSubtitleLanguage("subtitle.srt", c.text), c.want) << c.text;
  }
}

TEST(DetectImportedSubtitleLanguage, LooksOnlyAtTheFirst12000CharactersCountingInvalidBytes) {
  const std::string hangul4 = "한국어요";
  // 11,996 fillers and four syllables make exactly 12,000, so all four are counted. One more
  // filler pushes the last syllable out, and three are not enough.
  EXPECT_EQ(detectImportedSubtitleLanguage("a.srt", std::string(11996, 'x') + hangul4), "ko");
  EXPECT_EQ(detectImportedSubtitleLanguage("a.srt", std::string(11997, 'x') + hangul4), "en");
  // Each invalid byte is one character.
  EXPECT_EQ(detectImportedSubtitleLanguage("a.srt", std::string(11996, '\xFF') + hangul4), "ko");
  EXPECT_EQ(detectImportedSubtitleLanguage("a.srt", std::string(11997, '\xFF') + hangul4), "en");
}

TEST(ChooseImportedSubtitleLanguage, AcceptsOnlyTheFourCodesElseDetects) {
  // The request is trimmed and lower-cased, and it outranks the "eng" in the file name.
  EXPECT_EQ(chooseImportedSubtitleLanguage(" ZH ", "x.eng.srt", ""), "zh");
  EXPECT_EQ(chooseImportedSubtitleLanguage("ja", "x.eng.srt", ""), "ja");
  // Not one of the four codes, so the request is ignored, not shortened to "zh", and the file name
  // decides.
  EXPECT_EQ(chooseImportedSubtitleLanguage("zh-Hant", "x.eng.srt", ""), "en");
  EXPECT_EQ(chooseImportedSubtitleLanguage("", "x.srt", "안녕하세요"), "ko");
  EXPECT_EQ(importedSubtitleFileName("zh"), "video.zh.srt");
}

// Stands in for a track type: the template needs only FileName, and the comparison lets whole
// vectors be checked.
struct FakeTrack {
  std::string Language;
  std::string FileName;
  bool operator==(const FakeTrack&) const = default;
};

TEST(ReplaceSubtitleTrack, ReplacesSameFileNameIgnoringCaseAndAppends) {
  // Two of these names equal the new one when case is ignored. Both are removed, and the new track
  // goes to the end instead of taking an old position.
  const std::vector<FakeTrack> tracks = {{"en", "Video.EN.srt"}, {"ja", "video.ja.srt"}, {"en", "video.en.srt"}};
  const auto out = replaceSubtitleTrack(tracks, FakeTrack{"en", "video.en.srt"});
  EXPECT_EQ(out, (std::vector<FakeTrack>{{"ja", "video.ja.srt"}, {"en", "video.en.srt"}}));
  // No stored track has this name, so nothing is removed and the list grows from two to three.
  const auto added = replaceSubtitleTrack(out, FakeTrack{"ko", "video.ko.srt"});
  EXPECT_EQ(added.size(), 3u);
  EXPECT_EQ(added.back().Language, "ko");
}

}  // namespace
}  // namespace lumaread::desktop
