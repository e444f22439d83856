#include "bridge/deep_link.h"

#include <cctype>

#include <fmt/format.h>

#include "core/quote.h"
#include "core/text.h"
#include "tasks/ids.h"

namespace lumaread::bridge {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a path (escapes were validated by the parser).
std::string UnescapePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // "%2F" gives "/", while an incomplete or non-hex escape such as "%zz" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string TrimSlashes(std::string s) {
  size_t b = s.find_first_not_of('/');
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of('/');
  return s.substr(b, e - b + 1);
}

}  // namespace

Result<DeepLink> ParseDeepLink(std::string_view link) {
  auto parsed = tasks::ParseURL(TrimAscii(link));
  if (!parsed) return Wrap("invalid deep link", parsed.error());
  if (parsed->scheme != "lumaread") return Fail("unsupported URL scheme");

  std::string host = parsed->host;
  // The port stays part of the name, so "open:80" is not taken for "open".
  if (!parsed->port.empty()) host += ":" + parsed->port;
  std::string action = LowerAscii(TrimAscii(host));
  if (host.empty()) action = LowerAscii(TrimSlashes(UnescapePath(parsed->path)));

  const std::string& query = parsed->raw_query;
  DeepLink out;
  if (action == "open") {
    // The empty check follows sanitising, so an ID of which nothing is left counts as missing.
    out.VideoID = tasks::SanitizeVideoID(tasks::QueryValue(query, "videoId"));
    if (out.VideoID.empty()) return Fail("videoId is required for lumaread://open");
    out.Action = "open";
    return out;
  }
  if (action == "download") {
    // Only the url is validated here; the values below are taken as QueryValue gives them, so a
    // title keeps its outer spaces.
    auto url = tasks::ValidateDownloadURL(tasks::QueryValue(query, "url"));
    if (!url) return Fail(url.error());
    out.Action = "download";
    out.Request.URL = *url;
    out.Request.VideoID = tasks::QueryValue(query, "videoId");
    out.Request.Title = tasks::QueryValue(query, "title");
    out.Request.Channel = tasks::QueryValue(query, "channel");
    out.Request.ThumbnailURL = tasks::QueryValue(query, "thumbnailUrl");
    out.Request.Quality = tasks::QueryValue(query, "quality");
    return out;
  }
  return Fail(fmt::format("unsupported lumaread action {}", QuoteText(action)));
}

}  // namespace lumaread::bridge
