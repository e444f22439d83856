/*
 * Pins down the accepted inputs, the error texts and the id formats of the URL and id functions,
 * mostly through tables of literal cases. Each test calls the public functions directly and needs
 * no fixture, files or network. The hashed ids are checked by shape and stability and not against
 * fixed digests.
 */
#include "tasks/ids.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumaread::tasks {
namespace {

// Messages are compared by prefix because parse failures carry further detail after "parse URL: ".
// The option-like case starts with a space, which shows that trimming happens before the dash is
// looked for.
TEST(ValidateDownloadURL, RefusesBadInputWithItsMessage) {
  struct Case {
    const char* name;
    const char* raw;
    const char* message;  // prefix of the error text
  } cases[] = {
      {"empty", "   ", "video URL is required"},
      {"option-like", " --exec=rm https://a.com", "invalid video URL"},
      {"ftp", "ftp://example.com/v.mp4", "only http and https URLs are supported"},
      {"no scheme", "example.com/watch", "only http and https URLs are supported"},
      {"no host", "http:///path", "video URL host is required"},
      {"opaque", "http:example.com", "video URL host is required"},
      {"bad escape", "https://a.com/%zz", "parse URL: "},
      {"control char", "https://a.com/a\x01", "parse URL: "},
      {"bad port", "https://a.com:80x/", "parse URL: "},
      {"missing scheme", "://a.com", "parse URL: "},
  };
  for (const auto& c : cases) {
    auto r = ValidateDownloadURL(c.raw);
    // ASSERT leaves the test at once, so error() below is not read from a result that holds a
    // value.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.name << ": " << r.error().message();
  }
}

// Each pair shows what the round trip through ParsedURL changes (outer spaces, scheme case, a raw
// space in the path) and what it keeps, such as host case, port, userinfo, fragment and a query
// key without a value.
TEST(ValidateDownloadURL, NormalisesAcceptedURLs) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"  https://www.youtube.com/watch?v=dQw4w9WgXcQ \n", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {"HTTP://Example.com/a", "http://Example.com/a"},
      {"http://127.0.0.1:8080/page.html#t=3", "http://127.0.0.1:8080/page.html#t=3"},
      {"https://a.com/a b", "https://a.com/a%20b"},
      {"https://user:pw@[::1]:9/x?q=1&r", "https://user:pw@[::1]:9/x?q=1&r"},
  };
  for (const auto& c : cases) {
    auto r = ValidateDownloadURL(c.raw);
    ASSERT_TRUE(r.has_value()) << c.raw << ": " << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(SanitizeVideoID, AcceptsOnlyTheIdAlphabet) {
  EXPECT_EQ(SanitizeVideoID("  abcd_-9 "), "abcd_-9");
  // 64 is the longest accepted length; 65 and 3 in the list below lie just outside the range.
  EXPECT_EQ(SanitizeVideoID(std::string(64, 'a')), std::string(64, 'a'));
  for (std::string bad : std::vector<std::string>{"ab", "abc", std::string(65, 'a'), std::string("ab/cd"),
                          std::string("../../x"), std::string("abc d"), std::string("é1234")}) {
    EXPECT_EQ(SanitizeVideoID(bad), "") << bad;
  }
}

TEST(ExtractVideoID, ReadsPlatformIdsAndHashesOtherURLs) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://youtu.be/dQw4w9WgXcQ?t=4", "dQw4w9WgXcQ"},
      {"https://www.youtu.be/dQw4w9WgXcQ/", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/watch?feature=x&v=dQw4w9WgXcQ&v=other", "dQw4w9WgXcQ"},
      {"https://m.YouTube.com/shorts/abcDEF12345", "abcDEF12345"},
      {"https://youtube.com/embed/abcDEF12345?x=1", "abcDEF12345"},
      {"https://www.youtube.com/live/abcDEF12345", "abcDEF12345"},
      {"https://youtube-nocookie.com/embed/abcDEF12345", "abcDEF12345"},
  };
  // The table includes a trailing slash, a repeated "v" of which the first wins, and a host in
  // mixed case.
  for (const auto& c : cases) EXPECT_EQ(ExtractVideoID(c.url), c.want) << c.url;

  // Everything else gets a stable hashed id.
  for (const char* url : {"https://example.com/v/1", "https://www.youtube.com/watch?v=ab",
                          "https://notyoutube.com/watch?v=dQw4w9WgXcQ",
                          "https://www.youtube-nocookie.com/embed/abcDEF12345",
                          "https://www.youtube.com/channel", "%%%"}) {
    std::string id = ExtractVideoID(url);
    EXPECT_EQ(id.size(), 16u) << url;
    EXPECT_TRUE(id.starts_with("vid_")) << url;
    // The search starts at index 4 to skip "vid_", whose letters are not all hex digits.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
    EXPECT_EQ(ExtractVideoID(url), id);
    // A hashed id must survive sanitising unchanged, since Enqueue sanitises the id in a request
    // and would otherwise derive another.
    EXPECT_EQ(SanitizeVideoID(id), id);
  }
  EXPECT_NE(ExtractVideoID("https://example.com/v/1"), ExtractVideoID("https://example.com/v/2"));
}

TEST(IsYouTubeVideoURL, KnowsBothHostKinds) {
  EXPECT_TRUE(isYouTubeVideoURL("https://youtu.be/x"));
  // The port is split from the host during parsing, so it does not disturb the suffix match.
  EXPECT_TRUE(isYouTubeVideoURL("https://music.youtube.com:443/x"));
  // Ends in the domain text, but the character before it is a hyphen and not a dot.
  EXPECT_FALSE(isYouTubeVideoURL("https://evil-youtube.com/watch?v=dQw4w9WgXcQ"));
  EXPECT_FALSE(isYouTubeVideoURL("://"));
}

TEST(NormalizeQuality, KeepsKnownValues) {
  EXPECT_EQ(NormalizeQuality(" 720P "), "720p");
  EXPECT_EQ(NormalizeQuality("audio"), "audio");
  EXPECT_EQ(NormalizeQuality(""), "best");
  EXPECT_EQ(NormalizeQuality("4k"), "best");
}

// Every inequality changes just one of the three inputs, so leaving any of them out of the hash
// would fail a line here.
TEST(LocalVideoID, DependsOnPathSizeAndTime) {
  std::string a = LocalVideoID("/v/a.mp4", 10, 1000);
  EXPECT_TRUE(a.starts_with("loc_"));
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a, LocalVideoID("/v/a.mp4", 10, 1000));
  EXPECT_NE(a, LocalVideoID("/v/a.mp4", 10, 1001));
  EXPECT_NE(a, LocalVideoID("/v/a.mp4", 11, 1000));
  EXPECT_NE(a, LocalVideoID("/v/b.mp4", 10, 1000));
}

}  // namespace
}  // namespace lumaread::tasks
