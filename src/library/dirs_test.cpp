/*
 * Checks folder resolution by passing the environment values as arguments, so the process
 * environment plays no part. The first test uses a home that is not expected to exist, which
 * brings out the plain defaults; the next two build a home in a temporary folder and write
 * user-dirs.dirs into it. The test of existing folders is one sequence, where each step relies on
 * the folders that earlier steps created or removed.
 */
#include "library/dirs.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace lumaread::library {
namespace {

namespace stdfs = std::filesystem;

TEST(StorageDirsTest, FromEnvironment) {
  auto d = resolveStorageDirs("", "/nonexistent-home/u").value();
  EXPECT_EQ(d.AppDataDir, "/nonexistent-home/u/.config/Lumaread");
  EXPECT_EQ(d.DefaultLibraryDir, "/nonexistent-home/u/Videos/Lumaread Videos");
  EXPECT_EQ(d.LegacyLibraryDir, stdfs::path("/nonexistent-home/u/Movies/Lumaread"));

  auto x = resolveStorageDirs("/cfg", "/nonexistent-home/u", "zh").value();
  EXPECT_EQ(x.AppDataDir, "/cfg/Lumaread");
  // Only the data folder follows /cfg; the library still hangs on home.
  EXPECT_EQ(x.DefaultLibraryDir, "/nonexistent-home/u/Videos/Lumaread 视频");

  // No home: library under the application-data folder, no legacy folder.
  auto nohome = resolveStorageDirs("/cfg", "").value();
  EXPECT_EQ(nohome.DefaultLibraryDir, "/cfg/Lumaread/视频.lumaread");
  EXPECT_FALSE(nohome.LegacyLibraryDir);

  EXPECT_FALSE(resolveStorageDirs("", ""));
  // A usable home does not rescue a relative configuration path.
  EXPECT_FALSE(resolveStorageDirs("relative/cfg", "/home/u"));
}

TEST(StorageDirsTest, VideosFolderFromUserDirs) {
  testing::TempDir dir;
  const stdfs::path home = dir / "home";
  const stdfs::path cfg = home / ".config";
  struct Row {
    const char* name;
    const char* file;  // nullptr: no user-dirs.dirs
    stdfs::path want;
  };
  // Refused values must end at home/Videos, the same as having no file, so a row shows the outcome
  // but not which check turned the value down.
  const Row rows[] = {
      {"no file", nullptr, home / "Videos"},
      {"home relative, localised", "# comment\nXDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n", home / "Vidéos"},
      {"absolute, spaces around", "  XDG_VIDEOS_DIR=\"/srv/media/videos\"  \r\n", "/srv/media/videos"},
      {"last line wins", "XDG_VIDEOS_DIR=\"$HOME/A\"\nXDG_VIDEOS_DIR=\"$HOME/B\"\n", home / "B"},
      {"escaped quote", "XDG_VIDEOS_DIR=\"$HOME/My \\\"clips\\\"\"\n", home / "My \"clips\""},
      {"switched off (the home itself)", "XDG_VIDEOS_DIR=\"$HOME/\"\n", home / "Videos"},
      {"relative path refused", "XDG_VIDEOS_DIR=\"videos\"\n", home / "Videos"},
      {"unquoted refused", "XDG_VIDEOS_DIR=$HOME/X\n", home / "Videos"},
      {"other keys only", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", home / "Videos"},
  };
  for (const Row& r : rows) {
    // Each row starts without a configuration folder, so a file from the row before cannot answer
    // for it.
    stdfs::remove_all(cfg);
    if (r.file) dir.Write("home/.config/user-dirs.dirs", r.file);
    EXPECT_EQ(xdgVideosDir(cfg, home), r.want) << r.name;
  }
}

TEST(StorageDirsTest, ExistingLibraryFoldersStayTheDefault) {
  testing::TempDir dir;
  const std::string home = (dir / "home").string();
  const stdfs::path h = dir / "home";
  dir.Write("home/.config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");

  // A new user: the XDG videos folder with the name in their language; nothing is created.
  EXPECT_EQ(resolveStorageDirs("", home, "fr").value().DefaultLibraryDir, h / "Filme" / "Vidéos Lumaread");
  // An unknown locale changes only the folder's name, to English; Filme still comes from
  // user-dirs.dirs.
  EXPECT_EQ(resolveStorageDirs("", home, "xx").value().DefaultLibraryDir, h / "Filme" / "Lumaread Videos");
  EXPECT_FALSE(stdfs::exists(h / "Filme"));

  // A folder made under one language stays the library when the language changes.
  stdfs::create_directories(h / "Filme" / "Lumaread 動画");
  EXPECT_EQ(resolveStorageDirs("", home, "fr").value().DefaultLibraryDir, h / "Filme" / "Lumaread 動画");

  // The legacy folder still to be moved keeps the earlier default as its destination.
  stdfs::create_directories(h / "Movies" / "Lumaread");
  EXPECT_EQ(resolveStorageDirs("", home, "fr").value().DefaultLibraryDir, h / "Movies" / "视频.lumaread");
  // Removed so that the last check rests on the earlier folder alone.
  stdfs::remove_all(h / "Movies" / "Lumaread");

  // The earlier default, where it exists, wins over everything.
  stdfs::create_directories(h / "Movies" / "视频.lumaread");
  // The Japanese folder under Filme still exists here and would be chosen if Movies were tested
  // later.
  EXPECT_EQ(resolveStorageDirs("", home, "en").value().DefaultLibraryDir, h / "Movies" / "视频.lumaread");
}

TEST(StorageDirsTest, FolderNamesForEveryLocale) {
  for (const char* l : {"en", "zh", "zh-Hant", "ja", "ko", "es", "pt", "fr", "vi"}) {
    EXPECT_FALSE(libraryFolderName(l).empty()) << l;
    // The name is joined as a single path component, so a slash would nest folders.
    EXPECT_EQ(libraryFolderName(l).find('/'), std::string_view::npos) << l;
  }
  EXPECT_EQ(libraryFolderName("C"), "Lumaread Videos");
}

}  // namespace
}  // namespace lumaread::library
