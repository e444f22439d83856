/*
 * Checks caption reading and conversion from raw bytes to finished SRT and word timings. Fixture
 * files go through the decoder and must match a UTF-8 copy of the same text. Captions then run
 * through ConvertToSRT, and its SRT is read back with ReadCues so that text, times and the word
 * JSON can be compared cue by cue. Short inline captions cover cases where repeated lines must
 * survive, and the last test covers error messages and file names. The tests share no state beyond
 * the fixture folder, which is found through an environment variable.
 */
#include "subtitles/subtitles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "subtitles/encoding.h"

namespace lumaread::subtitles {
namespace {

// Falls back to the working directory when LUMAREAD_SOURCE_DIR is unset. A file that cannot be
// opened fails the check here but still returns an empty string, so the calling test runs on.
// Binary mode keeps line endings and byte-order marks as stored.
std::string Fixture(const std::string& name) {
  const char* src = std::getenv("LUMAREAD_SOURCE_DIR");
  std::filesystem::path p = std::filesystem::path(src ? src : ".") / "src/subtitles/testdata" / name;
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << p;
  return ss.str();
}

TEST(Encoding, DecodesWhatEditorsAndLegacyToolsWrite) {
  struct Row {
    const char* file;
    const char* expected;  // the same text saved as UTF-8
    const char* encoding;
  };
  const Row rows[] = {
      {"utf8_bom.srt", "utf8_gbk.srt", "UTF-8"},       {"utf16le_bom.srt", "utf8_gbk.srt", "UTF-16LE"},
      {"utf16be_bom.srt", "utf8_gbk.srt", "UTF-16BE"}, {"gbk.srt", "utf8_gbk.srt", "GB18030"},
      {"big5.srt", "utf8_big5.srt", "BIG5-HKSCS"},     {"shift_jis.srt", "utf8_shift_jis.srt", "CP932"},
      {"euc-kr.srt", "utf8_euc-kr.srt", "CP949"},      {"cp1252.srt", "utf8_cp1252.srt", "WINDOWS-1252"},
      {"utf8_gbk.srt", "utf8_gbk.srt", "UTF-8"},
  };
  for (const Row& r : rows) {
    auto d = DecodeText(Fixture(r.file));
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(d.has_value()) << r.file << ": " << d.error().message();
    EXPECT_EQ(d->text, Fixture(r.expected)) << r.file;
    EXPECT_EQ(d->encoding, r.encoding) << r.file;
  }
}

TEST(Encoding, RefusesBinaryAndBrokenText) {
  std::string binary = "\x89PNG\r\n\x1a\n";
  // The length is given because the literal holds zero bytes: built from the bare literal, the
  // string would end before its first byte.
  binary += std::string("\x00\x00\x00\x0dIHDR\x00\x00\x01\x00", 12);
  // 37 is odd, so the 64 values are all different: 0, 37, 74 and so on, wrapping at i = 7 to 259 -
  // 256 = 3.
  for (int i = 0; i < 64; ++i) binary.push_back(static_cast<char>(i * 37 % 256));
  // The second sample promises UTF-8 by its mark, then breaks it: C3 opens a two-byte sequence and
  // 28 cannot continue one. The literal is split after BF because a hex escape would otherwise
  // swallow the digit 1.
  for (const std::string& bytes : {binary, std::string("\xEF\xBB\xBF" "1\n00:00:01,000 --> 00:00:02,000\n\xC3\x28\n")}) {
    auto d = DecodeText(bytes);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().message(), "undecodable text encoding");
  }
  // A UTF-16 file that lost its byte-order mark is still recognised.
  std::string nobom = Fixture("utf16le_bom.srt").substr(2);
  auto d = DecodeText(nobom);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->text, Fixture("utf8_gbk.srt"));
}

TEST(Rolling, SiteCaptionsBecomeOneCuePerSpokenLineWithWordTimes) {
  const std::string vtt = Fixture("rolling.en.vtt");
  const CaptionShape before = ShapeOf(ReadCues(vtt));
  EXPECT_EQ(before.cues, 20u);
  EXPECT_EQ(before.flash, 10u);
  // Every cue but the first opens with the line before it, hence 19 of 20.
  EXPECT_EQ(before.repeated, 19u);
  EXPECT_TRUE(IsRolling(before));

  auto c = ConvertToSRT(vtt);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_TRUE(c->rolling);
  EXPECT_EQ(c->after.cues, 10u);
  EXPECT_EQ(c->after.repeated, 0u);
  EXPECT_EQ(c->after.flash, 0u);
  EXPECT_EQ(c->srt.find('<'), std::string::npos) << c->srt;

  const std::vector<std::string> spoken = {
      "so today we're going to talk about", "how the internet actually works", "and why it matters for you",
      "[Music]", "let's start with a simple question", "what happens when you type a web",
      "address into your browser and press", "enter well a lot of things happen", "very quickly and most of them are",
      "invisible so let's slow it down"};
  // Reading the output back also proves that the written SRT parses again.
  const auto cues = ReadCues(c->srt);
  ASSERT_EQ(cues.size(), spoken.size());
  for (size_t i = 0; i < spoken.size(); ++i) {
    ASSERT_EQ(cues[i].lines.size(), 1u);
    EXPECT_EQ(cues[i].lines[0], spoken[i]);
    if (i > 0) {
      EXPECT_GE(cues[i].start_ms, cues[i - 1].end_ms);  // in order, never overlapping
    }
  }
  // The first line lasts until the next begins (its bridge cue folds into it).
  EXPECT_EQ(cues[0].start, "00:00:00,000");
  EXPECT_EQ(cues[0].end, "00:00:02,970");

  // Word timings: the same cues, every word once, timed by the inline stamps.
  auto words = nlohmann::json::parse(c->words_json);
  // Cue i of the JSON and cue i of the SRT describe the same line, so the sizes must agree before
  // the loop indexes both.
  ASSERT_EQ(words.size(), spoken.size());
  size_t count = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(words[i]["s"].get<int64_t>(), cues[i].start_ms);
    EXPECT_EQ(words[i]["e"].get<int64_t>(), cues[i].end_ms);
    std::string joined;
    // Starting from the cue's own start also catches a first word timed before its cue.
    int64_t last = words[i]["s"].get<int64_t>();
    for (const auto& w : words[i]["w"]) {
      joined += (joined.empty() ? "" : " ") + w["t"].get<std::string>();
      EXPECT_GE(w["s"].get<int64_t>(), last);
      EXPECT_GE(w["e"].get<int64_t>(), w["s"].get<int64_t>());
      last = w["s"].get<int64_t>();
      ++count;
    }
    EXPECT_EQ(joined, spoken[i]);
  }
  EXPECT_EQ(count, 58u);
  // The parsed object dumps its keys in alphabetical order, so this checks values only; the
  // written key order is checked on the raw text at the end of the test.
  EXPECT_EQ(words[0]["w"][0].dump(), R"({"e":370,"s":0,"t":"so"})");
  EXPECT_EQ(words[0]["w"][1]["s"].get<int64_t>(), 370);
  EXPECT_EQ(words[0]["w"][1]["e"].get<int64_t>(), 740);
  // The word stops at 2960 while the merged cue runs to 2970: the 10 ms bridge lengthens the cue,
  // not its words.
  EXPECT_EQ(words[0]["w"].back()["e"].get<int64_t>(), 2960);  // the last word ends with its cue
  EXPECT_EQ(c->words_json.substr(0, 41), R"([{"s":0,"e":2970,"w":[{"t":"so","s":0,"e")");
}

TEST(Rolling, PeopleWrittenSubtitlesStayAsTheyAre) {
  // A chorus sung twice and a two-line cue: no carried-over lines, no stamps.
  const std::string vtt =
      "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nLa la la\n\n2\n00:00:02.000 --> 00:00:03.000\nLa la la\n\n"
      "3\n00:00:03.000 --> 00:00:04.500 align:middle\n<i>Two lines</i>\nof &amp; text\n\n"
      "00:00:05.000 --> 00:00:06.000\nThe end\n";
  auto c = ConvertToSRT(vtt);
  ASSERT_TRUE(c.has_value());
  // One cue of four repeats the line before it and none has stamps, too few to count as rolling.
  EXPECT_FALSE(c->rolling);
  EXPECT_TRUE(c->words_json.empty());
  // Cue settings go and the cue without an identifier becomes number 4, while markup and entities
  // stay as written.
  EXPECT_EQ(c->srt,
            "1\n00:00:01,000 --> 00:00:02,000\nLa la la\n\n2\n00:00:02,000 --> 00:00:03,000\nLa la la\n\n"
            "3\n00:00:03,000 --> 00:00:04,500\n<i>Two lines</i>\nof &amp; text\n\n"
            "4\n00:00:05,000 --> 00:00:06,000\nThe end\n");
}

TEST(Rolling, RepeatedSpeechWithStampsIsKept) {
  // The speaker says the same words twice: the second line has stamps, so it is new speech.
  const std::string vtt =
      "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n \nno<00:00:00.500><c> way</c>\n\n"
      "00:00:01.000 --> 00:00:01.010\nno way\n \n\n"
      "00:00:01.010 --> 00:00:02.000\nno way\nno<00:00:01.500><c> way</c>\n\n"
      "00:00:02.000 --> 00:00:02.010\nno way\n \n";
  auto c = ConvertToSRT(vtt);
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->rolling);
  // Each spoken line takes in the bridge after it: 0 to 1000 grows to 1010, and 1010 to 2000 grows
  // to 2010.
  EXPECT_EQ(c->srt, "1\n00:00:00,000 --> 00:00:01,010\nno way\n\n2\n00:00:01,010 --> 00:00:02,010\nno way\n");
  EXPECT_EQ(c->words_json,
            R"([{"s":0,"e":1010,"w":[{"t":"no","s":0,"e":500},{"t":"way","s":500,"e":1000}]},)"
            R"({"s":1010,"e":2010,"w":[{"t":"no","s":1010,"e":1500},{"t":"way","s":1500,"e":2000}]}])");
}

TEST(Convert, ErrorsAndNames) {
  EXPECT_EQ(ConvertToSRT("WEBVTT\n\nNOTE nothing here\n").error().message(), "no subtitle cues");
  // A UTF-16LE mark followed by D800, a high surrogate with no partner. The explicit length keeps
  // the zero byte.
  EXPECT_EQ(ConvertToSRT(std::string("\xFF\xFE\x00\xD8", 4)).error().message(), "undecodable text encoding");
  EXPECT_EQ(WordsFileName("video.en.srt"), "video.en.words.json");
  EXPECT_EQ(WordsFileName("video.en.whisper.srt"), "video.en.whisper.words.json");
  EXPECT_EQ(WordsFileName("video.zh-Hans.srt"), "video.zh-Hans.words.json");
}

}  // namespace
}  // namespace lumaread::subtitles
