// Subtitle file import: normalising the file and choosing its language from
// the file name and text. Input: "<file name>\0<file text>".

#include "desktop/subtitle_import.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaread;
  auto [name, text] = fuzz::SplitTwo(fuzz::AsText(data, size));
  std::string detected = desktop::detectImportedSubtitleLanguage(name, text);
  FUZZ_CHECK(detected == "en" || detected == "ja" || detected == "ko" || detected == "zh");
  auto srt = desktop::normalizeSubtitleToSRT(text);
  if (!srt) return 0;
  for (std::string_view requested : {std::string_view(), std::string_view("ja"), name.substr(0, 8)}) {
    std::string lang = desktop::chooseImportedSubtitleLanguage(requested, name, *srt);
    FUZZ_CHECK(lang == "en" || lang == "ja" || lang == "ko" || lang == "zh");
    std::string file = desktop::importedSubtitleFileName(lang);
    FUZZ_CHECK(file.find('/') == std::string::npos);
  }
  return 0;
}
