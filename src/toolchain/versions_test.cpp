/*
 * Pins down the parsers and comparisons of toolchain/manager.h with literal inputs: version text
 * as tools print it, release and build URLs, and SHA-256 checksum documents. The larger tables
 * loop over their cases and stream the input into the expectation, so a failing row names itself
 * and the rows after it still run. Parsers returning plain text are expected to answer "" for
 * input they refuse. Segment and checksum parsing return a result that is tested for failure
 * before its value or error is read.
 */
#include <gtest/gtest.h>

#include "toolchain/manager.h"

namespace lumaread::toolchain {
namespace {

// The tool's name selects the rule. yt-dlp gives its first word, ffmpeg and ffprobe the word after
// "version" in any letter case, deno the number after its own name or a bare number. One leading
// "v" is dropped (v5.1.2 becomes 5.1.2), but the "n" of n6.0 is part of the version and stays.
TEST(ParseDisplayVersion, Table) {
  struct Case {
    const char* name;
    const char* output;
    const char* want;
  } cases[] = {
      {"yt-dlp", "2024.08.06\n", "2024.08.06"},
      {"yt-dlp", "  v2023.01.02  extra", "2023.01.02"},
      {"yt-dlp", "   \r\n", ""},
      {"ffmpeg", "ffmpeg version 7.1-essentials_build-www Copyright (c) 2000", "7.1-essentials_build-www"},
      {"ffprobe", "ffprobe VERSION n6.0 Copyright", "n6.0"},
      {"ffmpeg", "ffmpeg version v5.1.2", "5.1.2"},
      // "version" as the last word has nothing after it: the first word is used.
      {"ffmpeg", "weird build version", "weird"},
      {"ffmpeg", "N-12345-gabc", "N-12345-gabc"},
      {"deno", "deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)\nv8 13.0", "2.1.4"},
      {"deno", "1.46.3", "1.46.3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDisplayVersion(c.name, c.output), c.want) << c.name << " / " << c.output;
  }
}

// want is -1 when a is older than b, 0 when equal and 1 when newer. Segments missing on one side
// count as zero, so v1.2 equals 1.2.0, and they compare as numbers, so 1.10 is newer than 1.9.
TEST(CompareVersions, Table) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"v1.2", "1.2.0", 0},
      {"7.1-essentials_build", "7.1", 0},
      {"7.1-essentials_build", "7.1.1", -1},
      {"2024.08.06", "2024.10.22", -1},
      {"2024.10.22", "2024.08.06", 1},
      {"1.10", "1.9", 1},
      {"nightly", "1.0", -1},
      {"nightly", "nightly", 0},
      {"vabc", "abc", 0},
      {"n6.0", "6.0", -1},  // not numeric on one side: differing texts count as older
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

// A trailing dot adds no zero segment: "7.1." gives {7, 1}. One prefix letter is accepted, so
// "vv1" is refused rather than read as 1.
TEST(ParseNumericSegments, StopsAtFirstNonDigitAndRejectsText) {
  EXPECT_EQ(parseNumericSegments(" V1.2.3-beta "), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(parseNumericSegments("7.1."), (std::vector<int64_t>{7, 1}));
  EXPECT_FALSE(parseNumericSegments("nightly"));
  EXPECT_FALSE(parseNumericSegments(""));
  EXPECT_FALSE(parseNumericSegments("vv1"));
}

// The last "/tag/" counts: "/a/tag/b/tag/2023.1.1///" gives 2023.1.1, not b. Query, fragment,
// trailing slashes and a leading "v" are dropped.
TEST(ParseYtDlpReleaseTag, Table) {
  struct Case {
    const char* location;
    const char* want;
  } cases[] = {
      {"https://host/yt-dlp/yt-dlp/releases/tag/2024.08.06/", "2024.08.06"},
      {"https://host/yt-dlp/yt-dlp/releases/tag/v2024.08.06?x=1#frag", "2024.08.06"},
      {"  /a/tag/b/tag/2023.1.1///  ", "2023.1.1"},
      {"https://host/yt-dlp/yt-dlp/releases", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parseYtDlpReleaseTag(c.location), c.want) << c.location;
}

// The version follows the first underscore of the folder after the architecture, so 12_6.1-rc_1
// keeps its second underscore. A folder without a number and underscore in front yields "".
TEST(ParseMacBuildVersion, Table) {
  EXPECT_EQ(parseMacBuildVersion("https://h/download/macos/amd64/1718000000_7.0.1/ffmpeg.zip"), "7.0.1");
  EXPECT_EQ(parseMacBuildVersion("x https://h/download/macos/arm64/12_6.1-rc_1/ffmpeg.zip"), "6.1-rc_1");
  EXPECT_EQ(parseMacBuildVersion("https://h/download/macos/arm64/7.0.1/ffmpeg.zip"), "");
  EXPECT_EQ(parseMacBuildVersion("https://h/download/macos/arm64/12_7.0.1"), "");  // no trailing "/"
}

constexpr char kDigestA[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
// Holds each of the sixteen hex digits, so folding upper case to lower case shows in a comparison.
constexpr char kDigestB[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(NormalizeSHA256Hex, AcceptsExactly64HexDigitsInAnyCase) {
  EXPECT_EQ(normalizeSHA256Hex("  0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789ABCDEF\n"), kDigestB);
  EXPECT_EQ(normalizeSHA256Hex(std::string(kDigestB).substr(1)), "");  // 63 digits
  EXPECT_EQ(normalizeSHA256Hex(std::string(kDigestB) + "0"), "");
  EXPECT_EQ(normalizeSHA256Hex(std::string(63, 'a') + "g"), "");
}

// yt-dlp is a prefix of the other names in the document, so these lookups fail if names are
// matched by prefix instead of whole. The "*" before a name and folders in front of it are not
// part of the name.
TEST(ParseSHA256Document, PicksTheLineNamingTheFile) {
  const std::string doc = std::string("garbage line\n") + kDigestA + "  yt-dlp\n" + kDigestB + " *yt-dlp.exe\n" +
                          "\n" + kDigestA + "  dist/sub/yt-dlp_linux\n";
  EXPECT_EQ(*parseSHA256Document(doc, "yt-dlp.exe"), kDigestB);
  EXPECT_EQ(*parseSHA256Document(doc, "yt-dlp"), kDigestA);
  EXPECT_EQ(*parseSHA256Document(doc, "yt-dlp_linux"), kDigestA);  // base name of a path
  auto missing = parseSHA256Document(doc, "yt-dlp_macos");
  // ASSERT ends the test here, because the next line reads the error, which exists only when the
  // lookup failed.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "checksum entry for \"yt-dlp_macos\" not found");
}

// An empty name asks for the document's digest whatever file it belongs to; a given name demands a
// line that carries it.
TEST(ParseSHA256Document, SingleDigestDocuments) {
  EXPECT_EQ(*parseSHA256Document(std::string("\n ") + kDigestB + " \n", ""), kDigestB);
  // A digest followed by a file name still works when no name is asked for.
  EXPECT_EQ(*parseSHA256Document(std::string(kDigestA) + "  ffmpeg-release-essentials.zip\n", ""), kDigestA);
  // A bare digest line does not count as naming a file.
  EXPECT_FALSE(parseSHA256Document(kDigestA, "ffmpeg.zip"));
  auto none = parseSHA256Document("not a digest\n", "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no valid SHA-256 digest found");
}

}  // namespace
}  // namespace lumaread::toolchain
