// The vocabulary as the front end (or a synced device) hands it over: the
// store's JSON scanner, whose compact copies are what the database keeps, and
// the store's replace-and-read path on a real database.

#include <deque>
#include <memory>

#include "core/json.h"
#include "fuzz/fuzz_util.h"
#include "library/json_scan.h"
#include "library/store.h"

namespace {
lumaread::library::Store* TheStore() {
  static std::unique_ptr<lumaread::library::Store> store = [] {
    const auto& dir = lumaread::fuzz::ScratchDir();
    auto s = lumaread::library::Store::Open(dir / "data" / "lumaread.db", dir / "library");
    if (!s) std::abort();
    return std::move(*s);
  }();
  return store.get();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaread;
  namespace js = library::jsonscan;
  std::string_view text = fuzz::AsText(data, size);

  std::string compact;
  if (js::AppendCompact(text, compact)) {
    // Compacting must keep the value: the database stores the compact text.
    // (The scanner, unlike nlohmann, lets invalid UTF-8 inside strings pass;
    // the service only ever hands it text that came from parsed JSON.)
    if (auto before = ParseJson(text)) {
      auto after = ParseJson(compact);
      FUZZ_CHECK(after.has_value() && *before == *after);
    }
  }
  std::string why;
  if (auto elements = js::SplitArray(text, &why)) {
    std::vector<js::Member> members;
    std::deque<std::string> storage;
    for (std::string_view e : *elements) {
      if (js::ObjectMembers(e, members, storage)) {
        for (const auto& m : members) (void)js::DecodeString(m.value);
      }
    }
  }
  (void)js::DecodeString(text);

  if (size > 4096) return 0;  // the database part is the slow one
  library::Store* store = TheStore();
  if (store->ReplaceVocabularyJSON(text)) {
    auto stored = store->GetVocabularyJSON();
    FUZZ_CHECK(stored.has_value());
    // Valid JSON in, valid JSON out (see above for invalid UTF-8).
    if (ParseJson(text)) {
      auto parsed = ParseJson(*stored);
      FUZZ_CHECK(parsed.has_value() && parsed->is_array());
    }
  }
  return 0;
}
