/*
 * Builds small packages in a temporary folder and reads them back from the outside: the zip is
 * unpacked, its collection member is written to disk, and SQL queries check the tables. One test
 * follows two notes and two media files through that path, another checks the checksum and markup
 * stripping on known values, and the last makes writing fail and inspects the output folder.
 */
#include "export/apkg.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "export/test_util.h"
#include "tests/support/temp_dir.h"

namespace lumaread::exports {
namespace {

using testutil::Query;
using testutil::Unzip;

// Fills eight fields. The first wraps the word in bold tags, so the test can tell that the sort
// field and checksum use the stripped text.
AnkiNote Note(std::string guid, std::string word) {
  AnkiNote n;
  n.guid = std::move(guid);
  n.fields = {"<b>" + word + "</b>", "m", "s", "", "[sound:a.mp3]", "<img src=\"f.jpg\">", "src", word};
  n.tags = "lumaread";
  return n;
}

TEST(AnkiPackage, HoldsTheCollectionNoteTypeAndMediaMapAnkiReads) {
  lumaread::testing::TempDir dir;
  auto audio = dir.Write("work/a.mp3", "ID3-audio-bytes");
  auto frame = dir.Write("work/f.jpg", "\xff\xd8-jpeg-bytes");
  PackageSpec spec;
  spec.deck_name = "Lumaread";
  spec.now_ms = 1'767'225'600'000;
  spec.notes = {Note("g1", "river"), Note("g2", "bank")};
  spec.media = {{"a.mp3", audio}, {"f.jpg", frame}};
  const auto out = dir / "cards.apkg";
  auto written = WriteAnkiPackage(spec, out);
  ASSERT_TRUE(written) << written.error().message();

  auto members = Unzip(out);
  // The collection, the media map and one numbered member for each of the two media files.
  ASSERT_EQ(members.size(), 4u);
  auto map = ParseJson(members["media"]);
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, Json::parse(R"({"0":"a.mp3","1":"f.jpg"})"));
  EXPECT_EQ(members["0"], "ID3-audio-bytes");
  EXPECT_EQ(members["1"], "\xff\xd8-jpeg-bytes");

  const auto col = dir / "collection.anki2";
  ASSERT_TRUE(fs::WriteFileAtomic(col, members["collection.anki2"]));
  auto tables = Query(col, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  ASSERT_EQ(tables.size(), 5u);
  EXPECT_EQ(tables[0][0] + tables[1][0] + tables[2][0] + tables[3][0] + tables[4][0], "cardscolgravesnotesrevlog");

  auto colrow = Query(col, "SELECT ver, models, decks, dconf, conf FROM col");
  ASSERT_EQ(colrow.size(), 1u);
  EXPECT_EQ(colrow[0][0], "11");
  auto models = ParseJson(colrow[0][1]);
  ASSERT_TRUE(models);
  const Json& model = (*models)[std::to_string(kNoteTypeID)];
  EXPECT_EQ(model["name"], kNoteTypeName);
  std::vector<std::string> names;
  for (size_t i = 0; i < model["flds"].size(); ++i) {
    EXPECT_EQ(model["flds"][i]["ord"], i);
    names.push_back(model["flds"][i]["name"]);
  }
  EXPECT_EQ(names, NoteTypeFields());
  EXPECT_EQ(model["tmpls"].size(), 1u);
  EXPECT_NE(model["tmpls"][0]["qfmt"].get<std::string>().find("{{Audio}}"), std::string::npos);
  auto decks = ParseJson(colrow[0][2]);
  ASSERT_TRUE(decks);
  // JSON object keys are strings, so the numeric deck id is dumped to text; the same text is
  // compared with the cards' did column below.
  const std::string did = model["did"].dump();
  EXPECT_EQ((*decks)[did]["name"], "Lumaread");
  EXPECT_TRUE(ParseJson(colrow[0][3])->contains("1"));  // the deck's options group

  auto notes = Query(col, "SELECT id, guid, mid, flds, sfld, csum, tags FROM notes ORDER BY id");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0][1], "g1");
  EXPECT_EQ(notes[0][2], std::to_string(kNoteTypeID));
  // Eight fields joined by 0x1f have seven separators; the empty fourth field still counts.
  EXPECT_EQ(std::count(notes[0][3].begin(), notes[0][3].end(), '\x1f'), 7);
  EXPECT_EQ(notes[0][4], "river");  // the sort field without markup
  EXPECT_EQ(notes[0][5], std::to_string(FieldChecksum("river")));
  EXPECT_EQ(notes[0][6], " lumaread ");
  auto cards = Query(col, "SELECT nid, did, ord, type, queue, due FROM cards ORDER BY due");
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0][0], notes[0][0]);
  EXPECT_EQ(cards[1][0], notes[1][0]);
  EXPECT_EQ(cards[0][1], did);
  EXPECT_EQ(cards[0][3] + cards[0][4], "00");  // new cards
  EXPECT_EQ(cards[0][5], "1");
  EXPECT_EQ(cards[1][5], "2");
}

// The expected value is above 0x7fffffff, so it would not fit a signed 32-bit result.
TEST(AnkiPackage, ChecksumIsTheFirstEightHexDigitsOfSha1) {
  // sha1("abc") = a9993e36 4706816a ...
  EXPECT_EQ(FieldChecksum("abc"), 0xa9993e36);
  EXPECT_EQ(StripHtml("<b>ri</b>ver<br>"), "river");
}

TEST(AnkiPackage, AFailedWriteLeavesNoFileBehind) {
  lumaread::testing::TempDir dir;
  PackageSpec spec;
  spec.now_ms = 1;
  spec.notes = {Note("g", "w")};
  spec.media = {{"gone.mp3", dir / "missing.mp3"}};
  const auto out = dir / "out" / "cards.apkg";
  // The folder must exist before the write, because is_empty throws on a missing path.
  ASSERT_TRUE(fs::MakeDirs(dir / "out"));
  EXPECT_FALSE(WriteAnkiPackage(spec, out));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));

  // With the media list empty, the missing file can no longer be the cause, so this failure has to
  // come from the note's seven fields.
  spec.media.clear();
  spec.notes[0].fields.pop_back();  // a note of the wrong shape
  EXPECT_FALSE(WriteAnkiPackage(spec, out));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

}  // namespace
}  // namespace lumaread::exports
