// Download URL validation and video-id derivation (bridge, deep links and the
// download dialog all pass outside URLs through these).

#include "fuzz/fuzz_util.h"
#include "tasks/ids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaread;
  std::string_view raw = fuzz::AsText(data, size);

  if (auto url = tasks::ValidateDownloadURL(raw)) {
    FUZZ_CHECK(url->starts_with("http://") || url->starts_with("https://"));
    // Validation is stable: a validated URL validates to itself.
    auto again = tasks::ValidateDownloadURL(*url);
    FUZZ_CHECK(again.has_value());
    std::string id = tasks::ExtractVideoID(*url);
    FUZZ_CHECK(!id.empty() && tasks::SanitizeVideoID(id) == id);
  }
  std::string id = tasks::ExtractVideoID(raw);
  FUZZ_CHECK(id.empty() || tasks::SanitizeVideoID(id) == id);

  if (auto parsed = tasks::ParseURL(raw)) {
    (void)parsed->String();
    (void)tasks::QueryValue(parsed->raw_query, "v");
  }
  (void)tasks::SanitizeVideoID(raw);
  (void)tasks::isYouTubeVideoURL(raw);
  (void)tasks::NormalizeQuality(raw);
  return 0;
}
