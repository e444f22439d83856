/*
 * Runs the file helpers against a real temporary folder and checks what is left on disk as well as
 * the returned status. Replacing calls are checked for whole content and for stray temp files,
 * also after a failed rename. The removal test plants links to a file and folder outside the tree
 * and confirms that the file survives. The sweep test puts abandoned, live and look-alike temp
 * files side by side.
 */
#include "core/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace lumaread::fs {
namespace {

using lumaread::testing::ReadAll;
using lumaread::testing::TempDir;

// Matches on the prefix alone, looser than the sweep's name rule, and looks at this one folder
// without descending.
size_t CountTempFiles(const stdfs::path& dir) {
  size_t n = 0;
  for (const auto& e : stdfs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".tmp-")) ++n;
  }
  return n;
}

TEST(FsTest, WriteFileAtomicReplacesWholeAndLeavesNoTemp) {
  TempDir dir;
  auto target = dir / "item.json";
  ASSERT_TRUE(WriteFileAtomic(target, "old"));
  ASSERT_TRUE(WriteFileAtomic(target, "new content"));
  EXPECT_EQ(ReadAll(target), "new content");
  EXPECT_EQ(CountTempFiles(dir.path()), 0u);

  ASSERT_TRUE(WriteFileAtomic(dir / "key", "k", 0600));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "key").c_str(), &st), 0);
  // The mask drops the file type bits, leaving only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FsTest, WriteFileAtomicFailureKeepsOldFile) {
  TempDir dir;
  auto target = dir / "library.json";
  ASSERT_TRUE(WriteFileAtomic(target, "intact"));
  // Renaming a file over a non-empty folder fails after the temp file was written.
  auto folder = dir / "taken";
  stdfs::create_directories(folder / "child");
  auto st = WriteFileAtomic(folder, "x");
  EXPECT_FALSE(st);
  EXPECT_EQ(CountTempFiles(dir.path()), 0u);
  // A folder that does not exist: nothing created, the error names the folder.
  auto missing = WriteFileAtomic(dir / "nope" / "f", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("nope"), std::string::npos);
  EXPECT_EQ(ReadAll(target), "intact");
}

TEST(FsTest, ReadFileLimitsAndMissing) {
  TempDir dir;
  auto p = dir.Write("a.txt", "0123456789");
  EXPECT_EQ(ReadFile(p).value(), "0123456789");
  // The limit is inclusive: ten bytes pass at 10 and fail at 9.
  EXPECT_EQ(ReadFile(p, 10).value(), "0123456789");
  auto big = ReadFile(p, 9);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(ErrorKind::kTooLarge));
  auto missing = ReadFile(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));
  EXPECT_FALSE(ReadFile(dir.path()));
}

TEST(FsTest, CopyAndReplaceFile) {
  TempDir dir;
  // Larger than the 64 KiB copy buffer: three full blocks hold 196608 bytes, so the copy needs at
  // least four reads with data.
  auto src = dir.Write("src.bin", std::string(200000, 'z'));
  auto dst = dir.Write("out/dst.bin", "previous");
  ASSERT_TRUE(CopyFile(src, dst));
  EXPECT_EQ(ReadAll(dst), std::string(200000, 'z'));
  EXPECT_TRUE(Exists(src));
  // A missing source fails before a temp file is made, so the destination keeps its 200000 bytes.
  EXPECT_FALSE(CopyFile(dir / "missing", dst));
  EXPECT_EQ(ReadAll(dst).size(), 200000u);

  // Both paths lie under one temporary folder, so this takes the plain rename; a copy would have
  // left the source in place.
  auto moved = dir.Write("work.mp4", "media");
  ASSERT_TRUE(ReplaceFile(moved, dst));
  EXPECT_EQ(ReadAll(dst), "media");
  EXPECT_FALSE(Exists(moved));
  EXPECT_EQ(CountTempFiles(dir / "out"), 0u);
}

TEST(FsTest, RemoveAllNeverFollowsSymlinksOutOfTree) {
  TempDir dir;
  auto outside = dir.Write("outside/keep.txt", "keep");
  auto tree = dir / "tree";
  dir.Write("tree/a/b/file.txt", "x");
  // One link sits deep in the tree and leads to a folder, the other sits at the top and leads to a
  // file, so both kinds are met during the walk.
  stdfs::create_directory_symlink(dir / "outside", tree / "a" / "link-to-outside");
  stdfs::create_symlink(outside, tree / "file-link");
  ASSERT_TRUE(RemoveAll(tree));
  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(ReadAll(outside), "keep");
  EXPECT_TRUE(RemoveAll(dir / "does-not-exist"));
  // A symlink given as the root is removed itself, not its target.
  stdfs::create_directory_symlink(dir / "outside", dir / "root-link");
  ASSERT_TRUE(RemoveAll(dir / "root-link"));
  EXPECT_EQ(ReadAll(outside), "keep");
}

TEST(FsTest, TempNamesAndDirs) {
  TempDir dir;
  auto tmp = CreateTempFile(dir.path(), ".tmp-");
  ASSERT_TRUE(tmp);
  ::close(tmp->fd);
  std::string name = tmp->path.filename().string();
  EXPECT_TRUE(name.starts_with(".tmp-"));
  // Skips the five characters of the prefix; everything after them must be a digit.
  EXPECT_EQ(name.substr(5).find_first_not_of("0123456789"), std::string::npos);
  auto staging = CreateTempDir(dir.path(), "job-");
  ASSERT_TRUE(staging);
  EXPECT_TRUE(IsDirectory(*staging));
  EXPECT_EQ(FileSize(tmp->path), 0);
  // A folder has no file size, which keeps it apart from the empty file's 0 above.
  EXPECT_EQ(FileSize(*staging), -1);
  EXPECT_TRUE(MakeDirs(dir / "x" / "y" / "z"));
  EXPECT_TRUE(MakeDirs(dir / "x"));
  // The parent is a regular file, so no folder can be made below it.
  EXPECT_FALSE(MakeDirs(tmp->path / "sub"));
}

// Start-up takes the temp files of writers that died before their rename, and
// nothing else: not a live writer's, not a look-alike name, not a symlink.
TEST(FsTest, RemoveLeftoverTempFilesTakesOnlyAbandonedOnes) {
  TempDir dir;
  auto abandoned = CreateTempFile(dir.path());  // its writer closed without renaming
  ASSERT_TRUE(abandoned);
  ASSERT_TRUE(WriteAll(abandoned->fd, "half", abandoned->path));
  ::close(abandoned->fd);
  dir.Write(".tmp-0123456789", "older version, never locked");
  // Its descriptor stays open, and so locked, through the sweep.
  auto live = CreateTempFile(dir.path());
  ASSERT_TRUE(live);
  // Each name breaks the pattern in its own way: nine digits, eleven digits, a letter at the end,
  // text before the prefix, or no prefix at all.
  const char* kept[] = {".tmp-123456789", ".tmp-01234567890", ".tmp-012345678x", "a.tmp-0123456789",
                        "video.mp4.tmp-0123456789", "item.json"};
  for (const char* name : kept) dir.Write(name, "keep");
  // This name and the link's both fit the pattern. The folder is kept because it is not a regular
  // file, the link because the sweep refuses to open it.
  stdfs::create_directory(dir / ".tmp-2222222222");
  auto outside = dir.Write("outside/target", "keep");
  stdfs::create_symlink(outside, dir / ".tmp-3333333333");

  // The two are the abandoned file and ".tmp-0123456789".
  EXPECT_EQ(RemoveLeftoverTempFiles(dir.path()), 2u);
  EXPECT_FALSE(Exists(abandoned->path));
  EXPECT_FALSE(Exists(dir / ".tmp-0123456789"));
  EXPECT_TRUE(Exists(live->path));
  for (const char* name : kept) EXPECT_TRUE(IsRegularFile(dir / name)) << name;
  EXPECT_TRUE(IsDirectory(dir / ".tmp-2222222222"));
  EXPECT_TRUE(stdfs::is_symlink(dir / ".tmp-3333333333"));
  EXPECT_EQ(ReadAll(outside), "keep");

  // The live writer finishes normally.
  ASSERT_TRUE(WriteAll(live->fd, "whole", live->path));
  ASSERT_EQ(::rename(live->path.c_str(), (dir / "done").c_str()), 0);
  ::close(live->fd);
  EXPECT_EQ(ReadAll(dir / "done"), "whole");
  // A folder that cannot be opened counts as nothing removed.
  EXPECT_EQ(RemoveLeftoverTempFiles(dir / "missing"), 0u);
}

}  // namespace
}  // namespace lumaread::fs
