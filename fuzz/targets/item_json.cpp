// "item.json" and "library.json" as found in a copied or hand-edited library
// folder. A record that decodes must survive its own encoding unchanged, or
// the next write of the file would change what the user had.

#include "core/json.h"
#include "fuzz/fuzz_util.h"
#include "library/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaread;
  auto parsed = ParseJson(fuzz::AsText(data, size));
  if (!parsed) return 0;
  if (auto item = library::VideoItemFromJson(*parsed)) {
    auto again = library::VideoItemFromJson(ParseJson(DumpJson(library::ToJson(*item), 2)).value());
    FUZZ_CHECK(again.has_value() && *again == *item);
  }
  if (auto manifest = library::LibraryManifestFromJson(*parsed)) {
    auto again = library::LibraryManifestFromJson(ParseJson(DumpJson(library::ToJson(*manifest), 2)).value());
    FUZZ_CHECK(again.has_value() && *again == *manifest);
  }
  if (auto task = library::DownloadTaskFromJson(*parsed)) {
    auto again = library::DownloadTaskFromJson(library::ToJson(*task));
    FUZZ_CHECK(again.has_value());
  }
  return 0;
}
