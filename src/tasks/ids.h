#pragma once

// Request validation and video-id derivation, shared by the task manager, the
// bridge and the desktop service.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumaread::tasks {

// Trims raw and checks it is an absolute http(s) URL with a host; returns it
// re-serialised from its parsed parts (scheme lower-cased).
// Errors: "video URL is required", "invalid video URL", "parse URL: ...",
// "only http and https URLs are supported", "video URL host is required".
Result<std::string> ValidateDownloadURL(std::string_view raw);

// The trimmed id when it matches ^[A-Za-z0-9_-]{4,64}$, else "".
std::string SanitizeVideoID(std::string_view id);

// The platform id read from a short link, a "v" query or a shorts/embed/live
// path; otherwise "vid_" + 12 hex characters of SHA-256 of url.
std::string ExtractVideoID(std::string_view url);

// "480p", "720p", "1080p" and "audio" are kept; anything else is "best".
std::string NormalizeQuality(std::string_view q);

bool isYouTubeVideoURL(std::string_view url);

// "loc_" + 12 hex characters of SHA-256 of "<abs path>|<size>|<mtime ns>".
std::string LocalVideoID(std::string_view absolute_path, int64_t size, int64_t mtime_ns);

// Parts of a URL as parsed by ParseURL (RFC 3986 generic syntax).
struct ParsedURL {
  std::string scheme;  // lower-cased
  std::string userinfo;
  bool has_userinfo = false;
  std::string host;  // without port; IPv6 keeps its brackets
  std::string port;
  bool has_authority = false;
  std::string opaque;  // "scheme:opaque" URLs only
  std::string path;    // raw (still percent-encoded)
  std::string raw_query;
  bool has_query = false;
  std::string fragment;  // raw
  bool has_fragment = false;

  std::string String() const;
};
Result<ParsedURL> ParseURL(std::string_view raw);

// First value of key in a query string ("a=1&b=2"), percent- and "+"-decoded.
std::string QueryValue(std::string_view raw_query, std::string_view key);

}  // namespace lumaread::tasks
