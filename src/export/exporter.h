#pragma once

// The exports the page asks for: an Anki package or a push to a running Anki
// (cards with the sentence's clip and a frame from the local video), and the
// whole vocabulary as CSV or JSON.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "export/anki_connect.h"
#include "export/cards.h"
#include "export/clips.h"

namespace lumaread::library {
class Store;
}

namespace lumaread::exports {

inline constexpr const char* kNothingToExport = "没有可导出的单词。";

struct ExportRequest {
  std::vector<std::string> keys;     // normalizedWord values; empty: every entry
  std::string translation_language;  // the track whose line becomes the translation
  std::string deck_name = "Lumaread";
  bool with_media = true;
};

struct CardCounts {
  int cards = 0;
  int clips = 0;   // cards with an audio clip
  int frames = 0;  // cards with a picture
};

struct PackageResult {
  std::string path;
  CardCounts counts;
};

struct AnkiPushResult {
  PushResult push;
  CardCounts counts;
};

class Exporter {
 public:
  struct Options {
    library::Store* store = nullptr;
    // The cutter and its environment (the toolchain's, installing when missing).
    std::function<Result<Tool>(const Context::Ptr&)> ffmpeg;
    std::filesystem::path out_dir;  // where packages and files are written
    std::string anki_connect_url = kAnkiConnectURL;
    int workers = 2;  // cuts run at once
    std::function<int64_t()> now_ms;
  };
  explicit Exporter(Options options);

  Result<PackageResult> ExportAnkiPackage(const Context::Ptr& ctx, const ExportRequest& req);
  Result<AnkiPushResult> PushToAnki(const Context::Ptr& ctx, const ExportRequest& req);
  // The moment a word was saved from: its library video and the line's
  // times; nullopt when the library has no video or line for it.
  Result<std::optional<CardPlan>> Moment(const std::string& key);

  // format "csv" or "json"; returns the written file's path.
  Result<std::string> ExportVocabularyFile(std::string_view format);

  const std::filesystem::path& out_dir() const { return options_.out_dir; }

 private:
  struct Prepared {
    std::vector<AnkiNote> notes;
    std::vector<MediaFile> media;
    CardCounts counts;
  };
  Result<Prepared> prepare(const Context::Ptr& ctx, const ExportRequest& req, const std::filesystem::path& work);
  std::string stamp() const;
  Result<Json> readVocabulary();

  Options options_;
};

// The folder exports go to by default: the user's Downloads folder when it
// exists, else <app data>/exports.
std::filesystem::path DefaultExportDir(const std::filesystem::path& app_data_dir);

}  // namespace lumaread::exports
