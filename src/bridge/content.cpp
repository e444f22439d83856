/*
 * Works out how to answer requests for media, images and subtitles without reading or sending file
 * bytes. PlanFileResponse is the centre: it takes size, mtime and a header lookup, tests the date
 * conditions through ParseHTTPDate, then hands the Range value to ParseRange and turns the result
 * into a status, an offset and a length. The subtitle functions work from a video's track list,
 * and only ChooseSubtitlePath touches the disk, to probe for conventional names. Nothing is
 * remembered between calls, so the caller must pass size and mtime that describe the same file.
 */
#include "bridge/content.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "core/numbers.h"
#include "core/text.h"
#include "subtitles/subtitles.h"
#include "tasks/ids.h"

namespace lumaread::bridge {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The result is zero-based to fit tm_mon. An unknown name gives -1, which MakeTime turns into
// nullopt, so callers pass it on unchecked. The match is case-sensitive.
int MonthIndex(std::string_view m) {
  for (int i = 0; i < 12; ++i) {
    if (m == kMonths[i]) return i;
  }
  return -1;
}

// Takes a zero-based month and a full year. Second 60 is let through for leap seconds. The day is
// checked against 31 only, and timegm normalises the rest, so 31 April becomes 1 May. timegm reads
// the fields as UTC, where mktime would shift them by the local time zone.
std::optional<int64_t> MakeTime(int year, int mon, int day, int h, int m, int s) {
  if (mon < 0 || day < 1 || day > 31 || h > 23 || m > 59 || s > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  return static_cast<int64_t>(timegm(&tm));
}


// Guards joins onto a video's folder: without separators and dot names, the result stays directly
// inside it. A NUL is refused because C file calls would end the path there.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string FormatHTTPDate(int64_t unix_sec) {
  std::time_t t = static_cast<std::time_t>(unix_sec);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Day and month names come from the fixed English tables because HTTP dates must not follow the
  // locale.
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Tries each form in turn. %n stores how many characters were consumed and isn't counted in
// sscanf's result, so comparing it with the length rejects trailing text. The field widths keep
// each string inside its buffer. The weekday is parsed but not checked against the date.
std::optional<int64_t> ParseHTTPDate(std::string_view text) {
  std::string s = TrimAscii(text);
  char wd[16] = {0}, mon[4] = {0}, tz[4] = {0};
  int day = 0, year = 0, h = 0, m = 0, sec = 0, n = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (std::sscanf(s.c_str(), "%3[A-Za-z], %2d %3s %4d %2d:%2d:%2d %3s%n", wd, &day, mon, &year, &h, &m,
                  &sec, tz, &n) == 8 &&
      static_cast<size_t>(n) == s.size() && std::string_view(tz) == "GMT") {
    return MakeTime(year, MonthIndex(mon), day, h, m, sec);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  if (std::sscanf(s.c_str(), "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d %3s%n", wd, &day, mon, &year,
                  &h, &m, &sec, tz, &n) == 8 &&
      static_cast<size_t>(n) == s.size() && std::string_view(tz) == "GMT") {
    // Two-digit years pivot at 70: 94 becomes 1994, 69 becomes 2069.
    year += year < 70 ? 2000 : 1900;
    return MakeTime(year, MonthIndex(mon), day, h, m, sec);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (std::sscanf(s.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", wd, mon, &day, &h, &m, &sec,
                  &year, &n) == 7 &&
      static_cast<size_t>(n) == s.size()) {
    return MakeTime(year, MonthIndex(mon), day, h, m, sec);
  }
  return std::nullopt;
}

std::optional<std::vector<ByteRange>> ParseRange(std::string_view header, int64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return std::nullopt;
  std::vector<ByteRange> out;
  std::string_view rest = header.substr(kPrefix.size());
  while (true) {
    size_t comma = rest.find(',');
    std::string ra = TrimAscii(rest.substr(0, comma));
    // Empty list items are skipped, so "bytes=0-9,,20-29" yields two ranges, and a bare "bytes="
    // yields an empty list rather than a syntax error.
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string::npos) return std::nullopt;
      std::string start = TrimAscii(std::string_view(ra).substr(0, dash));
      std::string end = TrimAscii(std::string_view(ra).substr(dash + 1));
      if (start.empty()) {
        // Suffix range: the last N bytes.
        if (end.empty() || end[0] == '-') return std::nullopt;
        auto n = ParseInt64(end);
        if (!n || *n < 0) return std::nullopt;
        if (*n == 0) {
          // Nothing of the file: unsatisfiable.
        } else {
          // A suffix longer than the file means the whole file: "-500" of 300 bytes gives start 0,
          // length 300. An empty file adds nothing, since len is 0.
          int64_t len = std::min(*n, size);
          if (len > 0) out.push_back({size - len, len});
        }
      } else {
        auto s = ParseInt64(start);
        if (!s || *s < 0) return std::nullopt;
        if (*s >= size) {
          // No overlap; other ranges may still be served.
        } else if (end.empty()) {
          out.push_back({*s, size - *s});
        } else {
          auto e = ParseInt64(end);
          if (!e || *s > *e) return std::nullopt;
          // The end is inclusive and may lie past the file. With size 1000, "900-1999" is cut to
          // last = 999, giving start 900 and length 100.
          int64_t last = std::min(*e, size - 1);
          out.push_back({*s, last - *s + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return out;
}

FilePlan PlanFileResponse(std::string_view method, const HeaderLookup& header, int64_t size,
                          int64_t mtime) {
  FilePlan plan;
  plan.headers.emplace_back("Last-Modified", FormatHTTPDate(mtime));
  plan.headers.emplace_back("Accept-Ranges", "bytes");
  bool get_or_head = method == "GET" || method == "HEAD";

  // An empty or unreadable date parses to nullopt and the condition is ignored. This test comes
  // first and applies to any method, whereas 304 and ranges are limited to GET and HEAD.
  if (auto ius = ParseHTTPDate(header("If-Unmodified-Since")); ius && mtime > *ius) {
    plan.status = 412;
    plan.error = "Precondition Failed";
    return plan;
  }
  if (get_or_head) {
    if (auto ims = ParseHTTPDate(header("If-Modified-Since")); ims && mtime <= *ims) {
      plan.status = 304;
      return plan;
    }
  }

  std::string range = header("Range");
  if (!range.empty() && get_or_head) {
    std::string if_range = TrimAscii(header("If-Range"));
    if (!if_range.empty()) {
      // Only dates can match: the bridge sends no entity tags.
      auto t = ParseHTTPDate(if_range);
      // The date must equal mtime exactly. Otherwise the client's partial copy may belong to
      // different content, so the range is dropped and the whole file is sent.
      if (!t || *t != mtime) range.clear();
    }
  }
  // Whole-file defaults, which the returns for no range and for several ranges rely on.
  plan.status = 200;
  plan.offset = 0;
  plan.length = size;
  if (range.empty()) return plan;

  auto ranges = ParseRange(range, size);
  if (!ranges) {
    plan.status = 416;
    plan.error = "invalid range";
    return plan;
  }
  if (ranges->empty()) {
    plan.status = 416;
    plan.error = "invalid range: failed to overlap";
    plan.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return plan;
  }
  if (ranges->size() > 1) {
    // Several ranges: the whole file answers them all (a server may ignore
    // Range), which players never ask for anyway.
    return plan;
  }
  const ByteRange& r = ranges->front();
  // Content-Range names the last byte inclusively, hence the minus one: start 900 and length 100
  // of 1000 gives "bytes 900-999/1000".
  plan.status = 206;
  plan.offset = r.start;
  plan.length = r.length;
  plan.headers.emplace_back("Content-Range",
                            fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size));
  return plan;
}

std::string ImageContentType(std::string_view path) {
  std::string ext = LowerAscii(std::filesystem::path(path).extension().string());
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  if (ext == ".gif") return "image/gif";
  if (ext == ".avif") return "image/avif";
  if (ext == ".bmp") return "image/bmp";
  return "application/octet-stream";
}

std::string srtToWebVTT(std::string_view text) { return subtitles::SrtToWebVTT(text); }

// The name is built from the track's stored file name, not from the requested text, which serves
// only for the case-insensitive lookup. A matching track whose name isn't plain is passed over.
std::string WordsFileForTrack(const library::VideoItem& video, std::string_view file) {
  for (const auto& t : video.Subtitles) {
    if (LowerAscii(t.FileName) != LowerAscii(file) || !IsPlainName(t.FileName)) continue;
    return subtitles::WordsFileName(t.FileName);
  }
  return {};
}

std::string ChooseSubtitlePath(const library::VideoItem& video, std::string_view lang_in,
                               std::string_view file_in) {
  namespace stdfs = std::filesystem;
  std::string lang = LowerAscii(TrimAscii(lang_in));
  std::string file = TrimAscii(file_in);
  auto equal_fold = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
  };
  // A given file name overrides the language. A track's own Path is returned as it stands, without
  // checking that the file exists.
  for (const auto& t : video.Subtitles) {
    bool match;
    if (!file.empty()) {
      match = equal_fold(t.FileName, file);
    } else if (!lang.empty()) {
      match = equal_fold(t.Language, lang);
    } else {
      match = true;
    }
    if (!match) continue;
    std::string path = t.Path;
    if (path.empty()) {
      // Only a plain name may be joined onto the folder.
      if (t.FileName.empty() || video.FolderPath.empty() || !IsPlainName(t.FileName)) continue;
      path = (stdfs::path(video.FolderPath) / t.FileName).string();
    }
    return path;
  }
  // A requested file that matched no track ends here, so the caller doesn't get some other
  // subtitle in its place.
  if (!file.empty() || video.FolderPath.empty()) return {};

  std::vector<std::string> candidates;
  static const char* kPlain[] = {"de", "es", "fr", "id", "ja", "ko", "pt", "ru", "th", "vi"};
  if (std::find(std::begin(kPlain), std::end(kPlain), lang) != std::end(kPlain)) {
    candidates = {"video." + lang + ".srt"};
  } else if (lang == "zh" || lang == "zh-cn" || lang == "zh-hans") {
    candidates = {"video.zh-Hans.srt", "video.zh.srt"};
  } else if (lang == "zh-tw" || lang == "zh-hk" || lang == "zh-hant") {
    candidates = {"video.zh-Hant.srt", "video.zh.srt"};
  } else {
    // No language, or one outside the lists above, falls back to English.
    candidates = {"video.en.srt"};
  }
  for (const auto& name : candidates) {
    stdfs::path p = stdfs::path(video.FolderPath) / name;
    // With an error code, a failed lookup counts as absent and the next candidate is tried,
    // instead of an exception being thrown.
    std::error_code ec;
    if (stdfs::exists(p, ec)) return p.string();
  }
  return {};
}

}  // namespace lumaread::bridge
