// The library's comprehension column: 500 videos, each with a 25-minute English track, against a
// 20,000-word known set. Reference in the same run: reading the 500 track files' bytes.
//   warm  - the service's in-memory indexes (every call after the first)
//   cold  - a fresh process: the index files kept beside each video are read
//   build - no index files: every track parsed and tokenised (the first run after an upgrade)
// The lookup's "met in other videos" (FindWord) over the same library, with a word no video holds
// (every index searched) and a rare one (found in a few, each of whose tracks is read again):
//   warm  - the service's in-memory indexes
//   cold  - a fresh process: the index files are read until enough videos are found

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/fs.h"
#include "learning/word_index.h"

namespace lr = lumaread;
namespace stdfs = std::filesystem;

namespace {

constexpr int kVideos = 500;
constexpr int kCues = 450;
constexpr int kWordsPerLine = 9;
constexpr int kDictionary = 30000;
constexpr int kKnown = 20000;

std::string WordOf(int rank) {
  std::string w;
  int n = rank + 1;
  while (n > 0) {
    w.push_back(static_cast<char>('a' + n % 26));
    n /= 26;
  }
  return w;
}

struct Library {
  stdfs::path dir;
  std::vector<lr::library::VideoItem> videos;
  std::vector<std::string> known, due;

  Library() {
    dir = stdfs::temp_directory_path() / ("lr-bench-learning-" + std::to_string(::getpid()));
    std::mt19937 rng(7);
    // Zipf-like: the common words make most tokens, as in speech.
    std::vector<double> weights(kDictionary);
    for (int i = 0; i < kDictionary; i++) weights[i] = 1.0 / (i + 1);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    for (int v = 0; v < kVideos; v++) {
      lr::library::VideoItem item;
      item.VideoID = "video" + std::to_string(v);
      item.FolderPath = (dir / item.VideoID).string();
      stdfs::create_directories(item.FolderPath);
      std::string srt;
      for (int c = 0; c < kCues; c++) {
        int ms = c * 3000;
        auto t = [](int x) {
          char b[32];
          std::snprintf(b, sizeof b, "%02d:%02d:%02d,%03d", x / 3600000, x / 60000 % 60, x / 1000 % 60, x % 1000);
          return std::string(b);
        };
        srt += std::to_string(c + 1) + "\n" + t(ms) + " --> " + t(ms + 2500) + "\n";
        for (int w = 0; w < kWordsPerLine; w++) srt += (w ? " " : "") + WordOf(pick(rng));
        srt += ".\n\n";
      }
      std::string path = item.FolderPath + "/video.en.srt";
      (void)lr::fs::WriteFileAtomic(path, srt);
      item.Subtitles = {{"en", "video.en.srt", path, "srt", false, false}};
      videos.push_back(std::move(item));
    }
    for (int i = 0; i < kKnown; i++) known.push_back(WordOf(i));
    for (int i = kKnown; i < kKnown + 300; i++) due.push_back(WordOf(i));
  }
  ~Library() { stdfs::remove_all(dir); }

  void DropIndexFiles() {
    for (auto& v : videos) stdfs::remove(stdfs::path(v.FolderPath) / lr::learning::kIndexFileName);
  }
};

Library& Lib() {
  static Library lib;
  return lib;
}

// Both service calls: the keys for the page, then the figures for its known and due keys.
void Column(lr::learning::LibraryWords& words, benchmark::State& state) {
  Library& lib = Lib();
  auto indexes = words.Indexes(lib.videos);
  std::unordered_set<std::string_view> seen;
  for (auto& e : indexes)
    for (auto& k : e.index->keys) seen.insert(k);
  lr::learning::KeySet known(lib.known.begin(), lib.known.end());
  lr::learning::KeySet due(lib.due.begin(), lib.due.end());
  int64_t iPlusOne = 0;
  for (auto& e : words.Indexes(lib.videos)) iPlusOne += ComputeFigures(*e.index, known, due).iPlusOneLines;
  benchmark::DoNotOptimize(iPlusOne);
  state.counters["keys"] = static_cast<double>(seen.size());
}

void BM_ReadTracks_Reference(benchmark::State& state) {
  Library& lib = Lib();
  for (auto _ : state) {
    size_t bytes = 0;
    for (auto& v : lib.videos) bytes += lr::fs::ReadFile(v.Subtitles[0].Path)->size();
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_Column_Build(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Lib().DropIndexFiles();
    lr::learning::LibraryWords words;
    state.ResumeTiming();
    Column(words, state);
  }
}

void BM_Column_Cold(benchmark::State& state) {
  { lr::learning::LibraryWords first; first.Indexes(Lib().videos); }  // the files exist
  for (auto _ : state) {
    lr::learning::LibraryWords words;
    Column(words, state);
  }
}

void BM_Column_Warm(benchmark::State& state) {
  lr::learning::LibraryWords words;
  words.Indexes(Lib().videos);
  for (auto _ : state) Column(words, state);
}

void FindWord(lr::learning::LibraryWords& words, benchmark::State& state, const std::string& word) {
  auto found = words.FindWord(Lib().videos, {word}, "", 5);
  state.counters["found"] = static_cast<double>(found.size());
  benchmark::DoNotOptimize(found);
}

// Rank 12,000 of 30,000: present in some videos only.
const std::string kRare = WordOf(12000);
const std::string kAbsent = "qqqqqqqq";

void BM_FindWord_Warm(benchmark::State& state, const std::string& word) {
  lr::learning::LibraryWords words;
  words.Indexes(Lib().videos);
  for (auto _ : state) FindWord(words, state, word);
}

void BM_FindWord_Cold(benchmark::State& state, const std::string& word) {
  { lr::learning::LibraryWords first; first.Indexes(Lib().videos); }  // the files exist
  for (auto _ : state) {
    lr::learning::LibraryWords words;
    FindWord(words, state, word);
  }
}

}  // namespace

BENCHMARK(BM_ReadTracks_Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Column_Build)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Column_Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Column_Warm)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindWord_Warm, absent, kAbsent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindWord_Warm, rare, kRare)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindWord_Cold, absent, kAbsent)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindWord_Cold, rare, kRare)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
