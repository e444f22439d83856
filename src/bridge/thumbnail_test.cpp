#include "bridge/thumbnail.h"

#include <gtest/gtest.h>

#include "bridge/test_jpeg.h"

namespace lumaread::bridge {
namespace {

using testing_jpeg::JpegSize;
using testing_jpeg::MakeJpeg;

TEST(ThumbnailTest, WidthsAndPaths) {
  EXPECT_EQ(ThumbnailWidth(1), 160);
  EXPECT_EQ(ThumbnailWidth(320), 320);
  EXPECT_EQ(ThumbnailWidth(321), 480);
  EXPECT_EQ(ThumbnailWidth(100000), 960);
  EXPECT_EQ(ThumbnailPath("/lib/Video [a]/cover.jpg", 320), "/lib/Video [a]/cover.w320.jpg");
}

TEST(ThumbnailTest, ScalesToTheSmallestEighthAtLeastThatWide) {
  const std::string cover = MakeJpeg(1280, 720);
  struct Case {
    int width;
    std::pair<int, int> size;
  };
  for (const Case& c : {Case{320, {320, 180}}, Case{330, {480, 270}}, Case{160, {160, 90}}, Case{1000, {1120, 630}}}) {
    auto scaled = ScaleJpeg(cover, c.width);
    ASSERT_TRUE(scaled) << c.width;
    EXPECT_EQ(JpegSize(*scaled), c.size) << c.width;
  }
  // Nothing smaller to make: the cover itself is served.
  EXPECT_FALSE(ScaleJpeg(MakeJpeg(200, 112), 320));
  EXPECT_FALSE(ScaleJpeg(cover, 1200));
}

TEST(ThumbnailTest, BrokenPicturesFailWithoutEndingTheProcess) {
  const std::string cover = MakeJpeg(640, 360);
  EXPECT_FALSE(ScaleJpeg("", 160));
  EXPECT_FALSE(ScaleJpeg("not a picture at all", 160));
  EXPECT_FALSE(ScaleJpeg(cover.substr(0, 40), 160));  // header cut off
  // Cut in the data: the decoder fills the rest (a warning), so the picture still scales.
  auto truncated = ScaleJpeg(cover.substr(0, cover.size() / 2), 160);
  ASSERT_TRUE(truncated);
  EXPECT_EQ(JpegSize(*truncated), std::make_pair(160, 90));
}

}  // namespace
}  // namespace lumaread::bridge
