/*
 * Turns the stored vocabulary into an Anki package, a push to a running Anki, or a CSV or JSON
 * file. Both card exports share one path: prepare plans the cards, cuts their clips on a few
 * threads into a temporary folder, and returns notes and media that point into it. That folder has
 * to live until the package is written or the push is done, so each export holds a guard that
 * deletes it on return. Moment uses the same planning without cutting anything.
 */
#include "export/exporter.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "export/vocab_file.h"
#include "library/store.h"

namespace lumaread::exports {

namespace stdfs = std::filesystem;

namespace {

// Uses the non-throwing form of remove_all because a destructor must not throw; a failed removal
// is ignored.
struct RemoveOnExit {
  stdfs::path p;
  ~RemoveOnExit() {
    std::error_code ec;
    if (!p.empty()) stdfs::remove_all(p, ec);
  }
};

}  // namespace

// The fallback folder is only named here, not created; the exports create their output folder
// themselves.
stdfs::path DefaultExportDir(const stdfs::path& app_data_dir) {
  if (const char* home = std::getenv("HOME"); home && *home) {
    stdfs::path downloads = stdfs::path(home) / "Downloads";
    if (fs::IsDirectory(downloads)) return downloads;
  }
  return app_data_dir / "exports";
}

// With no worker the pool would be empty and no clip would be cut, so the count is raised to one.
// The store has no default and is used without a null check, so the caller must set it and keep it
// alive.
Exporter::Exporter(Options options) : options_(std::move(options)) {
  if (!options_.now_ms) {
    options_.now_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  if (options_.workers < 1) options_.workers = 1;
}

// Gives local time to the second. tm_year counts from 1900 and tm_mon from zero, hence the
// additions.
std::string Exporter::stamp() const {
  std::time_t t = std::time_t(options_.now_ms() / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// The work folder must exist already. A clip that cannot be cut costs its card the media, not the
// export; cancellation, store errors, a missing tool and an empty plan do fail it.
Result<Exporter::Prepared> Exporter::prepare(const Context::Ptr& ctx, const ExportRequest& req, const stdfs::path& work) {
  auto text = options_.store->GetVocabularyJSON();
  if (!text) return Fail(text.error());
  Json vocabulary = Json::array();
  // A store without a vocabulary gives empty text, which is not valid JSON, so it is taken as an
  // empty array.
  if (!text->empty()) {
    auto parsed = ParseJson(*text);
    if (!parsed) return Wrap("vocabulary", parsed.error());
    vocabulary = std::move(*parsed);
  }
  auto videos = options_.store->ListVideos();
  if (!videos) return Fail(videos.error());
  std::vector<CardPlan> plans = PlanCards(vocabulary, req.keys, *videos, req.translation_language);
  if (plans.empty()) return Fail(kNothingToExport);

  std::vector<size_t> to_cut;
  if (req.with_media) {
    for (size_t i = 0; i < plans.size(); ++i) if (!plans[i].audio_name.empty()) to_cut.push_back(i);
  }
  // Workers write to different elements at the same time. That is sound for char, but vector<bool>
  // packs several flags into one word and would make it a data race.
  std::vector<char> has_audio(plans.size(), 0), has_frame(plans.size(), 0);
  if (!to_cut.empty()) {
    // The tool is asked for only when there is something to cut, as the provider may have to
    // install it.
    auto tool = options_.ffmpeg ? options_.ffmpeg(ctx) : Result<Tool>(Tool{"ffmpeg", {}});
    if (!tool) return Fail(tool.error());
    std::atomic<size_t> next{0};
    auto worker = [&] {
      // Each fetch_add claims one index, so no clip is cut twice, and a worker stops once its
      // number reaches the size of the list.
      for (size_t n; (n = next.fetch_add(1)) < to_cut.size();) {
        if (ctx->Done()) return;
        const CardPlan& c = plans[to_cut[n]];
        ClipRequest r{c.media_path, c.start_ms, c.end_ms, work / c.audio_name, work / c.frame_name};
        auto st = CutClip(ctx, *tool, r);
        if (!st) {
          if (ctx->Done()) return;
          log::Warnf("export: no clip for {}: {}", c.key, st.error().message());
          continue;
        }
        has_audio[to_cut[n]] = 1;
        has_frame[to_cut[n]] = fs::IsRegularFile(r.frame_out) ? 1 : 0;
      }
    };
    {
      // The jthreads join at the end of this block, so the flags are complete before they are read
      // below.
      std::vector<std::jthread> pool;
      int n = std::min<int>(options_.workers, int(to_cut.size()));
      for (int i = 0; i < n; ++i) pool.emplace_back(worker);
    }
    if (ctx->Done()) return Fail(ctx->Err());
  }

  Prepared p;
  // Notes keep the order of the plans, whichever thread finished first.
  for (size_t i = 0; i < plans.size(); ++i) {
    p.notes.push_back(NoteFor(plans[i], has_audio[i], has_frame[i]));
    ++p.counts.cards;
    if (has_audio[i]) {
      ++p.counts.clips;
      p.media.push_back({plans[i].audio_name, work / plans[i].audio_name});
    }
    if (has_frame[i]) {
      ++p.counts.frames;
      p.media.push_back({plans[i].frame_name, work / plans[i].frame_name});
    }
  }
  return p;
}

Result<PackageResult> Exporter::ExportAnkiPackage(const Context::Ptr& ctx, const ExportRequest& req) {
  LR_TRY_WRAP(fs::MakeDirs(options_.out_dir), "export");
  auto work = fs::CreateTempDir(options_.out_dir, ".lumaread-media-");
  if (!work) return Wrap("export", work.error());
  // Declared before prepare runs, so that a failure or a cancelled cut also removes the folder.
  RemoveOnExit cleanup{*work};
  auto prepared = prepare(ctx, req, *work);
  if (!prepared) return Fail(prepared.error());
  PackageSpec spec;
  spec.deck_name = req.deck_name.empty() ? "Lumaread" : req.deck_name;
  spec.now_ms = options_.now_ms();
  spec.notes = std::move(prepared->notes);
  spec.media = std::move(prepared->media);
  stdfs::path out = options_.out_dir / ("lumaread-cards-" + stamp() + ".apkg");
  LR_TRY(WriteAnkiPackage(spec, out));
  return PackageResult{out.string(), prepared->counts};
}

Result<AnkiPushResult> Exporter::PushToAnki(const Context::Ptr& ctx, const ExportRequest& req) {
  AnkiConnect anki(options_.anki_connect_url);
  // Asked first, so that no clip is cut for an Anki that is not there.
  LR_TRY(anki.Call(ctx, "version"));
  LR_TRY_WRAP(fs::MakeDirs(options_.out_dir), "export");
  auto work = fs::CreateTempDir(options_.out_dir, ".lumaread-media-");
  if (!work) return Wrap("export", work.error());
  RemoveOnExit cleanup{*work};
  auto prepared = prepare(ctx, req, *work);
  if (!prepared) return Fail(prepared.error());
  auto pushed = anki.Push(ctx, req.deck_name.empty() ? "Lumaread" : req.deck_name, prepared->notes, prepared->media);
  if (!pushed) return Fail(pushed.error());
  return AnkiPushResult{*pushed, prepared->counts};
}

Result<Json> Exporter::readVocabulary() {
  auto text = options_.store->GetVocabularyJSON();
  if (!text) return Fail(text.error());
  if (text->empty()) return Json::array();
  auto parsed = ParseJson(*text);
  if (!parsed) return Wrap("vocabulary", parsed.error());
  return std::move(*parsed);
}

// A key without a usable moment is an empty optional, not an error; errors are left for a store
// that cannot be read or parsed.
Result<std::optional<CardPlan>> Exporter::Moment(const std::string& key) {
  auto vocabulary = readVocabulary();
  if (!vocabulary) return Fail(vocabulary.error());
  auto videos = options_.store->ListVideos();
  if (!videos) return Fail(videos.error());
  auto plans = PlanCards(*vocabulary, {key}, *videos, "");
  if (plans.empty() || plans[0].start_ms < 0 || plans[0].video_id.empty()) return std::optional<CardPlan>();
  return std::optional<CardPlan>(std::move(plans[0]));
}

Result<std::string> Exporter::ExportVocabularyFile(std::string_view format) {
  // The format becomes the file's extension, so it is checked before it can reach the path. An
  // empty vocabulary still writes a file, unlike the card exports, which refuse with
  // kNothingToExport.
  if (format != "csv" && format != "json") return Fail("export: unknown format");
  auto text = options_.store->GetVocabularyJSON();
  if (!text) return Fail(text.error());
  Json vocabulary = Json::array();
  if (!text->empty()) {
    auto parsed = ParseJson(*text);
    if (!parsed) return Wrap("vocabulary", parsed.error());
    vocabulary = std::move(*parsed);
  }
  LR_TRY_WRAP(fs::MakeDirs(options_.out_dir), "export");
  stdfs::path out = options_.out_dir / fmt::format("lumaread-vocabulary-{}.{}", stamp(), format);
  const std::string body = format == "csv" ? VocabularyCSV(vocabulary) : VocabularyJSON(vocabulary);
  LR_TRY_WRAP(fs::WriteFileAtomic(out, body), "export");
  return out.string();
}

}  // namespace lumaread::exports
