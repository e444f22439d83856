/*
 * Checks cue segmentation through both of its entries, token JSON and SRT text. The JSON tests
 * mostly build their input with Words, Segment and Doc, run SegmentWhisperJSONWithWords, and read
 * the result back through Cues (the word-cue JSON) or CueTexts (the SRT). CueTexts relies on
 * parseSRT, so a change in that reader can break tests of the JSON side too. Fixed cases pin the
 * thresholds, a randomized test checks what must hold for arbitrary transcripts, and the
 * SmartSegment tests cover reading, splitting and formatting SRT. The tests share no mutable state
 * and can run in any order.
 */
#include "asr/segment.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumaread::asr {

// Readable failure output.
inline void PrintTo(const timedWord& w, std::ostream* os) {
  *os << "{\"" << w.Text << "\", " << w.StartMs << ", " << w.EndMs << "}";
}
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stay in the
// namespace of the cue types. Inside the unnamed namespace below they would not be found.
inline void PrintTo(const srtCue& c, std::ostream* os) {
  *os << "{" << c.StartMs << ", " << c.EndMs << ", \"" << c.Text << "\"}";
}
namespace {

using nlohmann::json;

// One token of the input JSON. The offsets are in milliseconds but dtw counts units of 10 ms: 150
// stands for 1500 ms.
struct Tok {
  std::string text;
  int64_t from = 0;
  int64_t to = 0;
  int64_t dtw = 0;
};

json Segment(int64_t from, int64_t to, const std::vector<Tok>& toks) {
  json seg = {{"offsets", {{"from", from}, {"to", to}}}, {"tokens", json::array()}};
  for (const auto& t : toks) {
    json tok = {{"text", t.text}, {"offsets", {{"from", t.from}, {"to", t.to}}}};
    // Zero means that the token has no dtw time, and the key is then left out entirely. A dtw of
    // exactly 0 therefore can't be expressed with Tok.
    if (t.dtw != 0) tok["t_dtw"] = t.dtw;
    seg["tokens"].push_back(tok);
  }
  return seg;
}

// dump() throws on strings that are not valid UTF-8, so tests with broken bytes have to write
// their JSON by hand instead of coming through here.
std::string Doc(const std::vector<json>& segments) {
  json d = {{"systeminfo", "x"}, {"transcription", segments}};
  return d.dump();
}

// Words ("text", start, end) and cues of a result, read back from its word-cue JSON.
struct Cue {
  int64_t s, e;
  std::vector<timedWord> words;
};
// Call this only after checking r.ok: wordsJSON is empty on failure, and json::parse throws on an
// empty string.
std::vector<Cue> Cues(const WordSegmentation& r) {
  std::vector<Cue> out;
  for (const auto& c : json::parse(r.wordsJSON)) {
    Cue cue{c["s"], c["e"], {}};
    for (const auto& w : c["w"]) cue.words.push_back({w["t"], w["s"], w["e"]});
    out.push_back(cue);
  }
  return out;
}

// Reads the texts back with parseSRT, which collapses runs of blanks and line breaks. A wrong
// blank inside a cue would therefore not show here; OutputFormats compares the raw text.
std::vector<std::string> CueTexts(const WordSegmentation& r) {
  std::vector<std::string> out;
  for (const auto& c : parseSRT(r.srt)) out.push_back(c.Text);
  return out;
}

// Evenly spaced words: each " w" token 200 ms long, 20 ms apart.
std::vector<Tok> Words(const std::vector<std::string>& words, int64_t start = 0, int64_t gap = 20) {
  std::vector<Tok> toks;
  int64_t t = start;
  for (const auto& w : words) {
    toks.push_back({" " + w, t, t + 200});
    // With the defaults the words run 0-200, 220-420, 440-640, so n words end at 220 * n - 20 ms.
    // The pause cases below choose the start of their second part from this.
    t += 200 + gap;
  }
  return toks;
}

// Covers how tokens merge into words. A token with a leading blank starts a word, while
// punctuation and blankless pieces join the word before: "'t" moves the end of "don't" to 520, but
// "," leaves the end of "Hello," at 400. In the dtw case 150 gives an end of 1500 and a start of
// 1460. The token without times begins at its segment's start, 1000, and gets 80 ms.
TEST(SegmentWords, TokensBecomeWordsWithTheirTimes) {
  struct Case {
    const char* name;
    std::vector<Tok> toks;
    std::vector<timedWord> want;
  };
  std::vector<Case> cases = {
      {"punctuation sticks to the word before and keeps its times",
       {{" Hello", 0, 400}, {",", 400, 600}, {" world", 700, 1000}, {".", 1000, 1300}},
       {{"Hello,", 0, 400}, {"world.", 700, 1000}}},
      {"a piece without a blank continues the word",
       {{" don", 100, 300}, {"'t", 300, 520}, {" go", 600, 800}},
       {{"don't", 100, 520}, {"go", 600, 800}}},
      {"special tokens are skipped",
       {{"[_BEG_]", 0, 0}, {" ok", 100, 300}, {"[_TT_150]", 300, 300}},
       {{"ok", 100, 300}}},
      {"dtw time sets the end and pulls the start back 40 ms",
       {{" one", 1480, 1490, 150}}, {{"one", 1460, 1500}}},
      {"zero offsets take the segment start",
       {{" zero", 0, 0}}, {{"zero", 1000, 1080}}},
  };
  for (const auto& c : cases) {
    auto r = SegmentWhisperJSONWithWords(Doc({Segment(1000, 3000, c.toks)}));
    // The dtw and zero-offset cases live in a segment that starts at 1000;
    // the others are read from a segment starting at 0.
    if (c.want[0].Text != "one" && c.want[0].Text != "zero") {
      r = SegmentWhisperJSONWithWords(Doc({Segment(0, 3000, c.toks)}));
    }
    ASSERT_TRUE(r.ok) << c.name;
    std::vector<timedWord> got;
    // Words are flattened over all cues, so these cases don't depend on where the cue boundaries
    // fall.
    for (const auto& cue : Cues(r)) got.insert(got.end(), cue.words.begin(), cue.words.end());
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The JSON is written by hand because nlohmann::json sorts object keys, so Segment would put
// "offsets" before "tokens". Here the tokens come first, and a reader that handles tokens as they
// arrive must still apply the segment start of 2500 to them.
TEST(SegmentWords, SegmentStartMayFollowItsTokens) {
  auto r = SegmentWhisperJSONWithWords(
      R"({"transcription":[{"tokens":[{"text":" late","offsets":{"from":0,"to":0}}],)"
      R"("offsets":{"from":2500,"to":3000}}]})");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Cues(r)[0].words[0], (timedWord{"late", 2500, 2580}));
}

// Without the limit the start would be 1460, 40 ms before the dtw time of 1500. The segment begins
// at 1470, so the start stops there.
TEST(SegmentWords, DtwStartNeverBeforeSegmentStart) {
  auto r = SegmentWhisperJSONWithWords(Doc({Segment(1470, 2000, {{" one", 1480, 1490, 150}})}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Cues(r)[0].words[0], (timedWord{"one", 1470, 1500}));
}

TEST(SegmentWords, WordTimesAreRepaired) {
  // Second word starts before the first: moved to its end, and as it then has
  // no length it gets 80 ms. Third overlaps the second: the second is cut.
  // Fourth has no length: 80 ms.
  auto r = SegmentWhisperJSONWithWords(Doc({Segment(
      0, 5000, {{" a", 500, 900}, {" b", 400, 700}, {" c", 950, 1500}, {" d", 2000, 2000}})}));
  ASSERT_TRUE(r.ok);
  std::vector<timedWord> got;
  for (const auto& cue : Cues(r)) got.insert(got.end(), cue.words.begin(), cue.words.end());
  // The repairs build on each other: "b" first becomes 900 to 980, and only then does the start of
  // "c" cut it at 950.
  EXPECT_EQ(got, (std::vector<timedWord>{{"a", 500, 900}, {"b", 900, 950}, {"c", 950, 1500},
                                         {"d", 2000, 2080}}));
}

// Most cases come in pairs around one threshold, so a changed limit or condition shows up by name.
// Texts are kept short when time is tested and quick when length is tested, so that only the
// intended rule can trigger.
TEST(SegmentWords, CueBoundaries) {
  struct Case {
    const char* name;
    std::vector<Tok> toks;
    std::vector<std::string> want;
  };
  // Splits at single blanks and hands the words to Words. Two blanks in a row would produce an
  // empty word, so the case texts must use one.
  auto words = [](const std::string& text, int64_t start = 0, int64_t gap = 20) {
    std::vector<std::string> w;
    size_t p = 0;
    while (p < text.size()) {
      size_t q = text.find(' ', p);
      if (q == std::string::npos) q = text.size();
      w.push_back(text.substr(p, q - p));
      p = q + 1;
    }
    return Words(w, start, gap);
  };
  // Joins two timed runs without shifting the second. Its start must be given as an absolute time,
  // later than the end of the first.
  auto concat = [](std::vector<Tok> a, const std::vector<Tok>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The pause cases leave 520 ms: "three" ends at 640 and "four" starts at 1160, likewise "hi"
  // ends at 420 and "there" starts at 940. The comma case for 3800 ms has 18 words and ends at
  // 3940, with only 36 characters. With a gap of 100, words start every 300 ms: "x" ends at 7100
  // and "y" at 7400, past 7200, while "so" ends at 5900, past 5800. "because" and "zzzzzzz" have
  // the same length, so that pair differs only in the kind of word.
  std::vector<Case> cases = {
      {"abbreviation does not end the sentence", words("Mr. Smith arrived. Then left."),
       {"Mr. Smith arrived.", "Then left."}},
      {"one-word sentence closely followed stays with what follows", words("Yes. I know it."),
       {"Yes. I know it."}},
      {"one-word sentence followed by 250 ms of silence ends the cue",
       concat(words("Yes."), words("I know.", 450)), {"Yes.", "I know."}},
      {"pause of 500 ms starts a new cue", concat(words("one two three"), words("four five", 1160)),
       {"one two three", "four five"}},
      {"pause after a short cue keeps it open", concat(words("oh hi"), words("there you", 940)),
       {"oh hi there you"}},
      {"clause end flushes a cue of 52 characters",
       words("alpha bravo charlie delta echo foxtrot golf hotel india, juliet kilo"),
       {"alpha bravo charlie delta echo foxtrot golf hotel india,", "juliet kilo"}},
      {"clause end flushes a cue lasting 3800 ms", words("a b c d e f g h i j k l m n o p q r, s t"),
       {"a b c d e f g h i j k l m n o p q r,", "s t"}},
      {"short clause stays", words("well, then go"), {"well, then go"}},
      {"cut before a conjunction past 84 characters",
       words("aaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbb ccccccccccccccc ddddd eeeee because fff"),
       {"aaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbb ccccccccccccccc ddddd eeeee",
        "because fff"}},
      {"no cut before an ordinary word at 85-104 characters",
       words("aaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbb ccccccccccccccc ddddd eeeee zzzzzzz fff"),
       {"aaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbb ccccccccccccccc ddddd eeeee zzzzzzz fff"}},
      {"cut before any word past 104 characters",
       words("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb ccccccccccccccc "
             "ddddd eeeee zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"),
       {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb ccccccccccccccc ddddd "
        "eeeee",
        "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"}},
      {"cut before any word past 7200 ms (words 400 ms apart)",
       words("a b c d e f g h i j k l m n o p q r s t u v w x y", 0, 100),
       {"a b c d e f g h i j k l m n o p q r s t u v w x", "y"}},
      {"cut before a conjunction past 5800 ms, not before", 
       words("a b c and e f g h i j k l m n o p q r s so t u v w x", 0, 100),
       {"a b c and e f g h i j k l m n o p q r s", "so t u v w x"}},
      {"four words are never cut for length",
       words("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb "
             "cccccccccccccccccccccccccccccccccccc because"),
       {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb "
        "cccccccccccccccccccccccccccccccccccc because"}},
      {"closing quote after a full stop still ends the sentence", words("He said \"go.\" Then ran."),
       {"He said \"go.\"", "Then ran."}},
  };
  for (const auto& c : cases) {
    // The segment spans 60 s, longer than any of the token lists, so its own end plays no part in
    // the boundaries.
    auto r = SegmentWhisperJSONWithWords(Doc({Segment(0, 60000, c.toks)}));
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(CueTexts(r), c.want) << c.name;
  }
}

TEST(SegmentWords, CueMinimumLengthStopsAtNextCue) {
  // "Oh hi." lasts 100 ms and the next cue starts at 200: its 300 ms minimum
  // stops there so that two cues never show at once.
  auto r = SegmentWhisperJSONWithWords(Doc({Segment(
      0, 5000, {{" Oh", 0, 40}, {" hi", 50, 100}, {".", 100, 110}, {" Yes", 200, 250}, {".", 250, 260}})}));
  ASSERT_TRUE(r.ok);
  auto cues = Cues(r);
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].s, 0);
  // The last word ends at 100, as the full stop does not lengthen it. The minimum alone would give
  // 300, but the next cue's start wins.
  EXPECT_EQ(cues[0].e, 200);
  EXPECT_EQ(cues[1].s, 200);
  EXPECT_EQ(cues[1].e, 500);  // the last cue gets its full 300 ms
}

// Compares the exact bytes, which the other JSON tests hide by parsing them. 3723004 ms is 1 h, 2
// min, 3 s and 4 ms, so each field of the SRT time has a different value and swapped fields would
// show. The quote and the backslash must be escaped in the JSON but stand as they are in the SRT.
TEST(SegmentWords, OutputFormats) {
  auto r = SegmentWhisperJSONWithWords(Doc({Segment(
      0, 9000000, {{" Say", 3723004, 3723500}, {" \"hi\\", 3723600, 3724000}, {"!", 3724000, 3724100}})}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.srt, "1\n01:02:03,004 --> 01:02:04,000\nSay \"hi\\!\n");
  EXPECT_EQ(r.wordsJSON,
            "[{\"s\":3723004,\"e\":3724000,\"w\":[{\"t\":\"Say\",\"s\":3723004,\"e\":3723500},"
            "{\"t\":\"\\\"hi\\\\!\",\"s\":3723600,\"e\":3724000}]}]");
}

// Broken structure, a wrong type in one field, and input that yields no words all end the same
// way: ok is false and both strings are empty, without an exception. The two last cases hold
// numbers outside the range of int64_t, for which a plain conversion from double is undefined in
// C++, so they have to be refused before it.
TEST(SegmentWords, UnusableDocumentsAreNotOk) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{\"transcription\": ["},
      {"no transcription", "{}"},
      {"root is an array", "[{\"transcription\": []}]"},
      {"two documents", "{} {}"},
      {"segment that is not an object", R"({"transcription": [1]})"},
      {"tokens of the wrong type", R"({"transcription": [{"tokens": {"text": " a"}}]})"},
      {"no tokens", Doc({Segment(0, 1000, {})})},
      {"only special tokens", Doc({Segment(0, 1000, {{"[_BEG_]", 0, 0}, {"  ", 0, 0}})})},
      {"transcription of the wrong type", R"({"transcription": {"a": 1}})"},
      {"token text of the wrong type",
       R"({"transcription":[{"offsets":{"from":0,"to":1},"tokens":[{"text":7,"offsets":{"from":0,"to":1}}]}]})"},
      {"offsets of the wrong type",
       R"({"transcription":[{"offsets":{"from":"0","to":1},"tokens":[{"text":" a","offsets":{"from":0,"to":1}}]}]})"},
      {"dtw of the wrong type",
       R"({"transcription":[{"tokens":[{"text":" a","offsets":{"from":0,"to":1},"t_dtw":"9"}]}]})"},
      {"offset past any time",
       R"({"transcription":[{"offsets":{"from":0,"to":1},"tokens":[{"text":" a","offsets":{"from":7.8e32,"to":1}}]}]})"},
      {"dtw past any time",
       R"({"transcription":[{"tokens":[{"text":" a","offsets":{"from":0,"to":1},"t_dtw":-1e300}]}]})"},
  };
  for (const auto& [name, doc] : cases) {
    auto r = SegmentWhisperJSONWithWords(doc);
    EXPECT_FALSE(r.ok) << name;
    // A caller may look at the strings alone, so no partial output may remain after a failure.
    EXPECT_EQ(r.srt, "") << name;
    EXPECT_EQ(r.wordsJSON, "") << name;
  }
}

TEST(SegmentWords, InvalidUTF8InTokensIsReplaced) {
  // A character split over two tokens (each half alone is not UTF-8) is whole
  // again in the word; a byte that stays alone becomes U+FFFD.
  std::string doc = R"({"transcription":[{"offsets":{"from":0,"to":900},"tokens":[{"text":" caf)" + std::string("\xC3") +
        R"(","offsets":{"from":0,"to":300}},{"text":")" + std::string("\xA9") +
        R"(","offsets":{"from":300,"to":400}}]}]})";
  auto r = SegmentWhisperJSONWithWords(doc);
  ASSERT_TRUE(r.ok);
  auto cues = Cues(r);  // parses: the output is valid UTF-8
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].words[0].Text, "caf\xC3\xA9");
  // This token and its segment carry no offsets at all, which is still a usable document.
  r = SegmentWhisperJSONWithWords(
      R"({"transcription":[{"tokens":[{"text":" a)" + std::string("\xE2\x80") + R"("}]}]})");
  ASSERT_TRUE(r.ok);
  // Two stray bytes give two U+FFFD, one for each byte and not one for the whole truncated
  // sequence.
  EXPECT_EQ(Cues(r)[0].words[0].Text, "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Random transcripts: cues in order and apart, every word kept, SRT and
// word-cue JSON agree.
TEST(SegmentWords, PropertiesOnGeneratedTranscripts) {
  // The fixed seed repeats the same transcripts on each run with the same standard library, so the
  // iteration number in a failure message leads back to its input. The distributions may give
  // other values with another library.
  std::mt19937 rng(20240611);
  const std::vector<std::string> pieces = {"the", "cat", "Mr.", "and", "because", "so",
                                           "however", "a", "extraordinarily", "x", "\u201cquote",
                                           "end\u201d", "don", "well"};
  // None of these has a leading blank, so they attach to the word before them, even across a
  // segment boundary. One may also open the transcript, where there is no word to join.
  const std::vector<std::string> puncts = {".", ",", "?", "!", ";", ":", "\u2014", "...", "'s", "\""};
  for (int iter = 0; iter < 300; ++iter) {
    std::vector<json> segments;
    // Holds no blanks between words, so the final comparison checks the text without having to
    // predict how the tokens are grouped into words.
    std::string expected;  // every kept token text, concatenated
    int64_t t = std::uniform_int_distribution<int>(0, 3000)(rng);
    int nseg = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int s = 0; s < nseg; ++s) {
      int64_t segStart = t;
      std::vector<Tok> toks;
      int ntok = std::uniform_int_distribution<int>(0, 40)(rng);
      for (int k = 0; k < ntok; ++k) {
        int kind = std::uniform_int_distribution<int>(0, 9)(rng);
        Tok tok;
        int64_t len = std::uniform_int_distribution<int>(0, 500)(rng);
        // About one gap in ten is 200 to 2000 ms and can count as a pause. The others are at most
        // 60 ms, so cues also grow long enough to reach the length and duration limits.
        int64_t gap = std::uniform_int_distribution<int>(0, 9)(rng) == 0
                          ? std::uniform_int_distribution<int>(200, 2000)(rng)
                          : std::uniform_int_distribution<int>(0, 60)(rng);
        t += gap;
        if (kind <= 5) {
          tok.text = " " + pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
        } else if (kind <= 7) {
          tok.text = puncts[std::uniform_int_distribution<size_t>(0, puncts.size() - 1)(rng)];
        } else if (kind == 8) {
          tok.text = "[_TT_" + std::to_string(k) + "]";
        } else {
          tok.text = "ing";
        }
        tok.from = t;
        tok.to = t + len;
        if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
          // The dtw time may lie up to 100 ms before the token or well after its end, so it can
          // contradict the offsets and the neighbouring words. The division turns milliseconds
          // into units of 10 ms: 1234 becomes 123.
          tok.dtw = (t + std::uniform_int_distribution<int>(-100, 600)(rng)) / 10;
        }
        // Comes after the dtw time is chosen, so a token can have zero offsets together with a dtw
        // time.
        if (std::uniform_int_distribution<int>(0, 30)(rng) == 0) tok.from = tok.to = 0;
        t += len;
        // Must match what segmentation treats as a special token. If the two differ, the
        // comparison of kept and expected text fails.
        if (!(tok.text.starts_with("[_") && tok.text.ends_with("]"))) {
          std::string trimmed = tok.text[0] == ' ' ? tok.text.substr(1) : tok.text;
          expected += trimmed;
        }
        toks.push_back(tok);
      }
      segments.push_back(Segment(segStart, t, toks));
    }
    auto r = SegmentWhisperJSONWithWords(Doc(segments));
    // With no tokens, or only special ones, there are no words and the result must not be ok.
    // Going on would make Cues parse an empty string.
    if (expected.empty()) {
      EXPECT_FALSE(r.ok);
      continue;
    }
    ASSERT_TRUE(r.ok) << "iteration " << iter;
    auto cues = Cues(r);
    auto srt = parseSRT(r.srt);
    // An ASSERT and not an EXPECT, because the loop below uses the same index for both lists.
    ASSERT_EQ(srt.size(), cues.size()) << "iteration " << iter;
    std::string kept;
    for (size_t i = 0; i < cues.size(); ++i) {
      const Cue& c = cues[i];
      ASSERT_FALSE(c.words.empty());
      // Strictly less: a cue must have some length, whereas a single word may have none.
      EXPECT_LT(c.s, c.e) << "iteration " << iter << " cue " << i;
      if (i > 0) {
        // Equality is allowed, since a cue may end exactly where the next begins.
        EXPECT_LE(cues[i - 1].e, c.s) << "iteration " << iter << " cue " << i;
      }
      std::string text;
      for (size_t k = 0; k < c.words.size(); ++k) {
        const auto& w = c.words[k];
        EXPECT_LE(w.StartMs, w.EndMs);
        if (k > 0) {
          EXPECT_GE(w.StartMs, c.words[k - 1].StartMs);
          text += " ";
        }
        text += w.Text;
        kept += w.Text;
      }
      EXPECT_EQ(c.s, c.words.front().StartMs);
      // A cue reaches at least to the end of its last word, unless the next cue starts earlier.
      // For the last cue INT64_MAX takes the place of that start and leaves the word's end as the
      // bound.
      EXPECT_GE(c.e, std::min(c.words.back().EndMs, i + 1 < cues.size() ? cues[i + 1].s : INT64_MAX));
      EXPECT_EQ(srt[i].StartMs, c.s);
      EXPECT_EQ(srt[i].EndMs, c.e);
      EXPECT_EQ(srt[i].Text, text);
    }
    // Equal text in equal order means that no token was lost, repeated or moved between words and
    // cues.
    EXPECT_EQ(kept, expected) << "iteration " << iter;
  }
}

// One input mixes CRLF and LF, dots and commas before the milliseconds, a one-digit hour, and an
// arrow without blanks. A cue whose end is not after its start gets 1000 ms, so 3000 to 3000
// becomes 3000 to 4000. The block without a timing and the block without text are dropped, and
// text around the times on a timing line is ignored.
TEST(SmartSegment, ParseSRT) {
  const std::string srt =
      "1\r\n00:00:01,000 --> 00:00:02,500\r\n  Hello   there\r\nfriend \r\n\r\n"
      "2\n0:00:03.000-->00:00:03.000\nsame time\n\n"
      "x\nno timing here\n\n"
      "3\n00:00:05,000 --> 00:00:06,000\n\n\n"
      "4\nstart 12:00:07,000 --> 12:00:08,250 X\nlast\n";
  EXPECT_EQ(parseSRT(srt), (std::vector<srtCue>{{1000, 2500, "Hello there friend"},
                                                {3000, 4000, "same time"},
                                                {43207000, 43208250, "last"}}));
}

// Shapes real files carry: long hours or minutes, and cues written without blank lines.
TEST(SmartSegment, ParseSRTKeepsLongTimesAndTimingLinesRightAfterText) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<srtCue> want;
  };
  const Case cases[] = {
      {"three-digit hours", "1\n100:00:00,000 --> 100:00:01.500\nlate\n", {{360000000, 360001500, "late"}}},
      {"minutes past 99 without hours", "120:00.000 --> 120:01,000\nlong\n", {{7200000, 7201000, "long"}}},
      {"timing line right after text",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\none\n00:00:02.000 --> 00:00:03.000\ntwo\nlines\n"
       "00:00:03.000 --> 00:00:04.000\nthree",
       {{1000, 2000, "one"}, {2000, 3000, "two lines"}, {3000, 4000, "three"}}},
      {"SRT index right after text",
       "1\r\n00:00:01,000 --> 00:00:02,000\r\none\r\n2\r\n00:00:02,000 --> 00:00:03,000\r\ntwo\r\n\r\n\r\n"
       "3\r\n00:00:03,000 --> 00:00:04,000\r\nthree",
       {{1000, 2000, "one"}, {2000, 3000, "two"}, {3000, 4000, "three"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseSRT(c.in), c.want) << c.name;
}

// Segmenting keeps every word: its own output reads back to the same text, also when a cue's
// lines joined into one look like a timing line, or a time sits at the reader's limit.
TEST(SmartSegment, OwnOutputReadsBackWithAllText) {
  auto texts = [](const std::vector<srtCue>& cues) {
    std::string all;
    // The separator makes piece boundaries count: the same words divided differently give a
    // different string.
    for (const auto& c : cues) all += c.Text + "|";
    return all;
  };
  struct Case {
    const char* name;
    std::string in;
    std::vector<srtCue> want;  // parseSRT of the input
  };
  // A second line that looks like a timing is text only while the cue has none yet; after text it
  // would start a new cue. In the last case the end lies before the start, so it becomes start
  // plus 1000 ms and its hours grow to ten digits, one more than in the input. The reader has to
  // accept that as well.
  const Case cases[] = {
      {"timing split over two text lines",
       "1\n00:00:01,000 --> 00:00:04,000\nsee 00:00:05,000 -->\n00:00:06,000 here\n\n"
       "2\n00:00:07,000 --> 00:00:08,000\nnext\n",
       {{1000, 4000, "see 00:00:05,000 --> 00:00:06,000 here"}, {7000, 8000, "next"}}},
      {"timing line right after the timing line is text",
       "1\n00:00:01,000 --> 00:00:02,000\n00:00:03,000 --> 00:00:04,000\nhi\n",
       {{1000, 2000, "00:00:03,000 --> 00:00:04,000 hi"}}},
      {"split piece holding a timing",
       "1\n00:00:00,000 --> 00:00:09,000\nThe first sentence is long enough. 00:00:05,000 -->\n"
       "00:00:06,000 and then the rest of it goes on\n",
       {{0, 9000,
         "The first sentence is long enough. 00:00:05,000 --> 00:00:06,000 and then the rest of it goes on"}}},
      {"time at the reader's hour limit", "1\n999999999:59:59,999 --> 1:00:00,000\nfar\n",
       {{3599999999999999, 3600000000000999, "far"}}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(parseSRT(c.in), c.want) << c.name;
    const std::string out = SmartSegmentSRT(c.in);
    std::vector<srtCue> pieces;
    for (const auto& cue : c.want) {
      // The expected pieces come straight from splitCueIfLong, without passing through SRT text.
      // Any difference therefore arises in writing or reading, not in splitting.
      for (auto& p : splitCueIfLong(cue.StartMs, cue.EndMs, cue.Text)) pieces.push_back(std::move(p));
    }
    EXPECT_EQ(texts(parseSRT(out)), texts(pieces)) << c.name << "\n" << out;
  }
}

TEST(SmartSegment, TextWithoutTimingComesBackUnchanged) {
  EXPECT_EQ(SmartSegmentSRT("just words\n\nno cues"), "just words\n\nno cues");
  EXPECT_EQ(SmartSegmentSRT(""), "");
}

// Checks texts and times together. Pieces share the cue's time by their byte length, each one
// starts where the one before it ends, and the last ends exactly at the end of the cue.
TEST(SmartSegment, CueSplitting) {
  struct Case {
    const char* name;
    int64_t start, end;
    std::string text;
    std::vector<srtCue> want;
  };
  const std::string longFive = "aaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbb cccccccccccccccccccc "
                               "dddddddddddddddddddd eeeeeeeeeeeeeeeeeeee.";
  // For the two sentences of 24 and 27 bytes, 5000 * 24 / 51 is 2352 after truncation, so the
  // boundary is 1000 + 2352 = 3352. In the 300 ms case the first share is 300 * 27 / 80 = 101,
  // which is raised to 400. That passes the end of the cue, so the boundary moves to 300 - 100 =
  // 200 and leaves time for the second piece.
  std::vector<Case> cases = {
      {"five words are never split", 0, 60000, longFive, {{0, 60000, longFive}}},
      {"short and quick cue stays", 0, 4800, "one two three four five six", {{0, 4800, "one two three four five six"}}},
      {"long in time, one sentence, few words for clauses: stays", 0, 9000,
       "one two three four five six", {{0, 9000, "one two three four five six"}}},
      {"two sentences share the time by length", 1000, 5000 + 1000,
       "The first sentence here. And the second one is here.",
       {{1000, 3352, "The first sentence here."}, {3352, 6000, "And the second one is here."}}},
      {"short sentences join the next", 0, 6000, "Oh no. Yes. This goes on for a while now.",
       {{0, 6000, "Oh no. Yes. This goes on for a while now."}}},
      {"trailing sentence shorter than 10 bytes joins the previous", 0, 6000,
       "This is the first long sentence. And this is the second one. Ok then.",
       {{0, 2823, "This is the first long sentence."}, {2823, 6000, "And this is the second one. Ok then."}}},
      {"clauses when there is a single sentence", 0, 8000,
       "when we arrived at the station the train, which was late as always, had already left us",
       {{0, 3813, "when we arrived at the station the train,"},
        {3813, 8000, "which was late as always, had already left us"}}},
      {"short share gets 400 ms, too-late end stops 100 ms early", 0, 300,
       "The first sentence is here. And then the second sentence is here with more words.",
       {{0, 200, "The first sentence is here."},
        {200, 300, "And then the second sentence is here with more words."}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitCueIfLong(c.start, c.end, c.text), c.want) << c.name;
  }
}

TEST(SmartSegment, SplitHelpers) {
  // "Tiny." is too short to stand alone and joins the sentence after it, while the trailing "ok"
  // joins the one before.
  EXPECT_EQ(splitBySentencePunct("Hello there friend. Tiny. Another full sentence! ok"),
            (std::vector<std::string>{"Hello there friend.", "Tiny. Another full sentence! ok"}));
  EXPECT_EQ(splitBySentencePunct("No end here"), (std::vector<std::string>{"No end here"}));
  // Length chunks; the first word of a chunk started by length counts one extra
  // (so "cccc dddd" would be 10 > 9), and a last chunk under 14 bytes is merged back.
  EXPECT_EQ(splitByClausesOrLength("aaaa bbbb cccc dddd eeee ffff gggg", 9),
            (std::vector<std::string>{"aaaa bbbb", "cccc", "dddd", "eeee", "ffff gggg"}));
  // The first four words take 19 bytes and fit into 20. The remaining chunk has exactly 14 bytes,
  // so it is just long enough not to be merged back.
  EXPECT_EQ(splitByClausesOrLength("aaaa bbbb cccc dddd eeee ffff gggg", 20),
            (std::vector<std::string>{"aaaa bbbb cccc dddd", "eeee ffff gggg"}));
  // The limit is a target and not a hard bound: this text is far longer than 3 bytes and still
  // comes back whole.
  EXPECT_EQ(splitByClausesOrLength("one two three four five", 3),
            (std::vector<std::string>{"one two three four five"}));
}

// The input indexes 7 and 9 are replaced by a count from 1, as splitting adds cues. The last cue
// ends before it starts and is given 1000 ms, which also carries its end into three-digit hours.
TEST(SmartSegment, FormatsAndRenumbers) {
  std::string in =
      "7\n00:00:00,000 --> 00:00:06,000\nThe first sentence here. And the second one is here.\n\n"
      "9\n99:59:59,999 --> 99:59:59,000\nend\n";
  EXPECT_EQ(SmartSegmentSRT(in),
            "1\n00:00:00,000 --> 00:00:02,823\nThe first sentence here.\n\n"
            "2\n00:00:02,823 --> 00:00:06,000\nAnd the second one is here.\n\n"
            "3\n99:59:59,999 --> 100:00:00,999\nend\n");
  // Negative times are clamped to zero, since SRT has no sign for them.
  EXPECT_EQ(formatSRTTimeMs(-5), "00:00:00,000");
  EXPECT_EQ(formatSRTTimeMs(360000000), "100:00:00,000");
}

}  // namespace
}  // namespace lumaread::asr
