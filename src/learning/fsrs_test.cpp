#include "learning/fsrs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace lumaread::learning::fsrs {
namespace {

// Memory states the page's scheduler (ts-fsrs 5.4, FSRS-6) gives for the same ratings and days.
TEST(Fsrs, ForwardModelMatchesTheScheduler) {
  struct Case {
    Card card;
    double stability, difficulty;
  };
  const Case cases[] = {
      {{{3, 0}, {3, 1}, {3, 4}, {1, 14}, {3, 14}, {3, 16}}, 5.38603952, 7.36566474},
      {{{1, 0}, {1, 0}, {3, 0}, {2, 2}, {4, 7}, {1, 40}, {1, 41}}, 0.32760115, 9.86112701},
      {{{4, 0}, {4, 5}, {4, 30}, {4, 120}}, 651.87875076, 1},
  };
  for (const auto& c : cases) {
    Memory m = Replay(kDefaultWeights, c.card);
    EXPECT_NEAR(m.stability, c.stability, 1e-5 * c.stability);
    EXPECT_NEAR(m.difficulty, c.difficulty, 1e-5);
  }
  EXPECT_NEAR(Retrievability(kDefaultWeights, 10, 3.5), 0.81391664, 1e-7);
}

// A learner whose memory follows `truth` while the app scheduled with its defaults (intervals at
// 90% retention, jittered so elapsed days vary), including same-day relearning steps.
std::vector<std::pair<std::string, Card>> Simulate(const Weights& truth, int cards, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<std::pair<std::string, Card>> out;
  for (int i = 0; i < cards; ++i) {
    Card card;
    double x = u(rng);
    int first = x < 0.25 ? 1 : x < 0.35 ? 2 : x < 0.9 ? 3 : 4;
    int64_t day = 1000 + int64_t(u(rng) * 300);
    card.push_back({first, day});
    if (first <= 2) card.push_back({3, day});
    for (int k = 0; k < 8; ++k) {
      double planned = std::max(1.0, Replay(kDefaultWeights, card).stability);
      int64_t interval = std::max<int64_t>(1, std::llround(planned * (0.6 + 0.8 * u(rng))));
      double r = Retrievability(truth, double(interval), Replay(truth, card).stability);
      day += interval;
      if (u(rng) < r) {
        double y = u(rng);
        card.push_back({y < 0.15 ? 2 : y < 0.9 ? 3 : 4, day});
      } else {
        card.push_back({1, day});
        if (u(rng) < 0.6) card.push_back({3, day});
      }
    }
    out.emplace_back("word" + std::to_string(i), std::move(card));
  }
  return out;
}

std::vector<Card> CardsOf(const std::vector<std::pair<std::string, Card>>& keyed) {
  std::vector<Card> out;
  for (const auto& [k, c] : keyed) out.push_back(c);
  return out;
}

// Forgets faster at first, lapses hurt more, and the forgetting curve is steeper.
const Weights kLearner = {0.08, 0.5, 1.1, 3.5,  7.2,  0.6, 2.2, 0.02, 1.2, 0.25, 1.1,
                          2.2,  0.1, 0.4, 1.9, 0.35, 2.4, 0.5, 0.2,  0.1, 0.35};

TEST(Fsrs, FitOnASyntheticLearnerBeatsDefaultsAndNearsTheTruth) {
  auto train = Simulate(kLearner, 400, 1);
  auto heldOut = CardsOf(Simulate(kLearner, 400, 2));
  ASSERT_GT(ScoredReviews(CardsOf(train)), kMinReviews);

  Weights fitted = Fit(CardsOf(train));
  ASSERT_TRUE(InBounds(fitted));
  Metrics byDefault = Evaluate(kDefaultWeights, heldOut);
  Metrics byFit = Evaluate(fitted, heldOut);
  Metrics byTruth = Evaluate(kLearner, heldOut);
  EXPECT_LT(byFit.logLoss, byDefault.logLoss - 0.01);
  EXPECT_LT(byFit.rmseBins, byDefault.rmseBins);
  EXPECT_LT(byFit.logLoss, byTruth.logLoss * 1.01);
  // The weights the data pin down best: initial stabilities of the common ratings and the decay.
  EXPECT_NEAR(fitted[20], kLearner[20], 0.15);
  EXPECT_NEAR(std::log(fitted[2]), std::log(kLearner[2]), 0.5);

  FitReport report = FitToHistory(train);
  EXPECT_TRUE(report.enough);
  ASSERT_TRUE(report.fitted.has_value());
  EXPECT_TRUE(report.better);
  EXPECT_LT(report.fitted->logLoss, report.defaults.logLoss);
  EXPECT_GT(report.defaults.reviews, 100u);
  EXPECT_EQ(report.reviews, ScoredReviews(CardsOf(train)));
}

TEST(Fsrs, FewReviewsKeepDefaults) {
  auto few = Simulate(kLearner, 40, 3);
  FitReport report = FitToHistory(few);
  EXPECT_LT(report.reviews, kMinReviews);
  EXPECT_FALSE(report.enough);
  EXPECT_FALSE(report.fitted.has_value());
  EXPECT_FALSE(report.better);
  EXPECT_EQ(report.weights, kDefaultWeights);
}

// Histories a real log can hold that the model handles badly if at all: nothing remembered,
// everything easy, only same-day reviews, clocks going back, gaps of millennia.
TEST(Fsrs, DegenerateHistoriesStayFinite) {
  std::vector<std::pair<const char*, Card>> shapes = {
      {"all again", {{1, 0}, {1, 1}, {1, 3}, {1, 4}, {1, 9}}},
      {"all easy", {{4, 0}, {4, 20}, {4, 300}, {4, 9000}, {4, 40000}}},
      {"same day", {{3, 5}, {3, 5}, {1, 5}, {4, 5}}},
      {"clock back", {{3, 100}, {3, 90}, {3, 50}, {1, 60}}},
      {"millennia", {{2, 0}, {3, 1'000'000}, {1, 2'000'000}}},
      {"one review", {{3, 0}}},
      {"empty", {}},
  };
  for (const auto& [name, card] : shapes) {
    std::vector<std::pair<std::string, Card>> keyed;
    for (int i = 0; i < 400; ++i) keyed.emplace_back(std::string(name) + std::to_string(i), card);
    FitReport report = FitToHistory(keyed);
    EXPECT_TRUE(InBounds(report.weights)) << name;
    EXPECT_TRUE(std::isfinite(report.defaults.logLoss) && std::isfinite(report.defaults.rmseBins)) << name;
    if (report.fitted) {
      EXPECT_TRUE(std::isfinite(report.fitted->logLoss) && std::isfinite(report.fitted->rmseBins)) << name;
    }
    for (double r : Predict(report.weights, {card})) EXPECT_TRUE(r > 0 && r <= 1) << name;
  }
  // Weights from outside (a damaged setting) are clipped before use.
  Weights bad = kDefaultWeights;
  bad[0] = NAN;
  bad[20] = 5;
  EXPECT_FALSE(InBounds(bad));
  EXPECT_TRUE(InBounds(Clip(bad)));
  EXPECT_TRUE(std::isfinite(Evaluate(bad, {{{3, 0}, {3, 2}}}).logLoss));
}

// Binned RMSE: one bin (same elapsed days, review number and lapses) of four reviews, three
// recalled, against a model that says r for each: |0.75 - r|.
TEST(Fsrs, RmseBinsComparesMeansPerBin) {
  std::vector<Card> cards = {{{3, 0}, {3, 3}}, {{3, 0}, {3, 3}}, {{3, 0}, {3, 3}}, {{3, 0}, {1, 3}}};
  double r = Retrievability(kDefaultWeights, 3, kDefaultWeights[2]);
  Metrics m = Evaluate(kDefaultWeights, cards);
  EXPECT_EQ(m.reviews, 4u);
  EXPECT_NEAR(m.rmseBins, std::abs(0.75 - r), 1e-9);
  EXPECT_NEAR(m.logLoss, -(3 * std::log(r) + std::log(1 - r)) / 4, 1e-9);
}

TEST(Fsrs, CardOfEntry) {
  auto card = CardOfEntry(
      R"({"normalizedWord":"cat","reviewHistory":[{"rating":"good","reviewedAt":86400000,"firstReview":true,"nextReviewAt":0},)"
      R"({"rating":"again","reviewedAt":432000000,"firstReview":false,"nextReviewAt":0},)"
      R"({"rating":"easy","reviewedAt":259200000,"firstReview":false,"nextReviewAt":0}]})");
  ASSERT_TRUE(card);
  ASSERT_EQ(card->size(), 3u);
  EXPECT_EQ((*card)[0].rating, 3);
  EXPECT_EQ((*card)[0].day, 1);
  EXPECT_EQ((*card)[1].day, 3);  // later items sorted by time
  EXPECT_EQ((*card)[2].rating, 1);

  const char* refused[] = {
      "not json",
      R"({"reviewHistory":[]})",
      R"({"reviewHistory":[{"rating":"good","reviewedAt":1,"firstReview":false}]})",  // history cut at its start
      R"({"reviewHistory":[{"rating":"great","reviewedAt":1,"firstReview":true}]})",
      R"({"reviewHistory":[{"rating":"good","reviewedAt":-5,"firstReview":true}]})",
      R"({"reviewHistory":[{"rating":"good","reviewedAt":"x","firstReview":true}]})",
      R"({"status":"known"})",
  };
  for (const char* text : refused) EXPECT_FALSE(CardOfEntry(text)) << text;
}

}  // namespace
}  // namespace lumaread::learning::fsrs
