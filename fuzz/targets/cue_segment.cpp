// Cue segmentation of an SRT text (the speech program's own SRT, or a
// downloaded one): reading, splitting long cues, writing.

#include "asr/segment.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaread;
  std::string_view srt = fuzz::AsText(data, size);
  std::string out = asr::SmartSegmentSRT(srt);
  auto cues = asr::parseSRT(srt);
  for (const auto& c : cues) {
    FUZZ_CHECK(c.StartMs >= 0);
    (void)asr::splitCueIfLong(c.StartMs, c.EndMs, c.Text);
  }
  // Segmented output is SRT the same reader understands, unless joining a
  // cue's lines made text that itself looks like a timing line (a known
  // limit, see fuzz/README.md).
  bool timing_in_text = false;
  for (const auto& c : cues) timing_in_text |= c.Text.find("-->") != std::string::npos;
  if (!cues.empty() && !timing_in_text) FUZZ_CHECK(!asr::parseSRT(out).empty());
  (void)asr::splitBySentencePunct(srt.substr(0, 2000));
  (void)asr::splitByClausesOrLength(srt.substr(0, 2000), 42);
  (void)asr::collapseSpaces(srt.substr(0, 2000));
  return 0;
}
