#pragma once

// FSRS-6 (21 weights) fitted to the learner's own review history: the forward model the page's
// scheduler uses (features/vocabulary/scheduler.ts), log-loss and binned RMSE, and an Adam
// optimiser over mini-batches of cards with the weights clipped to their published bounds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumaread::learning::fsrs {

inline constexpr int kWeights = 21;
using Weights = std::array<double, kWeights>;

// The scheduler's defaults (FSRS-6).
extern const Weights kDefaultWeights;
// Lower and upper bound of each weight (short-term scheduling on).
extern const std::array<std::pair<double, double>, kWeights> kBounds;

// Each weight clamped into its bounds; a non-finite one takes its default.
Weights Clip(const Weights& w);
// True when every weight is finite and within its bounds.
bool InBounds(const Weights& w);

// One review: the rating 1-4 (again, hard, good, easy) and the UTC day it was given on (days
// since the epoch, as the scheduler counts elapsed days).
struct Review {
  int rating = 0;
  int64_t day = 0;
};
// A card's reviews from its first one, in order.
using Card = std::vector<Review>;

// Memory after a card's reviews (stability in days, difficulty 1-10), as the scheduler keeps it.
struct Memory {
  double stability = 0;
  double difficulty = 0;
};
Memory Replay(const Weights& w, const Card& card);
// Recall probability `elapsedDays` after a review that left `stability`.
double Retrievability(const Weights& w, double elapsedDays, double stability);

// The reviews a model is scored on: every review after a card's first that came on a later day
// than the review before it.
size_t ScoredReviews(const std::vector<Card>& cards);

// Recall probability of each scored review, in card order.
std::vector<double> Predict(const Weights& w, const std::vector<Card>& cards);

struct Metrics {
  double logLoss = 0;   // mean binary cross-entropy of recall (rating above "again")
  double rmseBins = 0;  // RMSE over bins of (elapsed days, review number, lapses), weighted by size
  size_t reviews = 0;   // scored reviews
};
Metrics Evaluate(const Weights& w, const std::vector<Card>& cards);

struct FitOptions {
  double learningRate = 0.04;
  size_t batchReviews = 512;  // scored reviews per mini-batch (whole cards)
  int minEpochs = 5;
  size_t minSteps = 300;  // small histories get more epochs, up to maxEpochs
  int maxEpochs = 200;
  // Weight of a Gaussian prior around the defaults (scale: a quarter of each weight's range),
  // which keeps sparse histories from pulling weights they barely inform.
  double priorWeight = 1.0;
  uint64_t seed = 0x5eed;
};

// Weights fitted to the cards, starting from `start`. Always finite and within bounds.
Weights Fit(const std::vector<Card>& cards, const Weights& start = kDefaultWeights, const FitOptions& options = {});

// Reviews needed before a fit is tried: with fewer, a fifth held out is too small to tell the
// two models apart and 21 weights would follow noise.
inline constexpr size_t kMinReviews = 1000;

struct FitReport {
  size_t cards = 0;
  size_t reviews = 0;  // scored reviews in the whole history
  bool enough = false;
  // Figures on the held-out cards (every fifth card by its key), which the fit never saw.
  Metrics defaults;
  std::optional<Metrics> fitted;
  Weights weights = kDefaultWeights;  // the fitted weights when `fitted` is set
  bool better = false;                // fitted beats defaults on both figures
};

// Splits the keyed cards, fits on four fifths and scores both models on the rest.
FitReport FitToHistory(const std::vector<std::pair<std::string, Card>>& cards, const FitOptions& options = {});

// The card of one vocabulary entry (its JSON text): its reviewHistory when that starts with the
// card's first review; std::nullopt otherwise or when the text is not an entry.
std::optional<Card> CardOfEntry(std::string_view entryJson);

}  // namespace lumaread::learning::fsrs
