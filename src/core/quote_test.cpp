/*
 * Runs a table of inputs through QuoteText and compares each result with the exact text wanted,
 * naming the case that differs.
 */
#include "core/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace lumaread {
namespace {

TEST(QuoteTextTest, EscapesWhatCouldMisleadAndKeepsReadableText) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // The "other controls" row appends its zero byte as a string of its own, because a std::string
  // built from a plain literal ends at the first zero byte.
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "ffprobe", R"("ffprobe")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"line breaks and tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {"other controls", std::string("a\x01\x1f\x7f", 4) + std::string(1, '\0'), R"("a\x01\x1f\x7f\x00")"},
      {"accented and CJK stay", "Café 日本語", "\"Café 日本語\""},
      {"four-byte sequence stays", "\xF0\x9F\x8E\xAC", "\"\xF0\x9F\x8E\xAC\""},
      {"stray continuation byte", "a\x80z", R"("a\x80z")"},
      {"invalid lead byte", "\xFF\xFE", R"("\xff\xfe")"},
      {"truncated sequence", "ab\xE6\x97", R"("ab\xe6\x97")"},
      {"overlong slash", "\xC0\xAF", R"("\xc0\xaf")"},
      {"encoded surrogate", "\xED\xA0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteText(c.in), c.want) << c.name;
  }
}

}  // namespace
}  // namespace lumaread
