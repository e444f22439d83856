#pragma once

// Subtitle files come in whatever encoding the tool that wrote them used:
// UTF-8 with or without a byte-order mark, UTF-16 from Windows tools, or a
// legacy code page (GBK/GB18030, Big5, Shift_JIS, EUC-KR, Windows-1252).

#include <string>
#include <string_view>

#include "core/error.h"

namespace lumaread::subtitles {

struct DecodedText {
  std::string text;      // UTF-8, without a byte-order mark
  std::string encoding;  // what the bytes were read as ("UTF-8", "UTF-16LE", "GB18030", ...)
};

// Byte-order marks first, then valid UTF-8, then BOM-less UTF-16 (by its zero
// bytes), then the encoding a detector finds, converted with iconv. Fails with
// "undecodable text encoding" when nothing reads the bytes as text.
Result<DecodedText> DecodeText(std::string_view bytes);

bool IsValidUtf8(std::string_view s);

}  // namespace lumaread::subtitles
