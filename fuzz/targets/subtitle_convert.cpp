// SRT and WebVTT reading and conversion: the bridge's SRT-to-WebVTT route
// body and the import's SRT normaliser with its time-stamp reader.

#include "bridge/content.h"
#include "desktop/subtitle_import.h"
#include "fuzz/fuzz_util.h"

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
  return 0;
}
