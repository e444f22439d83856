// SRT and WebVTT reading and conversion: the bridge's SRT-to-WebVTT route
// body, the import's SRT normaliser with its time-stamp reader, and the
// decoding of any file's bytes with the merging of rolling captions.

#include <nlohmann/json.hpp>

#include "bridge/content.h"
#include "desktop/subtitle_import.h"
#include "fuzz/fuzz_util.h"
#include "subtitles/encoding.h"
#include "subtitles/subtitles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaread;
  std::string_view text = fuzz::AsText(data, size);

  std::string vtt = bridge::srtToWebVTT(text);
  FUZZ_CHECK(vtt.find('\r') == std::string::npos);
  FUZZ_CHECK(bridge::srtToWebVTT(vtt) == vtt);

  if (auto srt = desktop::normalizeSubtitleToSRT(text)) {
    FUZZ_CHECK(srt->starts_with("1\n"));
    // What the import stores must import again.
    FUZZ_CHECK(desktop::normalizeSubtitleToSRT(*srt).has_value());
  }
  if (size < 64) (void)desktop::normalizeVTTTime(text);

  if (auto converted = subtitles::ConvertToSRT(text)) {
    FUZZ_CHECK(subtitles::IsValidUtf8(converted->srt));
    FUZZ_CHECK(!subtitles::ReadCues(converted->srt).empty());
    FUZZ_CHECK(converted->srt.find('\r') == std::string::npos);
    if (converted->rolling) {
      // Merged once, nothing is left to merge, and the word timings are a JSON array.
      FUZZ_CHECK(converted->after.flash <= converted->before.flash);
      auto words = nlohmann::json::parse(converted->words_json, nullptr, false);
      FUZZ_CHECK(words.is_array());
    }
  }
  return 0;
}
