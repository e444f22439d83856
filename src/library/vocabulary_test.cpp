/*
 * Runs the store's vocabulary calls against a real database file. The list travels as the text of
 * a JSON array but is kept as one row per word, so the tests look at both the array read back and
 * the rows themselves. Three kinds of write are covered: replacing the whole list, merging a
 * window's list with the base it was made from, and committing a sync's changes against the
 * version it read. A refused write must leave the list, and the settings that go with it, as they
 * were.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "library/json_scan.h"
#include "library/store.h"
#include "library/test_util.h"

namespace lumaread::library {
namespace {

using testutil::StoreFixture;

TEST(VocabularyTest, EmptyTableAndEmptyList) {
  StoreFixture f;
  f.Open();
  EXPECT_EQ(f.store->GetVocabularyJSON().value(), "[]");
  ASSERT_TRUE(f.store->ReplaceVocabularyJSON(R"([{"normalizedWord":"a"}])"));
  ASSERT_TRUE(f.store->ReplaceVocabularyJSON(" [ ] "));
  EXPECT_EQ(f.store->GetVocabularyJSON().value(), "[]");
}

TEST(VocabularyTest, OrderingDuplicatesAndPayloadKeptAsSent) {
  StoreFixture f;
  f.Open();
  // The store's clock is far past these times, so "saved now" sorts first.
  const char* text = R"([
    {"normalizedWord":"beta","savedAt":500},
    {"normalizedWord":"alpha", "lastSeenAt":900, "savedAt":1, "extra":{"nested":[1, 2.5, "x \" y"]}},
    {"normalizedWord":"gamma","lastSeenAt":0,"savedAt":900},
    {"normalizedWord":"beta","savedAt":100,"version":2},
    {"normalizedWord":"now","lastSeenAt":null}
  ])";
  // Entries come back latest first, by lastSeenAt, by savedAt if that is 0 or absent, or by the
  // time of the save if neither is given. So now leads; alpha has 900 from lastSeenAt and gamma
  // 900 from savedAt; beta's second element replaces its first and counts as 100.
  ASSERT_TRUE(f.store->ReplaceVocabularyJSON(text));
  EXPECT_EQ(f.store->GetVocabularyJSON().value(),
            R"([{"normalizedWord":"now","lastSeenAt":null},)"
            R"({"normalizedWord":"alpha","lastSeenAt":900,"savedAt":1,"extra":{"nested":[1,2.5,"x \" y"]}},)"
            R"({"normalizedWord":"gamma","lastSeenAt":0,"savedAt":900},)"
            R"({"normalizedWord":"beta","savedAt":100,"version":2}])");
  // The row keeps the element's exact text.
  EXPECT_EQ(testutil::RawQuery(f.DbPath(), "SELECT payload FROM vocabulary WHERE normalized_word='alpha'"),
            R"({"normalizedWord":"alpha", "lastSeenAt":900, "savedAt":1, "extra":{"nested":[1, 2.5, "x \" y"]}})");
}

TEST(VocabularyTest, ToAsciiEscapesEveryCharacterPastAscii) {
  // Two, three and four byte characters (the last a surrogate pair), broken
  // sequences (a stray byte, a cut one at the end), and an escape that stays.
  EXPECT_EQ(jsonscan::ToAscii("[\"caf\xc3\xa9\",\"\xe6\x84\x8f\xe6\x80\x9d\",\"\xf0\x9f\x98\x80 \xff \\u00e9 \xe6\x84\"]"),
            R"(["caf\u00e9","\u610f\u601d","\ud83d\ude00 \ufffd \u00e9 \ufffd\ufffd"])");
  EXPECT_EQ(jsonscan::ToAscii(R"([{"a":1}])"), R"([{"a":1}])");
}

TEST(VocabularyTest, InvalidInputChangesNothing) {
  StoreFixture f;
  f.Open();
  ASSERT_TRUE(f.store->ReplaceVocabularyJSON(R"([{"normalizedWord":"keep","savedAt":5}])"));
  const std::string before = f.store->GetVocabularyJSON().value();
  struct Case {
    const char* text;
    const char* want;
  };
  // The first four fail as arrays, the rest at one entry; a valid first entry doesn't help when
  // the second is bad. A time must be written as an integer that fits 64 bits: 1e3 is refused
  // though it equals 1000, and 99999999999999999999 is above 9223372036854775807.
  const Case cases[] = {
      {R"({"normalizedWord":"x"})", "invalid vocabulary JSON array: JSON value is not an array"},
      {R"([{"normalizedWord":"x"})", "invalid vocabulary JSON array: invalid JSON"},
      {R"([{"normalizedWord":"x"}] [])", "invalid vocabulary JSON array: invalid JSON"},
      {"", "invalid vocabulary JSON array: invalid JSON"},
      {R"([{"normalizedWord":"ok"},{"word":"x"}])", "invalid vocabulary entry payload"},
      {R"([{"normalizedWord":""}])", "invalid vocabulary entry payload"},
      {R"([{"normalizedWord":7}])", "invalid vocabulary entry payload"},
      {R"([{"normalizedWord":"x","savedAt":1.5}])", "invalid vocabulary entry payload"},
      {R"([{"normalizedWord":"x","lastSeenAt":1e3}])", "invalid vocabulary entry payload"},
      {R"([{"normalizedWord":"x","lastSeenAt":"5"}])", "invalid vocabulary entry payload"},
      {R"([{"normalizedWord":"x","savedAt":99999999999999999999}])", "invalid vocabulary entry payload"},
      {R"(["word"])", "invalid vocabulary entry payload"},
      {R"([null])", "invalid vocabulary entry payload"},
  };
  for (const auto& c : cases) {
    auto st = f.store->ReplaceVocabularyJSON(c.text);
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().message(), c.want) << c.text;
    EXPECT_EQ(f.store->GetVocabularyJSON().value(), before) << c.text;
  }
}

TEST(VocabularyTest, EscapedKeysAndWordsAreDecoded) {
  StoreFixture f;
  f.Open();
  ASSERT_TRUE(f.store->ReplaceVocabularyJSON(R"([{"normalized\u0057ord":"caf\u00e9","savedAt":3}])"));
  EXPECT_EQ(testutil::RawQuery(f.DbPath(), "SELECT normalized_word FROM vocabulary"), "café");
}

TEST(VocabularyTest, UnreadableRowsAreSkipped) {
  StoreFixture f;
  f.Open();
  ASSERT_TRUE(f.store->ReplaceVocabularyJSON(R"([{"normalizedWord":"a","savedAt":2},{"normalizedWord":"b","savedAt":1}])"));
  testutil::RawQuery(f.DbPath(), "UPDATE vocabulary SET payload = '{broken' WHERE normalized_word = 'a' RETURNING 1");
  EXPECT_EQ(f.store->GetVocabularyJSON().value(), R"([{"normalizedWord":"b","savedAt":1}])");
}

TEST(VocabularyTest, SwitchingOwnersArchivesAndRestoresEachAccountsList) {
  StoreFixture f;
  f.Open();
  Store& st = *f.store;
  const std::string anonymous = R"([{"normalizedWord":"before","savedAt":1}])";
  ASSERT_TRUE(st.ReplaceVocabularyJSON(anonymous));

  // The first account adopts what was collected without one.
  ASSERT_TRUE(st.SwitchVocabularyOwner("alice"));
  EXPECT_EQ(st.GetVocabularyJSON().value(), anonymous);
  EXPECT_EQ(st.GetSetting(kSettingVocabOwner).value(), "alice");

  // A second account starts empty; alice's list waits in her archive.
  ASSERT_TRUE(st.SwitchVocabularyOwner("bob"));
  EXPECT_EQ(st.GetVocabularyJSON().value(), "[]");
  EXPECT_EQ(st.GetSetting("vocab.archive.alice").value(), anonymous);
  const std::string bobs = R"([{"normalizedWord":"bob","savedAt":2}])";
  ASSERT_TRUE(st.ReplaceVocabularyJSON(bobs));

  // Switching back does two things: bob's live list goes to his archive, and alice's archive
  // becomes the live list. The archive's key is vocab.archive. followed by the owner's id.
  ASSERT_TRUE(st.SwitchVocabularyOwner("alice"));
  EXPECT_EQ(st.GetVocabularyJSON().value(), anonymous);
  EXPECT_EQ(st.GetSetting("vocab.archive.bob").value(), bobs);

  // The same owner again and an empty id change nothing.
  ASSERT_TRUE(st.SwitchVocabularyOwner("alice"));
  ASSERT_TRUE(st.SwitchVocabularyOwner(""));
  EXPECT_EQ(st.GetVocabularyJSON().value(), anonymous);
  EXPECT_EQ(st.GetSetting(kSettingVocabOwner).value(), "alice");
}

TEST(VocabularyTest, UnreadableArchiveLeavesOwnerAndListAsTheyWere) {
  StoreFixture f;
  f.Open();
  Store& st = *f.store;
  const std::string mine = R"([{"normalizedWord":"mine","savedAt":1}])";
  ASSERT_TRUE(st.ReplaceVocabularyJSON(mine));
  ASSERT_TRUE(st.SwitchVocabularyOwner("alice"));
  ASSERT_TRUE(st.SetSetting("vocab.archive.bob", "{not an array"));

  // Bob's archive isn't a JSON array, so his list can't be restored. The switch fails as a whole:
  // alice stays the owner, and her archive is still empty, which shows that her list wasn't
  // archived halfway.
  auto s = st.SwitchVocabularyOwner("bob");
  ASSERT_FALSE(s);
  EXPECT_EQ(st.GetVocabularyJSON().value(), mine);
  EXPECT_EQ(st.GetSetting(kSettingVocabOwner).value(), "alice");
  EXPECT_EQ(st.GetSetting("vocab.archive.alice").value(), "");
}

TEST(VocabularyTest, SyncCommitWritesOnlyOverTheVersionItRead) {
  StoreFixture f;
  f.Open();
  ASSERT_TRUE(f.store->ReplaceVocabularyJSON(R"([{"normalizedWord":"a","savedAt":1},{"normalizedWord":"b","savedAt":2}])"));
  auto snap = f.store->ReadVocabularyEntries();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->entries.size(), 2u);

  // Entries to put, words to remove and settings to set form one write, so the cursor is stored
  // only if the entries are.
  Store::VocabularySyncWrite w;
  w.put = {{"c", R"({"normalizedWord":"c","savedAt":3})"}};
  w.remove = {"a"};
  w.settings = {{"sync.cursor.u1", "7"}};
  // A save in between: nothing is written.
  ASSERT_TRUE(f.store->ReplaceVocabularyJSON(R"([{"normalizedWord":"a","savedAt":1},{"normalizedWord":"b","savedAt":2},{"normalizedWord":"p","savedAt":9}])"));
  // The answer has two layers: the Result fails on an error, and the optional inside it is empty
  // when the list has changed since snap->version. Being overtaken is thus no error; the caller
  // reads again and retries, as below.
  auto refused = f.store->CommitVocabularySync(snap->version, w);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(f.store->GetSetting("sync.cursor.u1").value(), "");

  snap = f.store->ReadVocabularyEntries();
  auto done = f.store->CommitVocabularySync(snap->version, w);
  ASSERT_TRUE(done && *done);
  EXPECT_NE(**done, snap->version);
  EXPECT_EQ(f.store->GetVocabularyJSON().value(),
            R"([{"normalizedWord":"p","savedAt":9},{"normalizedWord":"c","savedAt":3},{"normalizedWord":"b","savedAt":2}])");
  EXPECT_EQ(f.store->GetSetting("sync.cursor.u1").value(), "7");

  // An entry the store would refuse, or one filed under another word, or a
  // secret key, fails before anything is written.
  for (auto bad : {Store::VocabularySyncWrite{{{"d", R"({"normalizedWord":"d","savedAt":1.5})"}}, {}, {}},
                   Store::VocabularySyncWrite{{{"d", R"({"normalizedWord":"e"})"}}, {}, {}},
                   Store::VocabularySyncWrite{{}, {"b"}, {{"auth.session.v1", "x"}}}}) {
    // The version passed is current, so each failure comes from the content of the write. In the
    // last one the removal of b is valid by itself, yet it must not happen, which the count of 3
    // below confirms.
    EXPECT_FALSE(f.store->CommitVocabularySync(**done, bad));
  }
  EXPECT_EQ(f.store->ReadVocabularyEntries()->entries.size(), 3u);
}

// A window saves its whole list made from the base it last read; the
// database may have moved on since (a sync's write-back, another window).
TEST(VocabularyTest, MergedSaveAppliesOnlyWhatTheWindowChanged) {
  // Entries as "word:n" (n the reps field, so two versions of a word differ).
  auto list = [](std::initializer_list<const char*> words) {
    std::string out = "[";
    for (std::string_view w : words) {
      size_t colon = w.find(':');
      if (out.size() > 1) out += ',';
      // Doubled braces are fmt's way to print a single one. savedAt follows from the word's first
      // letter: a is 97 and gives 197, n 210, s 215. The stored order is therefore s, n, b, a,
      // however a list is given.
      out += fmt::format(R"({{"normalizedWord":"{}","savedAt":{},"reps":{}}})", w.substr(0, colon),
                         100 + w[0], w.substr(colon + 1));
    }
    return out + "]";
  };
  struct Case {
    const char* name;
    std::string stored, base, page, want;
    bool answered;  // the window is told the stored list because it differs from its own
  };
  // Where page differs from base, the window made a change and it is applied; otherwise the stored
  // state stays. In the second case s is in neither base nor page, so its absence isn't taken as a
  // deletion. answered is false when page and result differ only in order, as with a:3, b:1
  // against b:1, a:3.
  const Case cases[] = {
      {"nothing moved: a plain save", list({"a:1"}), list({"a:1"}), list({"n:0", "a:2"}), list({"n:0", "a:2"}), false},
      {"both added words", list({"a:1", "s:0"}), list({"a:1"}), list({"n:0", "a:1"}), list({"s:0", "n:0", "a:1"}), true},
      {"the sync edited and deleted words the window left alone", list({"a:2"}), list({"a:1", "b:1"}),
       list({"b:1", "a:1"}), list({"a:2"}), true},
      {"window deletes a word the sync edited", list({"a:2", "b:1"}), list({"a:1", "b:1"}), list({"b:1"}),
       list({"b:1"}), false},
      {"window edits a word the sync deleted", list({"b:1"}), list({"a:1", "b:1"}), list({"a:3", "b:1"}),
       list({"b:1", "a:3"}), false},
      {"both edited one word: the window's later edit wins", list({"a:2", "b:1"}), list({"a:1", "b:1"}),
       list({"a:3", "b:1"}), list({"b:1", "a:3"}), false},
      {"window deletes a word already gone", list({"b:1"}), list({"a:1", "b:1"}), list({"b:1"}), list({"b:1"}), false},
      {"an empty base keeps every stored word", list({"s:0"}), "[]", list({"n:0"}), list({"s:0", "n:0"}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    f.Open();
    ASSERT_TRUE(f.store->ReplaceVocabularyJSON(c.stored));
    // The page goes first and the base second; swapped, the window's additions would look like
    // deletions.
    auto merged = f.store->MergeVocabularyJSON(c.page, c.base);
    ASSERT_TRUE(merged) << merged.error().message();
    const std::string now = f.store->GetVocabularyJSON().value();
    EXPECT_EQ(now, c.want);
    EXPECT_EQ(merged->has_value(), c.answered);
    if (*merged) EXPECT_EQ(**merged, now);
  }
}

TEST(VocabularyTest, MergedSaveRefusesBadInputAndMovesTheSyncGuardOnlyWhenItWrites) {
  StoreFixture f;
  f.Open();
  const std::string one = R"([{"normalizedWord":"a","savedAt":1}])";
  ASSERT_TRUE(f.store->ReplaceVocabularyJSON(one));
  EXPECT_TRUE(f.store->MergeVocabularyJSON(R"({"normalizedWord":"a"})", one).error().message().starts_with(
      "invalid vocabulary JSON array"));
  EXPECT_EQ(f.store->MergeVocabularyJSON(R"([{"word":"x"}])", one).error().message(), "invalid vocabulary entry payload");
  // The base is checked too and has a message of its own, so it is clear which of the two lists
  // was bad.
  EXPECT_TRUE(f.store->MergeVocabularyJSON("[]", "{").error().message().starts_with("invalid vocabulary base JSON array"));
  EXPECT_EQ(f.store->GetVocabularyJSON().value(), one);

  // A save that changes nothing leaves a sync's pending write-back valid; one
  // that writes makes the sync read again.
  auto snap = f.store->ReadVocabularyEntries();
  ASSERT_TRUE(snap);
  auto same = f.store->MergeVocabularyJSON(one, one);
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  // An empty write serves as a probe: it goes through only while the version in snap is still
  // current.
  ASSERT_TRUE(f.store->CommitVocabularySync(snap->version, {}).value().has_value());
  snap = f.store->ReadVocabularyEntries();
  ASSERT_TRUE(f.store->MergeVocabularyJSON(R"([{"normalizedWord":"a","savedAt":2}])", one));
  EXPECT_FALSE(f.store->CommitVocabularySync(snap->version, {}).value().has_value());
}

}  // namespace
}  // namespace lumaread::library
