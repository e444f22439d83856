/*
 * Checks that wrapping, through LR_TRY_WRAP or directly, puts the outermost prefix first in the
 * message and keeps kind and tag reachable.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace lumaread {
namespace {

Status Inner() { return Fail(Error::Canceled()); }
Status Middle() {
  LR_TRY_WRAP(Inner(), "install ffmpeg");
  return Ok();
}

TEST(ErrorTest, WrapKeepsPrefixTextAndCause) {
  Status st = Middle();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "install ffmpeg: context canceled");
  // The wrapper's own kind is kOther, so this holds only because Is follows the cause chain.
  EXPECT_TRUE(st.error().IsCanceled());
  EXPECT_FALSE(st.error().Is(ErrorKind::kNotFound));
  ASSERT_NE(st.error().cause(), nullptr);
  EXPECT_EQ(st.error().Root().message(), "context canceled");

  Error outer = Error::Wrap("b", Error::Wrap("a", Error::Tagged("busy", "model is already downloading")));
  EXPECT_EQ(outer.message(), "b: a: model is already downloading");
  EXPECT_TRUE(outer.Is("busy"));
  EXPECT_FALSE(outer.Is("other"));
}

}  // namespace
}  // namespace lumaread
