// Export methods of the desktop service: Anki packages and pushes for chosen
// words, the whole vocabulary as a file, and opening what was written.

#include "core/text.h"
#include "desktop/method_args.h"
#include "desktop/service.h"
#include "export/exporter.h"

namespace lumaread::desktop {

namespace {

// The check against this uses `>`, so a list of exactly 100000 keys still passes.
constexpr size_t kMaxKeys = 100000;

// Keys (argument 0: an array of texts) and options (argument 1: an object
// with translationLanguage and deckName), checked.
Result<exports::ExportRequest> RequestArg(const Json& a) {
  exports::ExportRequest req;
  // An empty key list gets past this check on purpose: `[[]]` is well formed and is answered below
  // with its own message, while `[]` or `["run"]` counts as invalid arguments.
  if (a.empty() || !a[0].is_array() || a[0].size() > kMaxKeys) return InvalidArguments();
  for (const auto& k : a[0]) {
    // One bad key refuses the whole request. The size is in bytes, so 100 two-byte letters just
    // fit.
    if (!k.is_string() || k.get<std::string>().empty() || k.get<std::string>().size() > 200) return InvalidArguments();
    req.keys.push_back(k.get<std::string>());
  }
  if (req.keys.empty()) return Fail(exports::kNothingToExport);
  if (a.size() > 1 && a[1].is_object()) {
    std::string lang = json::GetString(a[1], "translationLanguage");
    // An empty language passes, because the search then finds nothing. "zh-CN" passes too, while
    // "../zh" stops at its first dot.
    if (lang.size() > 20 || lang.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") !=
                                std::string::npos) {
      return InvalidArguments();
    }
    req.translation_language = lang;
    // Trimming comes before the length and emptiness tests, so a name made only of blanks leaves
    // the request's default deck name in place.
    std::string deck = TrimAscii(json::GetString(a[1], "deckName"));
    if (deck.size() > 100) return InvalidArguments();
    // The bytes must be unsigned: where plain char is signed, UTF-8 bytes from 0x80 up would be
    // negative, fall below 0x20 and get non-English names refused.
    for (unsigned char c : deck) {
      if (c < 0x20 || c == 0x7f || c == '"') return InvalidArguments();
    }
    if (!deck.empty()) req.deck_name = deck;
  } else if (a.size() > 1 && !a[1].is_null()) {
    // Missing or null options keep the defaults; any other value that is not an object is refused.
    return InvalidArguments();
  }
  return req;
}

Json CountsJson(const exports::CardCounts& c) {
  return {{"cards", c.cards}, {"clips", c.clips}, {"frames", c.frames}};
}

}  // namespace

void DesktopService::registerExportMethods() {
  exports::Exporter* exporter = config_.exporter;
  // Without an exporter none of these methods is registered. The handlers keep the raw pointer, so
  // the exporter must outlive them.
  if (exporter == nullptr) return;
  ServiceCallbacks& cb = config_.callbacks;

  add("ExportAnkiPackage", [exporter](const Json& a) -> Result<Json> {
    auto req = RequestArg(a);
    if (!req) return Fail(req.error());
    auto res = exporter->ExportAnkiPackage(Context::Background(), *req);
    if (!res) return Fail(res.error());
    Json j = CountsJson(res->counts);
    j["path"] = res->path;
    return j;
  });

  add("PushToAnki", [exporter](const Json& a) -> Result<Json> {
    auto req = RequestArg(a);
    if (!req) return Fail(req.error());
    auto res = exporter->PushToAnki(Context::Background(), *req);
    if (!res) return Fail(res.error());
    Json j = CountsJson(res->counts);
    j["added"] = res->push.added;
    j["duplicates"] = res->push.duplicates;
    return j;
  });

  add("ExportVocabularyFile", [exporter](const Json& a) -> Result<Json> {
    auto format = TextArg(a, 0);
    if (!format || (*format != "csv" && *format != "json")) return InvalidArguments();
    auto path = exporter->ExportVocabularyFile(*format);
    if (!path) return Fail(path.error());
    return Json{{"path", *path}};
  });

  add("GetWordMoment", [exporter](const Json& a) -> Result<Json> {
    auto key = TextArg(a, 0);
    if (!key || key->empty() || key->size() > 200) return InvalidArguments();
    auto m = exporter->Moment(*key);
    if (!m) return Fail(m.error());
    // The result has two layers: the outer one fails with an error, while an empty inner one means
    // there is no moment for the word and is answered with null.
    if (!*m) return nullptr;
    return Json{{"videoId", (*m)->video_id}, {"startMs", (*m)->start_ms}, {"endMs", (*m)->end_ms}, {"sentence", (*m)->sentence}};
  });

  // Only files this service wrote: a name of ours directly in the export folder.
  add("OpenExportedFile", [exporter, &cb](const Json& a) -> Result<Json> {
    auto raw = TextArg(a, 0);
    if (!raw) return InvalidArguments();
    std::filesystem::path p(*raw);
    const std::string name = p.filename().string();
    // Paths are compared as written, without resolving them, so
    // "exports/../exports/lumaread-a.csv" has a different parent and is refused.
    const bool ours = p.parent_path() == exporter->out_dir() && name.starts_with("lumaread-") &&
                      (name.ends_with(".apkg") || name.ends_with(".csv") || name.ends_with(".json")) &&
                      name.find("..") == std::string::npos;
    if (!ours) return InvalidArguments();
    // Checked after the name, so a path elsewhere gets the same answer whether or not a file
    // exists there.
    if (!std::filesystem::is_regular_file(p)) return Fail("file not found");
    LR_TRY(cb.openPathInOS(p.string()));
    return nullptr;
  });

  add("OpenExportFolder", [exporter, &cb](const Json&) -> Result<Json> {
    std::error_code ec;
    // The folder may not exist before the first export. The error code overload reports a failed
    // creation without throwing, and opening is tried either way.
    std::filesystem::create_directories(exporter->out_dir(), ec);
    LR_TRY(cb.openPathInOS(exporter->out_dir().string()));
    return nullptr;
  });
}

}  // namespace lumaread::desktop
