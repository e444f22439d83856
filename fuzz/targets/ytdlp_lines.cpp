// The downloader's progress and error output lines and the names of the
// subtitle files it writes.

#include "fuzz/fuzz_util.h"
#include "tasks/ytdlp.h"

// Splits the input at newlines and feeds each line to the progress parser, the error collector and
// the subtitle-name classifier, checking their bounds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumaread;
  std::string_view text = fuzz::AsText(data, size);
  tasks::ErrorLines errors;
  size_t start = 0;
  // With <=, an empty input still gives one empty line, and "a\n" gives "a" and then "".
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (auto p = tasks::ParseYtDlpProgressLine(line)) {
      FUZZ_CHECK(p->percent >= 0 && p->percent <= 100);
    }
    errors.Add(line);
    (void)tasks::cleanProgressToken(line);
    if (auto c = tasks::classifyYtDlpSubtitleFile(line)) FUZZ_CHECK(!c->lang.empty());
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  FUZZ_CHECK(errors.Size() <= tasks::ErrorLines::kMaxLines);
  (void)errors.Last();
  return 0;
}
