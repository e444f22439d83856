/*
 * Decodes the text one UTF-8 sequence at a time and copies each, escapes it with a backslash, or
 * prints its byte in hex, all between two double quotes.
 */
#include "core/quote.h"

#include "core/utf8.h"

namespace lumaread {

std::string QuoteText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::DecodeAt(s, i);
    const auto byte = static_cast<unsigned char>(s[i]);
    if (!d.valid || d.cp < 0x20 || d.cp == 0x7F) {
      // An invalid sequence counts as 0 here and so takes the hex branch: byte 0x9f prints as
      // \x9f, 9 from the high four bits.
      switch (d.valid ? d.cp : 0) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\x";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 15]);
      }
    } else if (d.cp == '"' || d.cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(d.cp));
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  out.push_back('"');
  return out;
}

}  // namespace lumaread
