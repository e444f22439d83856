/*
 * Translates between the program and the yt-dlp command line: it builds the argument lists, reads
 * progress and error output, and interprets the metadata and subtitle files left in a folder. The
 * parts depend on each other's text formats, so the progress template must fit the line parser,
 * and the output names must fit the metadata and subtitle readers. Nothing here starts a process.
 * Language tags from classifyYtDlpSubtitleFile have to appear in SubtitleLanguageOrder, since
 * callers walk that list to collect results.
 */
#include "tasks/ytdlp.h"

#include <algorithm>
#include <cstdlib>

#include "core/json.h"
#include "tasks/ids.h"
#include "core/fs.h"
#include "core/text.h"

namespace lumaread::tasks {
namespace {

// Removes "\x1b[" followed by digits/";" and one letter.
std::string StripColour(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) ++j;
      // Only a complete sequence is dropped; i moves to its final letter and the loop steps past
      // it. An unfinished one is copied through as ordinary text.
      if (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) {
        i = j;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::optional<double> ParseDecimal(const std::string& s) {
  if (s.empty()) return std::nullopt;
  // Only plain decimal numbers; strtod alone would also take "inf" and hex.
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+' &&
        c != 'e' && c != 'E')
      return std::nullopt;
  }
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The whole string must be consumed, so "1-2" is refused although each of its characters passed
  // the filter.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string cleanProgressToken(std::string_view text) {
  std::string t = TrimAscii(text);
  if (t == "NA" || t == "N/A" || t == "Unknown") return {};
  return t;
}

// Splits the text after the prefix at each bar. "LRDPROG: 42.5%|1.2MiB/s|00:10" gives percent
// 42.5, speed "1.2MiB/s" and eta "00:10". An unreadable percentage discards the line, while an
// unknown speed or eta just becomes "".
std::optional<YtDlpProgress> ParseYtDlpProgressLine(std::string_view line) {
  std::string s = TrimAscii(StripColour(line));
  // rest and the fields are views into s, so s must outlive the parsing and stay unmodified.
  std::string_view rest = s;
  if (rest.starts_with("LRDPROG:")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("download:")) {
    rest.remove_prefix(9);
  } else {
    return std::nullopt;
  }
  std::vector<std::string_view> fields;
  while (true) {
    size_t bar = rest.find('|');
    // On the last field bar is npos, and substr then takes all that is left, so a line without
    // bars still yields one field.
    fields.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  // Fields past the third are ignored.
  if (fields.size() < 3) return std::nullopt;
  std::string pct = TrimAscii(fields[0]);
  if (pct.ends_with('%')) pct.pop_back();
  auto value = ParseDecimal(TrimAscii(pct));
  if (!value) return std::nullopt;
  YtDlpProgress p;
  // Clamped so that callers can rely on a value from 0 to 100.
  p.percent = std::clamp(*value, 0.0, 100.0);
  p.speed = cleanProgressToken(fields[1]);
  p.eta = cleanProgressToken(fields[2]);
  return p;
}

bool ProgressThrottle::ShouldEmit(double percent, Clock::time_point now) {
  // An unset last_ marks the first call. The clock restarts only on an emitted update, so
  // suppressed calls do not postpone the next one; with a 500 ms interval, calls at 0, 300 and 600
  // ms emit at 0 and 600.
  if (!last_ || now - *last_ >= interval_ || percent >= 100) {
    last_ = now;
    return true;
  }
  return false;
}

void ErrorLines::Add(std::string_view line) {
  std::string t = TrimAscii(line);
  // Blank lines use up no room. Once the limit is reached further lines are dropped, so Last()
  // then stays on the thirtieth kept line.
  if (t.empty() || lines_.size() >= kMaxLines) return;
  lines_.push_back(std::move(t));
}

std::string ErrorLines::Last() const { return lines_.empty() ? std::string() : lines_.back(); }

// Alternatives between slashes are tried from left to right: H.264 video with AAC audio first,
// then a single MP4 file, then any codecs, then the best single file. The closing "b" has no
// height limit, so a quality choice is a preference and not a guarantee. An unlisted quality gets
// the selector without a height.
std::string FormatSelector(std::string_view quality) {
  if (quality == "480p")
    return "bv*[vcodec^=avc1][height<=480]+ba[acodec^=mp4a]/b[ext=mp4][height<=480]/bv*[height<=480]+ba/b";
  if (quality == "720p")
    return "bv*[vcodec^=avc1][height<=720]+ba[acodec^=mp4a]/b[ext=mp4][height<=720]/bv*[height<=720]+ba/b";
  if (quality == "1080p")
    return "bv*[vcodec^=avc1][height<=1080]+ba[acodec^=mp4a]/b[ext=mp4][height<=1080]/bv*[height<=1080]+ba/b";
  if (quality == "audio") return "ba[ext=m4a]/ba[acodec^=mp4a]/ba/b";
  return "bv*[vcodec^=avc1]+ba[acodec^=mp4a]/b[ext=mp4]/bv*+ba/b";
}

std::vector<std::string> BuildYtDlpArgs(const std::string& downloader,
                                        const std::filesystem::path& converter_dir,
                                        std::string_view quality,
                                        const std::filesystem::path& staging,
                                        const std::string& url) {
  // "--newline" puts each progress update on its own line, as ParseYtDlpProgressLine expects. The
  // "source" stem also yields "source.info.json", which readYtDlpInfoJSON finds by its ending.
  // "--" ends the options, so a URL beginning with a dash is still taken as the URL.
  return {downloader,
          "--no-playlist",
          "--progress",
          "--newline",
          "--no-color",
          "--write-info-json",
          "--write-thumbnail",
          "--convert-thumbnails",
          "jpg",
          "--ffmpeg-location",
          converter_dir.string(),
          "-f",
          FormatSelector(quality),
          "--merge-output-format",
          "mp4",
          "--progress-template",
          kProgressTemplate,
          "-o",
          (staging / "source.%(ext)s").string(),
          "--",
          url};
}

std::vector<std::string> BuildYtDlpSubtitleArgs(const std::string& downloader,
                                                const std::filesystem::path& converter_dir,
                                                std::string_view pass_flag,
                                                std::string_view sub_langs,
                                                const std::filesystem::path& pass_dir,
                                                const std::string& url) {
  // yt-dlp puts the language before the extension, giving names such as "sub.en.srt", whose code
  // classifyYtDlpSubtitleFile reads back.
  return {downloader,
          "--no-playlist",
          "--skip-download",
          std::string(pass_flag),
          "--sub-langs",
          std::string(sub_langs),
          "--convert-subs",
          "srt",
          // Keeps the site's own file beside the converted one: rolling automatic
          // captions and their word times are read from it (see PrepareSiteSubtitles).
          "--keep-video",
          "--ffmpeg-location",
          converter_dir.string(),
          "-o",
          (pass_dir / "sub.%(ext)s").string(),
          "--",
          url};
}

// Builds the value for "--sub-langs", where entries are patterns: "en.*" takes in regional English
// tracks. English is requested in every case. The tag is compared whole after trimming and
// lowercasing, and one that is not listed gets the simplified Chinese set.
std::string buildYtDlpSubLangs(std::string_view targetLang) {
  std::string t = LowerAscii(TrimAscii(targetLang));
  if (t == "ru") return "en.*,en,ru";
  if (t == "th") return "en.*,en,th";
  if (t == "vi") return "en.*,en,vi";
  if (t == "ko" || t == "kr") return "en.*,en,ko";
  if (t == "id") return "en.*,en,id";
  if (t == "ja" || t == "jp") return "en.*,en,ja";
  if (t == "pt" || t == "pt-br" || t == "pt-pt") return "en.*,en,pt.*,pt";
  if (t == "de") return "en.*,en,de.*,de";
  if (t == "es") return "en.*,en,es.*,es";
  if (t == "fr") return "en.*,en,fr.*,fr";
  if (t == "zh-hk" || t == "zh-mo" || t == "zh-tw" || t == "zh-hant")
    return "en.*,en,zh-Hant,zh-TW,zh-HK";
  return "en.*,en,zh-Hans,zh-CN,zh";
}

// Reads the part between the last two dots: "sub.en-US.srt" gives code "en-us", hence language
// "en" with rank 2. A higher prio means a closer match. "sub.srt" has no code and gives nullopt.
std::optional<SubtitleClass> classifyYtDlpSubtitleFile(std::string_view fileName) {
  std::string name = LowerAscii(fileName);
  if (!name.ends_with(".srt")) return std::nullopt;
  name.resize(name.size() - 4);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return std::nullopt;
  std::string code = TrimAscii(std::string_view(name).substr(dot + 1));

  if (code == "en" || code == "en-orig") return SubtitleClass{"en", 3};
  if (code == "en-gb" || code == "en-us") return SubtitleClass{"en", 2};
  if (code == "zh" || code == "zh-cn" || code == "zh-sg" || code == "zh-hans")
    return SubtitleClass{"zh-Hans", 3};
  if (code == "zh-hk" || code == "zh-tw" || code == "zh-mo" || code == "zh-hant")
    return SubtitleClass{"zh-Hant", 3};
  // The prefix rules must follow the exact ones; otherwise "zh-hant" would be taken for simplified
  // Chinese and "en-us" would drop to rank 1.
  if (code.starts_with("en-") || code.starts_with("en_")) return SubtitleClass{"en", 1};
  if (code.starts_with("zh-") || code.starts_with("zh_")) return SubtitleClass{"zh-Hans", 1};
  for (const char* tag : {"ja", "ko", "es", "fr", "de", "pt", "vi", "th", "id", "ru"}) {
    std::string_view t = tag;
    if (code == t) return SubtitleClass{tag, 3};
    // The separator check stops a longer code such as "idx" from passing as "id".
    if (code.size() > t.size() && code.starts_with(t) &&
        (code[t.size()] == '-' || code[t.size()] == '_'))
      return SubtitleClass{tag, 2};
  }
  return std::nullopt;
}

const std::vector<std::string>& SubtitleLanguageOrder() {
  // Built on the first call and shared afterwards, so the returned reference stays valid for later
  // callers.
  static const std::vector<std::string> order = {"en", "zh-Hans", "zh-Hant", "ja", "ko",
                                                 "es", "fr",      "de",      "pt", "vi",
                                                 "th", "id",      "ru"};
  return order;
}

YtDlpInfo readYtDlpInfoJSON(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> names;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().ends_with(".info.json")) names.push_back(it->path());
  }
  std::sort(names.begin(), names.end());
  // Oversized, unreadable or non-object files are passed over in favour of the next name. The
  // first JSON object found is returned even if some of its fields are missing.
  for (const auto& p : names) {
    if (!fs::IsRegularFile(p)) continue;
    auto text = fs::ReadFile(p, 64 << 20);
    if (!text) continue;
    auto j = ParseJson(*text);
    if (!j || !j->is_object()) continue;
    YtDlpInfo info;
    info.title = json::GetString(*j, "title");
    info.channel = json::GetString(*j, "channel");
    info.uploader = json::GetString(*j, "uploader");
    info.thumbnail = json::GetString(*j, "thumbnail");
    info.duration = json::GetInt(*j, "duration");
    if (info.channel.empty()) info.channel = info.uploader;
    return info;
  }
  return {};
}

}  // namespace lumaread::tasks
