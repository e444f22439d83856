// The speech program's full JSON output, rebuilt into cues and word timings.

#include "asr/segment.h"
#include "core/json.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaread;
  auto seg = asr::SegmentWhisperJSONWithWords(fuzz::AsText(data, size));
  if (!seg.ok) {
    FUZZ_CHECK(seg.srt.empty() && seg.wordsJSON.empty());
    return 0;
  }
  if (!seg.wordsJSON.empty()) {
    // The player reads this file as JSON.
    FUZZ_CHECK(ParseJson(seg.wordsJSON).has_value());
  }
  return 0;
}
