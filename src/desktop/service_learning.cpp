// Learning methods of the desktop service: the library's word keys and, for the keys the page
// classed as known and due, each video's comprehension figures.

#include "desktop/method_args.h"
#include "desktop/service.h"
#include "learning/word_index.h"
#include "library/store.h"

namespace lumaread::desktop {

namespace {

constexpr size_t kMaxKeys = 2'000'000;
constexpr size_t kMaxMeetings = 5;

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
}

}  // namespace lumaread::desktop
