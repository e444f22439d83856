/*
 * Steps through UTF-8 text one decoded unit at a time to classify white space, trim it and count
 * characters. Both trimmers return views into the caller's buffer, so a result lasts only as long
 * as that text.
 */
#include "desktop/text.h"

namespace lumaread::desktop::text {

bool IsSpace(char32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimRightSpace(std::string_view s) {
  // Walk forward so that multi-byte spaces are recognised; remember the end
  // of the last non-space code point.
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    const Decoded d = DecodeAt(s, i);
    i += d.size;
    // A byte that does not decode counts as content, so "a\xFF " is cut after \xFF and not before
    // it.
    if (!(d.valid && IsSpace(d.cp))) end = i;
  }
  return s.substr(0, end);
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const Decoded d = DecodeAt(s, start);
    if (!(d.valid && IsSpace(d.cp))) break;
    start += d.size;
  }
  return TrimRightSpace(s.substr(start));
}

size_t CountRunes(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += DecodeAt(s, i).size) ++n;
  return n;
}

}  // namespace lumaread::desktop::text
