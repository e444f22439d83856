/*
 * Takes a URL apart, checks it, writes it back in a uniform form and derives from it the id under
 * which a video is filed. The public functions trim their input and hand it to ParseURL, whose
 * ParsedURL then feeds the host tests, the path and query lookups or String(). An id read from a
 * URL must pass SanitizeVideoID; where none does, ShortHash supplies one, so ExtractVideoID
 * returns an id even for text that does not parse. Nothing here keeps state between calls.
 */
#include "tasks/ids.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/text.h"

namespace lumaread::tasks {
namespace {

constexpr std::string_view kShortLinkDomain = "youtu.be";
constexpr std::string_view kMainDomain = "youtube.com";
constexpr std::string_view kPrivacyEmbedDomain = "youtube-nocookie.com";

// The cast matters: a plain char may be negative, and passing a negative value other than EOF to
// the <cctype> functions is undefined. The same cast recurs below for that reason.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Precondition: c is a hex digit. Whatever is not 0-9 or a-f is treated as A-F, so callers test
// with IsHex first.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsUnreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

bool IsSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every "%" must start a valid two-digit escape.
bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both digits must lie inside the string: "%41" passes with i = 0 and size 3, while "%4" fails
    // because 0 + 2 >= 2.
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Escapes bytes that may not appear literally in a path or fragment, keeping
// existing escapes.
std::string EscapeLoose(std::string_view s, std::string_view extra_allowed) {
  std::string out;
  for (char c : s) {
    // "%" passes through, so text that is already escaped is not escaped twice: "a b%20c" becomes
    // "a%20b%20c". Other bytes are escaped one at a time, which turns a two-byte UTF-8 character
    // into two escapes.
    if (IsUnreserved(c) || IsSubDelim(c) || c == '%' || c == ':' || c == '@' ||
        extra_allowed.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Decodes in a single pass, so "%2541" yields "%41" and not "A". A malformed escape is copied as
// it stands. Because "+" is tested on the raw text, "%2B" gives a literal plus even when
// plus_is_space is set.
std::string Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
      out += static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2]));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string StripSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

bool HasDotSuffix(std::string_view host, std::string_view domain) {
  // The size test demands at least one character before the dot and keeps the index below from
  // wrapping. "m.youtube.com" has its dot at 13 - 11 - 1 = 1 and matches; "notyoutube.com" has a
  // "t" at index 2 and does not.
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool IsShortHost(std::string_view host) {
  return host == kShortLinkDomain || HasDotSuffix(host, kShortLinkDomain);
}

bool IsMainHost(std::string_view host) {
  return host == kMainDomain || HasDotSuffix(host, kMainDomain) || host == kPrivacyEmbedDomain;
}

std::string ShortHash(std::string_view prefix, std::string_view text) {
  // A four-character prefix plus 12 hex digits makes 16 characters, which SanitizeVideoID accepts.
  return std::string(prefix) + crypto::Sha256Hex(text).substr(0, 12);
}

}  // namespace

// Peels parts off in a fixed order: fragment, scheme, query, then authority and path. Each step
// shortens rest, so a later step cannot mistake a delimiter belonging to an earlier part for its
// own. The parts are copied into strings and do not refer to raw afterwards.
Result<ParsedURL> ParseURL(std::string_view raw) {
  for (char c : raw) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return Fail("invalid control character in URL");
  }
  ParsedURL u;
  std::string_view rest = raw;

  // The fragment goes first because it may itself contain "?", "/" or ":".
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    u.has_fragment = true;
    rest = rest.substr(0, hash);
    if (!ValidEscapes(u.fragment)) return Fail("invalid URL escape in fragment");
  }

  // Scheme: a letter followed by letters, digits, "+", "-" or "." up to ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    // Digits and punctuation count only after a first letter. The scan ends at the first character
    // that fits neither test, so "example.com/watch" stops at the slash and has no scheme.
    if (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      continue;
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      u.scheme = LowerAscii(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    u.has_query = true;
    rest = rest.substr(0, q);
    if (!ValidEscapes(u.raw_query)) return Fail("invalid URL escape in query");
  }

  // "http:example.com" ends here with an opaque part and an empty host, which ValidateDownloadURL
  // then refuses.
  if (!u.scheme.empty() && !rest.empty() && rest.front() != '/') {
    u.opaque = std::string(rest);
    return u;
  }
  if (u.scheme.empty()) {
    // A relative reference: its first segment may not look like a scheme.
    auto slash = rest.find('/');
    // Reached by input such as "1a:b/c", where the leading digit ended the scheme scan before the
    // colon. A colon after the first slash is allowed.
    if (rest.substr(0, slash).find(':') != std::string_view::npos)
      return Fail("first path segment in URL cannot contain colon");
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    u.has_authority = true;
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    // The path keeps its leading slash; without a slash after the authority it is empty.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // Splits at the last "@". An earlier one ends up in the userinfo, where the character check
    // below refuses it.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      u.has_userinfo = true;
      authority = authority.substr(at + 1);
      for (char c : u.userinfo) {
        if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':' && c != '%')
          return Fail("net/url: invalid userinfo");
      }
      if (!ValidEscapes(u.userinfo)) return Fail("invalid URL escape in userinfo");
    }
    std::string_view host = authority;
    std::string_view port;
    // A bracketed address has colons of its own, so the port is looked for only after the closing
    // bracket.
    if (host.starts_with('[')) {
      auto close = host.find(']');
      if (close == std::string_view::npos) return Fail("missing ']' in host");
      std::string_view after = host.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return Fail(fmt::format("invalid port {:?} after host", std::string(after)));
        port = after.substr(1);
      }
      host = host.substr(0, close + 1);
      for (char c : host.substr(1, host.size() - 2)) {
        if (!IsHex(c) && c != ':' && c != '.' && c != '%' && !std::isalnum(static_cast<unsigned char>(c)))
          return Fail(fmt::format("invalid character {:?} in host name", std::string(1, c)));
      }
    } else {
      if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
        // An empty port, as in "a.com:", passes the digit check below, and String() then drops the
        // colon.
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
      }
      for (char c : host) {
        if (!IsUnreserved(c) && !IsSubDelim(c) && c != '%')
          return Fail(fmt::format("invalid character {:?} in host name", std::string(1, c)));
      }
      if (!ValidEscapes(host)) return Fail("invalid URL escape in host");
    }
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c)))
        return Fail(fmt::format("invalid port {:?} after host", ":" + std::string(port)));
    }
    u.host = std::string(host);
    u.port = std::string(port);
  }
  if (!ValidEscapes(rest)) return Fail("invalid URL escape in path");
  u.path = std::string(rest);
  return u;
}

std::string ParsedURL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (has_authority || !host.empty()) {
      out += "//";
      if (has_userinfo) out += userinfo + "@";
      out += host;
      if (!port.empty()) out += ":" + port;
    }
    out += EscapeLoose(path, "/");
  }
  if (has_query) out += "?" + raw_query;
  if (has_fragment) out += "#" + EscapeLoose(fragment, "/?");
  return out;
}

std::string QueryValue(std::string_view raw_query, std::string_view key) {
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    // Advancing before the pair is examined lets the continue statements below make progress, for
    // example on the empty pair in "a=1&&b=2".
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string k = Unescape(pair.substr(0, eq), true);
    if (k != key) continue;
    // The first match ends the search even if its value is empty. Only the first "=" separates, so
    // "v=a=b" gives "a=b".
    return eq == std::string_view::npos ? std::string() : Unescape(pair.substr(eq + 1), true);
  }
  return {};
}

Result<std::string> ValidateDownloadURL(std::string_view raw) {
  std::string trimmed = TrimAscii(raw);
  if (trimmed.empty()) return Fail("video URL is required");
  // Would be read as an option by the downloader.
  if (trimmed.front() == '-') return Fail("invalid video URL");
  auto parsed = ParseURL(trimmed);
  if (!parsed) return Wrap("parse URL", parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return Fail("only http and https URLs are supported");
  if (parsed->host.empty()) return Fail("video URL host is required");
  return parsed->String();
}

std::string SanitizeVideoID(std::string_view id) {
  std::string t = TrimAscii(id);
  // Length is measured after trimming, in bytes. The empty result means "not an id", and callers
  // test for it before falling back.
  if (t.size() < 4 || t.size() > 64) return {};
  for (char c : t) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return {};
  }
  return t;
}

std::string ExtractVideoID(std::string_view url) {
  auto parsed = ParseURL(TrimAscii(url));
  if (parsed) {
    std::string host = LowerAscii(parsed->host);
    if (host.starts_with('[')) {
      // IPv6 literal: never a platform host.
      host.clear();
    }
    // Decoding precedes splitting, so an escaped slash separates segments too. A "+" stays a plus,
    // since it means a space only in queries.
    std::string path = StripSlashes(Unescape(parsed->path, false));
    if (IsShortHost(host)) {
      std::string first = path.substr(0, path.find('/'));
      if (auto id = SanitizeVideoID(first); !id.empty()) return id;
    } else if (IsMainHost(host)) {
      if (auto id = SanitizeVideoID(QueryValue(parsed->raw_query, "v")); !id.empty()) return id;
      std::vector<std::string> segs;
      size_t start = 0;
      while (true) {
        size_t slash = path.find('/', start);
        // When no slash is left, slash - start is a huge count, which substr clamps to the end of
        // the string.
        segs.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
      if (segs.size() >= 2 && (segs[0] == "shorts" || segs[0] == "embed" || segs[0] == "live")) {
        if (auto id = SanitizeVideoID(segs[1]); !id.empty()) return id;
      }
    }
  }
  // Also reached when parsing failed or a candidate id was refused, as with "watch?v=ab". The hash
  // covers url exactly as passed, so differently written forms of one address get different ids.
  return ShortHash("vid_", url);
}

std::string NormalizeQuality(std::string_view q) {
  std::string v = LowerAscii(TrimAscii(q));
  if (v == "480p" || v == "720p" || v == "1080p" || v == "audio") return v;
  return "best";
}

bool isYouTubeVideoURL(std::string_view url) {
  auto parsed = ParseURL(TrimAscii(url));
  if (!parsed) return false;
  std::string host = LowerAscii(parsed->host);
  return IsShortHost(host) || IsMainHost(host);
}

std::string LocalVideoID(std::string_view absolute_path, int64_t size, int64_t mtime_ns) {
  // Changing the path, the size or the time changes the id. The two numbers contain no "|", so
  // different inputs cannot run together into the same text.
  return ShortHash("loc_", fmt::format("{}|{}|{}", absolute_path, size, mtime_ns));
}

}  // namespace lumaread::tasks
