// The exporter over a library of one long video with N subtitle lines and N
// saved words, one a line (driven by compare_export.sh):
//   bench_export prepare <work> <video> <srt> <n>   writes the store
//   bench_export commands <work> <n>                prints the cuts' argument lists, one a line, \x1f-separated
//   bench_export export <work> <workers>            exports a package of every word, prints seconds
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "core/fs.h"
#include "export/exporter.h"
#include "library/store.h"

using namespace lumaread;
namespace stdfs = std::filesystem;

namespace {

// Opens the store under the work folder, with its database in app and its videos in lib. A failure
// prints the reason and ends the process with 1, so the modes use the result without a check.
std::unique_ptr<library::Store> OpenStore(const stdfs::path& work) {
  auto s = library::Store::Open(work / "app" / "lumaread.db", work / "lib");
  if (!s) {
    fmt::print(stderr, "open store: {}\n", s.error().message());
    std::exit(1);
  }
  return std::move(*s);
}

std::string Word(int i) { return fmt::format("word{}", i); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const stdfs::path work = argv[2];
  if (mode == "prepare" && argc == 6) {
    auto store = OpenStore(work);
    const int n = std::stoi(argv[5]);
    library::VideoItem v;
    v.VideoID = "loc_0123456789ab";
    // The words below name their video only by this URL, so both must hold the same value.
    v.SourceURL = "file:///bench/video.mp4";
    v.Title = "Bench";
    v.FolderPath = stdfs::path(argv[3]).parent_path().string();
    v.MediaPath = argv[3];
    v.VideoCodec = "h264";
    v.AudioCodec = "aac";
    v.Subtitles = {{"en", "video.en.srt", argv[4], "srt", false}};
    if (!store->UpsertVideo(v)) return 1;
    Json list = Json::array();
    for (int i = 0; i < n; ++i) {
      // Word i sits at second i * 2 + 1, so n = 3 gives 1, 3 and 5. Sentence and time stand for
      // line i of the srt, which is recorded by path and not read here.
      list.push_back({{"normalizedWord", Word(i)}, {"word", Word(i)}, {"status", "saved"}, {"meanings", {"n. a word"}},
                      {"sourceText", fmt::format("This is line {} with {}.", i, Word(i))},
                      {"videoUrl", v.SourceURL}, {"videoTime", i * 2 + 1}});
    }
    return store->ReplaceVocabularyJSON(DumpJson(list)) ? 0 : 1;
  }
  if (mode == "commands" && argc == 4) {
    auto store = OpenStore(work);
    auto videos = store->ListVideos();
    auto vocab = ParseJson(*store->GetVocabularyJSON());
    if (!videos || !vocab) return 1;
    for (const auto& c : exports::PlanCards(*vocab, {}, *videos, "")) {
      // Cards without an audio name print no command.
      if (c.audio_name.empty()) continue;
      // The cuts go to the hand folder, apart from the out folder of the export mode.
      exports::ClipRequest r{c.media_path, c.start_ms, c.end_ms, work / "hand" / c.audio_name, work / "hand" / c.frame_name};
      std::string line;
      // The separator precedes every argument but the first, so arguments holding spaces stay
      // whole.
      for (const auto& a : exports::ClipArgs("ffmpeg", r)) line += (line.empty() ? "" : "\x1f") + a;
      fmt::print("{}\n", line);
    }
    return 0;
  }
  if (mode == "export" && argc == 4) {
    auto store = OpenStore(work);
    exports::Exporter::Options o;
    // The exporter gets a bare pointer, so the store must outlive it; declared first, it is
    // destroyed last.
    o.store = store.get();
    o.ffmpeg = [](const Context::Ptr&) -> Result<exports::Tool> { return exports::Tool{"ffmpeg", {}}; };
    o.out_dir = work / "out";
    o.workers = std::stoi(argv[3]);
    exports::Exporter exporter(std::move(o));
    // Opening the store and building the exporter stay outside the timed span.
    auto t0 = std::chrono::steady_clock::now();
    auto res = exporter.ExportAnkiPackage(Context::Background(), {});
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!res) {
      fmt::print(stderr, "export: {}\n", res.error().message());
      return 1;
    }
    // With an error code, a failed delete does not throw and lose the measured result.
    std::error_code ec;
    stdfs::remove(res->path, ec);
    fmt::print("{:.3f} {} {} {}\n", s, res->counts.cards, res->counts.clips, res->counts.frames);
    return 0;
  }
  return 2;
}
