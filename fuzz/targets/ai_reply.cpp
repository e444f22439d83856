// AI provider replies: completion bodies of both protocols, error bodies,
// model lists, the numbered translation lines (lenient and checked), the
// batches planned over the SRT being translated, and translation settings.
// Input: "<reply>\0<srt>".

#include "ai/manager.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaread;
  auto [reply, srt] = fuzz::SplitTwo(fuzz::AsText(data, size));
  (void)ai::extractCompletionText("openai", reply);
  std::string text = ai::extractCompletionText("anthropic", reply);
  (void)ai::extractAPIErrorMessage(reply);
  (void)ai::parseModelList(reply);

  auto entries = ai::parseSRTEntries(srt);
  std::vector<std::string> lines;
  for (const auto& e : entries) lines.push_back(e.Text);
  auto translated = ai::parseNumberedTranslations(reply, lines);
  // One translation per line asked for, never more.
  FUZZ_CHECK(translated.size() == lines.size());
  (void)ai::parseNumberedTranslations(text, lines);
  // A checked reply lines up exactly, or is refused.
  if (auto aligned = ai::parseAlignedTranslations(reply, lines.size())) {
    FUZZ_CHECK(aligned->size() == lines.size());
    for (const auto& l : *aligned) FUZZ_CHECK(!l.empty());
  }
  auto plan = ai::planBatches(entries);
  size_t covered = 0;
  for (auto [s, e] : plan) {
    FUZZ_CHECK(s == covered && e > s && e - s <= ai::kBatchSize);
    covered = e;
  }
  FUZZ_CHECK(covered == entries.size());
  if (auto j = ParseJson(reply)) (void)ai::TranslationSettingsFromJson(*j);

  if (auto j = ParseJson(reply)) (void)ai::ProviderUpdateInputFromJson(*j);
  return 0;
}
