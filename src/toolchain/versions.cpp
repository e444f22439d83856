/*
 * Turns the text that tools and download servers produce into plain versions and digests, and
 * compares versions. The functions share no state and work on the strings passed in, trimming
 * outer white space first. Text without a usable value gives an empty string, nullopt or, for
 * checksum documents, an error, so callers have to check for that. Version comparison builds on
 * the numeric parser and falls back to comparing text when either side has no leading number.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "toolchain/manager.h"

namespace lumaread::toolchain {

namespace {

// The cast matters: a negative char passed to isspace is undefined behaviour.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    // Trailing spaces leave start at the end of the text, and this check keeps them from adding an
    // empty field.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string_view DropV(std::string_view s) {
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return s;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string parseDisplayVersion(std::string_view name, std::string_view output) {
  std::string_view text = Trim(output);
  if (text.empty()) return "";
  auto words = Fields(text);
  if (name == "ffmpeg" || name == "ffprobe") {
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      if (EqualsIgnoreCase(words[i], "version")) return std::string(DropV(words[i + 1]));
    }
    return std::string(words.front());
  }
  if (words.empty()) return std::string(text);
  // "deno 2.1.4 (stable, release, ...)": the program's name comes first.
  if (name == "deno" && words.size() > 1 && EqualsIgnoreCase(words.front(), "deno")) {
    return std::string(DropV(words[1]));
  }
  return std::string(DropV(words.front()));
}

// Reads only the leading dotted number: "v7.1-static" gives 7 and 1, "2024.08.06" gives 2024, 8
// and 6, and text that starts with another letter gives nullopt.
std::optional<std::vector<int64_t>> parseNumericSegments(std::string_view text) {
  text = Trim(text);
  size_t i = 0;
  if (i < text.size() && (text[i] == 'v' || text[i] == 'V')) ++i;
  std::vector<int64_t> out;
  for (;;) {
    size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == start) {
      // A dot not followed by digits ends the match before the dot.
      break;
    }
    int64_t value = 0;
    auto [p, ec] = std::from_chars(text.data() + start, text.data() + i, value);
    if (ec != std::errc()) value = INT64_MAX;  // absurdly long digit runs saturate
    (void)p;
    out.push_back(value);
    // The dot is consumed only if a digit follows, so "7.1." and "7.1.x" both end after 7 and 1.
    if (i + 1 < text.size() && text[i] == '.' && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      ++i;
      continue;
    }
    break;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

int compareVersions(std::string_view a, std::string_view b) {
  auto na = parseNumericSegments(a);
  auto nb = parseNumericSegments(b);
  if (na && nb) {
    size_t n = std::max(na->size(), nb->size());
    for (size_t i = 0; i < n; ++i) {
      // A missing segment counts as zero, which makes 7.1 equal to 7.1.0 and older than 7.1.1.
      int64_t x = i < na->size() ? (*na)[i] : 0;
      int64_t y = i < nb->size() ? (*nb)[i] : 0;
      if (x < y) return -1;
      if (x > y) return 1;
    }
    return 0;
  }
  std::string_view ta = Trim(DropV(a));
  std::string_view tb = Trim(DropV(b));
  // Without numbers on both sides there is no order: different texts give -1 whichever comes
  // first, so the result is unfit for sorting.
  return ta == tb ? 0 : -1;
}

// A location ending in "/tag/v1.2?x=1" gives "1.2". Without "/tag/" the result is empty.
std::string parseYtDlpReleaseTag(std::string_view location) {
  std::string_view s = Trim(location);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  size_t pos = s.rfind("/tag/");
  if (pos == std::string_view::npos) return "";
  std::string_view tag = s.substr(pos + 5);
  size_t cut = tag.find_first_of("?#");
  if (cut != std::string_view::npos) tag = tag.substr(0, cut);
  return std::string(DropV(Trim(tag)));
}

std::string parseMacBuildVersion(std::string_view location) {
  // The version follows the digits and underscore in the third folder after "/download/":
  // "/download/macos/arm64/17_7.1/ffmpeg.zip" gives "7.1".
  static const std::regex re(R"(/download/[^/]+/[^/]+/\d+_([0-9][0-9A-Za-z._-]*)/)");
  // The match refers into this string, so it has to be a named copy that lives as long as m.
  std::string s(Trim(location));
  std::smatch m;
  if (!std::regex_search(s, m, re)) return "";
  return std::string(DropV(m[1].str()));
}

// Accepts exactly 64 hex digits and returns them in lower case, so that digests can be compared as
// plain text.
std::string normalizeSHA256Hex(std::string_view text) {
  std::string_view t = Trim(text);
  if (t.size() != 64) return "";
  std::string out;
  out.reserve(64);
  for (char c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// With no file name, the first valid digest wins. With one, a line must start with a digest and
// end with that name.
Result<std::string> parseSHA256Document(std::string_view document, std::string_view fileName) {
  std::string_view doc = Trim(document);
  if (fileName.empty()) {
    if (auto d = normalizeSHA256Hex(doc); !d.empty()) return d;
  }
  size_t start = 0;
  while (start <= doc.size()) {
    size_t end = doc.find('\n', start);
    if (end == std::string_view::npos) end = doc.size();
    auto fields = Fields(doc.substr(start, end - start));
    start = end + 1;
    if (fields.empty()) continue;
    std::string digest = normalizeSHA256Hex(fields.front());
    // Headings and other lines without a leading digest are passed over rather than treated as
    // errors.
    if (digest.empty()) continue;
    if (fileName.empty()) return digest;
    if (fields.size() < 2) continue;
    std::string_view last = fields.back();
    // Checksum lists mark binary mode with a star before the name.
    if (!last.empty() && last.front() == '*') last.remove_prefix(1);
    std::string_view base = last;
    if (size_t slash = base.rfind('/'); slash != std::string_view::npos) base = base.substr(slash + 1);
    // Either the full entry or its last path part may match, so "./dist/tool" is found as "tool".
    if (last == fileName || base == fileName) return digest;
  }
  if (!fileName.empty()) return Failf("checksum entry for \"{}\" not found", fileName);
  return Fail("no valid SHA-256 digest found");
}

}  // namespace lumaread::toolchain
