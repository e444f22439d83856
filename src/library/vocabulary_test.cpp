#include <gtest/gtest.h>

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

TEST(VocabularyTest, InvalidInputChangesNothing) {
  StoreFixture f;
  f.Open();
  ASSERT_TRUE(f.store->ReplaceVocabularyJSON(R"([{"normalizedWord":"keep","savedAt":5}])"));
  const std::string before = f.store->GetVocabularyJSON().value();
  struct Case {
    const char* text;
    const char* want;
  };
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

  Store::VocabularySyncWrite w;
  w.put = {{"c", R"({"normalizedWord":"c","savedAt":3})"}};
  w.remove = {"a"};
  w.settings = {{"sync.cursor.u1", "7"}};
  // A save in between: nothing is written.
  ASSERT_TRUE(f.store->ReplaceVocabularyJSON(R"([{"normalizedWord":"a","savedAt":1},{"normalizedWord":"b","savedAt":2},{"normalizedWord":"p","savedAt":9}])"));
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
    EXPECT_FALSE(f.store->CommitVocabularySync(**done, bad));
  }
  EXPECT_EQ(f.store->ReadVocabularyEntries()->entries.size(), 3u);
}

}  // namespace
}  // namespace lumaread::library
