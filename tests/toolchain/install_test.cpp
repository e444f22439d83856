// Installs the real yt-dlp, ffmpeg and ffprobe programs of this machine through
// the real download path, served by a local HTTP server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"
#include "toolchain/archive_test_util.h"
#include "toolchain/manager.h"

namespace lumaread::toolchain {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using lumaread::testing::ReadAll;
using lumaread::testing::TempDir;
using lumaread::testing::TestHttpServer;

// These paths have to equal what the manager appends to its release base, character for character;
// otherwise the local server answers 404.
constexpr char kYtDlpPath[] = "/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux";
constexpr char kYtDlpSums[] = "/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS";
// Ends with a slash so that file names can be appended directly.
constexpr char kFFmpegDir[] = "/BtbN/FFmpeg-Builds/releases/download/latest/";
constexpr char kFFmpegArchive[] = "ffmpeg-master-latest-linux64-gpl.tar.xz";
// 256 * 1024 * 1024 bytes. The same number is spelled out in the expected messages of the failure
// test, so both have to change together.
constexpr int64_t kLimit = 268435456;

// Asks the program itself, so the tests need no fixed version number. Returns the first output
// line, the whole output if it has no newline, or "" if the run fails. Callers pass the line
// through parseDisplayVersion.
std::string SystemVersionLine(const std::string& program, const std::string& arg) {
  proc::Options o;
  o.argv = {program, arg};
  o.combine_output = true;
  auto r = proc::Run(Context::Background(), o);
  if (!r) return "";
  return r->out.substr(0, r->out.find('\n'));
}

// Everything in the managed folder, by name.
std::vector<std::string> BinEntries(const stdfs::path& bin) {
  std::vector<std::string> out;
  // With the error code a folder that does not exist yet gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(bin, ec)) out.push_back(e.path().filename().string());
  // Directory order is unspecified, and the tests compare the result with a sorted list.
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets a fresh folder and server and builds its own Manager from Opts(), so no installed
// file or cached version carries over from one test to the next. The served bytes are real
// programs because the manager runs a download with its version argument before accepting it.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ytdlp_ = ReadAll("/usr/bin/yt-dlp");
    ffmpeg_ = ReadAll("/usr/bin/ffmpeg");
    ffprobe_ = ReadAll("/usr/bin/ffprobe");
    // A fatal failure in SetUp skips the test body, so a machine without these programs stops here
    // and not in a confusing digest or version check.
    ASSERT_FALSE(ytdlp_.empty());
    ASSERT_FALSE(ffmpeg_.empty());
    ASSERT_FALSE(ffprobe_.empty());
  }

  // Every release base points at the local server, so a test can switch goos without reaching a
  // public host. The architecture is fixed because it is part of the download paths; goos keeps
  // its default unless a test sets it.
  Options Opts(std::chrono::milliseconds probe_timeout = 20s) {
    Options o;
    o.app_data_dir = dir_ / "data";
    o.executable_dir = dir_ / "app";
    o.goarch = "amd64";
    o.ytdlp_release_base = server_.BaseUrl();
    o.ffmpeg_linux_base = server_.BaseUrl();
    o.ffmpeg_macos_base = server_.BaseUrl();
    o.ffmpeg_windows_base = server_.BaseUrl();
    o.deno_release_base = server_.BaseUrl();
    o.binary_probe_timeout = probe_timeout;
    return o;
  }

  void ServeYtDlp() {
    server_.ServeBytes(kYtDlpPath, ytdlp_);
    // The wanted entry stands between two with wrong digests, so the lookup has to go by file name
    // and not by position. The name must match as a whole, since "yt-dlp_linux" is also the
    // beginning of "yt-dlp_linux_aarch64".
    server_.Reply(kYtDlpSums, 200,
                  std::string(64, '0') + "  yt-dlp.exe\n" + crypto::Sha256Hex(ytdlp_) + "  yt-dlp_linux\n" +
                      std::string(64, '1') + "  yt-dlp_linux_aarch64\n");
  }

  void ServeFFmpegTarXz() {
    const auto archive = dir_ / "ffmpeg.tar.xz";
    // The programs sit two folders deep among other entries, so the installer has to find them
    // inside the archive.
    ASSERT_TRUE(testutil::WriteArchive(archive, "tar.xz",
                                       {{"ffmpeg-master-latest-linux64-gpl/", "", true},
                                        {"ffmpeg-master-latest-linux64-gpl/bin/", "", true},
                                        {"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", ffmpeg_},
                                        {"ffmpeg-master-latest-linux64-gpl/bin/ffprobe", ffprobe_},
                                        {"ffmpeg-master-latest-linux64-gpl/LICENSE.txt", "GPL"}}));
    const std::string bytes = ReadAll(archive);
    server_.ServeBytes(std::string(kFFmpegDir) + kFFmpegArchive, bytes);
    // The published digest is that of the archive, not of the programs in it. The first line
    // belongs to another file and has to be passed over.
    server_.Reply(std::string(kFFmpegDir) + "checksums.sha256", 200,
                  crypto::Sha256Hex("other") + "  ffmpeg-master-latest-win64-gpl.zip\n" + crypto::Sha256Hex(bytes) +
                      "  " + kFFmpegArchive + "\n");
  }

  // Follows from app_data_dir in Opts(): the managed folder is its "bin" subfolder.
  stdfs::path Bin() const { return dir_ / "data" / "bin"; }

  TempDir dir_;
  TestHttpServer server_;
  Context::Ptr ctx_ = Context::Background();
  std::string ytdlp_, ffmpeg_, ffprobe_;
};

TEST_F(InstallTest, InstallsYtDlpAndStatusUsesTheCachedProbe) {
  ServeYtDlp();
  Manager m(Opts());
  std::vector<InstallProgress> reports;
  auto result = m.InstallYtDlp(ctx_, [&](const InstallProgress& p) { reports.push_back(p); });
  ASSERT_FALSE(result.error) << result.error->message();

  // The expected value goes through the same parser the manager's result is compared against, and
  // the check below makes sure that it is not two empty strings that agree.
  const std::string want_version = parseDisplayVersion("yt-dlp", SystemVersionLine("/usr/bin/yt-dlp", "--version"));
  ASSERT_FALSE(want_version.empty());
  const auto installed = Bin() / "yt-dlp";
  EXPECT_TRUE(result.status.Available);
  EXPECT_EQ(result.status.Path, installed.string());
  EXPECT_EQ(result.status.Source, kSourceManaged);
  EXPECT_EQ(result.status.Version, want_version);
  // Installed as the newest known version: no update offered right away.
  EXPECT_EQ(result.status.LatestVersion, want_version);
  EXPECT_FALSE(result.status.UpdateAvailable);
  EXPECT_EQ(ReadAll(installed), ytdlp_);
  struct stat st {};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  // The mask keeps only the permission bits, leaving out the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The listing also shows that no temporary download file stayed behind.
  EXPECT_EQ(BinEntries(Bin()), std::vector<std::string>{"yt-dlp"});

  // How many reports the download gives depends on how the body arrives. The checks therefore
  // count from both ends: the first two and the last two are fixed, which makes four the minimum.
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports.front().Stage, "downloading");
  EXPECT_EQ(reports.front().Percent, 0);
  EXPECT_EQ(reports.front().Message, "Downloading yt-dlp...");
  EXPECT_EQ(reports[1].Stage, "downloading");  // the first read always reports
  EXPECT_EQ(reports[1].Message, "Downloading yt-dlp (100%)");
  EXPECT_EQ(reports[reports.size() - 2].Stage, "verifying");
  EXPECT_EQ(reports[reports.size() - 2].Percent, 95);
  EXPECT_EQ(reports.back().Stage, "ready");
  EXPECT_EQ(reports.back().Percent, 100);
  EXPECT_EQ(reports.back().Message, "yt-dlp installed");

  // Requests carry the product's user agent.
  auto reqs = server_.RequestsFor(kYtDlpPath);
  // One request in total: the file is downloaded once, and neither the checksum step nor the probe
  // fetches it again.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("User-Agent"), UserAgent());

  // Status answers from the cache: with the file no longer runnable (size and
  // time unchanged) it still reports the version, so no process ran.
  ASSERT_EQ(::chmod(installed.c_str(), 0644), 0);
  ToolchainStatus s = m.Status(ctx_);
  EXPECT_TRUE(s.YtDlp.Available);
  EXPECT_EQ(s.YtDlp.Version, want_version);
  EXPECT_FALSE(s.Ready);  // no converter yet

  // EnsureYtDlp with the tool present makes no request.
  server_.ClearRequests();
  auto ensured = m.EnsureYtDlp(ctx_);
  ASSERT_TRUE(ensured);
  EXPECT_EQ(*ensured, installed.string());
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(InstallTest, InstallsFFmpegAndFFprobeFromOneTarXz) {
  ServeFFmpegTarXz();
  Manager m(Opts());
  std::vector<std::string> stages;
  // One call installs both programs, so the tool name is joined to the stage to tell their reports
  // apart.
  auto result = m.InstallFFmpeg(ctx_, [&](const InstallProgress& p) { stages.push_back(p.Tool + ":" + p.Stage); });
  ASSERT_FALSE(result.error) << result.error->message();

  const std::string want = parseDisplayVersion("ffmpeg", SystemVersionLine("/usr/bin/ffmpeg", "-version"));
  EXPECT_TRUE(result.ffmpeg.Available);
  EXPECT_EQ(result.ffmpeg.Version, want);
  EXPECT_EQ(result.ffmpeg.LatestVersion, want);
  EXPECT_TRUE(result.ffprobe.Available);
  EXPECT_EQ(result.ffprobe.Version, parseDisplayVersion("ffprobe", SystemVersionLine("/usr/bin/ffprobe", "-version")));
  EXPECT_EQ(result.ffprobe.LatestVersion, "");  // never checked
  EXPECT_EQ(ReadAll(Bin() / "ffmpeg"), ffmpeg_);
  EXPECT_EQ(ReadAll(Bin() / "ffprobe"), ffprobe_);
  EXPECT_EQ(BinEntries(Bin()), (std::vector<std::string>{"ffmpeg", "ffprobe"}));
  // Only the presence of these two stages is checked, not their order or number, so additional
  // progress reports do not break the test.
  EXPECT_NE(std::find(stages.begin(), stages.end(), "ffmpeg:extracting"), stages.end());
  EXPECT_NE(std::find(stages.begin(), stages.end(), "ffprobe:ready"), stages.end());

  // With the probe gone, EnsureFFmpeg still returns the converter at once.
  stdfs::remove(Bin() / "ffprobe");
  server_.ClearRequests();
  auto ensured = m.EnsureFFmpeg(ctx_);
  ASSERT_TRUE(ensured);
  EXPECT_EQ(*ensured, (Bin() / "ffmpeg").string());
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(InstallTest, ZipThroughRedirectWithChecksumSuffix) {
  // The redirecting source: the checksum sits beside the final file.
  const auto zip = dir_ / "ffmpeg.zip";
  ASSERT_TRUE(testutil::WriteArchive(zip, "zip", {{"ffmpeg", ffmpeg_}}));
  const auto probe_zip = dir_ / "ffprobe.zip";
  ASSERT_TRUE(testutil::WriteArchive(probe_zip, "zip", {{"ffprobe", ffprobe_}}));
  for (const auto& [tool, file] : {std::pair{"ffmpeg", zip}, std::pair{"ffprobe", probe_zip}}) {
    const std::string bytes = ReadAll(file);
    const std::string final_path = std::string("/download/macos/amd64/1700_7.0/") + tool + ".zip";
    // The Location is relative and is resolved against the redirecting URL. Five "../" climb out
    // of /redirect/latest/macos/amd64/release/ to the root, which gives
    // /download/macos/amd64/1700_7.0/ffmpeg.zip.
    server_.Redirect(std::string("/redirect/latest/macos/amd64/release/") + tool + ".zip", 302,
                     "../../../../../download/macos/amd64/1700_7.0/" + std::string(tool) + ".zip");
    server_.ServeBytes(final_path, bytes);
    // The document is a bare digest without a file name. It is served only beside the final path,
    // so appending ".sha256" to the redirecting URL would find nothing.
    server_.Reply(final_path + ".sha256", 200, crypto::Sha256Hex(bytes));
  }
  Options o = Opts();
  // Selects the redirecting source. The archives still hold this machine's programs, so the
  // version probe can run them.
  o.goos = "darwin";
  Manager m(o);
  // Nothing is installed yet, so this one call has to fetch both archives, as the check on ffprobe
  // shows.
  auto path = m.EnsureFFmpeg(ctx_);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(ReadAll(*path), ffmpeg_);
  EXPECT_EQ(ReadAll(Bin() / "ffprobe"), ffprobe_);
  EXPECT_EQ(server_.RequestsFor("/download/macos/amd64/1700_7.0/ffmpeg.zip.sha256").size(), 1u);
  EXPECT_EQ(BinEntries(Bin()), (std::vector<std::string>{"ffmpeg", "ffprobe"}));
}

TEST_F(InstallTest, PinnedDigestNeedsNoChecksumRequest) {
  server_.ServeBytes("/bin/tool", ytdlp_);
  Manager m(Opts());
  DownloadSpec spec;
  spec.URL = server_.Url("/bin/tool");
  // The surrounding spaces and the upper-case letters show that a pin is trimmed and compared
  // without regard to case.
  spec.ExpectedSHA256 = "  " + crypto::Sha256Hex(ytdlp_) + "\n";
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (auto& c : spec.ExpectedSHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A pinned digest takes precedence over the checksum address. No handler exists for this path,
  // and a request to it would show up in the server's log.
  spec.ChecksumURL = server_.Url("/never");
  m.SetSpecOverride("yt-dlp", spec);
  auto result = m.InstallYtDlp(ctx_);
  ASSERT_FALSE(result.error) << result.error->message();
  EXPECT_TRUE(server_.RequestsFor("/never").empty());
}

// Each failure leaves the previous executable untouched and nothing else behind.
TEST_F(InstallTest, FailuresKeepThePreviousExecutable) {
  // The true digest of the served file, so that in each case only the one thing under test is
  // wrong.
  const std::string good_digest = crypto::Sha256Hex(ytdlp_);
  const std::string script = "#!/bin/sh\necho old\n";
  // Sleeps far longer than the 500 ms probe timeout set below, so the probe always ends by
  // time-out.
  const std::string hang = "#!/bin/sh\nsleep 30\n";
  const std::string not_program = "this is not a program\n";
  const auto folder_zip = dir_ / "folder.zip";
  // Neither entry may be taken for the program: one has the right name but is a folder, the other
  // is a file whose name only begins with it.
  ASSERT_TRUE(testutil::WriteArchive(folder_zip, "zip", {{"sub/yt-dlp/", "", true}, {"sub/yt-dlp-other", "x"}}));
  const std::string folder_zip_bytes = ReadAll(folder_zip);

  server_.ServeBytes("/good", ytdlp_);
  server_.ServeBytes("/hang", hang);
  server_.ServeBytes("/not-program", not_program);
  server_.ServeBytes("/folder.zip", folder_zip_bytes);
  server_.Reply("/sums", 200, good_digest + "  yt-dlp_linux\n");
  server_.Reply("/sums-other", 200, good_digest + "  yt-dlp_macos\n");
  server_.Reply("/sums-404", 404, "nope");
  // One byte more than 1 MiB (1048576 + 1).
  server_.ServeBytes("/sums-huge", std::string(1048577, ' '));
  server_.Reply("/missing", 404, "nope");
  // Without a target the server sends a 302 that has no Location header.
  server_.Redirect("/redirect-nowhere", 302, std::nullopt);
  // Bodies past the limit, declared and not: generated, never held in memory.
  auto zeros = [](httplib::Response& res, bool declare) {
    auto provider = [](size_t offset, httplib::DataSink& sink) {
      static const std::string chunk(1 << 20, '\0');
      // The body is kLimit + 1 bytes long. After 256 chunks of 1 MiB the offset is 268435456, so
      // min(1048576, 1) sends one last byte, and the next call ends the body.
      if (offset >= static_cast<size_t>(kLimit) + 1) {
        sink.done();
        return true;
      }
      size_t n = std::min(chunk.size(), static_cast<size_t>(kLimit) + 1 - offset);
      return sink.write(chunk.data(), n);
    };
    if (declare) {
      res.set_content_provider(static_cast<size_t>(kLimit) + 1, "application/octet-stream",
                               [provider](size_t offset, size_t, httplib::DataSink& sink) {
                                 return provider(offset, sink);
                               });
    } else {
      // The body is produced after this handler has returned, so the counter lives on the heap and
      // is shared with the callback. Each request gets its own.
      auto sent = std::make_shared<size_t>(0);
      res.set_chunked_content_provider("application/octet-stream",
                                       [provider, sent](size_t, httplib::DataSink& sink) {
                                         static const std::string chunk(1 << 20, '\0');
                                         if (*sent >= static_cast<size_t>(kLimit) + 1) {
                                           sink.done();
                                           return true;
                                         }
                                         size_t n = std::min(chunk.size(), static_cast<size_t>(kLimit) + 1 - *sent);
                                         *sent += n;
                                         return sink.write(chunk.data(), n);
                                       });
    }
  };
  server_.Handle("GET", "/huge-declared", [zeros](const httplib::Request&, httplib::Response& res) { zeros(res, true); });
  server_.Handle("GET", "/huge-chunked", [zeros](const httplib::Request&, httplib::Response& res) { zeros(res, false); });

  struct Case {
    const char* name;
    DownloadSpec spec;
    std::string want;  // the whole message, or its start when prefix is set
    bool prefix = false;
  };
  auto url = [&](const char* p) { return server_.Url(p); };
  // A null sums leaves ChecksumURL empty and an empty pin means none, so a case sets only the
  // source of the digest it is about. ChecksumFile is the entry to look up in a checksum document.
  auto spec = [&](const char* file, const char* sums = nullptr, std::string pinned = "") {
    DownloadSpec s;
    s.URL = url(file);
    if (sums != nullptr) s.ChecksumURL = url(sums);
    s.ChecksumFile = "yt-dlp_linux";
    s.ExpectedSHA256 = std::move(pinned);
    return s;
  };
  // Has no pin, no checksum address and no suffix, so there is nothing to verify the download
  // against.
  DownloadSpec no_checksum;
  no_checksum.URL = url("/good");
  DownloadSpec suffix_redirect;
  suffix_redirect.URL = url("/redirect-nowhere");
  suffix_redirect.ChecksumSuffix = ".sha256";
  // The digest is correct, which lets the archive pass verification and moves the failure to the
  // extraction.
  DownloadSpec folder_only = spec("/folder.zip", nullptr, crypto::Sha256Hex(folder_zip_bytes));
  folder_only.ArchiveType = "zip";
  folder_only.EntryName = "yt-dlp";

  // The hanging program must stay last: the check after the loop takes its spec with cases.back().
  // Every other case can be moved freely, as each round restores the old executable first.
  std::vector<Case> cases = {
      {"no checksum", no_checksum, "refusing to install yt-dlp without SHA-256 checksum verification"},
      {"63-digit pin", spec("/good", nullptr, good_digest.substr(1)),
       "resolve yt-dlp checksum: invalid pinned SHA-256 for yt-dlp"},
      {"digest mismatch", spec("/good", nullptr, std::string(64, 'a')),
       "verify yt-dlp sha256 mismatch: expected " + std::string(64, 'a') + ", got " + good_digest},
      {"entry not in document", spec("/good", "/sums-other"),
       "resolve yt-dlp checksum: checksum entry for \"yt-dlp_linux\" not found"},
      {"checksum 404", spec("/good", "/sums-404"), "resolve yt-dlp checksum: checksum HTTP 404"},
      {"checksum too big", spec("/good", "/sums-huge"), "resolve yt-dlp checksum: checksum document exceeds limit"},
      {"download 404", spec("/missing", "/sums"), "download yt-dlp: unexpected HTTP 404"},
      {"declared too big", spec("/huge-declared", "/sums"), "download yt-dlp exceeds 268435456 byte limit"},
      {"counted too big", spec("/huge-chunked", "/sums"), "download yt-dlp exceeded 268435456 byte limit"},
      {"redirect without location", suffix_redirect,
       "resolve yt-dlp download URL: redirect HTTP 302 missing Location header"},
      {"folder entry only", folder_only, "extract yt-dlp zip: binary \"yt-dlp\" not found inside archive"},
      {"not a program", spec("/not-program", nullptr, crypto::Sha256Hex(not_program)),
       "verify yt-dlp executable: yt-dlp-download-", true},
      {"hangs on --version", spec("/hang", nullptr, crypto::Sha256Hex(hang)),
       "verify yt-dlp executable: yt-dlp-download-", true},
  };

  // The short time-out keeps the two runs of the hanging program brief.
  Manager m(Opts(/*probe_timeout=*/500ms));
  const auto old = Bin() / "yt-dlp";
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::create_directories(Bin());
    // Written anew in every round, so damage done by one case cannot be mistaken for the next
    // one's. Its content differs from every served file, so a replacement would be noticed.
    ASSERT_TRUE(fs::WriteFileAtomic(old, script, 0755));
    server_.ClearRequests();
    m.SetSpecOverride("yt-dlp", c.spec);
    auto result = m.InstallYtDlp(ctx_);
    ASSERT_TRUE(result.error);
    if (c.prefix) {
      EXPECT_TRUE(result.error->message().starts_with(c.want)) << result.error->message();
    } else {
      EXPECT_EQ(result.error->message(), c.want);
    }
    EXPECT_EQ(result.status.Error, result.error->message());
    // The status describes the failed attempt and not the folder: it says "missing" although the
    // old executable is still there.
    EXPECT_EQ(result.status.Source, kSourceMissing);
    EXPECT_EQ(ReadAll(old), script);
    EXPECT_EQ(BinEntries(Bin()), std::vector<std::string>{"yt-dlp"});
    // The refusal has to come before any transfer, so not even the file itself may have been
    // requested.
    if (std::string(c.name) == "no checksum") {
      EXPECT_TRUE(server_.Requests().empty());
    }
  }
  // The timed-out verification says so.
  m.SetSpecOverride("yt-dlp", cases.back().spec);
  auto hung = m.InstallYtDlp(ctx_);
  ASSERT_TRUE(hung.error);
  // The wrapping message keeps the kind of the underlying error, so callers can recognise a
  // time-out without reading the text.
  EXPECT_TRUE(hung.error->Is(ErrorKind::kDeadlineExceeded)) << hung.error->message();
}

TEST_F(InstallTest, ConcurrentInstallsRunOneAfterTheOther) {
  ServeYtDlp();
  // active counts the downloads inside the handler at the moment, most remembers the highest count
  // seen.
  std::atomic<int> active{0}, most{0};
  const std::string body = ytdlp_;
  server_.Handle("GET", kYtDlpPath, [&](const httplib::Request&, httplib::Response& res) {
    int now = ++active;
    int prev = most.load();
    // Raises most to now. When the exchange fails, prev is reloaded with the current value, so the
    // loop ends as soon as another thread has stored an equal or higher count.
    while (now > prev && !most.compare_exchange_weak(prev, now)) {
    }
    // Holds the request open long enough for a second install to overlap if nothing kept them
    // apart.
    server_.Pause(300ms);
    --active;
    res.set_content(body, "application/octet-stream");
  });
  Manager m(Opts());
  YtDlpInstallResult a, b;
  {
    // Both threads are joined at the end of this block, so a and b are complete before they are
    // read.
    std::jthread t1([&] { a = m.InstallYtDlp(ctx_); });
    std::jthread t2([&] { b = m.InstallYtDlp(ctx_); });
  }
  EXPECT_FALSE(a.error);
  EXPECT_FALSE(b.error);
  // The second caller waits and then downloads again; it does not take over the first one's
  // result.
  EXPECT_EQ(server_.RequestsFor(kYtDlpPath).size(), 2u);
  EXPECT_EQ(most.load(), 1);

  // A caller whose context ends while waiting gives up with its error.
  server_.Handle("GET", kYtDlpPath, [&](const httplib::Request&, httplib::Response& res) {
    server_.Pause(600ms);
    res.set_content(body, "application/octet-stream");
  });
  // Declared before the thread that writes to it, so it is destroyed only after that thread has
  // been joined at the end of the test.
  YtDlpInstallResult slow;
  std::jthread t([&] { slow = m.InstallYtDlp(ctx_); });
  // Gives the first install time to start. Its download is held for 600 ms, while the second
  // caller gives up after about 150 + 100 = 250 ms, well before its turn could come.
  std::this_thread::sleep_for(150ms);
  auto short_ctx = Context::WithTimeout(ctx_, 100ms);
  auto waited = m.InstallYtDlp(short_ctx);
  ASSERT_TRUE(waited.error);
  EXPECT_TRUE(waited.error->Is(ErrorKind::kDeadlineExceeded));
  EXPECT_EQ(waited.status.Error, "context deadline exceeded");
}

TEST_F(InstallTest, LatestVersionsAreCachedForTenMinutes) {
  // The version is the last part of the redirect target, and the trailing slash must not turn it
  // into an empty one. The year 2099 keeps it newer than the real program installed below.
  server_.Redirect("/yt-dlp/yt-dlp/releases/latest", 302,
                   "https://example.invalid/yt-dlp/yt-dlp/releases/tag/2099.01.02/");
  ServeYtDlp();
  ServeFFmpegTarXz();
  Manager m(Opts());
  // Not forced, but nothing is known yet, so a request is made all the same.
  ToolchainStatus s = m.CheckUpdates(ctx_, false);
  EXPECT_EQ(s.YtDlp.Source, kSourceMissing);
  EXPECT_EQ(s.YtDlp.LatestVersion, "");  // a missing tool gets no latest-version fields
  ASSERT_EQ(server_.RequestsFor("/yt-dlp/yt-dlp/releases/latest").size(), 1u);
  EXPECT_EQ(server_.RequestsFor("/yt-dlp/yt-dlp/releases/latest")[0].Header("User-Agent"), UserAgent());

  // Installing an older release keeps the newer known one.
  ASSERT_FALSE(m.InstallYtDlp(ctx_).error);
  ASSERT_FALSE(m.InstallFFmpeg(ctx_).error);
  // From here on the log shows only what the following checks send, not the downloads of the two
  // installs.
  server_.ClearRequests();
  s = m.CheckUpdates(ctx_, false);
  // This comes from the first check, made while the tool was missing: the answer was remembered
  // even though it was not shown then.
  EXPECT_EQ(s.YtDlp.LatestVersion, "2099.01.02");
  EXPECT_TRUE(s.YtDlp.UpdateAvailable);
  EXPECT_GT(s.YtDlp.CheckedAt, 0);
  // Linux ffmpeg has no latest-version source: it keeps its installed record.
  EXPECT_EQ(s.FFmpeg.LatestVersion, s.FFmpeg.Version);
  EXPECT_FALSE(s.FFmpeg.UpdateAvailable);
  EXPECT_EQ(s.FFprobe.LatestVersion, "");
  EXPECT_TRUE(s.Ready);
  EXPECT_TRUE(server_.RequestsFor("/yt-dlp/yt-dlp/releases/latest").empty());  // fresh: no request

  // Forced, with an answer that carries no tag: the old knowledge stays.
  server_.Redirect("/yt-dlp/yt-dlp/releases/latest", 302, "https://example.invalid/yt-dlp/yt-dlp/releases");
  s = m.CheckUpdates(ctx_, true);
  // The count proves that the forced check did ask, so the version below is kept knowledge and not
  // a skipped request.
  EXPECT_EQ(server_.RequestsFor("/yt-dlp/yt-dlp/releases/latest").size(), 1u);
  EXPECT_EQ(s.YtDlp.LatestVersion, "2099.01.02");
}

// The JavaScript runtime: a ZIP from its release downloads with the digest
// published beside it, probed and version-checked like the downloader.
TEST_F(InstallTest, InstallsDenoFromItsReleaseZipAndChecksItsLatestVersion) {
  // A script is enough because the probe only reads its output. The version has to be picked out
  // of the first line; the second line holds another number that must not be taken.
  const std::string deno = "#!/bin/sh\necho 'deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)'\necho 'v8 13.0'\n";
  const auto archive = dir_ / "deno.zip";
  ASSERT_TRUE(testutil::WriteArchive(archive, "zip", {{"deno", deno}}));
  const std::string bytes = ReadAll(archive);
  const std::string path = "/denoland/deno/releases/latest/download/deno-x86_64-unknown-linux-gnu.zip";
  server_.ServeBytes(path, bytes);
  server_.Reply(path + std::string(".sha256sum"), 200,
                crypto::Sha256Hex(bytes) + "  deno-x86_64-unknown-linux-gnu.zip\n");
  // The tag has a leading "v" that is dropped: "v2.2.0" is reported as "2.2.0" and compares as
  // newer than the installed 2.1.4.
  server_.Redirect("/denoland/deno/releases/latest", 302, "https://example.invalid/denoland/deno/releases/tag/v2.2.0");

  Manager m(Opts());
  EXPECT_EQ(m.Status(ctx_).Deno.Source, kSourceMissing);
  std::vector<InstallProgress> reports;
  auto result = m.InstallDeno(ctx_, [&](const InstallProgress& p) { reports.push_back(p); });
  ASSERT_FALSE(result.error) << result.error->message();
  EXPECT_EQ(result.status.Path, (Bin() / "deno").string());
  EXPECT_EQ(result.status.Version, "2.1.4");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().Message, "deno installed");
  EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const auto& p) { return p.Stage == "extracting"; }));
  EXPECT_EQ(BinEntries(Bin()), std::vector<std::string>{"deno"});
  EXPECT_FALSE(m.Status(ctx_).Ready);  // the runtime alone does not make the toolchain ready

  ToolchainStatus s = m.CheckUpdates(ctx_, true);
  EXPECT_EQ(s.Deno.Version, "2.1.4");
  EXPECT_EQ(s.Deno.LatestVersion, "2.2.0");
  EXPECT_TRUE(s.Deno.UpdateAvailable);
  EXPECT_EQ(*m.EnsureDeno(ctx_), (Bin() / "deno").string());

  // A digest that does not match leaves the installed runtime as it was.
  server_.Reply(path + std::string(".sha256sum"), 200, std::string(64, 'a') + "\n");
  auto bad = m.InstallDeno(ctx_);
  ASSERT_TRUE(bad.error);
  EXPECT_NE(bad.error->message().find("sha256 mismatch"), std::string::npos);
  EXPECT_EQ(ReadAll(Bin() / "deno"), deno);
  EXPECT_EQ(BinEntries(Bin()), std::vector<std::string>{"deno"});
}

// The user's choice of the system's copies: a tool on the search path wins
// over the managed one, and is listed with its version; off, only ours count.
TEST_F(InstallTest, SystemCopiesOnlyWhenChosen) {
  const auto sysdir = dir_ / "sysbin";
  stdfs::create_directories(sysdir);
  const auto tool = sysdir / "yt-dlp";
  std::ofstream(tool) << "#!/bin/sh\necho 2030.01.01\n";
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  const char* old = std::getenv("PATH");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("PATH", (sysdir.string() + ":" + saved).c_str(), 1);

  Manager m(Opts());
  // The system's copies are off by default, so the tool is missing although it is on the search
  // path.
  EXPECT_EQ(m.ResolvePath("yt-dlp").source, kSourceMissing);
  // The listing works without the choice being made. The test's folder comes first in PATH, so its
  // script is found before a yt-dlp of the machine.
  auto listed = m.SystemTools(ctx_);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].Name, "yt-dlp");
  EXPECT_EQ(listed[0].Path, tool.string());
  EXPECT_EQ(listed[0].Version, "2030.01.01");
  m.SetUseSystemTools(true);
  // The choice takes effect at the next call on the same manager; no restart is needed.
  ToolchainStatus s = m.Status(ctx_);
  EXPECT_EQ(s.YtDlp.Source, kSourceSystem);
  EXPECT_EQ(s.YtDlp.Version, "2030.01.01");
  EXPECT_TRUE(s.UseSystemTools);
  m.SetUseSystemTools(false);
  EXPECT_EQ(m.Status(ctx_).YtDlp.Source, kSourceMissing);
  ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(InstallTest, WindowsConverterVersionFromPlainText) {
  // Plain text in place of a redirect: the leading "v" and the newline are stripped, which leaves
  // "7.1.1".
  server_.Reply("/ffmpeg/builds/release-version", 200, "v7.1.1\n");
  server_.Reply("/custom-version", 200, "7.1 trailing words");
  Options o = Opts();
  o.goos = "windows";
  Manager m(o);
  EXPECT_EQ(*m.fetchLatestVersion(ctx_, "ffmpeg"), "7.1.1");
  m.refreshLatestVersion(ctx_, "ffmpeg", false);
  // An installed version with a build suffix. Only its leading number counts: 7.1 is older than
  // 7.1.1, so an update is offered, but it equals the 7.1 served later, so none is offered then.
  BinaryStatus installed{"ffmpeg", true, "/p", kSourceManaged, "7.1-essentials_build-www.gyan.dev", "", false, 0, ""};
  EXPECT_TRUE(m.applyCachedLatest("ffmpeg", installed).UpdateAvailable);

  m.SetLatestURL("ffmpeg", server_.Url("/custom-version"));
  // Forced, because the answer fetched just before is still fresh and would otherwise be kept.
  m.refreshLatestVersion(ctx_, "ffmpeg", true);
  BinaryStatus merged = m.applyCachedLatest("ffmpeg", installed);
  // Only the first word of the answer is used as the version.
  EXPECT_EQ(merged.LatestVersion, "7.1");
  EXPECT_FALSE(merged.UpdateAvailable);

  server_.Reply("/custom-version", 503, "busy");
  auto failed = m.fetchLatestVersion(ctx_, "ffmpeg");
  ASSERT_FALSE(failed);
  // An HTTP error comes back as an error with the status code, and the body "busy" is not read as
  // a version.
  EXPECT_EQ(failed.error().message(), "HTTP 503");
}

}  // namespace
}  // namespace lumaread::toolchain
