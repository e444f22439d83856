// Fitting FSRS-6 to a review history of 10,000 and 100,000 scored reviews (simulated cards of
// about ten reviews each, same-day relearning steps included). Reference in the same run: one
// pass of the model over the same history (Evaluate), so the ratio reads as "passes per fit".

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "learning/fsrs.h"

namespace fsrs = lumaread::learning::fsrs;

namespace {

std::vector<fsrs::Card> History(size_t reviews) {
  const fsrs::Weights truth = {0.08, 0.5, 1.1, 3.5, 7.2, 0.6, 2.2, 0.02, 1.2, 0.25, 1.1,
                               2.2,  0.1, 0.4, 1.9, 0.35, 2.4, 0.5, 0.2, 0.1, 0.35};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<fsrs::Card> cards;
  size_t scored = 0;
  while (scored < reviews) {
    fsrs::Card card;
    int first = u(rng) < 0.25 ? 1 : 3;
    int64_t day = 1000;
    card.push_back({first, day});
    if (first == 1) card.push_back({3, day});
    for (int k = 0; k < 10 && scored < reviews; ++k, ++scored) {
      double s = std::max(1.0, fsrs::Replay(fsrs::kDefaultWeights, card).stability);
      int64_t interval = std::max<int64_t>(1, std::llround(s * (0.6 + 0.8 * u(rng))));
      double r = fsrs::Retrievability(truth, double(interval), fsrs::Replay(truth, card).stability);
      day += interval;
      card.push_back({u(rng) < r ? 3 : 1, day});
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

void BM_Evaluate_Reference(benchmark::State& state) {
  auto cards = History(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fsrs::Evaluate(fsrs::kDefaultWeights, cards));
}

void BM_Fit(benchmark::State& state) {
  auto cards = History(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fsrs::Fit(cards));
}

}  // namespace

BENCHMARK(BM_Evaluate_Reference)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fit)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
