/*
 * Checks how videos map to folders on disk: the names built for them, the staging folder's
 * cleanup, and the reconciliation that brings database rows and library folders into agreement.
 * The store tests open a StoreFixture, lay out rows through the store and files through the
 * fixture's directory, run one store call, then read back rows, files and error texts.
 * Reconciliation works in two passes, rows to folders and then folders to rows, so what a test
 * puts in a row and what it puts on disk decide which pass acts. SetLibraryDir and ResetLibraryDir
 * end in the same reconciliation, so their tests look at rows as well as the setting.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>

#include "library/store.h"
#include "library/test_util.h"

namespace lumaread::library {
namespace {

using lumaread::testing::ReadAll;
using testutil::SampleTask;
using testutil::SampleVideo;
using testutil::StoreFixture;

TEST(FolderNameTest, Table) {
  struct Case {
    const char* title;
    const char* id;
    std::string want;
  };
  // Separators turn into a single space between kept runes and vanish at the ends, so "a/b:c"
  // gives "a b c" and a title made only of separators leaves the id alone. A title equal to the id
  // but for case is dropped too. Some literals are split because a \x escape would swallow
  // following hex digits, such as the "e" of "end".
  const Case cases[] = {
      {"Morning News", "abc123XYZ_0", "Morning News [abc123XYZ_0]"},
      {"a/b:c", "xyz1", "a b c [xyz1]"},
      {"  ...Hello...  ", "xyz1", "Hello [xyz1]"},
      {"/\\:*?\"<>|", "xyz1", "xyz1"},
      {"XYZ1", "xyz1", "xyz1"},
      {"Title", "  ", "Title [video]"},
      {"", "", "video"},
      {"tab\there\r\nline\x7f" "end", "id01", "tab here line end [id01]"},
      {"a\u3000\u00a0b", "id01", "a b [id01]"},             // Unicode white space
      {"bad\xff" "byte", "id01", "bad\uFFFD" "byte [id01]"},  // invalid UTF-8 becomes U+FFFD
      {"  ", "  id01  ", "id01"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildVideoFolderName(c.title, c.id), c.want) << c.title;
}

// The limit counts runes, not bytes: 80 of these characters take 240 bytes in UTF-8. It covers the
// title alone, as the bracketed id is added after the cut and so stays whole.
TEST(FolderNameTest, LongTitlesAreCutByRunes) {
  std::string han;
  for (int i = 0; i < 100; ++i) han += "字";
  std::string want;
  for (int i = 0; i < 80; ++i) want += "字";
  EXPECT_EQ(BuildVideoFolderName(han, "id01"), want + " [id01]");
  // A cut ending in spaces or dots loses them.
  std::string title = std::string(78, 'a') + " .bbb";
  // The 78 letters plus " ." make exactly 80 runes, so the cut drops "bbb" and leaves a tail of
  // space and dot. The second trim takes that tail off; the first one ran while "bbb" still stood
  // at the end.
  EXPECT_EQ(sanitizeFolderTitle(title), std::string(78, 'a'));
}

TEST(PlainFileNameTest, RejectsPathsAndDots) {
  EXPECT_TRUE(IsPlainFileName("video.en.srt"));
  // Only the exact names "." and ".." are refused, so leading dots in a longer name are fine.
  EXPECT_TRUE(IsPlainFileName("..hidden"));
  for (std::string_view bad : {"", ".", "..", "../x.srt", "a/b", "a\\b", "/etc/passwd"}) {
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  }
}

TEST(LibraryDirTest, PartialDirCleanup) {
  StoreFixture f;
  f.Open();
  EXPECT_TRUE(f.store->CleanupPartialDir());  // no staging folder yet
  EXPECT_EQ(f.store->PartialDir(), f.DefaultLib() / ".partial");
  f.dir.Write("lib/.partial/task1/video.part", "x");
  f.dir.Write("lib/.partial/loose", "x");
  ASSERT_TRUE(f.store->CleanupPartialDir());
  // The cleanup removes the entries, folders and loose files alike, but never the staging folder
  // itself.
  EXPECT_TRUE(stdfs::is_directory(f.DefaultLib() / ".partial"));
  EXPECT_TRUE(stdfs::is_empty(f.DefaultLib() / ".partial"));
}

TEST(ReconcileTest, MissingLibraryFolderIsNoOp) {
  StoreFixture f;
  f.Open();
  // Written through SetSetting because SetLibraryDir would create the folder.
  ASSERT_TRUE(f.store->SetSetting(kSettingLibraryDir, (f.dir / "gone").string()));
  EXPECT_TRUE(f.store->ReconcileLibraryDir());
  // The early return on a missing folder comes before the manifest is written, and that write
  // would create the folder.
  EXPECT_FALSE(stdfs::exists(f.dir / "gone"));
}

TEST(ReconcileTest, PicksUpCopiedFolders) {
  StoreFixture f;
  f.Open();
  const auto lib = f.DefaultLib();
  // A folder copied from another machine: old absolute paths inside.
  VideoItem copied = SampleVideo("copy01", "/other/machine/Copied [copy01]");
  copied.Title = "Copied";
  copied.CoverPath = "/other/machine/Copied [copy01]/cover.jpg";
  copied.Subtitles = {
      {"en", "video.en.srt", "/other/machine/Copied [copy01]/video.en.srt", "srt", false},
      {"zh", "", "/other/x/video.zh.srt", "srt", true},           // name from the path
      {"ja", "video.ja.srt", "/x/video.ja.srt", "srt", false},     // file missing: dropped
      {"fr", "../secret.srt", "/x/secret.srt", "srt", false},     // escapes the folder: dropped
      {"de", "", "/x/..", "srt", false},                          // no usable name: dropped
  };
  copied.CreatedAt = 111;
  copied.UpdatedAt = 222;
  // No row names this folder, so the second pass has to build one from the item file and replace
  // its foreign paths with paths in this library.
  f.dir.Write("lib/Copied [copy01]/item.json", DumpJson(ToJson(copied), 2));
  f.dir.Write("lib/Copied [copy01]/video.mp4", "12345");
  f.dir.Write("lib/Copied [copy01]/video.en.srt", "1");
  f.dir.Write("lib/Copied [copy01]/video.zh.srt", "1");
  // This file exists, so "../secret.srt" would resolve to a real file from the copied folder. The
  // track is dropped for its name, not because the file is missing.
  f.dir.Write("lib/secret.srt", "outside");
  // Skipped: no media, broken item file, empty id, dot folder.
  f.dir.Write("lib/NoMedia [nm01]/item.json", DumpJson(ToJson(SampleVideo("nm01", "/x")), 2));
  f.dir.Write("lib/Broken/item.json", "{broken");
  f.dir.Write("lib/Broken/video.mp4", "x");
  f.dir.Write("lib/WrongType/item.json", "{\"videoId\": 5}");
  f.dir.Write("lib/WrongType/video.mp4", "x");
  f.dir.Write("lib/NoId/item.json", "{\"title\": \"t\"}");
  f.dir.Write("lib/NoId/video.mp4", "x");
  // Item file and media are both present here, so the leading dot alone keeps this folder out.
  f.dir.Write("lib/.hidden/item.json", DumpJson(ToJson(SampleVideo("hid01", "/x")), 2));
  f.dir.Write("lib/.hidden/video.mp4", "x");

  ASSERT_TRUE(f.store->ReconcileLibraryDir());
  auto videos = f.store->ListVideos().value();
  ASSERT_EQ(videos.size(), 1u);
  const auto& v = videos[0];
  const auto folder = lib / "Copied [copy01]";
  EXPECT_EQ(v.VideoID, "copy01");
  EXPECT_EQ(v.FolderPath, folder.string());
  EXPECT_EQ(v.MediaPath, (folder / "video.mp4").string());
  // The size is measured from the media on disk, the five bytes "12345".
  EXPECT_EQ(v.MediaSize, 5);
  // The item file did name a cover; the path is set by what the folder holds, not by what the file
  // says.
  EXPECT_EQ(v.CoverPath, "");  // no cover.jpg in the folder
  // Both times come from the item file, so a copied video keeps its age instead of counting as
  // new.
  EXPECT_EQ(v.CreatedAt, 111);
  EXPECT_EQ(v.UpdatedAt, 222);
  ASSERT_EQ(v.Subtitles.size(), 2u);
  EXPECT_EQ(v.Subtitles[0].Path, (folder / "video.en.srt").string());
  EXPECT_EQ(v.Subtitles[1].FileName, "video.zh.srt");
  EXPECT_EQ(v.Subtitles[1].Path, (folder / "video.zh.srt").string());
  EXPECT_TRUE(v.Subtitles[1].AutoGenerated);

  auto manifest = LibraryManifestFromJson(ParseJson(ReadAll(lib / "library.json")).value()).value();
  EXPECT_EQ(manifest.SchemaVersion, 1);
  ASSERT_EQ(manifest.Items.size(), 1u);
  EXPECT_EQ(manifest.Items[0].FolderName, "Copied [copy01]");
  EXPECT_EQ(manifest.Items[0].MediaFile, "video.mp4");
  EXPECT_EQ(ReadAll(lib / "library.json").find(lib.string()), std::string::npos) << "no absolute paths";
}

TEST(ReconcileTest, RowsMigrateBareIdFoldersAndTidyUp) {
  StoreFixture f;
  f.Open();
  const auto lib = f.DefaultLib();
  auto bare = lib / "abc1";
  auto item = SampleVideo("abc1", bare);
  item.Title = "Nice Title";
  item.Subtitles = {{"en", "video.en.srt", (bare / "video.en.srt").string(), "srt", false}};
  ASSERT_TRUE(f.store->UpsertVideo(item));
  f.dir.Write("lib/abc1/video.mp4", "m");
  f.dir.Write("lib/abc1/cover.jpg", "jpeg");
  f.dir.Write("lib/abc1/meta.json", "{}");
  f.dir.Write("lib/abc1/.staging-123/part", "x");
  // Upserting the row wrote an item file. With it gone, reconciliation writes a fresh one and
  // removes meta.json, which it does only when item.json is missing.
  stdfs::remove(bare / "item.json");
  // A task of a video that exists is stale once the video is there.
  ASSERT_TRUE(f.store->UpsertTask(SampleTask("old", "abc1", kStatusFailed)));

  // Another bare-id folder whose wanted name is already taken stays put.
  auto blocked = lib / "zzz9";
  auto other = SampleVideo("zzz9", blocked);
  other.Title = "Taken";
  ASSERT_TRUE(f.store->UpsertVideo(other));
  // An empty folder is enough to block the move. A POSIX rename may replace an empty directory, so
  // the check that the target exists is what keeps it from being overwritten.
  stdfs::create_directories(lib / "Taken [zzz9]");

  ASSERT_TRUE(f.store->ReconcileLibraryDir());
  auto moved = lib / "Nice Title [abc1]";
  auto v = f.store->GetVideo("abc1").value().value();
  EXPECT_EQ(v.FolderPath, moved.string());
  EXPECT_EQ(v.MediaPath, (moved / "video.mp4").string());
  EXPECT_EQ(v.CoverPath, (moved / "cover.jpg").string());
  EXPECT_EQ(v.Subtitles[0].Path, (moved / "video.en.srt").string());
  EXPECT_FALSE(stdfs::exists(bare));
  EXPECT_FALSE(stdfs::exists(moved / "meta.json"));
  EXPECT_FALSE(stdfs::exists(moved / ".staging-123"));
  // The item file must match the row after the rename, paths included, since a later scan or
  // another machine rebuilds the row from it.
  EXPECT_EQ(VideoItemFromJson(ParseJson(ReadAll(moved / "item.json")).value()).value(), v);
  EXPECT_FALSE(f.store->GetTask("old").value());
  EXPECT_EQ(f.store->GetVideo("zzz9").value()->FolderPath, blocked.string());
}

// Another folder of a video takes its row only when the row's own folder in
// this library is gone or has lost its media: beside a whole folder it is the
// leftover of a move cut short, an older copy.
TEST(ReconcileTest, AnotherFolderOfAVideoTakesTheRowOnlyFromABrokenFolder) {
  struct Case {
    const char* name;
    std::function<void(const stdfs::path& row_folder)> breakIt;
    bool moves;
  };
  const Case cases[] = {
      {"row's folder whole", [](const stdfs::path&) {}, false},
      {"row's folder without media", [](const stdfs::path& d) { stdfs::remove(d / "video.mp4"); }, true},
      {"row's folder gone", [](const stdfs::path& d) { stdfs::remove_all(d); }, true},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    f.Open();
    const auto other = f.DefaultLib() / "Other [v1]";
    const auto row_folder = f.DefaultLib() / "Talk [v1]";
    ASSERT_TRUE(f.store->UpsertVideo(SampleVideo("v1", other)));
    f.dir.Write("lib/Other [v1]/video.mp4", "older");
    // The same id upserted again points the row at the second folder, while the first keeps its
    // own item file and media. That leaves two readable folders for one video.
    ASSERT_TRUE(f.store->UpsertVideo(SampleVideo("v1", row_folder)));
    f.dir.Write("lib/Talk [v1]/video.mp4", "newer");
    // With the media removed, the first pass still records the row's media path, but the second
    // finds no file there. With the folder gone, nothing is recorded at all. Either way the other
    // folder may take the row.
    c.breakIt(row_folder);

    ASSERT_TRUE(f.store->ReconcileLibraryDir()) << c.name;
    EXPECT_EQ(f.store->GetVideo("v1").value()->FolderPath, (c.moves ? other : row_folder).string()) << c.name;
    EXPECT_TRUE(stdfs::exists(other / "video.mp4")) << c.name << ": the other folder stays";
  }
}

TEST(ReconcileTest, SetAndResetLibraryDir) {
  StoreFixture f;
  f.Open();
  auto blank = f.store->SetLibraryDir("   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "library directory cannot be empty");

  // The new folder already holds a copy of a video: the row follows it.
  auto old_folder = f.DefaultLib() / "V [vid01]";
  // This folder lies outside the library chosen below, so its media does not hold the row back and
  // the copy there can take it.
  ASSERT_TRUE(f.store->UpsertVideo(SampleVideo("vid01", old_folder)));
  auto moved = f.dir / "new lib" / "V [vid01]";
  f.dir.Write("new lib/V [vid01]/item.json", ReadAll(old_folder / "item.json"));
  f.dir.Write("new lib/V [vid01]/video.mp4", "m");
  // The outer spaces and the newline are trimmed, while the space inside "new lib" stays.
  ASSERT_TRUE(f.store->SetLibraryDir("  " + (f.dir / "new lib").string() + "\n"));
  EXPECT_EQ(f.store->LibraryDir(), f.dir / "new lib");
  EXPECT_EQ(f.store->GetVideo("vid01").value()->FolderPath, moved.string());
  EXPECT_TRUE(stdfs::exists(f.dir / "new lib" / "library.json"));

  ASSERT_TRUE(f.store->ResetLibraryDir());
  // Resetting stores the default path as an explicit setting rather than clearing it.
  EXPECT_EQ(f.store->GetSetting(kSettingLibraryDir).value(), f.DefaultLib().string());
}

// A refused folder leaves the setting, the rows and the disk as they were.
TEST(ReconcileTest, SetLibraryDirRefusesUnsafeFolders) {
  StoreFixture f;
  f.Open();
  auto video_folder = f.DefaultLib() / "V [vid01]";
  f.dir.Write("lib-file", "x");
  ASSERT_TRUE(f.store->UpsertVideo(SampleVideo("vid01", video_folder)));
  // The current library relative to itself is ".", which does not count as inside, so choosing it
  // again is accepted.
  ASSERT_TRUE(f.store->SetLibraryDir(f.DefaultLib().string()));

  // A read-only mount needs a mount of our own; without the privilege that row is skipped.
  auto ro = f.dir / "ro";
  stdfs::create_directories(ro);
  bool mounted = ::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;

  struct Case {
    const char* name;
    stdfs::path path;
    std::string_view want;
    bool run;
  };
  // Paths that do not exist yet are judged by their nearest existing parent: "lib-file/sub" climbs
  // to the file and "ro/new" to the mount. Dots are resolved before the inside check, so a detour
  // through ".." still lands in the library.
  const std::vector<Case> cases = {
      {"a file", f.dir / "lib-file", kLibraryDirNotFolder, true},
      {"below a file", f.dir / "lib-file" / "sub", kLibraryDirNotFolder, true},
      {"a video folder", video_folder, kLibraryDirInsideLibrary, true},
      {"deeper inside", f.DefaultLib() / "a" / "b", kLibraryDirInsideLibrary, true},
      {"inside through dots", f.DefaultLib() / ".." / f.DefaultLib().filename() / "x", kLibraryDirInsideLibrary, true},
      {"a read-only mount", ro, kLibraryDirReadOnly, mounted},
      {"below a read-only mount", ro / "new", kLibraryDirReadOnly, mounted},
  };
  for (const auto& c : cases) {
    if (!c.run) continue;
    auto st = f.store->SetLibraryDir(c.path.string());
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.want) << c.name;
    EXPECT_EQ(f.store->LibraryDir(), f.DefaultLib()) << c.name;
    EXPECT_EQ(f.store->GetVideo("vid01").value()->FolderPath, video_folder.string()) << c.name;
  }
  // The candidate is checked before any folder is made, so a refusal at that stage has nothing to
  // undo.
  EXPECT_FALSE(stdfs::exists(f.DefaultLib() / "a"));
  // A mount outlives the process that made it, so it is taken down here.
  if (mounted) ::umount(ro.c_str());

  // Not writable: permission bits bind only when not running as root.
  if (::geteuid() != 0) {
    auto locked = f.dir / "locked";
    stdfs::create_directories(locked);
    stdfs::permissions(locked, stdfs::perms::owner_read | stdfs::perms::owner_exec);
    auto st = f.store->SetLibraryDir((locked / "new").string());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), kLibraryDirNotWritable);
    stdfs::permissions(locked, stdfs::perms::owner_all);
  }

  // A folder that cannot be made takes back the parents made for it.
  auto too_long = f.store->SetLibraryDir((f.dir / "made" / std::string(300, 'x')).string());
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().message().starts_with("create library dir: ")) << too_long.error().message();
  EXPECT_FALSE(stdfs::exists(f.dir / "made"));
  EXPECT_EQ(f.store->LibraryDir(), f.DefaultLib());

  // The library itself, or a folder that merely contains it, is fine.
  EXPECT_TRUE(f.store->SetLibraryDir(f.DefaultLib().string()));
  EXPECT_TRUE(f.store->SetLibraryDir(f.dir.path().string()));
  // Reconciliation looks only at direct children of the library. The old library folder is now
  // such a child but has no item.json, so it is skipped and the row keeps its folder.
  EXPECT_EQ(f.store->GetVideo("vid01").value()->FolderPath, video_folder.string());
}

TEST(ReconcileTest, UnlistableLibraryIsReported) {
  StoreFixture f;
  f.Open();
  f.dir.Write("plainfile", "x");
  ASSERT_TRUE(f.store->SetSetting(kSettingLibraryDir, (f.dir / "plainfile").string()));
  // Listing a plain file fails with an error other than "not found", so it is reported instead of
  // passing as a library that is merely absent.
  EXPECT_FALSE(f.store->ReconcileLibraryDir());
}

}  // namespace
}  // namespace lumaread::library
