// Cue segmentation of an SRT text (the speech program's own SRT, or a
// downloaded one): reading, splitting long cues, writing.

#include "asr/segment.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaread;
  std::string_view srt = fuzz::AsText(data, size);
  std::string out = asr::SmartSegmentSRT(srt);
  auto cues = asr::parseSRT(srt);
  std::vector<asr::srtCue> pieces;
  for (const auto& c : cues) {
    FUZZ_CHECK(c.StartMs >= 0);
    for (auto& p : asr::splitCueIfLong(c.StartMs, c.EndMs, c.Text)) pieces.push_back(std::move(p));
  }
  // Segmented output is SRT the same reader understands, with every piece's
  // text, also when a cue's joined lines look like a timing line.
  if (!cues.empty()) {
    auto again = asr::parseSRT(out);
    FUZZ_CHECK(again.size() == pieces.size());
    for (size_t i = 0; i < again.size(); ++i) FUZZ_CHECK(again[i].Text == pieces[i].Text);
  }
  (void)asr::splitBySentencePunct(srt.substr(0, 2000));
  (void)asr::splitByClausesOrLength(srt.substr(0, 2000), 42);
  (void)asr::collapseSpaces(srt.substr(0, 2000));
  return 0;
}
