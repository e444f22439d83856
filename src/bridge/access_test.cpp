#include "bridge/access.h"

#include <gtest/gtest.h>

#include "bridge/deep_link.h"

namespace lumaread::bridge {
namespace {

TEST(AccessTest, OriginAllowList) {
  struct Case {
    const char* origin;
    bool allowed;
  };
  // The port does not matter but the scheme and the whole host do: ws and ftp fail even with a
  // loopback name. "[::1]" is refused as an origin although isLoopbackHost accepts it as a Host.
  const Case cases[] = {
      {"chrome-extension://abcdefghijklmnop", true},
      {"moz-extension://0f1e2d3c-aaaa-bbbb-cccc-123456789abc", true},
      {"lumaread-app://app", true},
      {"http://localhost", true},
      {"http://localhost:5173", true},
      {"https://LOCALHOST:8443", true},
      {"http://127.0.0.1:48215", true},
      {"https://example.com", false},
      {"http://localhost.evil.com", false},
      {"http://localhostevil.com", false},
      {"http://127.0.0.1.nip.io", false},
      {"ftp://localhost", false},
      {"ws://127.0.0.1", false},
      {"http://[::1]:3000", false},
      {"null", false},
      {"http://localhost:abc", false},
      {"lumaread-app://evil", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAllowedOrigin(c.origin), c.allowed) << c.origin;
}

TEST(AccessTest, LoopbackHostNames) {
  for (const char* h : {"127.0.0.1", "127.0.0.1:48215", "localhost", "LocalHost:1", "[::1]", "[::1]:48215"}) {
    EXPECT_TRUE(isLoopbackHost(h)) << h;
  }
  // Near misses for each part: other names and addresses, an empty or non-numeric port, text after
  // the bracket, and a trailing dot.
  for (const char* h : {"", "evil.com", "evil.com:48215", "localhost.evil.com", "127.0.0.1.nip.io:48215",
                        "127.0.0.2", "localhost:", "localhost:80x", "[::1]x", "[::2]", "localhost."}) {
    EXPECT_FALSE(isLoopbackHost(h)) << h;
  }
}

TEST(AccessTest, TokenFromEitherHeader) {
  // The dedicated header wins when both carry a token.
  EXPECT_EQ(requestToken(" tok ", "Bearer other"), "tok");
  EXPECT_EQ(requestToken("", "Bearer  tok "), "tok");
  EXPECT_EQ(requestToken("", "bEaReR tok"), "tok");
  EXPECT_EQ(requestToken("", "Basic tok"), "");
  // Without the space after the scheme word the value is not read as a bearer token.
  EXPECT_EQ(requestToken("", "Bearertok"), "");
  EXPECT_TRUE(tokenMatches("abc", "abc"));
  EXPECT_FALSE(tokenMatches("abd", "abc"));
  EXPECT_FALSE(tokenMatches("", "abc"));
  EXPECT_FALSE(tokenMatches("abcd", "abc"));
}

TEST(DeepLinkTest, ActionForms) {
  // The action may stand in the host or, when the host is empty, in the path. Case and outer
  // slashes do not count, and the first videoId wins over a repeated one.
  for (const char* link : {"lumaread://open?videoId=abcd1234", "  lumaread:///open?videoId=abcd1234 ",
                           "LUMAREAD:/open/?videoId=abcd1234", "lumaread://OPEN/?videoId=abcd1234&videoId=zzzz"}) {
    auto d = ParseDeepLink(link);
    // ASSERT rather than EXPECT, because the lines below dereference d.
    ASSERT_TRUE(d) << link << ": " << d.error().message();
    EXPECT_EQ(d->Action, "open");
    EXPECT_EQ(d->VideoID, "abcd1234");
  }
  auto d = ParseDeepLink(
      "lumaread://download?url=https%3A%2F%2Fexample.com%2Fv%3Fa%3D1&title=+My+Title+&quality=720p&videoId=xy");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->Action, "download");
  EXPECT_EQ(d->Request.URL, "https://example.com/v?a=1");
  EXPECT_EQ(d->Request.Title, " My Title ");  // unchanged, not trimmed
  EXPECT_EQ(d->Request.Quality, "720p");
  EXPECT_EQ(d->Request.VideoID, "xy");
  EXPECT_FALSE(d->Request.Force);
}

TEST(DeepLinkTest, Errors) {
  struct Case {
    const char* link;
    const char* error;
  };
  // "lumaread:open" has no slash after the scheme, and its action comes out empty. "videoId=ab"
  // counts as missing because nothing is left of it after sanitising.
  const Case cases[] = {
      {"https://example.com/open", "unsupported URL scheme"},
      {"lumaread:open?videoId=abcd1234", "unsupported lumaread action \"\""},
      {"lumaread://", "unsupported lumaread action \"\""},
      {"lumaread://play?videoId=abcd1234", "unsupported lumaread action \"play\""},
      {"lumaread://open?videoId=ab", "videoId is required for lumaread://open"},
      {"lumaread://open", "videoId is required for lumaread://open"},
      {"lumaread://download?url=ftp%3A%2F%2Fx.com%2Fa", "only http and https URLs are supported"},
      {"lumaread://download?url=-x", "invalid video URL"},
      {"lumaread://download", "video URL is required"},
  };
  for (const auto& c : cases) {
    auto d = ParseDeepLink(c.link);
    ASSERT_FALSE(d) << c.link;
    EXPECT_EQ(d.error().message(), c.error) << c.link;
  }
  // The port x makes the URL parser itself fail, so only the prefix added by ParseDeepLink is
  // compared.
  auto bad = ParseDeepLink("lumaread://open:x?videoId=abcd");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("invalid deep link: ")) << bad.error().message();
}

}  // namespace
}  // namespace lumaread::bridge
