/*
 * Replays review histories through a memory model with 21 weights and fits those weights by
 * gradient descent. RunCard holds the model and is templated on its number type: with double it
 * serves Replay, Predict and Evaluate, with Dual it also carries the derivatives Fit needs, so
 * prediction and fitting share the same formulas. A card's first review only sets the starting
 * state, and later ones are scored when they fall on a later day. FitToHistory ties it together,
 * fitting on some cards and judging the result on others, while CardOfEntry builds a card from a
 * stored entry.
 */
#include "learning/fsrs.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <tuple>

#include "core/json.h"

namespace lumaread::learning::fsrs {

const Weights kDefaultWeights = {0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194,
                                 0.001,  1.8722, 0.1666, 0.796,  1.4835, 0.0614, 0.2629,
                                 1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};

const std::array<std::pair<double, double>, kWeights> kBounds = {{
    {0.001, 100}, {0.001, 100}, {0.001, 100}, {0.001, 100},  // initial stability per rating
    {1, 10},      {0.001, 4},   {0.001, 4},   {0.001, 0.75},  // difficulty
    {0, 4.5},     {0, 0.8},     {0.001, 3.5},                 // stability after recall
    {0.001, 5},   {0.001, 0.25}, {0.001, 0.9}, {0, 4},        // stability after a lapse
    {0, 1},       {1, 6},                                     // hard penalty, easy bonus
    {0, 2},       {0, 2},       {0.01, 0.8},                  // same-day reviews
    {0.1, 0.8},                                               // decay of the forgetting curve
}};

Weights Clip(const Weights& w) {
  Weights out;
  for (int i = 0; i < kWeights; ++i) {
    // NaN would pass through std::clamp, as its comparisons are all false, so values that are not
    // finite become the default first.
    double v = std::isfinite(w[i]) ? w[i] : kDefaultWeights[i];
    out[i] = std::clamp(v, kBounds[i].first, kBounds[i].second);
  }
  return out;
}

bool InBounds(const Weights& w) {
  for (int i = 0; i < kWeights; ++i) {
    if (!std::isfinite(w[i]) || w[i] < kBounds[i].first || w[i] > kBounds[i].second) return false;
  }
  return true;
}

namespace {

// The lower limit keeps stability above zero, which the division and the logarithms in RunCard
// depend on.
constexpr double kSMin = 0.001;
constexpr double kSMax = 36500;
constexpr double kPMin = 1e-4;  // predictions are kept off 0 and 1 so one review cannot dominate

// A value with its derivatives by the 21 (transformed) weights: forward-mode differentiation.
struct Dual {
  double v = 0;
  // Zero for a constant, so it adds nothing to a gradient.
  std::array<double, kWeights> d{};
  Dual() = default;
  Dual(double x) : v(x) {}  // NOLINT: constants mix freely with weights
};

inline Dual operator+(const Dual& a, const Dual& b) {
  Dual r(a.v + b.v);
  for (int i = 0; i < kWeights; ++i) r.d[i] = a.d[i] + b.d[i];
  return r;
}
inline Dual operator-(const Dual& a, const Dual& b) {
  Dual r(a.v - b.v);
  for (int i = 0; i < kWeights; ++i) r.d[i] = a.d[i] - b.d[i];
  return r;
}
inline Dual operator-(const Dual& a) { return Dual(0.0) - a; }
inline Dual operator*(const Dual& a, const Dual& b) {
  Dual r(a.v * b.v);
  for (int i = 0; i < kWeights; ++i) r.d[i] = a.d[i] * b.v + b.d[i] * a.v;
  return r;
}
inline Dual operator/(const Dual& a, const Dual& b) {
  Dual r(a.v / b.v);
  const double inv = 1.0 / b.v;
  // The quotient rule written with the finished quotient: (a/b)' = (a' - (a/b)b') / b.
  for (int i = 0; i < kWeights; ++i) r.d[i] = (a.d[i] - r.v * b.d[i]) * inv;
  return r;
}
// f(a) with f'(a) = slope.
inline Dual Chain(const Dual& a, double value, double slope) {
  Dual r(value);
  for (int i = 0; i < kWeights; ++i) r.d[i] = a.d[i] * slope;
  return r;
}
inline Dual Exp(const Dual& a) {
  const double e = std::exp(a.v);
  return Chain(a, e, e);
}
inline Dual Log(const Dual& a) { return Chain(a, std::log(a.v), 1.0 / a.v); }
// Goes through the logarithm to get derivatives by base and exponent alike, so the base must be
// positive.
inline Dual Pow(const Dual& a, const Dual& b) { return Exp(b * Log(a)); }
inline double Value(const Dual& a) { return a.v; }

// Plain versions of the same names let RunCard compile for double as well as for Dual.
inline double Exp(double a) { return std::exp(a); }
inline double Log(double a) { return std::log(a); }
inline double Pow(double a, double b) { return std::pow(a, b); }
inline double Value(double a) { return a; }

// Clamping keeps the derivative inside the bounds and none outside them, as the scheduler does.
template <class T>
T Clamp(const T& x, double lo, double hi) {
  if (Value(x) < lo) return T(lo);
  if (Value(x) > hi) return T(hi);
  return x;
}
template <class T>
T Min(const T& a, const T& b) {
  return Value(b) < Value(a) ? b : a;
}

// What the model knows of a scored review besides its prediction, for the binned RMSE.
struct ScoredInfo {
  int64_t elapsed = 0;
  int number = 0;  // 1-based position of the review in its card
  int lapses = 0;  // earlier "again" ratings on a later day than the review before
  // True for every rating above 1, so "hard" counts as recalled.
  bool recalled = false;
};

// Runs the scheduler's memory model over a card and calls on(r, info) for each scored review.
template <class T, class On>
std::pair<T, T> RunCard(const std::array<T, kWeights>& w, const Card& card, On&& on) {
  if (card.empty()) return {T(0.0), T(0.0)};
  const T decay = w[20];
  // Chosen so that recall is exactly 0.9 when the elapsed days equal the stability, whatever the
  // decay.
  const T factor = Exp(T(-std::log(0.9)) / decay) - T(1.0);
  const T easyD0 = w[4] - Exp(T(3.0) * w[5]) + T(1.0);
  // Starting stability is at least 0.1 although the weight may go down to 0.001; below 0.1 the
  // result is a constant and gives that weight no gradient.
  auto initS = [&](int g) { return Value(w[g - 1]) < 0.1 ? T(0.1) : w[g - 1]; };

  const Review& first = card.front();
  T s = initS(first.rating);
  // For rating 1 the exponent is zero and difficulty starts at w[4]; higher ratings subtract more,
  // so with the default weights rating 3 starts near 2.12.
  T d = Clamp(w[4] - Exp(T(double(first.rating - 1)) * w[5]) + T(1.0), 1, 10);
  int64_t last = first.day;
  int lapses = 0;
  for (size_t k = 1; k < card.size(); ++k) {
    const int g = card[k].rating;
    // A day earlier than one already seen counts as the same day, and last never moves back: days
    // 5, 3, 6 give gaps of 0 and 1.
    const int64_t t = std::max<int64_t>(0, card[k].day - last);
    last = std::max(last, card[k].day);
    const T r = Pow(T(1.0) + factor * T(double(t)) / s, -decay);
    // Reported before the state and the lapse count change, so a prediction rests on earlier
    // reviews only.
    if (t > 0) on(r, ScoredInfo{t, int(k + 1), lapses, g > 1});

    if (t == 0) {
      T sinc = Pow(s, -w[19]) * Exp(w[17] * (T(double(g - 3)) + w[18]));
      if (g >= 2 && Value(sinc) < 1) sinc = T(1.0);
      s = Clamp(s * sinc, kSMin, kSMax);
    } else if (g == 1) {
      T forget = Clamp(w[11] * Pow(d, -w[12]) * (Pow(s + T(1.0), w[13]) - T(1.0)) * Exp((T(1.0) - r) * w[14]), kSMin,
                       kSMax);
      // Acts as an upper limit, since the smaller value wins below. As w[17] and w[18] are not
      // negative, a lapse never raises stability; with the default weights 10 drops to 9.52 or
      // less.
      T floor = Clamp(s / Exp(w[17] * w[18]), kSMin, kSMax);
      s = Min(floor, forget);
      ++lapses;
    } else {
      T bonus = T(1.0);
      if (g == 2) bonus = w[15];
      if (g == 4) bonus = w[16];
      // The added part is never negative, so a recall cannot lower stability. It grows as r falls,
      // because recalling something nearly forgotten counts for more, and shrinks with higher
      // difficulty.
      s = Clamp(s * (T(1.0) + Exp(w[8]) * (T(11.0) - d) * Pow(s, -w[9]) * (Exp((T(1.0) - r) * w[10]) - T(1.0)) * bonus),
                kSMin, kSMax);
    }
    // Uses the old difficulty, as the stability update above did. Rating 3 leaves it alone, and
    // the factor (10 - d) / 9 damps changes near 10: with the default weights, d = 5 and rating 1
    // give about 8.35. The next line then pulls it slightly towards easyD0.
    const T next = d + (-w[6] * T(double(g - 3))) * (T(10.0) - d) / T(9.0);
    d = Clamp(w[7] * easyD0 + (T(1.0) - w[7]) * next, 1, 10);
  }
  return {s, d};
}

template <class T>
T ClampP(const T& r) {
  return Clamp(r, kPMin, 1 - kPMin);
}

// p must lie strictly between 0 and 1, which is why Evaluate passes it through ClampP first. For p
// = 0.9 the loss is 0.105 if recalled and 2.303 if not.
double LogLoss(double p, bool y) { return y ? -std::log(p) : -std::log(1 - p); }

std::array<double, kWeights> AsArray(const Weights& w) { return w; }

// x must be positive, hence the separate bin -1 for zero lapses. With base 3.62, gaps of 1 to 3
// days share bin 0 and 4 to 13 days share bin 1.
int BinOf(double x, double base) { return int(std::floor(std::log(x) / std::log(base))); }

// Weights as the optimiser moves them: initial stabilities on a log scale, since they span five
// orders of magnitude and a fixed step would crawl across them; the rest as they are.
constexpr int kLogScaled = 4;
// Needs positive initial stabilities, which Clip ensures. On this scale a step of 0.1 changes a
// weight by about 10.5 percent, whatever its size.
Weights ToTheta(const Weights& w) {
  Weights t = w;
  for (int i = 0; i < kLogScaled; ++i) t[i] = std::log(w[i]);
  return t;
}
Weights FromTheta(const Weights& t) {
  Weights w = t;
  for (int i = 0; i < kLogScaled; ++i) w[i] = std::exp(t[i]);
  return w;
}

uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

Memory Replay(const Weights& w, const Card& card) {
  auto [s, d] = RunCard(AsArray(Clip(w)), card, [](double, const ScoredInfo&) {});
  return {s, d};
}

// stability must be above zero, so the zero state Replay returns for an empty card is not a valid
// argument.
double Retrievability(const Weights& w, double elapsedDays, double stability) {
  const double decay = Clip(w)[20];
  const double factor = std::pow(0.9, -1 / decay) - 1;
  return std::pow(1 + factor * elapsedDays / stability, -decay);
}

// Must follow the same rule as RunCard, because Fit divides by these counts. Days 1, 1, 4, 3, 5
// give 2: only the 4 and the 5 pass the latest day so far.
size_t ScoredReviews(const std::vector<Card>& cards) {
  size_t n = 0;
  for (const Card& c : cards) {
    int64_t last = c.empty() ? 0 : c.front().day;
    for (size_t k = 1; k < c.size(); ++k) {
      if (c[k].day > last) ++n;
      last = std::max(last, c[k].day);
    }
  }
  return n;
}

std::vector<double> Predict(const Weights& w, const std::vector<Card>& cards) {
  std::vector<double> out;
  const Weights clipped = Clip(w);
  for (const Card& c : cards) RunCard(AsArray(clipped), c, [&](double r, const ScoredInfo&) { out.push_back(r); });
  return out;
}

Metrics Evaluate(const Weights& w, const std::vector<Card>& cards) {
  Metrics m;
  const Weights clipped = Clip(w);
  struct Bin {
    double y = 0, p = 0;
    size_t n = 0;
  };
  std::map<std::tuple<int, int, int>, Bin> bins;
  double loss = 0;
  for (const Card& c : cards) {
    RunCard(AsArray(clipped), c, [&](double r, const ScoredInfo& info) {
      const double p = ClampP(r);
      loss += LogLoss(p, info.recalled);
      ++m.reviews;
      Bin& b = bins[{BinOf(double(info.elapsed), 3.62), BinOf(double(info.number), 1.89),
                     info.lapses == 0 ? -1 : BinOf(double(info.lapses), 1.73)}];
      b.y += info.recalled ? 1 : 0;
      b.p += p;
      ++b.n;
    });
  }
  if (m.reviews == 0) return m;
  m.logLoss = loss / double(m.reviews);
  double sq = 0;
  for (const auto& [key, b] : bins) {
    const double diff = b.y / double(b.n) - b.p / double(b.n);
    // Weighted by the bin's size, so a bin with few reviews has little say in the result.
    sq += diff * diff * double(b.n);
  }
  m.rmseBins = std::sqrt(sq / double(m.reviews));
  return m;
}

Weights Fit(const std::vector<Card>& all, const Weights& start, const FitOptions& o) {
  std::vector<const Card*> cards;
  std::vector<size_t> scored;
  size_t total = 0;
  for (const Card& c : all) {
    size_t n = ScoredReviews({c});
    // Cards without a scored review carry no gradient; leaving them out also ensures that each
    // batch has at least one review to divide by.
    if (n == 0) continue;
    cards.push_back(&c);
    scored.push_back(n);
    total += n;
  }
  Weights w = Clip(start);
  if (total == 0) return w;

  const size_t perBatch = std::max<size_t>(1, o.batchReviews);
  // Rounded up, so 1000 reviews at 512 per batch make 2. Batches take whole cards and may
  // overshoot, so the real number per epoch is never higher and the step count stays within the
  // learning rate's schedule.
  const size_t batches = std::max<size_t>(1, (total + perBatch - 1) / perBatch);
  const int epochs =
      std::clamp(int((o.minSteps + batches - 1) / batches), std::max(1, o.minEpochs), std::max(1, o.maxEpochs));
  const size_t steps = batches * size_t(epochs);

  std::array<double, kWeights> sigma;
  for (int i = 0; i < kWeights; ++i) sigma[i] = (kBounds[i].second - kBounds[i].first) / 4;

  Weights theta = ToTheta(w);
  std::array<double, kWeights> m{}, v{};
  const double b1 = 0.9, b2 = 0.999, eps = 1e-8;
  std::mt19937_64 rng(o.seed);
  std::vector<size_t> order(cards.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;

  size_t step = 0;
  for (int epoch = 0; epoch < epochs; ++epoch) {
    std::shuffle(order.begin(), order.end(), rng);
    size_t pos = 0;
    while (pos < order.size()) {
      // The current weights with derivatives by theta.
      std::array<Dual, kWeights> wd;
      for (int i = 0; i < kWeights; ++i) {
        wd[i] = Dual(w[i]);
        // A log-scaled weight is exp(theta), whose derivative is the weight itself; the others
        // move one to one.
        wd[i].d[i] = i < kLogScaled ? w[i] : 1.0;
      }
      std::array<double, kWeights> grad{};
      size_t n = 0;
      while (pos < order.size() && n < perBatch) {
        const size_t idx = order[pos++];
        n += scored[idx];
        RunCard(wd, *cards[idx], [&](const Dual& r, const ScoredInfo& info) {
          const Dual p = ClampP(r);
          // d(-log p)/dθ = -p'/p; d(-log(1-p))/dθ = p'/(1-p)
          const double k = info.recalled ? -1.0 / p.v : 1.0 / (1.0 - p.v);
          for (int i = 0; i < kWeights; ++i) grad[i] += k * p.d[i];
        });
      }
      bool finite = true;
      for (int i = 0; i < kWeights; ++i) {
        grad[i] /= double(n);
        const double dw = i < kLogScaled ? w[i] : 1.0;
        // Pulls each weight towards its default, not towards start. Divided by the total number of
        // reviews, the pull weakens as the history grows.
        grad[i] += o.priorWeight * 2 * (w[i] - kDefaultWeights[i]) / (sigma[i] * sigma[i]) * dw / double(total);
        finite = finite && std::isfinite(grad[i]);
      }
      ++step;
      if (!finite) continue;  // a degenerate batch moves nothing
      // Falls along half a cosine, from the full learning rate at the first step towards zero at
      // the last.
      const double lr = o.learningRate * 0.5 * (1 + std::cos(std::numbers::pi * double(step - 1) / double(steps)));
      for (int i = 0; i < kWeights; ++i) {
        m[i] = b1 * m[i] + (1 - b1) * grad[i];
        v[i] = b2 * v[i] + (1 - b2) * grad[i] * grad[i];
        // Makes up for the averages starting at zero: after the first step m is 0.1 of the
        // gradient, and dividing by 1 - 0.9 restores it.
        const double mh = m[i] / (1 - std::pow(b1, double(step)));
        const double vh = v[i] / (1 - std::pow(b2, double(step)));
        theta[i] -= lr * mh / (std::sqrt(vh) + eps);
      }
      w = Clip(FromTheta(theta));
      // Recomputed from the clipped weights, so theta cannot drift beyond a bound and need many
      // steps to come back.
      theta = ToTheta(w);
    }
  }
  return InBounds(w) ? w : Clip(start);
}

// A hash of the key alone assigns a card, so it lands on the same side in every run, whatever the
// input order. Both sets of weights are scored on the test cards, which Fit never sees, and the
// fitted ones count as better only if both measures improve. With too few reviews, or none to
// score on either side, the report returns without fitted metrics.
FitReport FitToHistory(const std::vector<std::pair<std::string, Card>>& keyed, const FitOptions& options) {
  FitReport report;
  std::vector<Card> train, test;
  for (const auto& [key, card] : keyed) {
    if (card.empty()) continue;
    ++report.cards;
    (Fnv1a(key) % 5 == 0 ? test : train).push_back(card);
  }
  report.reviews = ScoredReviews(train) + ScoredReviews(test);
  report.enough = report.reviews >= kMinReviews;
  report.defaults = Evaluate(kDefaultWeights, test);
  if (!report.enough || report.defaults.reviews == 0 || ScoredReviews(train) == 0) return report;
  report.weights = Fit(train, kDefaultWeights, options);
  report.fitted = Evaluate(report.weights, test);
  report.better =
      report.fitted->logLoss < report.defaults.logLoss && report.fitted->rmseBins < report.defaults.rmseBins;
  return report;
}

std::optional<Card> CardOfEntry(std::string_view entryJson) {
  auto parsed = ParseJson(entryJson);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("reviewHistory");
  if (it == parsed->end() || !it->is_array() || it->empty()) return std::nullopt;
  const Json& first = it->front();
  // RunCard takes the first review as the start of the card's memory, so a history that does not
  // begin with one cannot be replayed.
  if (!first.is_object() || !first.value("firstReview", false)) return std::nullopt;

  std::vector<std::pair<double, int>> items;
  for (const Json& h : *it) {
    // One unusable review rejects the whole card, since skipping it would alter the gaps and
    // states of all later ones.
    if (!h.is_object()) return std::nullopt;
    auto rating = h.find("rating");
    auto at = h.find("reviewedAt");
    if (rating == h.end() || !rating->is_string() || at == h.end() || !at->is_number()) return std::nullopt;
    const std::string& name = rating->get_ref<const std::string&>();
    int g = name == "again" ? 1 : name == "hard" ? 2 : name == "good" ? 3 : name == "easy" ? 4 : 0;
    const double ms = at->get<double>();
    if (g == 0 || !std::isfinite(ms) || ms < 0 || ms > 1e15) return std::nullopt;
    items.emplace_back(ms, g);
  }
  // The first review stays first even when a clock went back afterwards.
  std::stable_sort(items.begin() + 1, items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Card card;
  card.reserve(items.size());
  // Days change at multiples of 86,400,000 ms: 86,399,999 is day 0 and 86,400,000 is day 1, so two
  // reviews a moment apart can fall on different days.
  for (const auto& [ms, g] : items) card.push_back({g, int64_t(std::floor(ms / 86'400'000.0))});
  return card;
}

}  // namespace lumaread::learning::fsrs
