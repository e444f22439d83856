/*
 * Prepares an imported subtitle file for storage: its text is turned into SRT, a language is
 * settled, and a file name is built from that language. The requested language wins when it is one
 * of four codes; otherwise the words of the file name are tried, and after them the scripts found
 * in the text. The functions keep no state between calls apart from one shared, read-only locale
 * object used to split file names into words.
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
#include "subtitles/subtitles.h"

namespace lumaread::desktop {
namespace {

// Unicode letter/digit classification and lower-casing through the built-in
// C.UTF-8 locale; plain ASCII rules when that locale is unavailable.
class UnicodeClass {
 public:
  UnicodeClass() : loc_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}
  ~UnicodeClass() {
    // freelocale must not be given a null handle, which is what newlocale returns on failure.
    if (loc_ != static_cast<locale_t>(nullptr)) freelocale(loc_);
  }
  bool IsAlnum(char32_t cp) const {
    if (cp < 0x80 || loc_ == static_cast<locale_t>(nullptr)) {
      // Without the locale, a non-ASCII letter is no letter here, so it ends a token in a file
      // name instead of joining it.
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

const UnicodeClass& Unicode() {
  // Built on first use and kept until exit; C++ makes this initialization thread-safe.
  static const UnicodeClass u;
  return u;
}

std::string LanguageOfToken(std::string_view token) {
  static constexpr std::pair<std::string_view, std::string_view> kTokens[] = {
      {"en", "en"},    {"eng", "en"},     {"english", "en"}, {"ja", "ja"},   {"jp", "ja"},
      {"jpn", "ja"},   {"japanese", "ja"}, {"ko", "ko"},     {"kr", "ko"},   {"kor", "ko"},
      {"korean", "ko"}, {"zh", "zh"},     {"cn", "zh"},      {"chs", "zh"},  {"cht", "zh"},
      {"hans", "zh"},  {"hant", "zh"},    {"chinese", "zh"},
  };
  for (const auto& [t, lang] : kTokens) {
    // Only a whole token matches and the table is lower case, so the caller must lower-case first.
    // "eng" gives "en", but "engsub" gives an empty string.
    if (token == t) return std::string(lang);
  }
  return {};
}

}  // namespace

std::optional<std::string> normalizeVTTTime(std::string_view input) {
  return subtitles::NormalizeVTTTime(input);
}

Result<std::string> normalizeSubtitleToSRT(std::string_view input) {
  auto srt = subtitles::NormalizeToSRT(input);
  // Whatever the converter reports is replaced by the one message meant for the user.
  if (!srt) return Fail(std::string(kImportInvalidSubtitle));
  return srt;
}

std::string detectImportedSubtitleLanguage(std::string_view fileName, std::string_view content) {
  const UnicodeClass& uc = Unicode();
  std::string token;
  auto decide = [&]() -> std::string {
    std::string lang = LanguageOfToken(token);
    token.clear();
    return lang;
  };
  // Splits the name at characters that are neither letters nor digits and stops at the first known
  // token: "Talk.EN.srt" yields "talk", then "en", and returns "en". An invalid byte becomes
  // U+FFFD, which also ends a token.
  for (size_t i = 0; i < fileName.size();) {
    const text::Decoded d = text::DecodeAt(fileName, i);
    i += d.size;
    const char32_t cp = d.valid ? uc.Lower(d.cp) : text::kReplacement;
    if (uc.IsAlnum(cp)) {
      text::AppendUtf8(token, cp);
    } else if (!token.empty()) {
      if (std::string lang = decide(); !lang.empty()) return lang;
    }
  }
  // A name that ends in a letter or digit leaves its last token undecided by the loop.
  if (!token.empty()) {
    if (std::string lang = decide(); !lang.empty()) return lang;
  }

  int hangul = 0, kana = 0, ideographs = 0;
  size_t seen = 0;
  // Invalid bytes count toward the limit although they add to no script.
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
  // Kana is tested before ideographs because Japanese text mixes both. Four characters are needed
  // for a script to count, so a few foreign signs do not decide: 3 kana and 50 ideographs give
  // "zh".
  if (hangul > 3) return "ko";
  if (kana > 3) return "ja";
  if (ideographs < 4) return "en";
  return "zh";
}

std::string chooseImportedSubtitleLanguage(std::string_view requested, std::string_view fileName,
                                           std::string_view srtText) {
  const std::string lang = LowerAscii(text::TrimSpace(requested));
  // " JA " is accepted as "ja", while "zh-CN" is not one of the codes and falls through to
  // detection.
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
