#pragma once

// Pure pieces of the media, cover and subtitle routes: byte ranges and
// conditional requests, HTTP dates, subtitle choice and SRT to WebVTT.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/records.h"

namespace lumaread::bridge {

// "Sun, 06 Nov 1994 08:49:37 GMT" for Unix seconds.
std::string FormatHTTPDate(int64_t unix_sec);
// Reads the three HTTP date forms (IMF-fixdate, RFC 850, asctime).
std::optional<int64_t> ParseHTTPDate(std::string_view text);

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
};
// A "bytes=" Range header against a file of size bytes. nullopt for a
// syntax error; an empty list when no range overlaps the file.
std::optional<std::vector<ByteRange>> ParseRange(std::string_view header, int64_t size);

// What to send for a GET or HEAD of a file of size bytes last modified at
// mtime (Unix seconds), given the request's headers.
struct FilePlan {
  int status = 200;  // 200, 206, 304, 412 or 416
  int64_t offset = 0;
  int64_t length = 0;  // bytes of the file to send
  std::vector<std::pair<std::string, std::string>> headers;
  std::string error;  // text for 412 / 416
};
using HeaderLookup = std::function<std::string(const char* name)>;
FilePlan PlanFileResponse(std::string_view method, const HeaderLookup& header, int64_t size,
                          int64_t mtime);

// Content type of an image file from its extension.
std::string ImageContentType(std::string_view path);

// SRT text as WebVTT: byte-order mark removed, line ends made LF, time stamps
// with full stops, "WEBVTT" header. A text that already is WebVTT only gets
// its line ends normalised.
std::string srtToWebVTT(std::string_view text);

// The word-timing file beside the video's track named file ("video.en.srt" ->
// "video.en.words.json"); "" when no track has that name.
std::string WordsFileForTrack(const library::VideoItem& video, std::string_view file);

// The subtitle file to serve: the first track matching file (by file name),
// else lang (by language), else any track; then, without a file, the
// conventional "video.<lang>.srt" names that exist on disk. "" when none.
std::string ChooseSubtitlePath(const library::VideoItem& video, std::string_view lang,
                               std::string_view file);

}  // namespace lumaread::bridge
