// Learning methods of the desktop service: the library's word keys and, for the keys the page
// classed as known and due, each video's comprehension figures; FSRS weights fitted to the
// learner's review history.

#include <chrono>
#include <mutex>

#include "desktop/method_args.h"
#include "desktop/service.h"
#include "learning/anki_package.h"
#include "learning/fsrs.h"
#include "learning/word_index.h"
#include "library/store.h"

namespace lumaread::desktop {

namespace {

constexpr size_t kMaxKeys = 2'000'000;
constexpr size_t kMaxMeetings = 5;

constexpr std::string_view kSettingFsrsParams = "review.fsrs.params.v1";

Json MetricsJson(const learning::fsrs::Metrics& m) {
  return {{"logLoss", m.logLoss}, {"rmse", m.rmseBins}, {"reviews", m.reviews}};
}

// The stored fitted weights, or null when none are set or the value is damaged.
Json StoredParameters(library::Store& store) {
  auto text = store.GetSetting(kSettingFsrsParams);
  if (!text || text->empty()) return nullptr;
  auto v = ParseJson(*text);
  if (!v || !v->is_object()) return nullptr;
  auto w = v->find("weights");
  if (w == v->end() || !w->is_array() || w->size() != learning::fsrs::kWeights) return nullptr;
  learning::fsrs::Weights weights;
  for (int i = 0; i < learning::fsrs::kWeights; ++i) {
    if (!(*w)[i].is_number()) return nullptr;
    weights[i] = (*w)[i].get<double>();
  }
  if (!learning::fsrs::InBounds(weights)) return nullptr;
  return *v;
}

// A list of word keys from the page; anything but an array of texts is refused.
std::optional<learning::KeySet> KeysArg(const Json& a, size_t i) {
  learning::KeySet keys;
  if (i >= a.size() || a[i].is_null()) return keys;
  if (!a[i].is_array() || a[i].size() > kMaxKeys) return std::nullopt;
  keys.reserve(a[i].size());
  for (const auto& k : a[i]) {
    if (!k.is_string()) return std::nullopt;
    keys.insert(k.get_ref<const std::string&>());
  }
  return keys;
}

// The track file name the learner chose in the player, per video id; null or missing is none.
std::optional<learning::LibraryWords::Choices> ChoicesArg(const Json& a, size_t i) {
  learning::LibraryWords::Choices out;
  if (i >= a.size() || a[i].is_null()) return out;
  if (!a[i].is_object() || a[i].size() > 1'000'000) return std::nullopt;
  for (const auto& [id, file] : a[i].items()) {
    if (!file.is_string()) return std::nullopt;
    out.emplace(id, file.get<std::string>());
  }
  return out;
}

}  // namespace

void DesktopService::registerLearningMethods() {
  library::Store& store = *config_.store;
  auto words = std::make_shared<learning::LibraryWords>();

  // Every distinct word key of the library's English tracks, for the page to class. Both methods
  // take the tracks chosen in the player ({videoId: fileName}) last.
  add("GetLibraryWordKeys", [&store, words](const Json& a) -> Result<Json> {
    auto chosen = ChoicesArg(a, 0);
    if (!chosen) return InvalidArguments();
    auto videos = store.ListVideos();
    if (!videos) return Fail(videos.error());
    std::unordered_set<std::string_view> seen;
    Json out = Json::array();
    auto indexes = words->Indexes(*videos, *chosen);
    for (const auto& e : indexes) {
      if (!e.index) continue;
      for (const auto& k : e.index->keys) {
        if (seen.insert(k).second) out.push_back(k);
      }
    }
    return out;
  });

  // Arguments: the keys that count as known (known or ignored words, with their inflected forms
  // resolved by the page) and the keys of words due for review.
  add("GetLibraryComprehension", [&store, words](const Json& a) -> Result<Json> {
    auto known = KeysArg(a, 0);
    auto due = KeysArg(a, 1);
    auto chosen = ChoicesArg(a, 2);
    if (!known || !due || !chosen) return InvalidArguments();
    auto videos = store.ListVideos();
    if (!videos) return Fail(videos.error());
    Json out = Json::array();
    for (const auto& e : words->Indexes(*videos, *chosen)) {
      if (!e.index) continue;
      auto f = learning::ComputeFigures(*e.index, *known, *due);
      out.push_back({{"videoId", e.videoId},
                     {"tokens", f.tokens},
                     {"knownTokens", f.knownTokens},
                     {"unknownWords", f.unknownWords},
                     {"iPlusOneLines", f.iPlusOneLines},
                     {"dueWords", f.dueWords}});
    }
    return out;
  });

  // Other videos of the library where the learner met a word. Arguments: the word's keys (its own
  // and its dictionary form), the video open in the player (left out), the chosen tracks.
  add("FindWordInLibrary", [&store, words](const Json& a) -> Result<Json> {
    if (a.empty() || !a[0].is_array() || a[0].empty() || a[0].size() > 8) return InvalidArguments();
    std::vector<std::string> keys;
    for (const auto& k : a[0]) {
      if (!k.is_string() || k.get_ref<const std::string&>().empty() || k.get_ref<const std::string&>().size() > 100) {
        return InvalidArguments();
      }
      keys.push_back(k.get<std::string>());
    }
    std::string exclude;
    if (a.size() > 1 && !a[1].is_null()) {
      if (!a[1].is_string()) return InvalidArguments();
      exclude = a[1].get<std::string>();
    }
    auto chosen = ChoicesArg(a, 2);
    if (!chosen) return InvalidArguments();
    auto videos = store.ListVideos();  // most recently updated first
    if (!videos) return Fail(videos.error());
    Json out = Json::array();
    for (auto& m : words->FindWord(*videos, keys, exclude, kMaxMeetings, *chosen)) {
      out.push_back({{"videoId", m.videoId},
                     {"title", m.title},
                     {"startMs", m.line.startMs},
                     {"endMs", m.line.endMs},
                     {"text", m.line.text},
                     {"count", m.count}});
    }
    return out;
  });

  // Fits FSRS-6 to the review history in the vocabulary and keeps the weights (setting
  // review.fsrs.params.v1) only when they beat the defaults on the held-out reviews; otherwise
  // the setting is cleared, so scheduling goes back to the defaults.
  add("FitReviewParameters", [&store](const Json&) -> Result<Json> {
    auto snapshot = store.ReadVocabularyEntries();
    if (!snapshot) return Fail(snapshot.error());
    std::vector<std::pair<std::string, learning::fsrs::Card>> cards;
    for (const auto& [word, payload] : snapshot->entries) {
      if (auto card = learning::fsrs::CardOfEntry(payload)) cards.emplace_back(word, std::move(*card));
    }
    auto report = learning::fsrs::FitToHistory(cards);
    Json out = {{"cards", report.cards},
                {"reviews", report.reviews},
                {"minReviews", learning::fsrs::kMinReviews},
                {"enough", report.enough},
                {"defaults", MetricsJson(report.defaults)},
                {"fitted", report.fitted ? MetricsJson(*report.fitted) : Json(nullptr)},
                {"better", report.better},
                {"weights", report.weights},
                {"defaultWeights", learning::fsrs::kDefaultWeights}};
    Status saved;
    if (report.better) {
      Json stored = {{"version", 1},
                     {"weights", report.weights},
                     {"fittedAt", std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()},
                     {"reviews", report.reviews},
                     {"defaults", MetricsJson(report.defaults)},
                     {"fitted", MetricsJson(*report.fitted)}};
      saved = store.SetSetting(kSettingFsrsParams, stored.dump());
    } else {
      saved = store.SetSetting(kSettingFsrsParams, "");
    }
    if (!saved) return Fail(saved.error());
    out["used"] = report.better;
    return out;
  });

  // The flashcard package the learner picked last: the page names it by the id PickAnkiPackage
  // answered, never by a path.
  struct PickedPackage {
    std::mutex mu;
    std::string id, path;
    uint64_t next = 0;
  };
  auto picked = std::make_shared<PickedPackage>();

  // Opens the picker; null when cancelled, else the package's id and its note types with fields.
  add("PickAnkiPackage", [this, picked](const Json&) -> Result<Json> {
    std::string path = config_.callbacks.pickAnkiPackage ? config_.callbacks.pickAnkiPackage() : "";
    if (path.empty()) return Json(nullptr);
    auto types = learning::ReadAnkiNoteTypes(path);
    if (!types) return Fail(types.error());
    Json list = Json::array();
    for (const auto& t : *types) {
      list.push_back({{"id", t.id}, {"name", t.name}, {"fields", t.fields}, {"notes", t.notes}});
    }
    std::lock_guard lock(picked->mu);
    picked->id = "apkg-" + std::to_string(++picked->next);
    picked->path = path;
    return Json{{"package", picked->id}, {"noteTypes", list}};
  });

  // Arguments: the package id, a note type id and a field index; the field's plain text per note.
  add("ReadAnkiPackageField", [picked](const Json& a) -> Result<Json> {
    auto id = TextArg(a, 0);
    if (!id || a.size() < 3 || !a[1].is_number_integer() || !a[2].is_number_integer() || a[2].get<int64_t>() < 0) {
      return InvalidArguments();
    }
    std::string path;
    {
      std::lock_guard lock(picked->mu);
      if (id->empty() || *id != picked->id) return Fail(std::string(learning::kAnkiPackageUnreadable));
      path = picked->path;
    }
    auto texts = learning::ReadAnkiField(path, a[1].get<int64_t>(), a[2].get<size_t>());
    if (!texts) return Fail(texts.error());
    return Json(*texts);
  });

  add("GetReviewParameters", [&store](const Json&) -> Result<Json> { return StoredParameters(store); });

  add("ResetReviewParameters", [&store](const Json&) -> Result<Json> {
    auto saved = store.SetSetting(kSettingFsrsParams, "");
    if (!saved) return Fail(saved.error());
    return Json(nullptr);
  });
}

}  // namespace lumaread::desktop
