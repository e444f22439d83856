/*
 * Checks the tool manager against temporary directories in which small shell scripts play the
 * external programs. OptionsFor roots a manager in such a directory, so a script written to
 * data/bin becomes the managed copy that path resolution finds. The probing tests share a fixture
 * whose scripts append a line to one counter file per run, and the line count tells a cached or
 * shared result from a new process. The other tests start no script and check naming, search
 * order, the child environment, JSON text, merging of latest versions and download rows. Several
 * probing tests depend on real time, so their sleeps and limits have to be changed together.
 */
#include "toolchain/manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "core/process.h"
#include "tests/support/temp_dir.h"

namespace lumaread::toolchain {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using lumaread::testing::TempDir;

// An executable shell script at path.
void WriteScript(const stdfs::path& path, const std::string& body) {
  // The parent folder often does not exist yet, since OptionsFor only names data and app without
  // creating them.
  stdfs::create_directories(path.parent_path());
  {
    // Mode "w" truncates, so writing a script again replaces its body. The probing tests use this
    // to give a tool a new size.
    std::FILE* f = std::fopen(path.c_str(), "w");
    // A fatal assertion returns from this helper only; the calling test carries on after it.
    ASSERT_NE(f, nullptr);
    std::fputs(("#!/bin/sh\n" + body + "\n").c_str(), f);
    // The file must be closed before the script is started: the text is still buffered until then,
    // and Linux refuses to execute a file that is open for writing.
    std::fclose(f);
  }
  ::chmod(path.c_str(), 0755);
}

// Gives a manager its own data and app folders under dir. The 3 s limit is well above the longest
// delay (1 s) of a script that is meant to answer.
Options OptionsFor(const TempDir& dir) {
  Options o;
  o.app_data_dir = dir / "data";
  o.executable_dir = dir / "app";
  o.binary_probe_timeout = 3s;
  return o;
}

// Counts newline characters, so an unterminated last line would not count. The fake tools log with
// echo, which ends each entry with a newline.
int CountLines(const stdfs::path& p) {
  std::string s = lumaread::testing::ReadAll(p);
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

TEST(BinaryFileName, AddsExeOnlyOnWindowsAndOnlyOnce) {
  TempDir dir;
  Options o = OptionsFor(dir);
  o.goos = "windows";
  Manager win(o);
  EXPECT_EQ(win.binaryFileName("yt-dlp"), "yt-dlp.exe");
  EXPECT_EQ(win.binaryFileName("yt-dlp.exe"), "yt-dlp.exe");
  // The suffix test is case-sensitive, so ".EXE" is not recognised and gets a second suffix.
  EXPECT_EQ(win.binaryFileName("yt-dlp.EXE"), "yt-dlp.EXE.exe");
  // goos keeps its default here, so the expectation holds only where that default is not
  // "windows".
  Manager lin(OptionsFor(dir));
  EXPECT_EQ(lin.binaryFileName("ffmpeg"), "ffmpeg");
}

TEST(ChildEnv, PrependsManagedAndExtraFoldersToPath) {
  TempDir dir;
  Manager m(OptionsFor(dir));
  m.SetExtraPaths({"/opt/a", "/opt/b"});
  const std::string old_path = std::getenv("PATH");
  auto env = m.ChildEnv();
  // Counting the entries shows that the old PATH was rewritten in place rather than joined by a
  // second one.
  int path_entries = 0;
  for (const auto& e : env) {
    if (e.starts_with("PATH=")) {
      ++path_entries;
      EXPECT_EQ(e, "PATH=" + m.ManagedBinDir() + ":/opt/a:/opt/b:" + old_path);
    }
  }
  EXPECT_EQ(path_entries, 1);
  EXPECT_EQ(m.ManagedBinDir(), (dir / "data" / "bin").string());
}

TEST(ChildEnv, WindowsMatchesPathCaseInsensitivelyOrAppendsOne) {
  TempDir dir;
  Options o = OptionsFor(dir);
  o.goos = "windows";
  Manager m(o);
  // The environment belongs to the whole process, so PATH is saved here and put back before the
  // first assertion can end the test.
  const std::string saved = std::getenv("PATH");
  ::unsetenv("PATH");
  ::setenv("Path", "C:\\Windows", 1);
  auto env = m.ChildEnv();
  ::unsetenv("Path");
  // Taken with neither PATH nor Path set, which forces the branch that appends a new entry.
  auto env_without = m.ChildEnv();
  ::setenv("PATH", saved.c_str(), 1);

  std::vector<std::string> path_like;
  for (const auto& e : env) {
    if (strncasecmp(e.c_str(), "PATH=", 5) == 0) path_like.push_back(e);
  }
  ASSERT_EQ(path_like.size(), 1u);
  // The name is rewritten to upper case while the old value follows after the Windows separator.
  EXPECT_EQ(path_like[0], "PATH=" + m.ManagedBinDir() + ";C:\\Windows");
  // The new entry is pushed last, hence back(). With no old value there is no trailing separator
  // either.
  EXPECT_EQ(env_without.back(), "PATH=" + m.ManagedBinDir());
}

TEST(ResolvePath, OnlyManagedFilesCount) {
  TempDir dir;
  Manager m(OptionsFor(dir));
  // A folder with the tool's name is not the tool; the search path is never used.
  stdfs::create_directories(dir / "data" / "bin" / "yt-dlp");
  WriteScript(dir / "data" / "bin" / "ffmpeg", "echo hi");
  auto missing = m.ResolvePath("yt-dlp");
  EXPECT_EQ(missing.source, kSourceMissing);
  EXPECT_EQ(missing.path, "");
  // The script is never run here; a non-folder at the right path is enough to be found.
  auto found = m.ResolvePath("ffmpeg");
  EXPECT_EQ(found.source, kSourceManaged);
  EXPECT_EQ(found.path, (dir / "data" / "bin" / "ffmpeg").string());
  EXPECT_EQ(m.ResolvePath("ffprobe").source, kSourceMissing);
}

// Works from the last place searched to the first. Each new script must win over those already
// written, so the order is proved without deleting anything.
TEST(ResolveWhisperCLI, SearchOrder) {
  TempDir dir;
  Manager m(OptionsFor(dir));
  const auto beside = dir / "app" / "whisper" / "whisper-cli";
  // The Resources folder sits beside app, because the lookup goes to the parent of executable_dir
  // first.
  const auto resources = dir / "Resources" / "whisper" / "whisper-cli";
  const auto managed = dir / "data" / "bin" / "whisper-cli";
  const auto extra = dir / "extra" / "whisper-cli";
  // The first folder does not exist, which shows that the search moves on to the next extra path.
  m.SetExtraPaths({(dir / "nothing").string(), (dir / "extra").string()});

  // The search-path step only counts if there is no whisper-cli on this machine's PATH.
  const bool on_path = !proc::LookPath("whisper-cli").empty();
  if (!on_path) {
    EXPECT_EQ(m.ResolveWhisperCLI().source, kSourceMissing);
  }
  WriteScript(extra, "true");
  // A whisper-cli on the machine's PATH ranks before the extra folders and would be returned
  // instead, so these checks apply only without one.
  if (!on_path) {
    EXPECT_EQ(m.ResolveWhisperCLI().path, extra.string());
    EXPECT_EQ(m.ResolveWhisperCLI().source, kSourceSystem);
  }
  WriteScript(managed, "true");
  EXPECT_EQ(m.ResolveWhisperCLI().path, managed.string());
  EXPECT_EQ(m.ResolveWhisperCLI().source, kSourceManaged);
  WriteScript(resources, "true");
  EXPECT_EQ(m.ResolveWhisperCLI().path, resources.string());
  EXPECT_EQ(m.ResolveWhisperCLI().source, kSourceBundled);
  WriteScript(beside, "true");
  EXPECT_EQ(m.ResolveWhisperCLI().path, beside.string());
  EXPECT_EQ(m.ResolveWhisperCLI().source, kSourceBundled);
}

TEST(Json, KeysAndOmittedFields) {
  ToolchainStatus s;
  s.ManagedBinDir = "/x/bin";
  // Values are matched by position: name, available, path, source, version, latest version, update
  // flag, check time, error.
  s.YtDlp = {"yt-dlp", true, "/x/bin/yt-dlp", kSourceManaged, "2024.01.01", "2024.02.02", true, 1700, ""};
  s.FFmpeg = {"ffmpeg", false, "", kSourceMissing, "", "", false, 0, ""};
  s.FFprobe = {"ffprobe", false, "/x/bin/ffprobe", kSourceManaged, "", "", false, 0, "ffprobe failed: exit status 1"};
  s.Deno = {"deno", false, "", kSourceMissing, "", "", false, 0, ""};
  Json j = s;
  // The whole text is compared, so key order counts too. An empty latestVersion or error and a
  // zero checkedAt are left out, while an empty path or version is still written.
  EXPECT_EQ(DumpJson(j),
            R"({"managedBinDir":"/x/bin","ytDlp":{"name":"yt-dlp","available":true,"path":"/x/bin/yt-dlp",)"
            R"("source":"managed","version":"2024.01.01","latestVersion":"2024.02.02","updateAvailable":true,)"
            R"("checkedAt":1700},"ffmpeg":{"name":"ffmpeg","available":false,"path":"","source":"missing",)"
            R"("version":"","updateAvailable":false},"ffprobe":{"name":"ffprobe","available":false,)"
            R"("path":"/x/bin/ffprobe","source":"managed","version":"","updateAvailable":false,)"
            R"("error":"ffprobe failed: exit status 1"},"deno":{"name":"deno","available":false,"path":"",)" R"("source":"missing","version":"","updateAvailable":false},"useSystemTools":false,"ready":false})");
  Json p = InstallProgress{"ffmpeg", "downloading", 42.5, "Downloading ffmpeg (43%)"};
  // The raw string needs the extra j delimiter because the message ends in a parenthesis followed
  // by a quote, which would close a plain raw string.
  EXPECT_EQ(DumpJson(p), R"j({"tool":"ffmpeg","stage":"downloading","percent":42.5,"message":"Downloading ffmpeg (43%)"})j");
}

// Shared setup for the probing tests. bin and counter are built from dir, so dir has to stay
// declared before them.
class ProbeTest : public ::testing::Test {
 protected:
  TempDir dir;
  stdfs::path bin = dir / "data" / "bin";
  stdfs::path counter = dir / "runs";
  Context::Ptr ctx = Context::Background();

  // A fake tool that logs each run and prints version lines.
  void Tool(const std::string& name, const std::string& first_line, const std::string& extra = "") {
    // The extra text runs before the log line, so a script stopped during its sleep leaves no
    // trace in the counter. first_line becomes part of a printf format, so a percent sign in it
    // would be interpreted. The carriage return and second line check that only the trimmed first
    // line is used.
    WriteScript(bin / name, extra + "echo " + name + " >> '" + counter.string() + "'\nprintf '" + first_line +
                                "\\r\\nsecond line\\n'");
  }
};

TEST_F(ProbeTest, StatusReportsEachToolAndCachesByPathSizeAndTime) {
  Manager m(OptionsFor(dir));
  Tool("yt-dlp", "  2024.08.06  ");
  Tool("ffmpeg", "ffmpeg version 7.1-static Copyright (c) 2000");

  ToolchainStatus s = m.Status(ctx);
  EXPECT_TRUE(s.Ready);  // ffprobe missing does not matter
  EXPECT_EQ(s.YtDlp.Version, "2024.08.06");
  EXPECT_EQ(s.YtDlp.Source, kSourceManaged);
  EXPECT_TRUE(s.YtDlp.Available);
  EXPECT_EQ(s.FFmpeg.Version, "7.1-static");
  EXPECT_EQ(s.FFprobe.Source, kSourceMissing);
  EXPECT_FALSE(s.FFprobe.Available);
  EXPECT_EQ(s.FFprobe.Error, "");
  // Two runs, one for yt-dlp and one for ffmpeg. The missing ffprobe and deno start no process.
  EXPECT_EQ(CountLines(counter), 2);

  // Cached: no process runs.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.Status(ctx).FFmpeg.Version, "7.1-static");
  EXPECT_EQ(CountLines(counter), 2);

  // A file of another size is probed again.
  Tool("ffmpeg", "ffmpeg version 7.1.1-static-longer Copyright");
  EXPECT_EQ(m.Status(ctx).FFmpeg.Version, "7.1.1-static-longer");
  // Only ffmpeg ran again, taking the count from 2 to 3; yt-dlp still came from the cache.
  EXPECT_EQ(CountLines(counter), 3);

  // A tool that goes away is missing and loses its cache entry.
  stdfs::remove(bin / "yt-dlp");
  s = m.Status(ctx);
  EXPECT_FALSE(s.Ready);
  EXPECT_EQ(s.YtDlp.Source, kSourceMissing);
  EXPECT_EQ(s.YtDlp.Path, "");
}

TEST_F(ProbeTest, FailingToolIsUnavailableWithError) {
  Manager m(OptionsFor(dir));
  WriteScript(bin / "yt-dlp", "echo broken; exit 3");
  BinaryStatus s = m.probe(ctx, "yt-dlp", {"--version"});
  EXPECT_FALSE(s.Available);
  // The message is built from the file name and the exit code. What the script printed does not
  // appear in it.
  EXPECT_EQ(s.Error, "yt-dlp failed: exit status 3");
  EXPECT_EQ(s.Path, (bin / "yt-dlp").string());
  EXPECT_EQ(s.Version, "");
}

TEST_F(ProbeTest, TimeoutKeepsToolAvailableWithCachedVersion) {
  Options o = OptionsFor(dir);
  // Short enough to cut off the 30 s sleep quickly, yet long enough for the fast script used
  // further down to answer.
  o.binary_probe_timeout = 300ms;
  Manager m(o);
  // Never answered before: available, no version, no error.
  WriteScript(bin / "yt-dlp", "sleep 30");
  auto start = std::chrono::steady_clock::now();
  BinaryStatus s = m.probe(ctx, "yt-dlp", {"--version"});
  // Far below the script's 30 s, so the probe cannot have waited for the script to finish by
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(s.Available);
  EXPECT_EQ(s.Version, "");
  EXPECT_EQ(s.Error, "");

  // A script that answers puts a version into the cache, which the next step falls back on.
  Tool("yt-dlp", "2024.01.01");
  EXPECT_EQ(m.probe(ctx, "yt-dlp", {"--version"}).Version, "2024.01.01");
  // The changed size defeats the cache match, so this script really is started and times out. The
  // version then comes from the older entry for the same path.
  WriteScript(bin / "yt-dlp", "sleep 30 # now hangs, and has another size");
  s = m.probe(ctx, "yt-dlp", {"--version"});
  EXPECT_TRUE(s.Available);
  EXPECT_EQ(s.Version, "2024.01.01");
  EXPECT_EQ(s.Error, "");

  // Called directly, the check reports the deadline error that probe turns into an available
  // status.
  auto err = m.runVersionCheck(ctx, (bin / "yt-dlp").string(), {"--version"});
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().Is(ErrorKind::kDeadlineExceeded));
  EXPECT_EQ(err.error().message(), "yt-dlp failed: context deadline exceeded");
}

// The 0.4 s sleeps keep a probe running long enough for other threads to join it. A thread that
// comes later finds the cached result, so the count stays the same either way.
TEST_F(ProbeTest, ConcurrentStatusCallsShareOneProcessPerTool) {
  Manager m(OptionsFor(dir));
  Tool("yt-dlp", "2024.05.05", "sleep 0.4\n");
  Tool("ffmpeg", "ffmpeg version 6.0 x", "sleep 0.4\n");
  Tool("ffprobe", "ffprobe version 6.0 x", "sleep 0.4\n");
  std::vector<ToolchainStatus> results(4);
  {
    std::vector<std::jthread> threads;
    // r refers to a different vector element in each round, so the threads never write to the same
    // status. The jthreads join at the end of the block, before the results are read.
    for (auto& r : results) threads.emplace_back([&] { r = m.Status(ctx); });
  }
  for (const auto& r : results) {
    EXPECT_EQ(r.YtDlp.Version, "2024.05.05");
    EXPECT_EQ(r.FFmpeg.Version, "6.0");
    EXPECT_EQ(r.FFprobe.Version, "6.0");
  }
  // Three runs in total, one per installed tool, although four threads asked for each of them.
  EXPECT_EQ(CountLines(counter), 3);
}

TEST_F(ProbeTest, JoinedProbeGivesUpWhenItsContextEnds) {
  Manager m(OptionsFor(dir));
  Tool("yt-dlp", "2024.05.05", "sleep 1\n");
  // Declared after the manager, so it is joined before the manager is destroyed.
  std::jthread leader([&] { m.probe(ctx, "yt-dlp", {"--version"}); });
  // Gives the leader time to register its probe, so that the second call joins it instead of
  // starting its own. About 800 ms of the script's sleep are then left.
  std::this_thread::sleep_for(200ms);
  auto short_ctx = Context::WithTimeout(ctx, 100ms);
  auto start = std::chrono::steady_clock::now();
  BinaryStatus s = m.probe(short_ctx, "yt-dlp", {"--version"});
  // The joined call should end after about 100 ms. A limit of 700 ms is below the roughly 800 ms
  // the leader still needs, so passing shows that it did not wait for the result.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);
  EXPECT_TRUE(s.Available);
  EXPECT_EQ(s.Version, "");
  EXPECT_EQ(s.Path, (bin / "yt-dlp").string());
}

TEST(LatestCache, RecordingAndMerging) {
  TempDir dir;
  Manager m(OptionsFor(dir));
  // The build suffix is ignored in comparisons: this counts as 7.1, which is older than 7.1.1.
  BinaryStatus installed{"ffmpeg", true, "/p", kSourceManaged, "7.1-essentials_build", "", false, 0, ""};
  // Empty cache: unchanged.
  EXPECT_EQ(m.applyCachedLatest("ffmpeg", installed).LatestVersion, "");

  // The surrounding spaces must be gone from the stored version.
  m.recordInstalledAsLatest("ffmpeg", " 7.1.1 ");
  BinaryStatus merged = m.applyCachedLatest("ffmpeg", installed);
  EXPECT_EQ(merged.LatestVersion, "7.1.1");
  EXPECT_TRUE(merged.UpdateAvailable);
  EXPECT_GT(merged.CheckedAt, 0);

  // An older installed version keeps the newer known release.
  m.recordInstalledAsLatest("ffmpeg", "7.0");
  EXPECT_EQ(m.applyCachedLatest("ffmpeg", installed).LatestVersion, "7.1.1");
  // A newer one replaces it: no update right after installing it.
  m.recordInstalledAsLatest("ffmpeg", "7.2");
  // The status now carries the version just recorded, so both sides are equal and the flag must go
  // down.
  installed.Version = "7.2";
  merged = m.applyCachedLatest("ffmpeg", installed);
  EXPECT_EQ(merged.LatestVersion, "7.2");
  EXPECT_FALSE(merged.UpdateAvailable);
  // A blank version is ignored and must not wipe the known release.
  m.recordInstalledAsLatest("ffmpeg", "   ");
  EXPECT_EQ(m.applyCachedLatest("ffmpeg", installed).LatestVersion, "7.2");

  // Unavailable or version-less statuses get the fields but never an update flag.
  installed.Available = false;
  // 1.0 is older than 7.2 and would normally raise the flag; being unavailable has to suppress it.
  installed.Version = "1.0";
  merged = m.applyCachedLatest("ffmpeg", installed);
  EXPECT_EQ(merged.LatestVersion, "7.2");
  EXPECT_FALSE(merged.UpdateAvailable);
  // Other tools are untouched.
  EXPECT_EQ(m.applyCachedLatest("ffprobe", installed).LatestVersion, "");
}

TEST(DownloadSpecs, BuiltInRowsPerPlatform) {
  TempDir dir;
  struct Case {
    const char* goos;
    const char* goarch;
    const char* tool;
    const char* url;  // nullptr: unsupported
    const char* archive;
    const char* entry;
    const char* checksum_url;
    const char* checksum_file;
    const char* suffix;
  } cases[] = {
      {"linux", "amd64", "yt-dlp", "Y/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux", "", "",
       "Y/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS", "yt-dlp_linux", ""},
      {"linux", "arm64", "yt-dlp", "Y/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux_aarch64", "", "",
       "Y/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS", "yt-dlp_linux_aarch64", ""},
      {"windows", "amd64", "yt-dlp", "Y/yt-dlp/yt-dlp/releases/latest/download/yt-dlp.exe", "", "",
       "Y/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS", "yt-dlp.exe", ""},
      {"linux", "amd64", "ffprobe", "L/BtbN/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-linux64-gpl.tar.xz",
       "tar.xz", "ffprobe", "L/BtbN/FFmpeg-Builds/releases/download/latest/checksums.sha256",
       "ffmpeg-master-latest-linux64-gpl.tar.xz", ""},
      {"windows", "amd64", "ffmpeg", "W/ffmpeg/builds/ffmpeg-release-essentials.zip", "zip", "ffmpeg.exe",
       "W/ffmpeg/builds/ffmpeg-release-essentials.zip.sha256", "", ""},
      {"darwin", "arm64", "ffprobe", "M/redirect/latest/macos/arm64/release/ffprobe.zip", "zip", "ffprobe", "", "",
       ".sha256"},
      {"linux", "386", "ffmpeg", nullptr, "", "", "", "", ""},
      {"freebsd", "amd64", "yt-dlp", nullptr, "", "", "", "", ""},
      {"linux", "amd64", "whisper-cli", nullptr, "", "", "", "", ""},
  };
  // A fresh manager per row, because platform and base addresses are passed in through its
  // options.
  for (const auto& c : cases) {
    Options o = OptionsFor(dir);
    o.goos = c.goos;
    o.goarch = c.goarch;
    // One-letter bases keep the expected strings short and show which base a row was built from.
    o.ytdlp_release_base = "Y";
    o.ffmpeg_linux_base = "L";
    o.ffmpeg_windows_base = "W";
    o.ffmpeg_macos_base = "M";
    Manager m(o);
    auto spec = m.downloadSpec(c.tool);
    // Adds the platform and tool to failure messages; without it, a failing row could not be told
    // from the others.
    SCOPED_TRACE(std::string(c.goos) + "/" + c.goarch + " " + c.tool);
    if (c.url == nullptr) {
      ASSERT_FALSE(spec);
      EXPECT_EQ(spec.error().message(),
                std::string("unsupported platform ") + c.goos + "/" + c.goarch + " for self-managed " + c.tool);
      // Unsupported rows have no spec to look into, so their remaining columns are not read.
      continue;
    }
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->URL, c.url);
    EXPECT_EQ(spec->ArchiveType, c.archive);
    EXPECT_EQ(spec->EntryName, c.entry);
    EXPECT_EQ(spec->ChecksumURL, c.checksum_url);
    EXPECT_EQ(spec->ChecksumFile, c.checksum_file);
    EXPECT_EQ(spec->ChecksumSuffix, c.suffix);
  }
  // An override wins.
  Manager m(OptionsFor(dir));
  // Only the fields this check needs are set. The address matches no built-in row, so seeing it
  // again proves that the override was used.
  DownloadSpec custom;
  custom.URL = "http://x/y";
  custom.ExpectedSHA256 = "abc";
  m.SetSpecOverride("yt-dlp", custom);
  EXPECT_EQ(m.downloadSpec("yt-dlp")->URL, "http://x/y");
}

}  // namespace
}  // namespace lumaread::toolchain
