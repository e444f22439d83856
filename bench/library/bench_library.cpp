// Library store benchmarks. `bench_library --prepare=DIR` writes the inputs
// compare.sh feeds to the sqlite3 shell instead of running benchmarks.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/fs.h"
#include "library/store.h"

namespace lr = lumaread::library;
namespace stdfs = std::filesystem;

namespace {

// Used by both the benchmarks and Prepare, so the store and the sqlite3 shell replace equally many
// rows. At about 600 bytes an entry the list comes to some 12 MB.
constexpr int kVocabEntries = 20000;
constexpr int kVideos = 5000;

// One entry of about 600 bytes, shaped like a saved word with its review card.
std::string VocabEntry(int i) {
  std::string word = "word" + std::to_string(i);
  // Everything derives from i, so each run gets the same text. savedAt rises with i, while
  // lastSeenAt is scattered: i = 1 adds 7919 and i = 13 adds 102947 % 100000 = 2947. Prepare
  // repeats that formula for updated_at, so change both together.
  std::string s = "{\"normalizedWord\":\"" + word + "\",\"word\":\"" + word +
                  "\",\"savedAt\":" + std::to_string(1700000000000LL + i) +
                  ",\"lastSeenAt\":" + std::to_string(1700000500000LL + (i * 7919) % 100000) +
                  ",\"context\":\"The quick brown fox jumps over the lazy dog while the " + word +
                  " appears in a sentence taken from the subtitles of a video about learning English.\","
                  "\"translation\":\"\\u4e00\\u4e2a\\u4f8b\\u5b50\",\"videoId\":\"abc123XYZ_0\",\"cueStartMs\":" +
                  std::to_string(i * 1000) +
                  ",\"card\":{\"due\":1700100000000,\"stability\":3.1415,\"difficulty\":5.25,\"elapsedDays\":2,"
                  "\"scheduledDays\":4,\"reps\":3,\"lapses\":0,\"state\":2,\"lastReview\":1700000000000},"
                  "\"reviewLog\":[{\"rating\":3,\"review\":1700000000000},{\"rating\":4,\"review\":1700050000000}],"
                  "\"tags\":[\"video\",\"listening\"],\"note\":\"\"}";
  return s;
}

// Joins the entries as plain text, so the store is handed the same bytes per entry that Prepare
// puts into its SQL.
std::string VocabArray() {
  std::string out = "[";
  for (int i = 0; i < kVocabEntries; ++i) {
    if (i) out += ',';
    out += VocabEntry(i);
  }
  return out + "]";
}

// A scratch folder that lives as long as the object. The name holds only the process id, so two
// objects alive at once in one process would share a folder, and the first to go would delete it
// for both. Declare it before the store, so that the store is destroyed first.
struct BenchDir {
  stdfs::path path;
  BenchDir() {
    path = stdfs::temp_directory_path() / ("lumaread-bench-" + std::to_string(::getpid()));
    stdfs::create_directories(path);
  }
  ~BenchDir() { (void)lumaread::fs::RemoveAll(path); }
};

// Aborts on failure, since it has no benchmark state to report through; callers get an open store
// or do not return.
std::unique_ptr<lr::Store> OpenStore(const stdfs::path& dir) {
  auto s = lr::Store::Open(dir / "lumaread.db", dir / "lib");
  if (!s) {
    std::cerr << s.error().message() << "\n";
    std::abort();
  }
  return std::move(*s);
}

void BM_ReplaceVocabularyJSON(benchmark::State& state) {
  BenchDir dir;
  auto store = OpenStore(dir.path);
  const std::string text = VocabArray();
  // The first pass fills an empty table; each later one replaces the 20,000 entries the pass
  // before it left.
  for (auto _ : state) {
    auto st = store->ReplaceVocabularyJSON(text);
    if (!st) state.SkipWithError(st.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplaceVocabularyJSON)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_GetVocabularyJSON(benchmark::State& state) {
  BenchDir dir;
  auto store = OpenStore(dir.path);
  // Filling the table is setup, done before the timed loop starts.
  if (!store->ReplaceVocabularyJSON(VocabArray())) std::abort();
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = store->GetVocabularyJSON();
    if (!out) state.SkipWithError(out.error().message().c_str());
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_GetVocabularyJSON)->Unit(benchmark::kMillisecond)->MinTime(3);

// Rows written straight into the table: going through UpsertVideo would also
// rewrite the manifest 5,000 times, which is not what is measured here.
void FillVideos(const stdfs::path& db_path, const stdfs::path& lib) {
  // A second connection to a file the store has already opened. OpenStore must run first, because
  // the insert needs the videos table to exist.
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) std::abort();
  // One transaction around all the rows; without it SQLite would commit each of the 5,000 inserts
  // separately.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO videos(video_id, source_url, title, channel, duration_sec, thumbnail_url, "
                     "cover_path, folder_path, media_path, media_size, video_codec, audio_codec, subtitles_json, "
                     "created_at, updated_at) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                     -1, &s, nullptr);
  for (int i = 0; i < kVideos; ++i) {
    // The large base gives every id twelve digits, so text order matches number order.
    // BM_DeleteVideos rebuilds the same ids to delete the first 200.
    std::string id = "vid_" + std::to_string(100000000000 + i);
    std::string title = "A video about something interesting number " + std::to_string(i);
    // Only the path is computed; no folder or media file is created for these rows.
    auto folder = lib / lr::BuildVideoFolderName(title, id);
    std::vector<lr::SubtitleTrack> subs = {
        {"en", "video.en.srt", (folder / "video.en.srt").string(), "srt", false},
        {"zh-Hans", "video.zh-Hans.srt", (folder / "video.zh-Hans.srt").string(), "srt", true}};
    lumaread::Json arr = lumaread::Json::array();
    for (const auto& t : subs) arr.push_back(lr::ToJson(t));
    // The text columns in the order of the insert statement, with the integer columns left out.
    const std::string texts[] = {id,
                                 "https://www.youtube.com/watch?v=" + id,
                                 title,
                                 "Some Channel",
                                 "https://i.ytimg.com/vi/" + id + "/hqdefault.jpg",
                                 (folder / "cover.jpg").string(),
                                 folder.string(),
                                 (folder / "video.mp4").string(),
                                 "h264",
                                 "aac",
                                 lumaread::DumpJson(arr)};
    int col = 1;
    // Each call binds the next column, and the integer binds below advance the same counter. The
    // order of calls is therefore the order of columns: four texts, the duration, four texts, the
    // media size, three texts and two times, fifteen in all. SQLITE_TRANSIENT makes SQLite copy
    // the text.
    auto text = [&](const std::string& v) { sqlite3_bind_text(s, col++, v.c_str(), -1, SQLITE_TRANSIENT); };
    text(texts[0]);
    text(texts[1]);
    text(texts[2]);
    text(texts[3]);
    sqlite3_bind_int64(s, col++, 600 + i);
    text(texts[4]);
    text(texts[5]);
    text(texts[6]);
    text(texts[7]);
    sqlite3_bind_int64(s, col++, 123456789);
    text(texts[8]);
    text(texts[9]);
    text(texts[10]);
    sqlite3_bind_int64(s, col++, 1700000000000LL + i);
    sqlite3_bind_int64(s, col++, 1700000000000LL + i);
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    // A statement that has been stepped must be reset before it can take new bindings. Old values
    // stay bound after a reset, but every column is bound again for the next row.
    sqlite3_reset(s);
  }
  // The statement has to go first, as sqlite3_close refuses to close a connection with statements
  // left.
  sqlite3_finalize(s);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_ListVideos(benchmark::State& state) {
  BenchDir dir;
  auto store = OpenStore(dir.path);
  FillVideos(dir.path / "lumaread.db", dir.path / "lib");
  for (auto _ : state) {
    auto list = store->ListVideos();
    // The count check keeps a short or empty list from passing as a fast result.
    if (!list || list->size() != kVideos) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListVideos)->Unit(benchmark::kMillisecond);

// The library screen's first answer at start: its first 120 videos in the
// order it shows (against BM_ListVideos, the whole list, in the same run).
void BM_ListVideosPage(benchmark::State& state) {
  BenchDir dir;
  auto store = OpenStore(dir.path);
  FillVideos(dir.path / "lumaread.db", dir.path / "lib");
  for (auto _ : state) {
    auto page = store->ListVideosPage(0, 120, "recent", true);
    // The total must count the whole library even though only 120 items come back.
    if (!page || page->items.size() != 120 || page->total != kVideos) state.SkipWithError("page failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ListVideosPage)->Unit(benchmark::kMillisecond);

// One write of the manifest of 5,000 videos: what every deletion used to cost.
void BM_ManifestWrite(benchmark::State& state) {
  BenchDir dir;
  auto store = OpenStore(dir.path);
  FillVideos(dir.path / "lumaread.db", dir.path / "lib");
  for (auto _ : state) {
    if (!store->WriteLibraryManifest()) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_ManifestWrite)->Unit(benchmark::kMillisecond);

// 200 deletions one after another from a library of 5,000, until the
// manifest is written (200 x BM_ManifestWrite before deletions shared it).
void BM_DeleteVideos(benchmark::State& state) {
  for (auto _ : state) {
    // Deleting uses up the rows, so every pass builds a new library with the clock stopped.
    state.PauseTiming();
    auto dir = std::make_unique<BenchDir>();
    auto store = OpenStore(dir->path);
    FillVideos(dir->path / "lumaread.db", dir->path / "lib");
    state.ResumeTiming();
    for (int i = 0; i < 200; ++i) {
      if (!store->DeleteVideo("vid_" + std::to_string(100000000000 + i), false)) state.SkipWithError("delete failed");
    }
    // Inside the timed part on purpose: the deletions share a manifest write, and its cost belongs
    // to the result.
    store->FlushLibraryManifest();
    state.PauseTiming();
    // The store closes before its folder is removed, and both go before the next pass, which uses
    // the same path again.
    store.reset();
    dir.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeleteVideos)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenExisting(benchmark::State& state) {
  BenchDir dir;
  {
    auto store = OpenStore(dir.path);
    if (!store->ReplaceVocabularyJSON("[{\"normalizedWord\":\"a\"}]")) std::abort();
  }
  // The store is destroyed at the end of each pass, so the time covers closing as well as opening.
  for (auto _ : state) {
    auto store = OpenStore(dir.path);
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_OpenExisting)->Unit(benchmark::kMicrosecond);

// Video folders as another machine's library leaves them: item file, media
// and cover, no rows.
void WriteFolders(const stdfs::path& lib, int count) {
  stdfs::create_directories(lib);
  for (int i = 0; i < count; ++i) {
    // Folder and media paths stay unset and the subtitle path is empty, so the item file carries
    // no locations from this machine.
    lr::VideoItem v;
    v.VideoID = "vid_" + std::to_string(100000000000 + i);
    v.Title = "A video about something interesting number " + std::to_string(i);
    v.SourceURL = "https://www.youtube.com/watch?v=" + v.VideoID;
    v.Channel = "Some Channel";
    v.DurationSec = 600 + i;
    v.Subtitles = {{"en", "video.en.srt", "", "srt", false}};
    v.CreatedAt = v.UpdatedAt = 1700000000000LL + i;
    auto folder = lib / lr::BuildVideoFolderName(v.Title, v.VideoID);
    stdfs::create_directories(folder);
    // Each temporary stream closes at the end of its statement, so the files are complete before a
    // reconcile reads them.
    std::ofstream(folder / "item.json") << lumaread::DumpJson(lr::ToJson(v), 2);
    std::ofstream(folder / "video.mp4") << "media";
    std::ofstream(folder / "cover.jpg") << "cover";
    std::ofstream(folder / "video.en.srt") << "1\n00:00:00,000 --> 00:00:01,000\nhi\n";
  }
}

// The first start on a library folder full of videos the database does not
// know: every folder is read and recorded. Arg 0 is the empty library.
void BM_ReconcilePickUp(benchmark::State& state) {
  BenchDir dir;
  auto store = OpenStore(dir.path);
  // Written after the store is open, so opening cannot have recorded them already.
  WriteFolders(dir.path / "lib", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto rows = store->ListVideos();
    // Forgets what the previous pass recorded. The folders must survive this, or the count check
    // after the next reconcile would fail.
    for (const auto& v : *rows) (void)store->DeleteVideo(v.VideoID, false);
    state.ResumeTiming();
    if (!store->ReconcileLibraryDir()) state.SkipWithError("reconcile failed");
    state.PauseTiming();
    // Checked with the clock stopped, so listing the videos adds nothing to the reconcile time.
    if (store->ListVideos()->size() != static_cast<size_t>(state.range(0))) state.SkipWithError("not picked up");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReconcilePickUp)->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every later start: the same folders, already recorded.
void BM_ReconcileKnown(benchmark::State& state) {
  BenchDir dir;
  auto store = OpenStore(dir.path);
  WriteFolders(dir.path / "lib", static_cast<int>(state.range(0)));
  // The untimed first reconcile records the folders, leaving the loop only known ones.
  if (!store->ReconcileLibraryDir()) std::abort();
  for (auto _ : state) {
    if (!store->ReconcileLibraryDir()) state.SkipWithError("reconcile failed");
  }
}
BENCHMARK(BM_ReconcileKnown)->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond);

// Writes DIR/lumaread.db holding the vocabulary, DIR/replace.sql doing the
// replace as the store does (one transaction, delete, 20,000 inserts).
int Prepare(const stdfs::path& dir) {
  stdfs::create_directories(dir);
  {
    auto store = OpenStore(dir);
    if (!store->ReplaceVocabularyJSON(VocabArray())) return 1;
    // Closed explicitly so that a failure is reported before the sqlite3 shell is given the file.
    if (!store->Close()) return 1;
  }
  std::ofstream sql(dir / "replace.sql", std::ios::binary);
  sql << "PRAGMA busy_timeout=5000;\nPRAGMA foreign_keys=ON;\nBEGIN IMMEDIATE;\nDELETE FROM vocabulary;\n";
  for (int i = 0; i < kVocabEntries; ++i) {
    std::string payload = VocabEntry(i);
    std::string quoted;
    for (char c : payload) {
      quoted += c;
      // A single quote inside an SQL string is written twice: it's becomes it''s.
      if (c == '\'') quoted += '\'';
    }
    // updated_at equals the entry's lastSeenAt; for i = 13 both are 1700000502947.
    sql << "INSERT OR REPLACE INTO vocabulary(normalized_word, payload, updated_at) VALUES('word" << i << "', '"
        << quoted << "', " << (1700000500000LL + (i * 7919) % 100000) << ");\n";
  }
  sql << "COMMIT;\n";
  return sql.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Handled before the benchmark library sees the arguments, as it would report this option as
    // unrecognized. The prefix is 10 characters long, so the folder name starts at offset 10.
    if (std::strncmp(argv[i], "--prepare=", 10) == 0) return Prepare(argv[i] + 10);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
