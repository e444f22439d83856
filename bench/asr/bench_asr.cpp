// Cue segmentation of a two-hour transcript against parsing the same JSON, and
// one whole transcription run timed for compare_transcribe.sh.
//
//   bench_asr [google benchmark flags]           segmentation benchmark
//   bench_asr model <out>                        writes a random-weight tiny-shaped model
//   bench_asr transcribe <work> <media> <model>  one run, prints "run_seconds <s>"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asr/manager.h"
#include "asr/segment.h"
#include "library/store.h"
#include "tests/asr/random_model.h"
#include "toolchain/manager.h"

namespace {

using namespace lumaread;
using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

// A transcript shaped like the speech program's full JSON output: two hours,
// about 20,000 tokens in segments of a sentence or so, pretty-printed with tabs.
std::string TwoHourTranscript() {
  static const char* const kWords[] = {"the", "people", "we", "and", "because", "really", "think",
                                       "about", "going", "Mr", "world", "that", "so", "know",
                                       "actually", "language", "learning", "video", "which", "it"};
  static const char* const kPunct[] = {".", ",", "?", "!"};
  std::mt19937 rng(7);
  nlohmann::ordered_json segments = nlohmann::ordered_json::array();
  int64_t t = 0;
  int tokens = 0;
  while (t < 2 * 3600 * 1000) {
    nlohmann::ordered_json toks = nlohmann::ordered_json::array();
    int64_t seg_from = t;
    int n = 6 + static_cast<int>(rng() % 8);
    std::string text;
    for (int i = 0; i < n; ++i) {
      std::string tok = i + 1 == n ? kPunct[rng() % 4] : std::string(" ") + kWords[rng() % 20];
      int64_t len = 120 + rng() % 300;
      toks.push_back({{"text", tok},
                      {"timestamps", {{"from", "00:00:00,000"}, {"to", "00:00:00,000"}}},
                      {"offsets", {{"from", t}, {"to", t + len}}},
                      {"id", rng() % 50000},
                      {"p", 0.5 + (rng() % 500) / 1000.0},
                      {"t_dtw", (t + len) / 10}});
      text += tok;
      t += len + (rng() % 10 == 0 ? 600 : 20);
      ++tokens;
    }
    segments.push_back({{"timestamps", {{"from", "00:00:00,000"}, {"to", "00:00:00,000"}}},
                        {"offsets", {{"from", seg_from}, {"to", t}}},
                        {"text", text},
                        {"tokens", toks}});
  }
  nlohmann::ordered_json doc = {{"systeminfo", "bench"},
                                {"model", {{"type", "tiny"}}},
                                {"params", {{"model", "x"}, {"language", "en"}, {"translate", false}}},
                                {"result", {{"language", "en"}}},
                                {"transcription", segments}};
  std::fprintf(stderr, "transcript: %d tokens, %d segments\n", tokens, static_cast<int>(segments.size()));
  return doc.dump(1, '\t');
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Alternates the reference (nlohmann parsing the document) with the whole
// segmentation of the same document; reports medians and their ratio.
void BM_SegmentTwoHoursVsParse(benchmark::State& state) {
  static const std::string doc = TwoHourTranscript();
  std::vector<double> parse_ms, segment_ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto parsed = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(parsed);
    auto t1 = Clock::now();
    auto seg = asr::SegmentWhisperJSONWithWords(doc);
    benchmark::DoNotOptimize(seg);
    auto t2 = Clock::now();
    if (!seg.ok) state.SkipWithError("segmentation failed");
    parse_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    segment_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["parse_ms"] = Median(parse_ms);
  state.counters["segment_ms"] = Median(segment_ms);
  state.counters["ratio"] = Median(segment_ms) / Median(parse_ms);
  state.counters["json_mb"] = doc.size() / 1e6;
}
BENCHMARK(BM_SegmentTwoHoursVsParse)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// One transcription of <media> with <model> as the "tiny" model, through a
// store in <work> and the whisper-cli bundled beside this build's application.
int TranscribeOnce(const stdfs::path& work, const stdfs::path& media, const stdfs::path& model,
                   const stdfs::path& app_dir) {
  stdfs::remove_all(work);
  stdfs::create_directories(work / "app" / "bin");
  stdfs::create_directories(work / "app" / "models" / "whisper");
  stdfs::create_symlink("/usr/bin/ffmpeg", work / "app" / "bin" / "ffmpeg");
  stdfs::create_symlink(stdfs::absolute(model), work / "app" / "models" / "whisper" / "ggml-tiny.bin");
  auto store = library::Store::Open(work / "app" / "lumaread.db", work / "lib");
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message().c_str());
    return 1;
  }
  toolchain::Options o;
  o.app_data_dir = work / "app";
  o.executable_dir = app_dir;
  toolchain::Manager tools(o);
  asr::Manager asr(work / "app", **store, tools);
  // Like the command run by hand: no voice-activity model (none can be
  // fetched here), English, and the thread count the app picks by itself.
  if (!asr.SetVadEnabled(false)) return 1;
  // A fixed count, to compare with the same count by hand on a busy machine.
  if (const char* n = std::getenv("LUMAREAD_BENCH_THREADS"); n != nullptr && !asr.SetThreads(std::atoi(n))) return 1;
  std::fprintf(stderr, "threads %d\n", asr.Threads());
  library::VideoItem v;
  v.VideoID = "vid_0123456789ab";
  v.Title = "Bench";
  v.FolderPath = (work / "lib" / "Bench").string();
  stdfs::create_directories(v.FolderPath);
  v.MediaPath = stdfs::absolute(media).string();
  if (!(*store)->UpsertVideo(v)) return 1;
  asr::TranscribeOptions opts;
  opts.ModelID = "tiny";
  opts.SmartSegment = true;
  opts.Language = "en";
  // In-process work around the two programs: before the converter starts, and
  // from "saving" (the recogniser has ended and the cues are cut) to the end.
  // And when the first cues were announced: the first finished piece of a run
  // in pieces, else the end of the run.
  Clock::time_point first{}, saving{}, first_cues{};
  int pieces = 1;
  auto t0 = Clock::now();
  auto r = asr.TranscribeVideoWithOptions(Context::Background(), v.VideoID, opts,
                                          [&](const asr::TranscribeProgress& p) {
                                            if (first == Clock::time_point{}) first = Clock::now();
                                            if (p.Stage == "saving") saving = Clock::now();
                                            if (p.PiecesDone > 0 && first_cues == Clock::time_point{}) {
                                              first_cues = Clock::now();
                                              pieces = p.Pieces;
                                            }
                                          });
  auto t1 = Clock::now();
  double secs = std::chrono::duration<double>(t1 - t0).count();
  double own_ms = std::chrono::duration<double, std::milli>((first - t0) + (t1 - saving)).count();
  if (!r) {
    std::fprintf(stderr, "transcribe: %s\n", r.error().message().c_str());
    return 1;
  }
  if (first_cues == Clock::time_point{}) first_cues = t1;
  std::printf("run_seconds %.3f\nown_ms %.2f\nfirst_cues_seconds %.3f\npieces %d\n", secs, own_ms,
              std::chrono::duration<double>(first_cues - t0).count(), pieces);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "model") == 0) {
    return lumaread::asr::testing::WriteRandomWhisperModel(argv[2]) ? 0 : 1;
  }
  if (argc >= 5 && std::strcmp(argv[1], "transcribe") == 0) {
    // The application folder of this build: <build>/src/app, beside <build>/bench/asr.
    stdfs::path self = stdfs::read_symlink("/proc/self/exe");
    return TranscribeOnce(argv[2], argv[3], argv[4], self.parent_path().parent_path().parent_path() / "src" / "app");
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
