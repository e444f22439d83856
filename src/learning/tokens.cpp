/*
 * Turns subtitle text into vocabulary keys with two independent, stateless functions. One strips
 * markup from a cue. The other decodes text into code points that remember their byte offsets,
 * scans them for Latin-script words, and passes each word's byte slice to NormalizeWord, which
 * folds it to its key.
 */
#include "learning/tokens.h"

#include <glib.h>

#include <cstdint>

#include "core/utf8.h"

namespace lumaread::learning {
namespace {

// A code point with its byte offset and byte length in the decoded string, so that a range of code
// points can be cut back out as a slice of the text.
struct Cp {
  char32_t cp;
  size_t at, len;
};

std::vector<Cp> Decode(std::string_view s) {
  std::vector<Cp> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto d = utf8::DecodeAt(s, i);
    size_t len = d.size;
    out.push_back({d.cp, i, len});
    i += len;
  }
  return out;
}

bool IsLatin(char32_t c) {
  // Setting bit 0x20 folds ASCII upper case onto lower case: 'A' (0x41) becomes 0x61, while '@'
  // and '[' land just outside a-z.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return g_unichar_get_script(static_cast<gunichar>(c)) == G_UNICODE_SCRIPT_LATIN;
}
bool IsMark(char32_t c) { return c >= 0x300 && g_unichar_ismark(static_cast<gunichar>(c)); }
bool IsDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return g_unichar_type(static_cast<gunichar>(c)) == G_UNICODE_DECIMAL_NUMBER;
}
bool IsJoiner(char32_t c) { return c == '\'' || c == 0x2019 || c == '-'; }
// A letter preceded by one of these cannot start a word. Joiners are not included, so "3-day"
// still yields "day".
bool Glued(char32_t c) { return IsLatin(c) || IsMark(c) || IsDigit(c); }

bool IsQuote(char32_t c) { return c == 0x2019 || c == 0x2018 || c == 0x02BC; }
bool IsDash(char32_t c) {
  return (c >= 0x2010 && c <= 0x2014) || c == 0x2212 || c == 0xFE58 || c == 0xFE63 || c == 0xFF0D;
}

// normalizeWord of lib/wordKey.ts.
std::string NormalizeWord(std::string_view piece) {
  bool ascii = true;
  for (unsigned char ch : piece) ascii = ascii && ch < 0x80;
  if (ascii) {  // letters, apostrophes and hyphens only: the key is the lower case
    std::string out(piece);
    for (char& ch : out) ch = static_cast<char>(g_ascii_tolower(ch));
    return out;
  }
  // NFKC may change the number of bytes, so the result is decoded afresh instead of reusing
  // offsets into the piece. Null means the piece was not valid UTF-8, and the empty key that
  // results is dropped by WordKeys.
  gchar* nfkc = g_utf8_normalize(piece.data(), static_cast<gssize>(piece.size()), G_NORMALIZE_NFKC);
  if (nfkc == nullptr) return "";
  std::string mapped;
  for (const Cp& c : Decode(nfkc)) {
    utf8::AppendUtf8(mapped, IsQuote(c.cp) ? U'\'' : IsDash(c.cp) ? U'-' : c.cp);
  }
  g_free(nfkc);
  auto cps = Decode(mapped);
  size_t from = 0, to = cps.size();
  while (from < to && !IsLatin(cps[from].cp) && !IsDigit(cps[from].cp)) from++;
  // The end keeps more than the start does: a trailing combining mark belongs to its letter, and a
  // percent sign stays too.
  while (to > from && !IsLatin(cps[to - 1].cp) && !IsMark(cps[to - 1].cp) && !IsDigit(cps[to - 1].cp) &&
         cps[to - 1].cp != '%')
    to--;
  if (from == to) return "";
  std::string_view kept(mapped.data() + cps[from].at, cps[to - 1].at + cps[to - 1].len - cps[from].at);
  kept = utf8::TrimSpace(kept);
  gchar* lower = g_utf8_strdown(kept.data(), static_cast<gssize>(kept.size()));
  std::string out = lower != nullptr ? lower : "";
  g_free(lower);
  return out;
}

}  // namespace

std::vector<std::string> WordKeys(std::string_view text) {
  std::vector<std::string> keys;
  auto cps = Decode(text);
  const size_t n = cps.size();
  size_t i = 0;
  while (i < n) {
    if (!IsLatin(cps[i].cp) || (i > 0 && Glued(cps[i - 1].cp))) {
      i++;
      continue;
    }
    // Runs of letters and marks, joined by one joiner each; the word ends at the last run's end
    // that no digit follows (the tokeniser's pattern backtracks to it).
    size_t j = i, best = 0;
    bool found = false;
    for (;;) {
      j++;
      while (j < n && (IsLatin(cps[j].cp) || IsMark(cps[j].cp))) j++;
      // A run counts as an end only if no digit follows. In "rock-n2" the first run sets best to
      // 4, the run "n" touches a digit and leaves it there, so the key is "rock".
      if (j >= n || !IsDigit(cps[j].cp)) {
        best = j;
        found = true;
      }
      // A joiner needs a Latin letter right after it, so a trailing hyphen or a doubled one ends
      // the word.
      if (j + 1 < n && IsJoiner(cps[j].cp) && IsLatin(cps[j + 1].cp)) {
        j++;
        continue;
      }
      break;
    }
    if (!found) {  // every later start inside this run is glued to the letter before it
      i = j;
      continue;
    }
    size_t endByte = best < n ? cps[best].at : text.size();
    std::string key = NormalizeWord(text.substr(cps[i].at, endByte - cps[i].at));
    if (!key.empty()) keys.push_back(std::move(key));
    // Scanning resumes at the word's end, not at j, so text given up by backtracking is looked at
    // again. best is past i here, so the loop advances.
    i = best;
  }
  return keys;
}

std::string CleanCueText(std::string_view text) {
  std::string a;
  a.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '\\') {
      size_t close = text.find('}', i);
      if (close != std::string_view::npos) {
        // The loop's own increment then steps past the closing brace. A group that is never closed
        // stays as text.
        i = close;
        continue;
      }
    }
    if (text[i] == '<') {
      size_t close = text.find('>', i);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    a.push_back(text[i]);
  }
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&apos;", '\''}, {"&#39;", '\''}, {"&quot;", '"'},
      {"&lt;", '<'},  {"&gt;", '>'},    {"&nbsp;", ' '}};
  std::string b;
  b.reserve(a.size());
  // Entities are decoded after tags are removed and in a single pass, so "&lt;i&gt;" ends as the
  // literal text "<i>" and "&amp;lt;" as "&lt;".
  for (size_t i = 0; i < a.size(); i++) {
    bool hit = false;
    if (a[i] == '&') {
      for (auto [name, ch] : kEntities) {
        if (std::string_view(a).substr(i, name.size()) == name) {
          b.push_back(ch);
          i += name.size() - 1;
          hit = true;
          break;
        }
      }
    }
    if (!hit) b.push_back(a[i]);
  }
  // Collapse white space (as \s+ does) to one space.
  std::string out;
  out.reserve(b.size());
  bool space = false;
  size_t i = 0;
  while (i < b.size()) {
    auto d = utf8::DecodeAt(b, i);
    size_t len = d.size;
    if (utf8::IsSpace(d.cp)) {
      space = true;
    } else {
      // The space is written only once a later visible character arrives, which drops leading and
      // trailing white space without a separate trim.
      if (space && !out.empty()) out.push_back(' ');
      space = false;
      out.append(b, i, len);
    }
    i += len;
  }
  return out;
}

}  // namespace lumaread::learning
