/*
 * Counts code points by stepping through the decoder, one unit each.
 */
#include "desktop/text.h"

namespace lumaread::desktop::text {

size_t CountRunes(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += DecodeAt(s, i).size) ++n;
  return n;
}

}  // namespace lumaread::desktop::text
