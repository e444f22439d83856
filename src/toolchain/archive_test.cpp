/*
 * Builds small archives in a temp folder, extracts from them and checks both the result and what
 * remains in the destination. The parameterised tests run once for zip and once for tar.xz, so the
 * two formats must behave alike. The destination is a separate folder that each test creates
 * first, which keeps the source archive out of the file counts.
 */
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "toolchain/archive_test_util.h"
#include "toolchain/manager.h"

namespace lumaread::toolchain {
namespace {

using testutil::ArchiveEntry;
using testutil::WriteArchive;
namespace stdfs = std::filesystem;

// Counts direct children only, and throws if the folder does not exist.
size_t CountFiles(const stdfs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir)) ++n;
  return n;
}

class ExtractTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ExtractTest, FindsEntryByBaseNameSkippingFoldersAndLinks) {
  testing::TempDir dir;
  const std::string type = GetParam();
  const auto archive = dir / ("tools." + type);
  // Order matters here. The folder and the link share the wanted base name but come first, so they
  // must be rejected by type; the next two differ in name or case; the last would match if the
  // search did not stop at the first hit.
  ASSERT_TRUE(WriteArchive(archive, type,
                           {
                               {"pkg/ffmpeg/", "", /*folder=*/true},
                               {"pkg/bin/ffmpeg", "link-target", false, /*symlink=*/true},
                               {"pkg/bin/ffmpeg.txt", "not me"},
                               {"pkg/bin/FFMPEG", "wrong case"},
                               {"pkg/bin/ffmpeg", "the real one"},
                               {"other/ffmpeg", "second match"},
                           }));
  stdfs::create_directories(dir / "dest");
  auto out = extractFromArchive(archive.string(), type, (dir / "dest").string(), "ffmpeg");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(stdfs::path(*out).parent_path(), dir / "dest");
  EXPECT_TRUE(stdfs::path(*out).filename().string().starts_with("ffmpeg-extracted-"));
  EXPECT_EQ(testing::ReadAll(*out), "the real one");
}

TEST_P(ExtractTest, MissingEntryNamesItAndLeavesNothingBehind) {
  testing::TempDir dir;
  const std::string type = GetParam();
  const auto archive = dir / ("tools." + type);
  // The folder bin/ffprobe/ has the base name ffprobe, so only the file type check makes this
  // lookup fail.
  ASSERT_TRUE(WriteArchive(archive, type, {{"bin/ffprobe/", "", true}, {"bin/ffmpeg", "x"}}));
  stdfs::create_directories(dir / "dest");
  auto out = extractFromArchive(archive.string(), type, (dir / "dest").string(), "ffprobe");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "binary \"ffprobe\" not found inside archive");
  EXPECT_EQ(CountFiles(dir / "dest"), 0u);
}

// GoogleTest allows only letters, digits and underscores in these names, so "tar.xz" has to be
// mapped to "TarXz".
INSTANTIATE_TEST_SUITE_P(Types, ExtractTest, ::testing::Values("zip", "tar.xz"),
                         [](const auto& info) { return info.param == "zip" ? "Zip" : "TarXz"; });

TEST(Extract, CorruptArchiveFailsCleanly) {
  testing::TempDir dir;
  // Starts with the signature of a zip local header, so the input is not refused on its first four
  // bytes alone.
  const auto bad = dir.Write("bad.zip", "PK\x03\x04 this is not really a zip archive");
  stdfs::create_directories(dir / "dest");
  EXPECT_FALSE(extractFromZip(bad.string(), (dir / "dest").string(), "ffmpeg"));
  const auto bad_xz = dir.Write("bad.tar.xz", "no xz here");
  EXPECT_FALSE(extractFromArchive(bad_xz.string(), "tar.xz", (dir / "dest").string(), "ffmpeg"));
  EXPECT_EQ(CountFiles(dir / "dest"), 0u);
}

}  // namespace
}  // namespace lumaread::toolchain
