/*
 * Reads SRT or WebVTT captions and writes them as clean SRT or as WebVTT. ConvertToSRT decodes the
 * bytes, has ReadCues parse them into raw cues, and lets ShapeOf and IsRolling decide whether the
 * captions roll, repeating earlier lines as new words appear. Rolling captions pass through
 * MergeRolling, which feeds both FormatSRT and WordCuesJSON; the rest are renumbered by
 * NormalizeToSRT. Times travel as "HH:MM:SS,mmm" strings from NormalizeVTTTime, and SrtMillis
 * turns those into numbers. SrtToWebVTT is a separate path that rewrites text line by line without
 * building cues.
 */
#include "subtitles/subtitles.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "core/numbers.h"
#include "core/text.h"
#include "core/utf8.h"
#include "subtitles/encoding.h"

namespace lumaread::subtitles {
namespace {

using utf8::IsSpace;
using utf8::TrimSpace;

// The parts are views into s, so s must outlive them. Neighbouring separators give empty parts,
// and an empty s gives one empty part. sep must not be empty, or start would stop advancing.
std::vector<std::string_view> SplitOn(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

// Both "\r\n" and a lone "\r" become one "\n", so later code can split on "\n" alone. The
// byte-order mark goes because it would hide a leading "WEBVTT".
std::string NormalizeLineEndings(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Signs are refused before parsing, so "-5" or "+5" in a time field makes it unreadable.
std::optional<int64_t> ParseDecimal(std::string_view s) {
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  return ParseInt64(s);
}

// An arrow alone is not enough: both sides must read as times, so dialogue such as "a --> b" stays
// text. Cue settings after the end time do no harm, since NormalizeVTTTime looks at the first
// field.
bool IsTimingLine(std::string_view line) {
  const size_t arrow = line.find("-->");
  return arrow != std::string_view::npos && NormalizeVTTTime(line.substr(0, arrow)) &&
         NormalizeVTTTime(line.substr(arrow + 3));
}

// An empty line would also count, but ReadCues drops empty lines before they get here.
bool IsIndexLine(std::string_view line) { return std::all_of(line.begin(), line.end(), IsAsciiDigit); }

// Some generated captions write the next timing line straight after a cue's text, without
// a blank line: that line starts a new block, together with a numeric index just before it.
void SplitAtTimingLines(std::vector<std::string_view> lines, std::vector<std::vector<std::string_view>>& out) {
  // Index of the block's own timing line: 0, or 1 when an identifier line comes first.
  size_t timing = 0;
  if (lines.size() > 1 && lines[0].find("-->") == std::string_view::npos) timing = 1;
  // Blocks that are not cues are passed on whole, including empty ones, which ReadCues then skips.
  const bool cue = !lines.empty() && IsTimingLine(lines[timing]) && !lines[0].starts_with("WEBVTT") &&
                   !lines[0].starts_with("NOTE") && !lines[0].starts_with("STYLE");
  auto at = [&](size_t i) { return lines.begin() + static_cast<std::ptrdiff_t>(i); };
  size_t from = 0;
  for (size_t i = timing + 1; cue && i < lines.size(); ++i) {
    if (!IsTimingLine(lines[i])) continue;
    // For "1", T1, "Hi", "2", T2, "Bye" the timing line T2 is at 4 and a number stands at 3, so
    // the cut falls at 3 and "2" moves to the new block.
    const size_t cut = (i - 1 > timing && IsIndexLine(lines[i - 1])) ? i - 1 : i;
    out.emplace_back(at(from), at(cut));
    from = cut;
    timing = i;
  }
  out.emplace_back(at(from), lines.end());
}

// "HH:MM:SS,mmm" (hours and minutes may be long) in milliseconds.
int64_t SrtMillis(std::string_view t) {
  const size_t comma = t.rfind(',');
  const auto parts = SplitOn(t.substr(0, comma), ":");
  if (parts.size() != 3 || comma == std::string_view::npos) return 0;
  // Values are not limited to their usual ranges; capped so that no time overflows.
  auto part = [](std::string_view v, int64_t cap) { return std::min(ParseDecimal(v).value_or(0), cap); };
  // With every part at its cap the total is about 4.3e14 ms, far inside int64_t. A part that does
  // not parse counts as 0.
  const int64_t h = part(parts[0], 100'000'000), m = part(parts[1], 1'000'000'000),
                s = part(parts[2], 10'000'000'000), ms = part(t.substr(comma + 1), 999);
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// The reverse of SrtMillis: 3723456 gives "01:02:03,456". Negative times become zero, and hours
// widen past two digits when needed.
std::string FormatMillis(int64_t ms) {
  if (ms < 0) ms = 0;
  return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

// An inline time stamp "<00:00:01.320>" at s[pos] ('<'): its milliseconds and length.
std::optional<std::pair<int64_t, size_t>> InlineStamp(std::string_view s, size_t pos) {
  // Only the next few bytes: a long line of "<" must not be scanned again for each one.
  const size_t close = s.substr(0, std::min(s.size(), pos + 22)).find('>', pos);
  // The '>' has to be within 21 bytes of the '<', which leaves room for 20 characters between
  // them.
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inner = s.substr(pos + 1, close - pos - 1);
  // The leading digit and the dot tell a stamp from markup such as "<b>" or "<c>".
  if (inner.empty() || !IsAsciiDigit(inner.front()) || inner.find('.') == std::string_view::npos) return std::nullopt;
  for (char c : inner) {
    if (!IsAsciiDigit(c) && c != ':' && c != '.') return std::nullopt;
  }
  auto t = NormalizeVTTTime(inner);
  if (!t) return std::nullopt;
  // The length counts both brackets, so "<00:00:01.320>" gives 1320 and 14.
  return std::make_pair(SrtMillis(*t), close - pos + 1);
}

bool HasInlineStamp(std::string_view line) {
  for (size_t at = line.find('<'); at != std::string_view::npos; at = line.find('<', at + 1)) {
    if (InlineStamp(line, at)) return true;
  }
  return false;
}

void DecodeEntities(std::string& s) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"}, {"&nbsp;", " "}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&lrm;", ""}, {"&rlm;", ""}};
  for (const auto& [from, to] : kEntities) {
    // The search resumes after the inserted text, so "&amp;amp;" becomes "&amp;" and its new "&"
    // is not matched again in the same pass.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  }
}

// Words of a text separated by Unicode white space.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::DecodeAt(s, i);
    if (d.valid && IsSpace(d.cp)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no guaranteed content, so it is cleared before the next word.
      cur.clear();
    } else {
      cur.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string JoinFields(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

// A cue line without tags or entities, on single spaces.
std::string CleanLine(std::string_view line) {
  std::string out;
  // Knowing the last '>' up front means the find below cannot fail, and a '<' with no '>' after it
  // stays as text: "a < b" is unchanged, while "<c>hi</c>" gives "hi".
  const size_t last_close = line.rfind('>');
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '<' && last_close != std::string_view::npos && last_close > i) {
      i = line.find('>', i);
      continue;
    }
    out.push_back(line[i]);
  }
  // Entities are decoded before the split, so white space they produce is collapsed too.
  DecodeEntities(out);
  return JoinFields(Fields(out));
}

// A piece of a line and the time it starts. Segments fills text with raw markup; MergeRolling
// cleans it afterwards.
struct Segment {
  int64_t start_ms = 0;
  std::string text;
};

// A line cut at its inline time stamps; the first piece starts at the cue.
std::vector<Segment> Segments(std::string_view line, int64_t cue_start) {
  std::vector<Segment> out{{cue_start, {}}};
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '<') {
      if (auto stamp = InlineStamp(line, i)) {
        out.push_back({stamp->first, {}});
        // One less than the stamp's length, because the loop's own ++i steps over the last byte.
        i += stamp->second - 1;
        continue;
      }
    }
    out.back().text.push_back(line[i]);
  }
  return out;
}

void AppendJSONString(std::string& out, std::string_view s) {
  out.push_back('"');
  // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters and are copied
  // unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

// Reads "MM:SS.f" or "HH:MM:SS.f", with a dot or a comma, and returns "HH:MM:SS,mmm"; nullopt if
// there is no fraction or a part is not a number. "00:01.5 align:start" gives "00:00:01,500".
std::optional<std::string> NormalizeVTTTime(std::string_view input) {
  // The first field drops cue settings such as "align:start".
  const std::string_view trimmed = TrimSpace(input);
  size_t end = 0;
  while (end < trimmed.size()) {
    const utf8::Decoded d = utf8::DecodeAt(trimmed, end);
    if (d.valid && IsSpace(d.cp)) break;
    end += d.size;
  }
  std::string field(trimmed.substr(0, end));
  if (field.empty()) return std::nullopt;

  // Turning commas into dots lets SRT and WebVTT times share the code below.
  for (char& c : field) {
    if (c == ',') c = '.';
  }
  const size_t dot = field.find('.');
  if (dot == std::string::npos) return std::nullopt;

  std::string fraction;
  for (size_t i = dot + 1; i < field.size() && IsAsciiDigit(field[i]); ++i) fraction.push_back(field[i]);
  if (fraction.empty()) return std::nullopt;
  // Pads or cuts to milliseconds: "5" becomes "500" and "1234" becomes "123".
  fraction.resize(3, '0');

  const std::vector<std::string_view> parts = SplitOn(std::string_view(field).substr(0, dot), ":");
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  int64_t values[3] = {0, 0, 0};
  // Aligns the parts to the right, so that two parts fill minutes and seconds and hours stay 0.
  const size_t offset = 3 - parts.size();
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto v = ParseDecimal(parts[i]);
    if (!v) return std::nullopt;
    values[offset + i] = *v;
  }
  if (parts.size() == 2) {
    // "120:00.000" is two hours: carry so the SRT keeps two-digit minutes every reader accepts.
    values[0] = values[1] / 60;
    values[1] %= 60;
  }
  return fmt::format("{:02}:{:02}:{:02},{}", values[0], values[1], values[2], fraction);
}

// Blocks that are not readable cues are skipped without an error, so an empty result is how
// callers learn that nothing was found. Cues keep their order in the input, and their lines keep
// their tags and entities.
std::vector<RawCue> ReadCues(std::string_view input) {
  // The views in blocks point into this string, so it has to live until the cues are built.
  const std::string normalized = NormalizeLineEndings(input);
  std::vector<std::vector<std::string_view>> blocks;
  for (std::string_view block : SplitOn(normalized, "\n\n")) {
    std::vector<std::string_view> lines;
    for (std::string_view line : SplitOn(block, "\n")) {
      line = TrimSpace(line);
      // Three newlines in a row leave an empty first line in the next block, dropped here. A line
      // of spaces does not end a block, but SplitAtTimingLines still separates a cue that follows
      // it.
      if (!line.empty()) lines.push_back(line);
    }
    SplitAtTimingLines(std::move(lines), blocks);
  }
  std::vector<RawCue> out;
  for (const std::vector<std::string_view>& lines : blocks) {
    if (lines.empty()) continue;
    const std::string_view first = lines.front();
    if (first.starts_with("WEBVTT") || first.starts_with("NOTE") || first.starts_with("STYLE")) continue;
    // The timing line may follow one cue identifier line, no more.
    size_t timing = 0;
    if (first.find("-->") == std::string_view::npos) {
      if (lines.size() < 2 || lines[1].find("-->") == std::string_view::npos) continue;
      timing = 1;
    }
    const std::string_view timing_line = lines[timing];
    const size_t arrow = timing_line.find("-->");
    auto start = NormalizeVTTTime(timing_line.substr(0, arrow));
    auto end = NormalizeVTTTime(timing_line.substr(arrow + 3));
    // A cue without text is dropped as well as one with an unreadable time.
    if (!start || !end || timing + 1 >= lines.size()) continue;
    RawCue cue;
    // The milliseconds are taken first, because the strings are moved into the cue just below.
    cue.start_ms = SrtMillis(*start);
    cue.end_ms = SrtMillis(*end);
    cue.start = std::move(*start);
    cue.end = std::move(*end);
    for (size_t i = timing + 1; i < lines.size(); ++i) cue.lines.emplace_back(lines[i]);
    out.push_back(std::move(cue));
  }
  return out;
}

// Renumbers the cues from 1 and rewrites their times; the text lines keep their markup, and cues
// are neither sorted nor merged.
Result<std::string> NormalizeToSRT(std::string_view text) {
  std::string out;
  int number = 0;
  for (const RawCue& cue : ReadCues(text)) {
    if (number > 0) out.push_back('\n');
    ++number;
    out += fmt::format("{}\n{} --> {}\n", number, cue.start, cue.end);
    for (size_t i = 0; i < cue.lines.size(); ++i) {
      if (i > 0) out.push_back('\n');
      out += cue.lines[i];
    }
    out.push_back('\n');
  }
  if (number == 0) return Fail("no subtitle cues");
  return out;
}

// Counts the signs of rolling captions. The result feeds IsRolling, and ConvertToSRT also takes it
// of the finished SRT so that before and after can be compared.
CaptionShape ShapeOf(const std::vector<RawCue>& cues) {
  CaptionShape shape;
  shape.cues = cues.size();
  std::string previous_last;
  for (const RawCue& cue : cues) {
    // A cue that ends before it starts has a negative length and counts here too.
    if (cue.end_ms - cue.start_ms <= 50) ++shape.flash;
    if (std::any_of(cue.lines.begin(), cue.lines.end(), [](const std::string& l) { return HasInlineStamp(l); })) {
      ++shape.timed;
    }
    std::vector<std::string> clean;
    for (const auto& l : cue.lines) {
      if (std::string c = CleanLine(l); !c.empty()) clean.push_back(std::move(c));
    }
    // A cue with no visible text leaves previous_last alone, so a repeat is still noticed across
    // it.
    if (clean.empty()) continue;
    // A repeat means that this cue opens with the line the last visible cue closed with.
    if (!previous_last.empty() && clean.front() == previous_last) ++shape.repeated;
    previous_last = clean.back();
  }
  return shape;
}

// A third of the cues must show the sign: of 9 cues, 3 with stamps are enough. Repeats also need
// at least two, so a single echoed line in a 3-cue file does not count. The test for timed > 0
// keeps an empty shape from passing as 0 >= 0.
bool IsRolling(const CaptionShape& s) {
  return (s.timed > 0 && s.timed * 3 >= s.cues) || (s.repeated >= 2 && s.repeated * 3 >= s.cues);
}

// Keeps just the lines that are new in each cue and gives every word a time. Cues "hello", then
// "hello" over "world", come out as "hello" and "world". The cues must be in display order, since
// each is compared with the one before it.
std::vector<TimedCue> MergeRolling(const std::vector<RawCue>& cues) {
  std::vector<TimedCue> out;
  std::vector<std::string> previous;  // the last cue's clean lines
  for (const RawCue& cue : cues) {
    // Lines are compared by their clean form, while the raw form is kept because Segments needs
    // its stamps.
    struct Line {
      std::string raw, clean;
      bool timed;
    };
    std::vector<Line> lines;
    for (const auto& l : cue.lines) {
      std::string clean = CleanLine(l);
      if (!clean.empty()) lines.push_back({l, std::move(clean), HasInlineStamp(l)});
    }
    // Lines carried over from the cue before sit on top and carry no time stamps; a line
    // with stamps is always new speech, even when the same words were just said.
    size_t carried = 0;
    // Tries the longest overlap first, matching the top k lines with the last k of the previous
    // cue. For previous [a, b] and lines [b, c], k = 2 fails on b against a, and k = 1 matches, so
    // c is new.
    for (size_t k = std::min(lines.size(), previous.size()); k > 0; --k) {
      bool match = true;
      for (size_t i = 0; i < k && match; ++i) {
        match = !lines[i].timed && lines[i].clean == previous[previous.size() - k + i];
      }
      if (match) {
        carried = k;
        break;
      }
    }
    // Stores all lines, carried ones included and before the early continue, because the next cue
    // has to be compared with everything this one showed.
    previous.clear();
    for (const auto& l : lines) previous.push_back(l.clean);
    // Also true for a cue without visible lines, where both sides are 0.
    if (carried == lines.size()) {
      // A bridge cue or a held line: the spoken line it repeats lasts until it ends.
      if (!out.empty() && cue.start_ms <= out.back().end_ms + 50) {
        out.back().end_ms = std::max(out.back().end_ms, cue.end_ms);
      }
      continue;
    }

    TimedCue merged;
    merged.start_ms = cue.start_ms;
    // An end before the start would give std::clamp below reversed bounds, which is undefined
    // behaviour.
    merged.end_ms = std::max(cue.end_ms, cue.start_ms);
    std::vector<Segment> segments;
    std::vector<std::string> texts;
    for (size_t i = carried; i < lines.size(); ++i) {
      texts.push_back(lines[i].clean);
      for (Segment& s : Segments(lines[i].raw, cue.start_ms)) {
        s.text = CleanLine(s.text);
        if (!s.text.empty()) segments.push_back(std::move(s));
      }
    }
    merged.text = JoinFields(texts);
    // Start times may not run backwards: the first piece of a second line carries the cue's start,
    // and floor lifts it to the start of the piece before it.
    int64_t floor = merged.start_ms;
    for (size_t i = 0; i < segments.size(); ++i) {
      const int64_t s = std::clamp(std::max(segments[i].start_ms, floor), merged.start_ms, merged.end_ms);
      // A piece lasts until the next one starts. In a cue from 1000 to 3000 with pieces at 1000
      // and 1500, the first ends at 1500 and the second at 3000. If the next start is earlier than
      // s, the clamp gives a length of zero.
      int64_t e = i + 1 < segments.size() ? segments[i + 1].start_ms : merged.end_ms;
      e = std::clamp(e, s, merged.end_ms);
      floor = s;
      // A piece of several words (a line without stamps) shares its time equally.
      const std::vector<std::string> words = Fields(segments[i].text);
      const int64_t n = static_cast<int64_t>(words.size());
      for (int64_t k = 0; k < n; ++k) {
        // Each boundary is computed from the whole span, so rounding does not add up and the last
        // word ends exactly at e: 1000 to 2000 over three words gives 1000, 1333, 1666, 2000. The
        // wide type keeps the product from overflowing.
        auto at = [&](int64_t i) { return s + static_cast<int64_t>(static_cast<__int128>(e - s) * i / n); };
        merged.words.push_back({words[static_cast<size_t>(k)], at(k), at(k + 1)});
      }
    }
    out.push_back(std::move(merged));
  }
  return out;
}

// Each text fits on one line, since MergeRolling joins its words with single spaces; a newline in
// it could break the cue apart when read back.
std::string FormatSRT(const std::vector<TimedCue>& cues) {
  std::string out;
  for (size_t i = 0; i < cues.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += fmt::format("{}\n{} --> {}\n{}\n", i + 1, FormatMillis(cues[i].start_ms), FormatMillis(cues[i].end_ms),
                       cues[i].text);
  }
  return out;
}

// Writes [{"s":start,"e":end,"w":[{"t":word,"s":start,"e":end}]}] with times in milliseconds.
std::string WordCuesJSON(const std::vector<TimedCue>& cues) {
  std::string out = "[";
  // A flag and not the index decides on the comma, because skipped cues would otherwise leave a
  // stray one.
  bool first_cue = true;
  for (const TimedCue& cue : cues) {
    if (cue.words.empty()) continue;  // a cue's word list is never empty
    if (!first_cue) out.push_back(',');
    first_cue = false;
    fmt::format_to(std::back_inserter(out), "{{\"s\":{},\"e\":{},\"w\":[", cue.start_ms, cue.end_ms);
    for (size_t k = 0; k < cue.words.size(); ++k) {
      if (k > 0) out.push_back(',');
      out += "{\"t\":";
      AppendJSONString(out, cue.words[k].text);
      fmt::format_to(std::back_inserter(out), ",\"s\":{},\"e\":{}}}", cue.words[k].start_ms, cue.words[k].end_ms);
    }
    out += "]}";
  }
  out.push_back(']');
  return out;
}

// Fails if the bytes cannot be decoded or hold no cues. words_json is filled for rolling captions
// alone, as the other path has no word times.
Result<Converted> ConvertToSRT(std::string_view bytes) {
  auto decoded = DecodeText(bytes);
  if (!decoded) return Fail(decoded.error());
  Converted out;
  out.encoding = decoded->encoding;
  const std::vector<RawCue> cues = ReadCues(decoded->text);
  if (cues.empty()) return Fail("no subtitle cues");
  out.before = ShapeOf(cues);
  out.rolling = IsRolling(out.before);
  if (out.rolling) {
    const std::vector<TimedCue> merged = MergeRolling(cues);
    if (merged.empty()) return Fail("no subtitle cues");
    out.srt = FormatSRT(merged);
    out.words_json = WordCuesJSON(merged);
  } else {
    auto srt = NormalizeToSRT(decoded->text);
    if (!srt) return Fail(srt.error());
    out.srt = std::move(*srt);
  }
  // Measured by parsing the SRT just written, so the counts describe what a reader of the output
  // will find.
  out.after = ShapeOf(ReadCues(out.srt));
  return out;
}

// "Talk.SRT" gives "Talk.words.json"; the lowercase copy serves the test alone. Other extensions
// stay, so "a.vtt" gives "a.vtt.words.json".
std::string WordsFileName(std::string_view name) {
  std::string base(name);
  if (LowerAscii(base).ends_with(".srt")) base.resize(base.size() - 4);
  return base + ".words.json";
}

// ------------------------------------------------------------------ WebVTT

namespace {

// Unlike IsIndexLine, this is false for an empty line, which matters here because blank lines are
// kept.
bool IsDigits(std::string_view line) {
  return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Looser than IsTimingLine: a leading digit and an arrow are enough, and the times are not parsed.
bool IsSrtTimingLine(std::string_view line) {
  return !line.empty() && line[0] >= '0' && line[0] <= '9' && line.find("-->") != std::string_view::npos;
}

// Per timing line, the steps the time stamp rule misses: a comma in minute-second times
// ("120:00,000"), and a blank line before a timing line (with its index) that follows the
// previous cue's text, so a WebVTT reader does not show the index as that cue's text.
// The line right after a timing line is cue text even when it looks like a timing (a
// cue's joined lines can), and an arrow in cue text is escaped: a WebVTT reader takes
// any line holding "-->" for the next cue's timing and would drop the text.
std::string SeparateTimingLines(std::string_view s) {
  std::vector<std::string_view> lines;
  for (size_t at = 0;;) {
    const size_t nl = s.find('\n', at);
    lines.push_back(s.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  auto blank = [&](size_t i) { return TrimAscii(lines[i]).empty(); };
  std::string out;
  out.reserve(s.size() + 16);
  bool in_cue = false, after_timing = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line(lines[i]);
    const bool timing = !after_timing && IsSrtTimingLine(TrimAscii(line));
    after_timing = timing;
    // A blank line ends the cue, so arrows outside cue text are left as they are.
    if (blank(i)) in_cue = false;
    if (!timing && in_cue) {
      for (size_t at = 0; (at = line.find("-->", at)) != std::string::npos;) {
        line.replace(at, 3, "--&gt;");
        // Steps over the six characters just inserted.
        at += 6;
      }
    }
    if (timing) {
      in_cue = true;
      if (i > 0 && !blank(i - 1) && !IsDigits(TrimAscii(lines[i - 1]))) {
        out.push_back('\n');
      } else if (i > 1 && IsDigits(TrimAscii(lines[i - 1])) && !blank(i - 2)) {
        // The index line is already in out, so the blank line goes in before it. With out at
        // "Hi\n2\n" (5 characters) and the index "2", the position is 5 - 1 - 1 = 3, giving
        // "Hi\n\n2\n".
        out.insert(out.size() - lines[i - 1].size() - 1, "\n");
      }
      // Looks for ":dd,ddd"; in "120:00,000" the comma is at 6 and the colon at 3. The loop bounds
      // keep c - 3 and c + 3 inside the line.
      for (size_t c = 3; c + 3 < line.size(); ++c) {
        auto d = [&](size_t k) { return line[k] >= '0' && line[k] <= '9'; };
        if (line[c] == ',' && line[c - 3] == ':' && d(c - 2) && d(c - 1) && d(c + 1) && d(c + 2) && d(c + 3)) {
          line[c] = '.';
        }
      }
    }
    out += line;
    // No newline after the last line, so the text ends just as the input did.
    if (i + 1 < lines.size()) out.push_back('\n');
  }
  return out;
}

}  // namespace

// Text that already starts with "WEBVTT" comes back with nothing changed but its line endings and
// byte-order mark. Otherwise full "HH:MM:SS,mmm" stamps are converted here, and
// SeparateTimingLines handles the shorter form and the blank lines.
std::string SrtToWebVTT(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string s;
  s.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      s.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      s.push_back(text[i]);
    }
  }
  if (TrimAscii(s).starts_with("WEBVTT")) return s;

  auto digit = [&](size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  // Moving one byte at a time on a mismatch also catches longer hours: in "100:00:01,500" the
  // match begins at the second digit.
  for (size_t i = 0; i + 12 <= s.size();) {
    bool match = digit(i) && digit(i + 1) && s[i + 2] == ':' && digit(i + 3) && digit(i + 4) &&
                 s[i + 5] == ':' && digit(i + 6) && digit(i + 7) && s[i + 8] == ',' && digit(i + 9) &&
                 digit(i + 10) && digit(i + 11);
    if (match) {
      s[i + 8] = '.';
      i += 12;
    } else {
      ++i;
    }
  }
  // Leading newlines are removed so that one blank line follows the header; text made of nothing
  // but newlines becomes empty.
  size_t first = s.find_first_not_of('\n');
  s.erase(0, first == std::string::npos ? s.size() : first);
  return "WEBVTT\n\n" + SeparateTimingLines(s);
}

}  // namespace lumaread::subtitles
