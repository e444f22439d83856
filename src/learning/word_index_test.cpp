#include "learning/word_index.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/fs.h"

namespace lumaread::learning {
namespace {

namespace stdfs = std::filesystem;

std::string Fixture(const std::string& name) {
  const char* src = std::getenv("LUMAREAD_SOURCE_DIR");
  auto text = fs::ReadFile(stdfs::path(src ? src : ".") / "src/learning/testdata" / name);
  EXPECT_TRUE(text.has_value()) << name;
  return text ? *text : "";
}

// Hand-counted, and the same figures the player's comprehension gives for the track
// (libraryAgreement.test.ts): a repeated cue merges, a zero-length cue is dropped.
TEST(WordIndex, FiguresOfAHandCountedTrack) {
  WordIndex index = BuildWordIndex(Fixture("comprehension.srt"));
  ASSERT_EQ(index.lines.size(), 6u);
  std::vector<std::string> knownWords = {"i",  "was", "late", "again", "the",  "cat",  "sat",
                                         "on", "were", "know", "left",  "alice", "cats"};
  KeySet known(knownWords.begin(), knownWords.end());
  KeySet due = {"mat", "running", "absent"};
  Figures f = ComputeFigures(index, known, due);
  EXPECT_EQ(f.tokens, 22);
  EXPECT_EQ(f.knownTokens, 15);
  EXPECT_EQ(f.unknownWords, 4);  // running, mat, tom's, sleeping
  EXPECT_EQ(f.iPlusOneLines, 2);
  EXPECT_EQ(f.dueWords, 2);

  Figures none = ComputeFigures(BuildWordIndex(""), known, due);
  EXPECT_EQ(none.tokens, 0);
  EXPECT_EQ(none.iPlusOneLines, 0);
}

TEST(WordIndex, CacheFileRoundTripsAndRefusesStaleOrDamaged) {
  auto dir = stdfs::temp_directory_path() / ("lr-learning-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  WordIndex index = BuildWordIndex(Fixture("comprehension.srt"));
  auto file = dir / kIndexFileName;
  std::string text = FormatCachedIndex(index, "en.srt\t10\t20");
  ASSERT_TRUE(fs::WriteFileAtomic(file, text).has_value());
  EXPECT_EQ(ReadCachedIndex(file, "en.srt\t10\t20"), index);
  EXPECT_EQ(ReadCachedIndex(file, "en.srt\t11\t20"), std::nullopt);
  for (std::string bad : {text.substr(0, text.size() - 3), text + "99\n", std::string("x\n")}) {
    ASSERT_TRUE(fs::WriteFileAtomic(file, bad).has_value());
    EXPECT_EQ(ReadCachedIndex(file, "en.srt\t10\t20"), std::nullopt) << bad;
  }
  stdfs::remove_all(dir);
}

TEST(LibraryWords, RebuildsWhenTheEnglishTrackChanges) {
  auto dir = stdfs::temp_directory_path() / ("lr-library-words-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  library::VideoItem v;
  v.VideoID = "vid1";
  v.FolderPath = dir.string();
  v.Subtitles = {{"zh", "video.zh.srt", (dir / "video.zh.srt").string(), "srt", false, false},
                 {"en", "video.en.srt", (dir / "video.en.srt").string(), "srt", false, false},
                 {"en", "video.whisper.en.srt", (dir / "video.whisper.en.srt").string(), "srt", true, false}};
  EXPECT_EQ(PlayerTrack(v)->FileName, "video.whisper.en.srt");
  EXPECT_EQ(PlayerTrack(v, "video.en.srt")->FileName, "video.en.srt");
  EXPECT_EQ(PlayerTrack(v, "video.zh.srt")->FileName, "video.whisper.en.srt");  // not English
  ASSERT_TRUE(fs::WriteFileAtomic(dir / "video.whisper.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello there\n").has_value());

  LibraryWords words;
  auto first = words.Indexes({v});
  ASSERT_TRUE(first[0].index);
  EXPECT_EQ(first[0].index->keys, (std::vector<std::string>{"hello", "there"}));
  EXPECT_TRUE(stdfs::exists(dir / kIndexFileName));

  // A fresh instance reads the kept file; a changed track (other size) is indexed again.
  EXPECT_EQ(*LibraryWords().Indexes({v})[0].index, *first[0].index);
  ASSERT_TRUE(fs::WriteFileAtomic(dir / "video.whisper.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nGood morning, all\n").has_value());
  EXPECT_EQ(words.Indexes({v})[0].index->keys, (std::vector<std::string>{"good", "morning", "all"}));

  // The track chosen in the player is the one counted.
  ASSERT_TRUE(fs::WriteFileAtomic(dir / "video.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nBye\n").has_value());
  EXPECT_EQ(words.Indexes({v}, {{"vid1", "video.en.srt"}})[0].index->keys, (std::vector<std::string>{"bye"}));

  v.Subtitles.clear();
  EXPECT_EQ(words.Indexes({v})[0].index, nullptr);
  stdfs::remove_all(dir);
}

// The lines of the other videos holding the word, with the time and text the player shows: the
// line numbers of the index match the lines read again from the track (a merged repeat and a
// zero-length cue before the match would shift them otherwise).
TEST(LibraryWords, FindsTheWordInOtherVideosWithItsLine) {
  auto dir = stdfs::temp_directory_path() / ("lr-find-word-" + std::to_string(::getpid()));
  auto video = [&dir](const std::string& id, const std::string& srt) {
    library::VideoItem v;
    v.VideoID = id;
    v.Title = "Title " + id;
    v.FolderPath = (dir / id).string();
    stdfs::create_directories(v.FolderPath);
    const auto path = dir / id / "video.en.srt";
    EXPECT_TRUE(fs::WriteFileAtomic(path, srt).has_value());
    v.Subtitles = {{"en", "video.en.srt", path.string(), "srt", false, false}};
    return v;
  };
  std::vector<library::VideoItem> videos = {
      video("open", "1\n00:00:01,000 --> 00:00:02,000\nThe bank is open\n"),
      video("shifted", "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:02,100 --> 00:00:03,000\nHello\n\n"
                       "3\n00:00:04,000 --> 00:00:04,000\nzero\n\n4\n00:00:09,000 --> 00:00:10,500\n<i>Banks</i> close early\n\n"
                       "5\n00:00:05,000 --> 00:00:06,000\nBy the river bank.\n\n6\n00:00:11,000 --> 00:00:12,000\nA bank, a bank\n"),
      video("none", "1\n00:00:01,000 --> 00:00:02,000\nNothing here\n"),
      video("plural", "1\n00:00:07,000 --> 00:00:08,000\nTwo banks\n"),
  };
  LibraryWords words;
  auto found = words.FindWord(videos, {"bank", "banks"}, "open", 5);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].videoId, "shifted");
  EXPECT_EQ(found[0].title, "Title shifted");
  EXPECT_EQ(found[0].line.startMs, 5000);  // start order: the river line comes before "Banks close"
  EXPECT_EQ(found[0].line.endMs, 6000);
  EXPECT_EQ(found[0].line.text, "By the river bank.");
  EXPECT_EQ(found[0].count, 4);
  EXPECT_EQ(found[1].videoId, "plural");

  // The limit, a fresh instance reading the kept index files, and a track changed since.
  EXPECT_EQ(LibraryWords().FindWord(videos, {"bank"}, "", 1).at(0).videoId, "open");
  ASSERT_TRUE(fs::WriteFileAtomic(videos[3].Subtitles[0].Path, "1\n00:00:01,000 --> 00:00:02,000\nNo more\n").has_value());
  EXPECT_EQ(words.FindWord(videos, {"banks"}, "", 5).size(), 1u);
  EXPECT_TRUE(words.FindWord(videos, {"river"}, "shifted", 5).empty());
  stdfs::remove_all(dir);
}

}  // namespace
}  // namespace lumaread::learning
