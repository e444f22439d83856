/*
 * Turns subtitle bytes of unknown encoding into UTF-8 text, or fails. DecodeText tries the
 * evidence from strongest to weakest: a byte-order mark, the zero-byte pattern of UTF-16, valid
 * UTF-8, and last a guess by uchardet. Anything that is not UTF-8 goes through Iconv, and a result
 * has to pass LooksLikeText before it is returned, because a conversion can succeed and still
 * yield binary data.
 */
#include "subtitles/encoding.h"

#include <errno.h>
#include <iconv.h>
#include <uchardet.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"

namespace lumaread::subtitles {
namespace {

// Returns nullopt for an unknown charset name or for input that is not valid in it; there is no
// partial result.
std::optional<std::string> Iconv(std::string_view bytes, const char* from) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<void, int (*)(iconv_t)> close(cd, iconv_close);
  // The extra 16 bytes keep the size above zero for empty input, so doubling the buffer does make
  // it grow.
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  size_t used = 0;
  // iconv moves in and in_left forward itself, so after a full buffer the next round resumes where
  // it stopped. The write position is kept as an offset, since resize may move the buffer.
  while (true) {
    char* dst = out.data() + used;
    size_t dst_left = out.size() - used;
    const size_t r = in_left == 0 ? iconv(cd, nullptr, nullptr, &dst, &dst_left)
                                  : iconv(cd, &in, &in_left, &dst, &dst_left);
    used = out.size() - dst_left;
    if (r != static_cast<size_t>(-1)) {
      if (in_left == 0) {
        // Flushed once the input is used up.
        char* fdst = out.data() + used;
        size_t fleft = out.size() - used;
        if (iconv(cd, nullptr, nullptr, &fdst, &fleft) == static_cast<size_t>(-1)) return std::nullopt;
        used = out.size() - fleft;
        break;
      }
      continue;
    }
    if (errno != E2BIG) return std::nullopt;  // an invalid or cut-off sequence
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

// Text, not binary: no NUL and hardly any other control characters.
bool LooksLikeText(std::string_view s) {
  // Up to one control character per 100 bytes is accepted: 200 bytes may hold two, 99 bytes none.
  // Empty text passes.
  size_t controls = 0;
  for (unsigned char c : s) {
    if (c == 0) return false;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++controls;
  }
  return controls * 100 <= s.size();
}

// UTF-16 written without a byte-order mark shows as zero bytes on one side.
const char* BomlessUtf16(std::string_view b) {
  // Samples at most 4096 bytes, rounded down to whole pairs so that b[i + 1] stays in range.
  const size_t n = std::min<size_t>(b.size(), 4096) & ~size_t{1};
  if (n < 8) return nullptr;
  size_t even_zero = 0, odd_zero = 0;
  for (size_t i = 0; i < n; i += 2) {
    if (b[i] == 0) ++even_zero;
    if (b[i + 1] == 0) ++odd_zero;
  }
  const size_t pairs = n / 2;
  // ASCII "A" is 41 00 in little-endian, so its zeros fall on odd offsets. With 100 pairs, 30 odd
  // zeros and 9 even ones mean UTF-16LE; 10 even ones fit neither order.
  if (odd_zero * 10 >= pairs * 3 && even_zero * 10 < pairs) return "UTF-16LE";
  if (even_zero * 10 >= pairs * 3 && odd_zero * 10 < pairs) return "UTF-16BE";
  return nullptr;
}

// An empty string means that no charset was found. The name is copied out while the detector still
// exists.
std::string Detect(std::string_view b) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> ud(uchardet_new(), uchardet_delete);
  if (!ud) return {};
  if (uchardet_handle_data(ud.get(), b.data(), b.size()) != 0) return {};
  uchardet_data_end(ud.get());
  const char* name = uchardet_get_charset(ud.get());
  return name ? std::string(name) : std::string();
}

// The iconv names to try for a detected charset: the common superset first
// (the code pages Windows tools really write), then the name itself.
std::vector<std::string> Candidates(const std::string& detected) {
  // Lowercase is for comparing; an unlisted charset goes to iconv in the detector's own spelling.
  const std::string d = LowerAscii(detected);
  if (d == "gb18030" || d == "gb2312" || d == "gbk" || d == "hz-gb-2312" || d == "euc-cn") return {"GB18030"};
  if (d == "big5" || d == "big5-hkscs" || d == "euc-tw") return {"BIG5-HKSCS", "BIG5"};
  if (d == "shift_jis" || d == "shift-jis" || d == "sjis" || d == "cp932") return {"CP932", "SHIFT_JIS"};
  if (d == "euc-kr" || d == "uhc" || d == "cp949") return {"CP949", "EUC-KR"};
  // ISO-8859-1 maps every byte value, so it can still read bytes that Windows-1252 leaves
  // undefined, such as 0x81.
  if (d == "windows-1252" || d == "iso-8859-1" || d == "iso-8859-15") return {"WINDOWS-1252", "ISO-8859-1"};
  return {detected};
}

// Takes Iconv's result as it is, so a failed conversion becomes the error here.
Result<DecodedText> MakeDecoded(std::optional<std::string> text, std::string encoding) {
  if (!text || !LooksLikeText(*text)) return Fail("undecodable text encoding");
  if (text->starts_with("\xEF\xBB\xBF")) text->erase(0, 3);
  return DecodedText{std::move(*text), std::move(encoding)};
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::DecodeAt(s, i);
    if (!d.valid) return false;
    i += d.size;
  }
  return true;
}

Result<DecodedText> DecodeText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    if (!IsValidUtf8(bytes)) return Fail("undecodable text encoding");
    return MakeDecoded(std::string(bytes), "UTF-8");
  }
  if (bytes.starts_with("\xFF\xFE")) return MakeDecoded(Iconv(bytes.substr(2), "UTF-16LE"), "UTF-16LE");
  if (bytes.starts_with("\xFE\xFF")) return MakeDecoded(Iconv(bytes.substr(2), "UTF-16BE"), "UTF-16BE");
  // Must come before the UTF-8 test: ASCII text in UTF-16 is letters and NUL bytes, which is also
  // valid UTF-8.
  if (const char* utf16 = BomlessUtf16(bytes)) return MakeDecoded(Iconv(bytes, utf16), utf16);
  if (IsValidUtf8(bytes)) return MakeDecoded(std::string(bytes), "UTF-8");
  const std::string detected = Detect(bytes);
  // The bytes have already failed as UTF-8, and ASCII is part of it, so these answers cannot be
  // right.
  if (detected.empty() || LowerAscii(detected) == "ascii" || LowerAscii(detected) == "utf-8") {
    return Fail("undecodable text encoding");
  }
  for (const std::string& name : Candidates(detected)) {
    // A candidate that fails leads to the next one, which is why MakeDecoded, with its immediate
    // error, is not used here.
    if (auto text = Iconv(bytes, name.c_str()); text && LooksLikeText(*text)) {
      return DecodedText{std::move(*text), name};
    }
  }
  return Fail("undecodable text encoding");
}

}  // namespace lumaread::subtitles
