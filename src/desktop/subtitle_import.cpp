/*
 * Turns an SRT or WebVTT file into clean SRT and picks the language and file name to store it
 * under. Conversion unifies line endings, cuts the text at blank lines, cuts again where a timing
 * line follows text directly, and then writes each usable block as a numbered cue. Lines and
 * blocks are views into the one normalized string, so that string must outlive them. Language
 * choice tries the user's request, then tokens in the file name, then a count of scripts in the
 * text.
 */
#include "desktop/subtitle_import.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <locale.h>
#include <wctype.h>

#include <fmt/format.h>

#include "core/numbers.h"
#include "core/text.h"
#include "desktop/text.h"

namespace lumaread::desktop {
namespace {

// The parts are views into s and last only as long as its buffer. Empty parts are kept, so ":01"
// split at ":" gives "" and "01", and an empty s gives one empty part. The separator must not be
// empty, or start would stop moving and the loop would not end.
std::vector<std::string_view> SplitOn(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string NormalizeLineEndings(std::string_view text) {
  // With the byte order mark left in place, the first line would not start with "WEBVTT" or with a
  // digit.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // Skips the second half of a CR LF pair, so it counts as one line end; a lone CR also
      // becomes one.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A non-negative decimal integer made of ASCII digits only.
std::optional<int64_t> ParseDecimal(std::string_view s) {
  // Turned away before parsing, so even "-0" is refused.
  if (!s.empty() && s.front() == '-') return std::nullopt;
  return ParseInt64(s);
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Unicode letter/digit classification and lower-casing through the built-in
// C.UTF-8 locale; plain ASCII rules when that locale is unavailable.
class UnicodeClass {
 public:
  UnicodeClass() : loc_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}
  ~UnicodeClass() {
    // freelocale must not get a null handle, which is what a failed newlocale leaves.
    if (loc_ != static_cast<locale_t>(nullptr)) freelocale(loc_);
  }
  bool IsAlnum(char32_t cp) const {
    if (cp < 0x80 || loc_ == static_cast<locale_t>(nullptr)) {
      return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    }
    return iswalnum_l(static_cast<wint_t>(cp), loc_) != 0;
  }
  char32_t Lower(char32_t cp) const {
    if (cp < 0x80 || loc_ == static_cast<locale_t>(nullptr)) {
      return (cp >= 'A' && cp <= 'Z') ? cp - 'A' + 'a' : cp;
    }
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc_));
  }

 private:
  locale_t loc_;
};

// Built on first use and then shared, so the locale is loaded once.
const UnicodeClass& Unicode() {
  static const UnicodeClass u;
  return u;
}

// Expects a lower-case token and matches it whole: "eng" gives "en", while "golden" gives an empty
// string, meaning no language.
std::string LanguageOfToken(std::string_view token) {
  static constexpr std::pair<std::string_view, std::string_view> kTokens[] = {
      {"en", "en"},    {"eng", "en"},     {"english", "en"}, {"ja", "ja"},   {"jp", "ja"},
      {"jpn", "ja"},   {"japanese", "ja"}, {"ko", "ko"},     {"kr", "ko"},   {"kor", "ko"},
      {"korean", "ko"}, {"zh", "zh"},     {"cn", "zh"},      {"chs", "zh"},  {"cht", "zh"},
      {"hans", "zh"},  {"hant", "zh"},    {"chinese", "zh"},
  };
  for (const auto& [t, lang] : kTokens) {
    if (token == t) return std::string(lang);
  }
  return {};
}

// Both sides of the arrow must parse, so dialogue that merely contains "-->" does not start a new
// cue.
bool IsTimingLine(std::string_view line) {
  const size_t arrow = line.find("-->");
  return arrow != std::string_view::npos && normalizeVTTTime(line.substr(0, arrow)) &&
         normalizeVTTTime(line.substr(arrow + 3));
}

// True for an empty line as well; the caller passes only non-empty ones.
bool IsIndexLine(std::string_view line) {
  return std::all_of(line.begin(), line.end(), IsAsciiDigit);
}

// Some generated captions write the next timing line straight after a cue's text, without
// a blank line: that line starts a new block, together with a numeric index just before it.
void SplitAtTimingLines(std::vector<std::string_view> lines, std::vector<std::vector<std::string_view>>& out) {
  size_t timing = 0;
  // Without an arrow in the first line, the timing is expected in the second, after an identifier.
  // A single line keeps index 0, which stays in range.
  if (lines.size() > 1 && lines[0].find("-->") == std::string_view::npos) timing = 1;
  const bool cue = !lines.empty() && IsTimingLine(lines[timing]) && !lines[0].starts_with("WEBVTT") &&
                   !lines[0].starts_with("NOTE") && !lines[0].starts_with("STYLE");
  auto at = [&](size_t i) { return lines.begin() + static_cast<std::ptrdiff_t>(i); };
  size_t from = 0;
  for (size_t i = timing + 1; cue && i < lines.size(); ++i) {
    if (!IsTimingLine(lines[i])) continue;
    // For "1", timing, "one", "2", timing, "two", the second timing line is at 4 and the cut falls
    // at 3, so "2" goes with the new cue. The test i - 1 > timing keeps the current timing line
    // out of the new block. Text made only of digits just before a timing line is taken as an
    // index too.
    const size_t cut = (i - 1 > timing && IsIndexLine(lines[i - 1])) ? i - 1 : i;
    out.emplace_back(at(from), at(cut));
    from = cut;
    timing = i;
  }
  // The remainder, or the whole block when it was not a cue. Empty input adds an empty block,
  // which the caller skips.
  out.emplace_back(at(from), lines.end());
}

}  // namespace

std::optional<std::string> normalizeVTTTime(std::string_view input) {
  // The first field drops cue settings such as "align:start".
  const std::string_view trimmed = text::TrimSpace(input);
  size_t end = 0;
  while (end < trimmed.size()) {
    const text::Decoded d = text::DecodeAt(trimmed, end);
    if (d.valid && text::IsSpace(d.cp)) break;
    end += d.size;
  }
  std::string field(trimmed.substr(0, end));
  if (field.empty()) return std::nullopt;

  for (char& c : field) {
    if (c == ',') c = '.';
  }
  const size_t dot = field.find('.');
  if (dot == std::string::npos) return std::nullopt;

  std::string fraction;
  for (size_t i = dot + 1; i < field.size() && IsAsciiDigit(field[i]); ++i) fraction.push_back(field[i]);
  if (fraction.empty()) return std::nullopt;
  // Pads or cuts to milliseconds without rounding: "5" becomes "500" and "45678" becomes "456".
  fraction.resize(3, '0');

  const std::vector<std::string_view> parts = SplitOn(std::string_view(field).substr(0, dot), ":");
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  int64_t values[3] = {0, 0, 0};
  // Aligns the fields to the right: with two parts they fill minutes and seconds, and hours stay
  // 0.
  const size_t offset = 3 - parts.size();
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto v = ParseDecimal(parts[i]);
    if (!v) return std::nullopt;
    values[offset + i] = *v;
  }
  if (parts.size() == 2) {
    // "120:00.000" is two hours: carry so the SRT keeps two-digit minutes every reader accepts.
    values[0] = values[1] / 60;
    values[1] %= 60;
  }
  // Two digits is a minimum width, so 100 hours are written in full.
  return fmt::format("{:02}:{:02}:{:02},{}", values[0], values[1], values[2], fraction);
}

Result<std::string> normalizeSubtitleToSRT(std::string_view input) {
  const std::string normalized = NormalizeLineEndings(input);
  std::string out;
  int number = 0;
  std::vector<std::vector<std::string_view>> blocks;
  for (std::string_view block : SplitOn(normalized, "\n\n")) {
    std::vector<std::string_view> lines;
    for (std::string_view line : SplitOn(block, "\n")) {
      line = text::TrimSpace(line);
      // A line of blanks does not split a block, since the split needs two line ends in a row, but
      // it is dropped here.
      if (!line.empty()) lines.push_back(line);
    }
    SplitAtTimingLines(std::move(lines), blocks);
  }
  for (const std::vector<std::string_view>& lines : blocks) {
    if (lines.empty()) continue;
    const std::string_view first = lines.front();
    if (first.starts_with("WEBVTT") || first.starts_with("NOTE") || first.starts_with("STYLE")) continue;

    // The timing line may follow one cue identifier line, no more.
    size_t timing = 0;
    if (first.find("-->") == std::string_view::npos) {
      if (lines.size() < 2 || lines[1].find("-->") == std::string_view::npos) continue;
      timing = 1;
    }
    const std::string_view timing_line = lines[timing];
    const size_t arrow = timing_line.find("-->");
    const auto start = normalizeVTTTime(timing_line.substr(0, arrow));
    const auto end = normalizeVTTTime(timing_line.substr(arrow + 3));
    if (!start || !end) continue;

    std::string cue_text;
    for (size_t i = timing + 1; i < lines.size(); ++i) {
      if (i > timing + 1) cue_text.push_back('\n');
      cue_text.append(lines[i]);
    }
    const std::string_view cue = text::TrimSpace(cue_text);
    // Skipped before the counter moves, so dropped cues leave no gap in the numbering.
    if (cue.empty()) continue;

    if (number > 0) out.push_back('\n');
    ++number;
    out += fmt::format("{}\n{} --> {}\n", number, *start, *end);
    out.append(cue);
    out.push_back('\n');
  }
  if (number == 0) return Fail(std::string(kImportInvalidSubtitle));
  return out;
}

std::string detectImportedSubtitleLanguage(std::string_view fileName, std::string_view content) {
  const UnicodeClass& uc = Unicode();
  std::string token;
  auto decide = [&]() -> std::string {
    std::string lang = LanguageOfToken(token);
    token.clear();
    return lang;
  };
  for (size_t i = 0; i < fileName.size();) {
    const text::Decoded d = text::DecodeAt(fileName, i);
    i += d.size;
    // Lower-cased before the token is built, because the language table holds lower case only.
    const char32_t cp = d.valid ? uc.Lower(d.cp) : text::kReplacement;
    if (uc.IsAlnum(cp)) {
      text::AppendUtf8(token, cp);
    } else if (!token.empty()) {
      if (std::string lang = decide(); !lang.empty()) return lang;
    }
  }
  // A name that ends in a letter or digit has no separator to close its last token, so it is
  // looked up here.
  if (!token.empty()) {
    if (std::string lang = decide(); !lang.empty()) return lang;
  }

  int hangul = 0, kana = 0, ideographs = 0;
  size_t seen = 0;
  // The count goes up for invalid bytes too, so a long run of them cannot stretch the scan.
  for (size_t i = 0; i < content.size() && seen < 12000; ++seen) {
    const text::Decoded d = text::DecodeAt(content, i);
    i += d.size;
    if (!d.valid) continue;
    const char32_t cp = d.cp;
    if ((cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0x1100 && cp <= 0x11FF)) {
      ++hangul;
    } else if (cp >= 0x3040 && cp <= 0x30FF) {
      ++kana;
    } else if (cp >= 0x4E00 && cp <= 0x9FFF) {
      ++ideographs;
    }
  }
  // The order matters: Japanese mixes kana with ideographs, so kana must be tested before
  // ideographs can mean Chinese. Each script needs at least four characters, so a stray foreign
  // word does not decide.
  if (hangul > 3) return "ko";
  if (kana > 3) return "ja";
  if (ideographs < 4) return "en";
  return "zh";
}

std::string chooseImportedSubtitleLanguage(std::string_view requested, std::string_view fileName,
                                           std::string_view srtText) {
  // " ZH " is accepted as "zh", but "zh-Hant" is not one of the codes and goes to detection.
  const std::string lang = LowerAscii(text::TrimSpace(requested));
  if (lang == "en" || lang == "ja" || lang == "ko" || lang == "zh") return lang;
  return detectImportedSubtitleLanguage(fileName, srtText);
}

std::string importedSubtitleFileName(std::string_view language) {
  return fmt::format("video.{}.srt", language);
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  return LowerAscii(a) == LowerAscii(b);
}

}  // namespace lumaread::desktop
