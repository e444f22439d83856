// The merge of two versions of one vocabulary entry, on entries as the
// front end writes them.

#include "cloud/vocab_merge.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace lumaread::vocabmerge {
namespace {

Json Item(const std::string& rating, int64_t at, bool first = false) {
  return Json{{"rating", rating}, {"reviewedAt", at}, {"nextReviewAt", at + 600000}, {"firstReview", first}};
}

Json Card(int64_t last_review, int reps) {
  return Json{{"version", 1},  {"due", last_review + 600000}, {"stability", 1.5}, {"difficulty", 5.0},
              {"elapsed_days", 0}, {"scheduled_days", 0},     {"learning_steps", 1}, {"reps", reps},
              {"lapses", 0}, {"state", 1}, {"last_review", last_review}};
}

// The word saved at 1000 and first reviewed at 2000 (the common ancestor).
Json Base() {
  return Json{{"normalizedWord", "run"}, {"word", "run"},     {"status", "saved"},  {"meanings", Json::array({"跑"})},
              {"lookupCount", 1},        {"firstSeenAt", 1000}, {"savedAt", 1000},  {"lastSeenAt", 2000},
              {"firstReviewedAt", 2000}, {"lastReviewedAt", 2000}, {"nextReviewAt", 2600000},
              {"successfulReviewCount", 1}, {"reviewState", Card(2000, 1)},
              {"reviewHistory", Json::array({Item("good", 2000, true)})}};
}

Json Reviewed(Json e, const std::string& rating, int64_t at) {
  e["reviewHistory"].push_back(Item(rating, at));
  e["lastReviewedAt"] = at;
  e["lastSeenAt"] = at;
  e["nextReviewAt"] = at + 600000;
  e["reviewState"] = Card(at, static_cast<int>(e["reviewHistory"].size()));
  e["successfulReviewCount"] = rating == "again" ? 0 : json::GetInt(e, "successfulReviewCount") + 1;
  return e;
}

TEST(VocabMergeTest, ReviewsOnTwoDevicesAreAllKeptWithTheLaterCard) {
  Json a = Reviewed(Base(), "hard", 5000);
  a["meanings"].push_back("奔跑");
  Json b = Reviewed(Reviewed(Base(), "again", 4000), "good", 4500);
  b["meanings"].push_back("经营");
  b["sourceText"] = "They run a shop.";

  Json m = Merge(a, b);
  EXPECT_EQ(m, Merge(b, a)) << "the order of the two does not matter";
  EXPECT_EQ(m["reviewHistory"], Json::array({Item("good", 2000, true), Item("again", 4000), Item("good", 4500),
                                             Item("hard", 5000)}));
  EXPECT_EQ(m["reviewState"], a["reviewState"]) << "the card of the last review";
  EXPECT_EQ(json::GetInt(m, "lastReviewedAt"), 5000);
  EXPECT_EQ(json::GetInt(m, "nextReviewAt"), 605000);
  EXPECT_EQ(m["meanings"], Json::array({"跑", "奔跑", "经营"}));
  EXPECT_EQ(json::GetString(m, "sourceText"), "They run a shop.");
  EXPECT_EQ(json::GetInt(m, "firstReviewedAt"), 2000);

  // Merging again, or merging an ancestor in, changes nothing.
  EXPECT_EQ(Merge(m, a), m);
  EXPECT_EQ(Merge(m, Base()), m);
  auto text = DumpJson(m);
  EXPECT_EQ(MergeTexts(text, DumpJson(Base())), text) << "the descendant's exact text";
}

TEST(VocabMergeTest, HistoryIsDeduplicatedTrimmedAndHasOneFirstReview) {
  Json a = Base(), b = Base();
  a["reviewHistory"] = Json::array();
  b["reviewHistory"] = Json::array();
  // Both devices reviewed the new word for the first time, a minute apart.
  a["reviewHistory"].push_back(Item("good", 1500, true));
  b["reviewHistory"].push_back(Item("hard", 1560, true));
  for (int i = 0; i < 40; ++i) {
    a["reviewHistory"].push_back(Item("good", 10000 + i * 2));
    b["reviewHistory"].push_back(Item("good", 10000 + i * 3));  // shares every sixth time with a
  }
  Json h = Merge(a, b)["reviewHistory"];
  ASSERT_EQ(h.size(), kMaxReviewHistory);
  for (size_t i = 1; i < h.size(); ++i) {
    EXPECT_LT(json::GetInt(h[i - 1], "reviewedAt"), json::GetInt(h[i], "reviewedAt")) << "in time order, once each";
  }
  EXPECT_EQ(json::GetInt(h.back(), "reviewedAt"), 10000 + 39 * 3) << "the newest are kept";

  // Untrimmed: only the earliest first review stays a first review.
  a["reviewHistory"] = Json::array({Item("good", 1500, true)});
  b["reviewHistory"] = Json::array({Item("hard", 1560, true), Item("good", 1500, true)});
  EXPECT_EQ(Merge(a, b)["reviewHistory"], Json::array({Item("good", 1500, true), Item("hard", 1560, false)}));
}

TEST(VocabMergeTest, StatusOfTheLaterChangeAndDeletionAgainstLaterReviews) {
  Json known = Base();
  known["status"] = "known";
  known["knownAt"] = 3000;
  known["knownCount"] = 1;
  known["lastSeenAt"] = 3000;
  // Marked known on one device, then saved again (not known) later on another.
  Json saved = Base();
  saved["lastSeenAt"] = 3500;
  saved["lookupCount"] = 2;
  Json m = Merge(known, saved);
  EXPECT_EQ(json::GetString(m, "status"), "saved");
  EXPECT_FALSE(m.contains("knownAt"));
  EXPECT_EQ(json::GetInt(m, "knownCount"), 1);
  EXPECT_EQ(json::GetInt(m, "lookupCount"), 2);
  // The other way round the known mark is the later one and keeps its time.
  saved["lastSeenAt"] = 2500;
  m = Merge(saved, known);
  EXPECT_EQ(json::GetString(m, "status"), "known");
  EXPECT_EQ(json::GetInt(m, "knownAt"), 3000);

  // Ignored (a known entry with ignoredAt) on one device: the later side says
  // whether the word stays hidden, either way round.
  Json ignored = known;
  ignored["ignoredAt"] = 3000;
  Json unignored = known;
  unignored["lastSeenAt"] = 3600;
  EXPECT_FALSE(Merge(ignored, unignored).contains("ignoredAt"));
  EXPECT_FALSE(Merge(unignored, ignored).contains("ignoredAt"));
  unignored["lastSeenAt"] = 2900;
  EXPECT_EQ(json::GetInt(Merge(unignored, ignored), "ignoredAt"), 3000);
  saved["lastSeenAt"] = 3700;
  EXPECT_FALSE(Merge(ignored, saved).contains("ignoredAt")) << "saved again: no longer hidden";

  struct Case {
    int64_t deleted_at;
    bool keeps;
  };
  for (const Case& c : {Case{1999, true}, Case{2000, false}, Case{9000, false}}) {
    EXPECT_EQ(KeepsAgainstDelete(Base(), c.deleted_at), c.keeps) << c.deleted_at;
  }
  EXPECT_TRUE(KeepsAgainstDelete(Reviewed(Base(), "good", 9500), 9000)) << "a review after the deletion";
  EXPECT_FALSE(MergeTexts("not json", DumpJson(Base())));
}

}  // namespace
}  // namespace lumaread::vocabmerge
