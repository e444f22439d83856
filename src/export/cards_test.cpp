/*
 * Pins down how a saved word becomes a card or a table row. A shared four-line subtitle track
 * feeds the search for the spoken line, and PlanCards is run over a small library with a fake
 * subtitle reader to show that line, its translation and the media names meeting in one plan. The
 * plan then goes through NoteFor to fix the layout of the note's fields. The remaining tests cover
 * word marking, URL matching and the CSV and JSON forms of the vocabulary.
 */
#include "export/cards.h"

#include <gtest/gtest.h>

#include "export/vocab_file.h"
#include "tests/support/temp_dir.h"

namespace lumaread::exports {
namespace {

// The first three lines touch end to start and the fourth stands 14 seconds apart, so the cases
// can ask both for a choice between neighbours and for a time with no line near it. "river" occurs
// in three of the four, which makes the word alone ambiguous.
std::vector<subtitles::RawCue> Cues() {
  return subtitles::ReadCues(
      "1\n00:00:01,000 --> 00:00:02,500\nWe walked to the river.\n\n"
      "2\n00:00:02,500 --> 00:00:04,000\nThe <i>river</i> bank was wet.\n\n"
      "3\n00:00:04,000 --> 00:00:06,000\nThen we went home.\n\n"
      "4\n00:00:20,000 --> 00:00:22,000\nAnother river, far away.\n");
}

// The score tells how a line was matched: 3 for equal text, 2 when the saved sentence contains the
// line, 1 for the word near the saved time and 0 for time alone. Without a time, the word by
// itself is not enough to pick a line.
TEST(FindSentenceCue, PicksTheSavedLine) {
  struct Case {
    const char* name;
    std::optional<int64_t> at;
    const char* sentence;
    const char* word;
    int64_t want_start;  // -1: none
    int want_score;
  };
  // Saved times are whole seconds, so a line starting at 2500 may be saved as 2000, a moment that
  // still lies in the line before it. There "bank" must win the later line, while "walked" at the
  // same 2000 keeps the earlier one.
  const Case cases[] = {
      {"same text at its second", 2000, "The river bank was wet.", "river", 2500, 3},
      {"whole second before the line", 2000, "", "bank", 2500, 1},
      {"the word decides between neighbours", 2000, "", "walked", 1000, 1},
      {"time only when nothing matches", 5000, "", "zebra", 4000, 0},
      {"no time: text anywhere", std::nullopt, "Another river, far away.", "river", 20000, 3},
      {"no time and no text match", std::nullopt, "not in the file", "river", -1, 0},
      {"far from every line", 60000, "", "river", -1, 0},
      {"a longer saved sentence holds the line", 21000, "Another river, far away. And more.", "river", 20000, 2},
  };
  for (const auto& c : cases) {
    auto got = FindSentenceCue(Cues(), c.at, c.sentence, c.word);
    if (c.want_start < 0) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->start_ms, c.want_start) << c.name;
    EXPECT_EQ(got->score, c.want_score) << c.name;
  }
  EXPECT_EQ(FindSentenceCue(Cues(), 3000, "", "river")->text, "The river bank was wet.");  // markup gone
}

TEST(MarkWord, MarksEveryCaseAndEscapes) {
  // The original capitals survive inside the marks, and the angle brackets of the text are escaped
  // while the added b tags are not.
  EXPECT_EQ(MarkWord("River <deep> river", "river"), "<b>River</b> &lt;deep&gt; <b>river</b>");
  EXPECT_EQ(MarkWord("no match", "river"), "no match");
  // The literal is split because a following "b" would be read as another digit of the hex escape.
  // The byte 0x1f separates fields in Anki's notes table, so one left in a text would shift the
  // fields after it.
  EXPECT_EQ(HtmlEscape("a\x1f" "b&\""), "a b&amp;&quot;");
}

TEST(MatchVideo, BySourceUrlOrPlatformId) {
  std::vector<library::VideoItem> videos(2);
  videos[0].VideoID = "dQw4w9WgXcQ";
  videos[0].SourceURL = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  videos[1].VideoID = "loc_0123456789ab";
  videos[1].SourceURL = "file:///home/me/talk.mp4";
  // The short link shares no URL text with the stored one except the id, and its query is ignored.
  // The result points into the vector, so it is valid only as long as the vector is unchanged.
  EXPECT_EQ(MatchVideo("https://youtu.be/dQw4w9WgXcQ?t=3", videos), &videos[0]);
  EXPECT_EQ(MatchVideo("file:///home/me/talk.mp4", videos), &videos[1]);
  EXPECT_EQ(MatchVideo("https://example.com/other", videos), nullptr);
  EXPECT_EQ(MatchVideo("", videos), nullptr);
}

TEST(PlanCards, FindsTheLineItsTranslationAndMediaNames) {
  lumaread::testing::TempDir dir;
  auto media = dir.Write("v/video.mp4", "x");
  auto en = dir.Write("v/video.en.srt", "");
  auto zh = dir.Write("v/video.zh.srt", "");
  std::vector<library::VideoItem> videos(1);
  videos[0].VideoID = "loc_0123456789ab";
  videos[0].SourceURL = "file:///talk.mp4";
  videos[0].Title = "Talk";
  videos[0].MediaPath = media.string();
  // The Chinese track is listed first on purpose: the sentence must still be found in the English
  // one, whatever the order of the tracks.
  videos[0].Subtitles = {{"zh", "video.zh.srt", zh.string(), "srt", false}, {"en", "video.en.srt", en.string(), "srt", false}};
  // The files on disk are empty, so the cues can come only from this reader. The Chinese line runs
  // from 2400 to 4100 against 2500 to 4000 in English, so pairing the two needs a tolerant match
  // rather than equal times.
  auto reader = [&](const std::string& path) {
    if (path == zh.string()) {
      return subtitles::ReadCues("1\n00:00:02,400 --> 00:00:04,100\n河岸很湿。\n\n2\n00:00:04,100 --> 00:00:06,000\n然后我们回家了。\n");
    }
    return Cues();
  };
  // The entries carry malformed data as well: an empty string and a number among the meanings, and
  // a plain string where an array is expected. Such values are dropped without losing the entry.
  auto vocab = Json::parse(R"([
    {"normalizedWord":"bank","word":"bank","meanings":["n. the side of a river", "", 3],"sourceText":"The river bank was wet.",
     "videoUrl":"file:///talk.mp4","videoTime":2},
    {"normalizedWord":"home","word":"home","videoUrl":"https://elsewhere.example/v"},
    {"normalizedWord":"odd","meanings":"not an array"}
  ])");
  // Plans follow the order of the requested keys, not that of the vocabulary, and a key with no
  // entry is skipped without an error.
  auto plans = PlanCards(vocab, {"home", "bank", "missing"}, videos, "zh", reader);
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].key, "home");
  EXPECT_TRUE(plans[0].media_path.empty());
  EXPECT_TRUE(plans[0].audio_name.empty());
  const CardPlan& bank = plans[1];
  EXPECT_EQ(bank.start_ms, 2500);
  EXPECT_EQ(bank.end_ms, 4000);
  EXPECT_EQ(bank.translation, "河岸很湿。");
  EXPECT_EQ(bank.meanings, std::vector<std::string>{"n. the side of a river"});
  EXPECT_TRUE(bank.audio_name.starts_with("lumaread-") && bank.audio_name.ends_with(".mp3"));
  // The two flags say which media were really cut. With sound but no frame, the picture field
  // stays empty instead of naming a file that does not exist.
  auto note = NoteFor(bank, true, false);
  EXPECT_EQ(note.fields[2], "The river <b>bank</b> was wet.");
  EXPECT_EQ(note.fields[4], "[sound:" + bank.audio_name + "]");
  EXPECT_EQ(note.fields[5], "");
  EXPECT_EQ(note.fields[6], "Talk · 0:02");
  EXPECT_EQ(NoteFor(bank, true, true).guid, note.guid);  // stable per word

  EXPECT_EQ(PlanCards(vocab, {}, videos, "", reader).size(), 3u);  // everything when no keys
}

TEST(VocabularyFile, CsvQuotesAndDisarmsFormulas) {
  EXPECT_EQ(CsvCell("plain"), "plain");
  EXPECT_EQ(CsvCell("a, \"b\"\nc"), "\"a, \"\"b\"\"\nc\"");
  EXPECT_EQ(CsvCell("=HYPERLINK(1)"), "'=HYPERLINK(1)");
  // The apostrophe goes in before the quoting, so it ends up inside the quotes.
  EXPECT_EQ(CsvCell("-1,2"), "\"'-1,2\"");
  // The stray number at the end is no entry: the CSV leaves it out, while the JSON form must give
  // back the same value, number included.
  auto vocab = Json::parse(R"([{"normalizedWord":"run","word":"run","status":"saved","meanings":["v. go","n. a trip"],
    "sourceText":"Run, she said.","savedAt":1767225600000,"reviewState":{"reps":3,"lapses":1}}, 5])");
  EXPECT_EQ(VocabularyCSV(vocab),
            "word,status,meanings,sentence,videoTitle,videoUrl,videoTime,savedAt,nextReviewAt,reviews,lapses\r\n"
            "run,saved,v. go; n. a trip,\"Run, she said.\",,,,2026-01-01T00:00:00Z,,3,1\r\n");
  EXPECT_EQ(ParseJson(VocabularyJSON(vocab)).value(), vocab);
}

}  // namespace
}  // namespace lumaread::exports
