/*
 * Runs the folder rules on literal values, so the results do not depend on the environment of the
 * test process.
 */
#include "library/dirs.h"

#include <gtest/gtest.h>

namespace lumaread::library {
namespace {

TEST(StorageDirsTest, FromEnvironment) {
  auto d = resolveStorageDirs("", "/home/u").value();
  EXPECT_EQ(d.AppDataDir, "/home/u/.config/Lumaread");
  EXPECT_EQ(d.DefaultLibraryDir, "/home/u/Movies/视频.lumaread");
  EXPECT_EQ(d.LegacyLibraryDir, std::filesystem::path("/home/u/Movies/Lumaread"));

  // An explicit configuration folder wins over ~/.config.
  auto x = resolveStorageDirs("/cfg", "/home/u").value();
  EXPECT_EQ(x.AppDataDir, "/cfg/Lumaread");

  // No home: library under the application-data folder, no legacy folder.
  auto nohome = resolveStorageDirs("/cfg", "").value();
  EXPECT_EQ(nohome.DefaultLibraryDir, "/cfg/Lumaread/视频.lumaread");
  EXPECT_FALSE(nohome.LegacyLibraryDir);

  EXPECT_FALSE(resolveStorageDirs("", ""));
  // The valid home must not rescue a relative configuration path.
  EXPECT_FALSE(resolveStorageDirs("relative/cfg", "/home/u"));
}

}  // namespace
}  // namespace lumaread::library
