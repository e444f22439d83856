/*
 * Drives the updater's Manager from end to end against a loopback HTTP server, with real packages
 * built by dpkg-deb and shell scripts in place of the system's installers. A test first puts a
 * signed manifest, and often a package, on the server, builds a Manager through the fixture's
 * Make, and then calls Check, Download or InstallAndRestart. It judges the result by the returned
 * state, the states collected through the change callback, the requests the server saw and the
 * files left on disk. Managers made in one test share the temporary directory, settings and
 * server, so a second Make acts as a restart that finds what the first one left behind.
 */
#include "updater/manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/crypto.h"
#include "core/fs.h"
#include "core/version.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace lumaread::updater {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using lumaread::testing::ReadAll;
using lumaread::testing::TempDir;
using lumaread::testing::TestHttpServer;

// Repeatable filler: the same n and seed give the same bytes, so a body built twice compares
// equal.
std::string Bytes(size_t n, unsigned seed = 3) {
  std::string s(n, '\0');
  // i * 131 alone repeats every 256 bytes; the i / 509 term shifts the pattern by one every 509
  // bytes. With seed 3, byte 0 is 21, byte 1 is 152, and byte 509 is 141 where it would be 140
  // without the shift.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 509) & 0xff);
  return s;
}

// Settings in memory, with a switch to make writes fail.
class MemorySettings : public library::SettingsStore {
 public:
  // A key that was never stored reads as an empty string and not as an error, so a manager on
  // fresh settings sees "" for the auto-check flag and the public key.
  Result<std::string> GetSetting(std::string_view key) override {
    std::lock_guard lock(mu);
    auto it = values.find(std::string(key));
    return it == values.end() ? std::string() : it->second;
  }
  Status SetSetting(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mu);
    // Fails before the map is touched, so the old value survives a refused write.
    if (fail_writes) return Fail("database is locked");
    values[std::string(key)] = std::string(value);
    return Ok();
  }
  // Guards the map against a manager's background thread. The tests that reach into values
  // directly do so while no background loop is running.
  std::mutex mu;
  std::map<std::string, std::string> values;
  bool fail_writes = false;
};

// Every published state, in order.
struct Published {
  // Add can run on a download or background thread while the test thread waits or reads, so the
  // list is touched only under this lock.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<State> states;
  // Runs as the manager's change callback; it stores a copy and wakes WaitFor to look again.
  void Add(const State& s) {
    std::lock_guard lock(mu);
    states.push_back(s);
    cv.notify_all();
  }
  // Looks through the whole history, not just the newest state, so a stage that came and went
  // before the call still counts. Returns false after 20 seconds without a match. The predicate
  // runs with mu held and must not call back into this object, or it would deadlock.
  bool WaitFor(const std::function<bool(const State&)>& pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] { return std::any_of(states.begin(), states.end(), pred); });
  }
  // Returns a copy so that a caller can walk the states while the manager goes on publishing.
  std::vector<State> All() {
    std::lock_guard lock(mu);
    return states;
  }
};

// A fixed signing key for the tests' update server.
const std::string kPrivateKey = crypto::HexDecode("4cc0bbe6d2fb48242cf0f6ae9e468999c0b87fd57e9eccb90b6ea340e32da108").value();
// Derived from the signing key, so the key given to the manager always matches what SignatureFile
// signs with by default.
std::string PublicKeyHex() { return crypto::HexEncode(crypto::Ed25519PublicKey(kPrivateKey).value()); }
// Builds the line "ed25519 <key id> <signature hex>" over the exact bytes of body. The key id
// follows priv, so signing with another key also changes the id, and the manager can report a
// wrong key instead of a bad signature.
std::string SignatureFile(std::string_view body, const std::string& priv = kPrivateKey) {
  std::string pub = crypto::Ed25519PublicKey(priv).value();
  return "ed25519 " + KeyID(pub) + " " + crypto::HexEncode(crypto::Ed25519Sign(priv, body).value()) + "\n";
}

// Gives back the raw status of std::system; callers only compare it with 0, which means the
// command succeeded.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// A program on the stand-in PATH: a shell script.
void WriteProgram(const stdfs::path& file, const std::string& script) {
  fs::MakeDirs(file.parent_path()).value();
  fs::WriteFileAtomic(file, "#!/bin/sh\n" + script).value();
  // Replaces the whole mode with 0750. Without the execute bit the script could not be started as
  // a program.
  stdfs::permissions(file, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec);
}

// Puts the download under platforms[key] and nowhere at the top level; tests of the top-level form
// build their JSON by hand. A size of 0 stands for a manifest that does not know the size.
std::string ManifestFor(const std::string& version, const std::string& url, const std::string& digest, int64_t size,
                        const std::string& key = "linux-amd64") {
  // The notes carry blanks on both sides so that a check can show they are trimmed.
  Json j = {{"version", version},
            {"notes", "  Faster subtitles.  "},
            {"publishedAt", "2026-12-01T10:00:00Z"},
            {"platforms", {{key, {{"downloadUrl", url}, {"sha256", digest}, {"size", size}}}}}};
  return DumpJson(j);
}

// Managers are locals of the test bodies, so they are destroyed before the fixture's members. That
// order matters: each manager keeps a pointer to settings and a callback that uses published.
class UpdaterTest : public ::testing::Test {
 protected:
  // A manager whose update server is the loopback server (through the
  // environment override, as a test build would point it).
  std::unique_ptr<Manager> Make(Options o = {}, bool with_key = true) {
    // A test that brings its own lookup keeps it; otherwise the update URL is the loopback
    // server's. The URL is captured by value because the lambda outlives this block.
    if (!o.getenv) {
      std::string url = server.Url("/desktop/latest.json");
      o.getenv = [url](const char* name) -> std::optional<std::string> {
        // The string_view makes this compare the text; two const char pointers would compare
        // addresses. Other names read as unset, so the real environment has no influence.
        if (std::string_view(name) == kEnvUpdateURL) return url;
        return std::nullopt;
      };
    }
    // Set after the caller's options and overriding them, so the expected platform entry is the
    // same on whatever machine the tests are built.
    o.platform_key = "linux-amd64";
    // Short enough that a server which holds its reply for 5 seconds runs into the limit and the
    // test stays quick.
    o.manifest_timeout = 700ms;
    // Without this the options keep BuildPublicKey(), which the test of a build without a key
    // expects to be empty.
    if (with_key) o.public_key = PublicKeyHex();
    // The machine's own apt sources never decide a test.
    if (o.apt_source == Options().apt_source) o.apt_source = (dir.path() / "lumaread.sources").string();
    // Only the stand-in programs of bin/ (and the real dpkg-deb) are found.
    if (o.search_path.empty()) o.search_path = bin().string();
    // Make runs several times in one test, and creating a link that already exists throws. The
    // link is needed because search_path names only bin/, while the manager reads a package's
    // fields with dpkg-deb.
    if (!fs::Exists(bin() / "dpkg-deb")) {
      fs::MakeDirs(bin()).value();
      stdfs::create_symlink("/usr/bin/dpkg-deb", bin() / "dpkg-deb");
    }
    // The data directory is the same for each manager of a test, so a package downloaded by one is
    // found in the cache by the next.
    auto m = std::make_unique<Manager>(dir.path() / "data", &settings, o);
    // States of all managers made in one test go into a single list, in the order they were
    // published.
    m->SetOnChange([this](const State& s) { published.Add(s); });
    return m;
  }

  // The directory given as search_path; a program exists for the manager when a script or link of
  // that name lies here.
  stdfs::path bin() const { return dir.path() / "bin"; }

  // The manifest and its signature, as the release script publishes them.
  void Publish(const std::string& manifest) {
    // Serves and signs the very same string. The signature covers exact bytes, so parsing and
    // dumping the JSON again between the two steps could invalidate it.
    server.ReplyJson("/desktop/latest.json", 200, manifest);
    server.Reply("/desktop/latest.json.sig", 200, SignatureFile(manifest));
  }

  // A real package with these control fields and about payload bytes of
  // incompressible content.
  std::string Deb(const std::string& version, size_t payload, const std::string& package = "lumaread",
                  const std::string& arch = "amd64") {
    // The name holds all four parameters, so packages that differ only in architecture or payload
    // size get their own folder and file.
    std::string name = package + "_" + version + "_" + arch + "_" + std::to_string(payload);
    stdfs::path root = dir.path() / "debs" / name;
    dir.Write("debs/" + name + "/DEBIAN/control", "Package: " + package + "\nVersion: " + version +
                                                       "\nArchitecture: " + arch +
                                                       "\nMaintainer: T <t@example.org>\nDescription: t\n");
    dir.Write("debs/" + name + "/usr/share/lumaread/payload", Bytes(payload));
    // Appended as text because the name itself contains dots. Replacing the extension of
    // lumaread_9.0.0_amd64_1000 would give lumaread_9.0.deb, the same file for different
    // architectures and sizes.
    stdfs::path deb = root.string() + ".deb";
    // -Znone stores the payload uncompressed, so the file is about as large as asked and the timed
    // downloads last as long as planned. --root-owner-group records root as owner without running
    // as root. EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_EQ(Shell("dpkg-deb -Znone --root-owner-group --build '" + root.string() + "' '" + deb.string() +
                    "' >/dev/null"),
              0);
    return ReadAll(deb);
  }

  // Serves an installer of version v at /dl/<name> and a manifest naming it.
  std::string ServeRelease(const std::string& version, const std::string& body, const std::string& name = "lumaread_amd64.deb") {
    // The version is part of the path, so releases served in one test do not replace each other.
    std::string path = "/dl/" + version + "/" + name;
    server.ServeBytes(path, body);
    // Digest and size come from the body actually served, whatever it contains. A package whose
    // control fields contradict version therefore passes the digest check and gets as far as the
    // check of those fields.
    Publish(ManifestFor(version, server.Url(path), crypto::Sha256Hex(body), static_cast<int64_t>(body.size())));
    return path;
  }

  // Counts since the last ClearRequests, or since the start of the test when there was none.
  size_t RequestsFor(const std::string& path) { return server.RequestsFor(path).size(); }

  // Declared first and so destroyed last, after the server and the collected states are gone.
  TempDir dir;
  TestHttpServer server;
  MemorySettings settings;
  Published published;
};

// Publishes one manifest per case and checks it with a fresh manager. A manifest that offers
// nothing for linux-amd64, or has no version, counts as up to date and not as an error.
TEST_F(UpdaterTest, CheckReadsTheManifestForThisPlatform) {
  const std::string url = "https://downloads.example.org/lumaread_9.0.0_amd64.deb";
  const std::string digest(64, 'a');
  struct Case {
    const char* name;
    Json manifest;
    const char* stage;
    const char* latest;
    const char* download_url;
  };
  Json other_key_only = {{"version", "9.0.0"},
                         {"platforms", {{"windows-amd64", {{"downloadUrl", url}, {"sha256", digest}}}}}};
  // The platform name matches regardless of case, and the version is reported as written, with its
  // "v".
  Json upper_case_top_level = {{"version", "v9.0.0"}, {"platform", "LINUX-AMD64"}, {"downloadUrl", url}, {"sha256", digest}};
  Json other_top_level = {{"version", "9.0.0"}, {"platform", "windows-amd64"}, {"downloadUrl", url}, {"sha256", digest}};
  // A platform entry whose URL is only blanks counts as absent, so the top-level download is
  // taken.
  Json blank_entry_falls_back = {{"version", "9.0.0"},
                                 {"downloadUrl", url},
                                 {"sha256", digest},
                                 {"platforms", {{"linux-amd64", {{"downloadUrl", "  "}, {"sha256", digest}}}}}};
  // Taken from the build so that the "equal" cases hold for whatever version is compiled in. The
  // fixed 0.0.9 and 9.0.0 need a build version that lies between them. The cases keep pointers
  // into this string and into url, so both must outlive the table.
  const std::string current(kAppVersion);
  const Case cases[] = {
      {"newer", ParseJson(ManifestFor("9.0.0", url, digest, 1234)).value(), kStageAvailable, "9.0.0", url.c_str()},
      {"equal", ParseJson(ManifestFor(current, url, digest, 1234)).value(), kStageUpToDate, current.c_str(), ""},
      {"equal with v and suffix", ParseJson(ManifestFor("v" + current + "-rc1", url, digest, 1)).value(), kStageUpToDate,
       current.c_str(), ""},
      {"older", ParseJson(ManifestFor("0.0.9", url, digest, 1234)).value(), kStageUpToDate, current.c_str(), ""},
      {"another platform only", other_key_only, kStageUpToDate, current.c_str(), ""},
      {"upper-case top-level platform", upper_case_top_level, kStageAvailable, "v9.0.0", url.c_str()},
      {"top-level for another platform", other_top_level, kStageUpToDate, current.c_str(), ""},
      {"blank platform entry, top-level download", blank_entry_falls_back, kStageAvailable, "9.0.0", url.c_str()},
      {"no version", Json{{"downloadUrl", url}, {"sha256", digest}}, kStageUpToDate, current.c_str(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Publish(DumpJson(c.manifest));
    // A new manager per case, so no earlier result or check throttle carries over.
    auto m = Make();
    State s = m->Check(Context::Background(), true);
    EXPECT_EQ(s.Stage, c.stage);
    EXPECT_EQ(s.LatestVersion, c.latest);
    EXPECT_EQ(s.DownloadURL, c.download_url);
    EXPECT_TRUE(s.Error.empty()) << s.Error;
    EXPECT_GT(s.LastCheckedAt, 0);
    if (s.Stage == std::string(kStageUpToDate)) {
      // The details of a release must be missing from the JSON altogether when there is none, not
      // present as empty strings or zeros.
      Json j;
      to_json(j, s);
      for (const char* key : {"releaseNotes", "publishedAt", "downloadUrl", "sha256", "totalBytes", "percent", "downloadedPath"}) {
        EXPECT_FALSE(j.contains(key)) << key;
      }
    }
  }
}

// Sends padded notes and an upper-case digest through a check and expects them trimmed and
// lower-cased: 64 times "F" comes back as 64 times "f".
TEST_F(UpdaterTest, CheckCarriesTheReleaseDetailsAndRequestHeaders) {
  Publish(ManifestFor("9.1.0", "https://x.example/u.deb", std::string(64, 'F'), 5000));
  auto m = Make();
  State s = m->Check(Context::Background(), true);
  ASSERT_EQ(s.Stage, kStageAvailable);
  EXPECT_EQ(s.ReleaseNotes, "Faster subtitles.");
  EXPECT_EQ(s.PublishedAt, "2026-12-01T10:00:00Z");
  EXPECT_EQ(s.SHA256, std::string(64, 'f'));
  EXPECT_EQ(s.TotalBytes, 5000);
  EXPECT_FALSE(s.CanAutoInstall);
  auto reqs = server.RequestsFor("/desktop/latest.json");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("User-Agent"), UserAgent());
  EXPECT_EQ(reqs[0].Header("Cache-Control"), "no-cache");
  // The visible check went through "checking" and every change got a higher revision.
  auto all = published.All();
  // One visible check publishes exactly twice, "checking" and then the result, and the returned
  // state is the one published last.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Stage, kStageChecking);
  EXPECT_LT(all[0].Revision, all[1].Revision);
  EXPECT_EQ(all[1].Revision, s.Revision);
}

// Runs each kind of failure through a visible check. The message must name the step that failed,
// and the time of the check is recorded although it failed.
TEST_F(UpdaterTest, FailedChecksBecomeErrorsWithTheirCause) {
  struct Case {
    const char* name;
    std::function<void()> serve;
    const char* error_prefix;
  };
  const Case cases[] = {
      {"server error", [&] { server.Reply("/desktop/latest.json", 503, "busy"); }, "检查更新失败: HTTP 503"},
      {"not JSON",
       [&] {
         // The body is signed although it is not JSON, because the signature is checked before
         // parsing. Without a valid signature the case would end in a signature error and never
         // reach the parser.
         server.Reply("/desktop/latest.json", 200, "<html>");
         server.Reply("/desktop/latest.json.sig", 200, SignatureFile("<html>"));
       },
       "解析更新清单失败: "},
      {"wrong type", [&] { Publish(R"({"version": 9})"); }, "解析更新清单失败: "},
      {"larger than 256 KiB",
       [&] {
         // 300000 bytes of notes exceed the limit of 262144. The manifest is otherwise well formed
         // and signed, so its size is the only ground for refusing it.
         Publish(DumpJson(Json{{"version", "9.0.0"}, {"notes", std::string(300000, 'n')}}));
       },
       "解析更新清单失败: "},
      {"hangs past the limit",
       [&] {
         // The reply is held back for 5 seconds while the manager's limit is 700 ms. The bound of
         // 4 seconds below would be broken by a check that waited for the reply.
         server.Handle("", "/desktop/latest.json", [&](const httplib::Request&, httplib::Response& res) {
           server.Pause(5s);
           res.set_content("{}", "application/json");
         });
       },
       "检查更新失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    auto m = Make();
    auto started = std::chrono::steady_clock::now();
    State s = m->Check(Context::Background(), true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(s.Stage, kStageError);
    EXPECT_TRUE(s.Error.starts_with(c.error_prefix)) << s.Error;
    EXPECT_GT(s.LastCheckedAt, 0);
  }
}

TEST_F(UpdaterTest, ChecksWithinTwoMinutesOfASuccessAreServedFromMemory) {
  Publish(ManifestFor("9.0.0", "https://x.example/u.deb", std::string(64, 'a'), 1));
  auto m = Make();
  State first = m->Check(Context::Background(), false);
  State again = m->Check(Context::Background(), false);
  // An equal revision shows that the second check published nothing; it returned the state already
  // held.
  EXPECT_EQ(again.Revision, first.Revision);
  EXPECT_EQ(RequestsFor("/desktop/latest.json"), 1u);
  m->Check(Context::Background(), true);
  EXPECT_EQ(RequestsFor("/desktop/latest.json"), 2u);

  // A failed check does not count: the next unforced one asks again.
  server.Reply("/desktop/latest.json", 500, "");
  // The new manager has no successful check of its own, so it asks the server although m has just
  // had an answer.
  auto fresh = Make();
  EXPECT_EQ(fresh->Check(Context::Background(), false).Stage, kStageError);
  fresh->Check(Context::Background(), false);
  // Two requests from m and two from fresh; the count was not cleared in between.
  EXPECT_EQ(RequestsFor("/desktop/latest.json"), 4u);
}

TEST_F(UpdaterTest, SilentChecksKeepFailuresToThemselves) {
  server.Reply("/desktop/latest.json", 500, "");
  auto m = Make();
  // Forced and silent: the request is made and fails, but the stage stays idle and no state is
  // published.
  State s = m->checkInternal(Context::Background(), true, true);
  EXPECT_EQ(s.Stage, kStageIdle);
  EXPECT_TRUE(s.Error.empty());
  EXPECT_TRUE(published.All().empty());
}

TEST_F(UpdaterTest, ManifestRedirectsFollowTheURLRulesAtEveryHop) {
  const std::string manifest = ManifestFor("9.0.0", "https://x.example/u.deb", std::string(64, 'a'), 1);
  // The first hop is a relative location, the second an absolute one, so both forms have to be
  // resolved.
  server.Redirect("/desktop/latest.json", 302, "/hop/latest.json");
  server.Redirect("/hop/latest.json", 307, server.Url("/cdn/latest.json"));
  server.ReplyJson("/cdn/latest.json", 200, manifest);
  server.Reply("/desktop/latest.json.sig", 200, SignatureFile(manifest));
  EXPECT_EQ(Make()->Check(Context::Background(), true).Stage, kStageAvailable);

  // The second hop leaves for plain HTTP on a host the rules do not allow.
  const std::string elsewhere = "http://127.0.0.2:" + std::to_string(server.port()) + "/cdn/latest.json";
  server.Redirect("/hop/latest.json", 302, elsewhere);
  server.ClearRequests();
  State s = Make()->Check(Context::Background(), true);
  EXPECT_EQ(s.Stage, kStageError);
  EXPECT_EQ(s.Error, kErrNeedHTTPS);
  EXPECT_EQ(RequestsFor("/cdn/latest.json"), 0u);
  // The signature's request obeys the same rules.
  server.Redirect("/hop/latest.json", 302, "/cdn/latest.json");
  server.Redirect("/desktop/latest.json.sig", 302, elsewhere + ".sig");
  EXPECT_EQ(Make()->Check(Context::Background(), true).Error, kErrNeedHTTPS);
}

// Each case pairs a manifest with a signature file and expects its own error. Accepting the good
// pair shows that the refusals come from the altered part and not from the setup.
TEST_F(UpdaterTest, ManifestSignatureIsCheckedBeforeAnythingIsRead) {
  const std::string manifest = ManifestFor("9.0.0", "https://x.example/u.deb", std::string(64, 'a'), 1);
  const std::string other_key = crypto::HexDecode(std::string(64, '7')).value();
  std::string one_byte = manifest;
  // Turns "9.0.0" into "8.0.0", which is still a valid manifest; only the signature gives the
  // change away.
  one_byte[one_byte.find("9.0.0")] = '8';
  std::string sig = SignatureFile(manifest);
  std::string sig_flipped = sig;
  // The last character is the newline, so size() - 3 is the second-last hex digit. It becomes 0,
  // or 1 if it was 0 already, so it always changes and stays valid hex.
  sig_flipped[sig_flipped.size() - 3] = sig_flipped[sig_flipped.size() - 3] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> signature;  // nullopt: no signature file (404)
    std::string_view error;                // "" for accepted
  };
  const Case cases[] = {
      {"good", manifest, sig, ""},
      {"no signature file", manifest, std::nullopt, kErrUnsigned},
      {"empty signature file", manifest, std::string("\n"), kErrUnsigned},
      {"signed with another key", manifest, SignatureFile(manifest, other_key), kErrWrongKey},
      {"one byte of the manifest changed", one_byte, sig, kErrBadSignature},
      {"signature altered", manifest, sig_flipped, kErrBadSignature},
      {"signature of other content", manifest, SignatureFile("{\"version\":\"9.0.0\"}"), kErrBadSignature},
      {"not a signature line", manifest, std::string("hello"), kErrBadSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.ReplyJson("/desktop/latest.json", 200, c.body);
    if (c.signature) {
      server.Reply("/desktop/latest.json.sig", 200, *c.signature);
    } else {
      server.Reply("/desktop/latest.json.sig", 404, "not found");
    }
    State s = Make()->Check(Context::Background(), true);
    if (c.error.empty()) {
      EXPECT_EQ(s.Stage, kStageAvailable) << s.Error;
      continue;
    }
    EXPECT_EQ(s.Stage, kStageError);
    EXPECT_TRUE(s.Error.starts_with(c.error)) << s.Error;
    // Nothing of the refused manifest reached the state.
    EXPECT_TRUE(s.LatestVersion.empty());
    EXPECT_TRUE(s.DownloadURL.empty());
  }

  // The setting holds the key too, and wins over the build's.
  settings.values[kSettingPublicKey] = crypto::HexEncode(crypto::Ed25519PublicKey(other_key).value());
  server.Reply("/desktop/latest.json.sig", 200, SignatureFile(manifest, other_key));
  server.ReplyJson("/desktop/latest.json", 200, manifest);
  EXPECT_EQ(Make()->Check(Context::Background(), true).Stage, kStageAvailable);
  // Left in place, this key would be found by the next manager, and the case without a key could
  // not show its error.
  settings.values.erase(kSettingPublicKey);

  // A build without a key trusts no manifest.
  State s = Make({}, /*with_key=*/false)->Check(Context::Background(), true);
  EXPECT_EQ(s.Error, kErrNoPublicKey);
}

TEST_F(UpdaterTest, PackageWhoseControlFieldsDifferFromTheManifestIsRefused) {
  struct Case {
    const char* name;
    std::string body;
    const char* field;
  };
  const Case cases[] = {
      {"another package", Deb("9.0.0", 1000, "lumaread-evil"), "Package"},
      {"another version", Deb("8.0.0", 1000), "Version"},
      {"another architecture", Deb("9.0.0", 1000, "lumaread", "arm64"), "Architecture"},
      {"not a package", Bytes(5000), "not a Debian package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manifest says 9.0.0 and carries the right digest for each body, so only a look inside
    // the package can refuse it.
    ServeRelease("9.0.0", c.body);
    auto m = Make();
    auto s = m->Download(Context::Background());
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message().starts_with(std::string(kErrPackageMismatch) + ": " + c.field))
        << s.error().message();
    EXPECT_EQ(m->State().Stage, kStageError);
    const stdfs::path target = dir.path() / "data" / "updates" / "9.0.0" / "update.deb";
    // A refused package must leave neither the finished file nor the partial one, or a later check
    // could come across it.
    EXPECT_FALSE(fs::Exists(target));
    EXPECT_FALSE(fs::Exists(target.string() + ".part"));
  }
}

TEST_F(UpdaterTest, InstalledFromTheAptRepositoryUpdatesComeThroughThePackageManager) {
  Publish(ManifestFor("9.5.0", "https://x.example/u.deb", std::string(64, 'a'), 1));
  // Make points apt_source at this file. Its existence is what switches the manager to the package
  // manager.
  dir.Write("lumaread.sources", "Types: deb\nURIs: https://apt.example.org/\n");
  struct Case {
    const char* candidate;
    const char* stage;
    const char* latest;
  };
  const std::string current(kAppVersion);
  for (const Case& c : {Case{"9.0.0", kStageAvailable, "9.0.0"}, Case{"(none)", kStageUpToDate, current.c_str()},
                        Case{current.c_str(), kStageUpToDate, current.c_str()}}) {
    SCOPED_TRACE(c.candidate);
    // Prints the layout of "apt-cache policy", from which the candidate line is read. "(none)" is
    // how apt says it has no version to offer.
    WriteProgram(bin() / "apt-cache", std::string("echo 'lumaread:'; echo '  Installed: ") + current +
                                          "'; echo '  Candidate: " + c.candidate + "'\n");
    server.ClearRequests();
    auto m = Make();
    EXPECT_TRUE(m->State().ViaPackageManager);
    EXPECT_TRUE(m->State().Configured);
    State s = m->Check(Context::Background(), true);
    EXPECT_EQ(s.Stage, c.stage);
    // The server offers 9.5.0, so a result of 9.0.0 shows that the version came from apt and not
    // from the manifest.
    EXPECT_EQ(s.LatestVersion, c.latest);
    EXPECT_TRUE(s.DownloadURL.empty());
    // apt updates it: the app downloads nothing, not even the manifest.
    auto dl = m->Download(Context::Background());
    ASSERT_FALSE(dl);
    EXPECT_EQ(dl.error().message(), kErrViaPackageManager);
    EXPECT_TRUE(server.Requests().empty());
    Json j;
    to_json(j, s);
    EXPECT_EQ(j["viaPackageManager"], true);
  }
}

TEST_F(UpdaterTest, StalledDownloadFailsAndCanBeRetried) {
  const std::string body = Deb("9.0.0", 200000);
  const std::string path = "/dl/9.0.0/u.deb";
  // 100 bytes, then nothing for a minute.
  server.SlowBody(path, body, 100, 60s);
  Publish(ManifestFor("9.0.0", server.Url(path), crypto::Sha256Hex(body), static_cast<int64_t>(body.size())));
  Options o;
  // After 100 bytes the rate falls below the default of 1024 bytes per second, and it may stay
  // there for only 300 ms before the download fails. The body itself would pause for a minute, far
  // beyond the 5 seconds allowed below.
  o.low_speed_time = 300ms;
  auto m = Make(o);
  auto started = std::chrono::steady_clock::now();
  auto s = m->Download(Context::Background());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with(kErrStalled)) << s.error().message();
  EXPECT_EQ(m->State().Stage, kStageError);
  EXPECT_FALSE(fs::Exists(dir.path() / "data" / "updates" / "9.0.0" / "update.deb.part"));

  // The same manager and URL, now with a complete body: an earlier stall must not block a new
  // attempt from the error stage.
  server.ServeBytes(path, body);
  auto again = m->Download(Context::Background());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->Stage, kStageDownloaded);
}

TEST_F(UpdaterTest, DownloadURLRules) {
  auto with_override = Make();
  Options no_override;
  // Reports the override as unset. Make leaves a lookup that is already there alone.
  no_override.getenv = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  auto without = Make(no_override);
  struct Case {
    const char* url;
    std::string_view with_override;  // "" means accepted
    std::string_view without;
  };
  const Case cases[] = {
      {"https://downloads.example.org/a.deb", "", ""},
      {" https://downloads.example.org/a.deb ", "", ""},
      {"http://127.0.0.1:8123/a.deb", "", kErrNeedHTTPS},
      {"http://LOCALHOST:9/a.deb", "", kErrNeedHTTPS},
      {"http://[::1]:9/a.deb", "", kErrNeedHTTPS},
      {"http://127.0.0.2/a.deb", kErrNeedHTTPS, kErrNeedHTTPS},
      {"http://downloads.example.org/a.deb", kErrNeedHTTPS, kErrNeedHTTPS},
      {"ftp://downloads.example.org/a.deb", kErrNeedHTTPS, kErrNeedHTTPS},
      {"not a url", kErrInvalidURL, kErrInvalidURL},
      {"https://", kErrInvalidURL, kErrInvalidURL},
      {"", kErrInvalidURL, kErrInvalidURL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto a = with_override->validateURL(c.url);
    auto b = without->validateURL(c.url);
    // An accepted URL has no message and is mapped to "", so one comparison covers acceptance and
    // the exact error.
    EXPECT_EQ(a ? "" : a.error().message(), c.with_override);
    EXPECT_EQ(b ? "" : b.error().message(), c.without);
  }
}

// Parts compare as numbers, so 1.10.0 is newer than 1.9.9. Missing parts and parts that are no
// number count as 0, and a fourth part is ignored.
TEST_F(UpdaterTest, VersionsCompareAsDottedNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"1.2", "1.2.0", 0},       {"1.2.3-beta", "1.2.3", 0}, {"v1.10.0", "1.9.9", 1},
      {" 0.1.1 ", "v0.1.2", -1}, {"2", "1.99.99", 1},        {"1.x.3", "1.0.3", 0},
      {"1.2.3.9", "1.2.3", 0},   {"1.2.3+build7", "1.2.4", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareSemver(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST_F(UpdaterTest, InstallersAreCachedByVersionAndExtension) {
  auto m = Make();
  const stdfs::path updates = dir.path() / "data" / "updates";
  // The leading "v" is dropped from the folder name but the pre-release suffix stays, so 1.4.0-rc1
  // and 1.4.0 do not share a folder.
  EXPECT_EQ(m->cachedArtifactPath("v1.4.0-rc1", "https://x.example/r/Lumaread_1.4.0.DEB"), updates / "1.4.0-rc1" / "update.deb");
  // The server never picks the type: the file is always a Debian package.
  EXPECT_EQ(m->cachedArtifactPath("v1.4.0", "https://x.example/setup.msi?sig=1"), updates / "1.4.0" / "update.deb");
  EXPECT_EQ(m->cachedArtifactPath("v1.4.0", "https://x.example/run.sh"), updates / "1.4.0" / "update.deb");
  EXPECT_EQ(m->cachedArtifactPath("1.4.0", "https://x.example/download"), updates / "1.4.0" / "update.deb");
  EXPECT_EQ(m->cachedArtifactPath("1.4.0", "https://x.example/a.b/pkg.toolongext"), updates / "1.4.0" / "update.deb");
  // A version that leaves no usable folder name becomes "unknown", which keeps the path below the
  // updates folder even for "..".
  EXPECT_EQ(m->cachedArtifactPath("/../é!", "https://x.example/a.deb"), updates / "unknown" / "update.deb");
  EXPECT_EQ(m->cachedArtifactPath("..", "https://x.example/a.deb"), updates / "unknown" / "update.deb");
}

// Of the stored values tried, only "0" and "FALSE" switch checks off; an empty or unknown value
// such as "no" leaves them on.
TEST_F(UpdaterTest, AutoCheckSettingIsReadAndStored) {
  struct Case {
    const char* stored;
    bool want;
  };
  for (const Case& c : {Case{"", true}, Case{"1", true}, Case{"0", false}, Case{"FALSE", false}, Case{"no", true}}) {
    SCOPED_TRACE(c.stored);
    settings.values[kSettingAutoCheck] = c.stored;
    EXPECT_EQ(Make()->State().AutoCheck, c.want);
  }
  auto m = Make();
  auto s = m->SetAutoCheck(false);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->AutoCheck);
  EXPECT_EQ(settings.values[kSettingAutoCheck], "0");
  settings.fail_writes = true;
  auto failed = m->SetAutoCheck(true);
  ASSERT_FALSE(failed);
  // The write failed, so the state must keep the stored value and not show a choice that would be
  // lost at the next start.
  EXPECT_FALSE(m->State().AutoCheck);
}

TEST_F(UpdaterTest, BuildWithoutUpdateServerNeverCallsHome) {
  Options o;
  // Cleared explicitly, because the default is whatever manifest URL the build carries.
  o.manifest_url = "";
  o.getenv = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  auto m = Make(o);
  EXPECT_FALSE(m->State().Configured);
  // A silent check changes nothing here, while the visible one below tells the user that no server
  // is configured.
  EXPECT_EQ(m->checkInternal(Context::Background(), true, true).Stage, kStageIdle);
  State s = m->Check(Context::Background(), true);
  EXPECT_EQ(s.Stage, kStageError);
  EXPECT_EQ(s.Error, kErrNotConfigured);
  auto dl = m->Download(Context::Background());
  ASSERT_FALSE(dl);
  EXPECT_EQ(dl.error().message(), kErrNotConfigured);
  EXPECT_TRUE(server.Requests().empty());
  Json j;
  to_json(j, s);
  EXPECT_EQ(j["configured"], false);
}

TEST_F(UpdaterTest, BackgroundLoopChecksAfterTheDelayAndStopsWithTheManager) {
  Publish(ManifestFor("9.0.0", "https://x.example/u.deb", std::string(64, 'a'), 1));
  Options o;
  o.first_check_delay = 50ms;
  o.check_interval = 100ms;
  // With the default throttle of two minutes, unforced checks 100 ms apart would be answered from
  // memory.
  o.check_throttle = 0ms;
  auto m = Make(o);
  m->StartBackgroundLoop(Context::Background());
  m->StartBackgroundLoop(Context::Background());  // one loop per manager
  ASSERT_TRUE(published.WaitFor([](const State& s) { return s.Stage == kStageAvailable; }));
  // Background checks are silent: never "checking".
  for (const auto& s : published.All()) EXPECT_NE(s.Stage, kStageChecking);
  auto started = std::chrono::steady_clock::now();
  // The destructor has to wake and end the loop, not wait for its next turn. 2 seconds leaves room
  // for a request still under way.
  m.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  size_t seen = server.Requests().size();
  // Longer than two check intervals of 100 ms, so a loop that was still alive would show up in the
  // request count.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(server.Requests().size(), seen);

  // With automatic checks off the loop asks nothing.
  server.ClearRequests();
  settings.values[kSettingAutoCheck] = "0";
  auto off = Make(o);
  off->StartBackgroundLoop(Context::Background());
  // Covers the first delay of 50 ms and two further intervals of 100 ms.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(UpdaterTest, DownloadVerifiesPublishesProgressAndReplacesOlderVersions) {
  const std::string body = Deb("9.0.0", 3 << 20);
  const std::string path = "/dl/9.0.0/lumaread_amd64.deb";
  // 3 MiB in pieces of 256 KiB makes 12 pieces, 40 ms apart, so nearly half a second. With
  // progress published every 120 ms that leaves room for the two updates required below.
  server.SlowBody(path, body, 256 << 10, 40ms);
  Publish(ManifestFor("9.0.0", server.Url(path), crypto::Sha256Hex(body), static_cast<int64_t>(body.size())));
  // Once the new version is in place the folder of another version is removed, but a plain file
  // beside it stays.
  dir.Write("data/updates/8.0.0/update.deb", "old");
  dir.Write("data/updates/keep.txt", "a file, not a version folder");
  auto m = Make();
  auto s = m->Download(Context::Background());
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Stage, kStageDownloaded);
  EXPECT_EQ(s->Percent, 100);
  EXPECT_EQ(s->DownloadedBytes, static_cast<int64_t>(body.size()));
  const stdfs::path target = dir.path() / "data" / "updates" / "9.0.0" / "update.deb";
  EXPECT_EQ(s->DownloadedPath, target.string());
  EXPECT_EQ(ReadAll(target), body);
  EXPECT_FALSE(fs::Exists(target.string() + ".part"));
  EXPECT_FALSE(fs::Exists(dir.path() / "data" / "updates" / "8.0.0"));
  EXPECT_TRUE(fs::Exists(dir.path() / "data" / "updates" / "keep.txt"));

  int progress = 0;
  for (const auto& p : published.All()) {
    if (p.Stage != kStageDownloading) continue;
    // Progress stops short of 100 while the stage is "downloading"; the full 100 comes only with
    // "downloaded", after the package has been verified.
    EXPECT_LE(p.Percent, 99.5);
    if (p.Percent > 0) ++progress;
  }
  EXPECT_GE(progress, 2);
  EXPECT_EQ(server.RequestsFor(path)[0].Header("User-Agent"), UserAgent());

  // Already verified in the cache: nothing is fetched again.
  server.ClearRequests();
  auto again = m->Download(Context::Background());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Stage, kStageDownloaded);
  // Not even the manifest is requested: the manager already knows the release and finds its
  // package verified.
  EXPECT_TRUE(server.Requests().empty());
}

// Runs each failure from manifest to disk. The error returned must also be the one in the state,
// and neither the package nor its partial file may remain.
TEST_F(UpdaterTest, DownloadFailuresLeaveNothingBehind) {
  const std::string body = Deb("9.0.0", 1 << 20);
  const std::string good = crypto::Sha256Hex(body);
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> serve;
    std::string digest;
    std::string error_prefix;
    bool reaches_installer;
  };
  const Case cases[] = {
      {"cut mid-body", [&](const std::string& p) { server.CutBody(p, body, body.size() / 2); }, good, "下载更新中断: ", true},
      {"cut mid-body without length", [&](const std::string& p) { server.CutBody(p, body, body.size() / 2, false); }, good,
       "下载更新中断: ", true},
      {"wrong digest", [&](const std::string& p) { server.ServeBytes(p, body); }, crypto::Sha256Hex("other"),
       std::string(kErrDigestMismatch), true},
      {"not found", [&](const std::string& p) { server.Reply(p, 404, "gone"); }, good, "下载更新失败: HTTP 404", true},
      {"63-digit digest", [&](const std::string& p) { server.ServeBytes(p, body); }, good.substr(1),
       std::string(kErrNoDigest), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own path, so the request count belongs to it alone.
    const std::string path = "/dl/9.0.0/u" + std::to_string(++n) + ".deb";
    c.serve(path);
    Publish(ManifestFor("9.0.0", server.Url(path), c.digest, static_cast<int64_t>(body.size())));
    server.ClearRequests();
    auto m = Make();
    auto s = m->Download(Context::Background());
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message().starts_with(c.error_prefix)) << s.error().message();
    State now = m->State();
    EXPECT_EQ(now.Stage, kStageError);
    EXPECT_EQ(now.Error, s.error().message());
    EXPECT_TRUE(now.DownloadedPath.empty());
    // A digest of 63 digits could never be matched, so it is refused before the package is
    // requested; the other cases ask for it once.
    EXPECT_EQ(RequestsFor(path), c.reaches_installer ? 1u : 0u);
    const stdfs::path target = dir.path() / "data" / "updates" / "9.0.0" / "update.deb";
    EXPECT_FALSE(fs::Exists(target));
    EXPECT_FALSE(fs::Exists(target.string() + ".part"));
  }
}

TEST_F(UpdaterTest, DownloadRedirectsFollowTheURLRules) {
  const std::string body = Deb("9.0.0", 200000);
  server.ServeBytes("/cdn/u.deb", body);
  server.Redirect("/dl/ok.deb", 302, "/cdn/u.deb");
  server.Redirect("/dl/elsewhere.deb", 302, "http://127.0.0.2:" + std::to_string(server.port()) + "/cdn/u.deb");
  auto manifest = [&](const std::string& path) {
    Publish(ManifestFor("9.0.0", server.Url(path), crypto::Sha256Hex(body), static_cast<int64_t>(body.size())));
  };

  // The refused redirect comes first, while the cache is empty. After a successful download the
  // cached 9.0.0 would satisfy the request without following any redirect.
  manifest("/dl/elsewhere.deb");
  auto refused = Make()->Download(Context::Background());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kErrNeedHTTPS);
  EXPECT_EQ(RequestsFor("/cdn/u.deb"), 0u);

  manifest("/dl/ok.deb");
  auto s = Make()->Download(Context::Background());
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Stage, kStageDownloaded);
  EXPECT_EQ(ReadAll(s->DownloadedPath), body);
}

TEST_F(UpdaterTest, WithoutADeclaredLengthTheManifestSizeIsTheTotal) {
  const std::string body = Deb("9.0.0", 600000);
  const std::string path = "/dl/9.0.0/u.deb";
  // Six pieces 150 ms apart, more than the progress interval of 120 ms, so there are partial
  // states to look at. With no length declared, a percentage can only come from the manifest's
  // size.
  server.SlowBody(path, body, 100000, 150ms, /*declare_length=*/false);
  Publish(ManifestFor("9.0.0", server.Url(path), crypto::Sha256Hex(body), static_cast<int64_t>(body.size())));
  auto m = Make();
  auto s = m->Download(Context::Background());
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->TotalBytes, static_cast<int64_t>(body.size()));
  bool had_percent = false;
  for (const auto& p : published.All()) {
    if (p.Stage == kStageDownloading && p.Percent > 0) {
      had_percent = true;
      EXPECT_EQ(p.TotalBytes, static_cast<int64_t>(body.size()));
    }
  }
  EXPECT_TRUE(had_percent);

  // Neither length nor manifest size: the count at the end is the total.
  const std::string body2 = Deb("9.0.1", 600000);
  const std::string path2 = "/dl/9.0.1/u.deb";
  server.SlowBody(path2, body2, 100000, 50ms, /*declare_length=*/false);
  // A size of 0 leaves the total unknown until the end. The new version number matters too, as the
  // package of 9.0.0 is already in the cache.
  Publish(ManifestFor("9.0.1", server.Url(path2), crypto::Sha256Hex(body2), 0));
  auto m2 = Make();
  auto s2 = m2->Download(Context::Background());
  ASSERT_TRUE(s2) << s2.error().message();
  EXPECT_EQ(s2->TotalBytes, static_cast<int64_t>(body2.size()));
}

TEST_F(UpdaterTest, CancelMidDownloadReturnsToAvailableWithoutAPartFile) {
  const std::string body = Deb("9.0.0", 2 << 20);
  const std::string path = "/dl/9.0.0/u.deb";
  // 2 MiB in pieces of 64 KiB makes 32 pieces, 100 ms apart, so a good 3 seconds in which to act
  // on the running download.
  server.SlowBody(path, body, 64 << 10, 100ms);
  Publish(ManifestFor("9.0.0", server.Url(path), crypto::Sha256Hex(body), static_cast<int64_t>(body.size())));
  auto m = Make();
  // Download blocks, so it runs on its own thread. running is declared after m and so destroyed
  // first; its destructor waits for the thread, which keeps m alive for the download even if an
  // assertion ends the test early.
  auto running = std::async(std::launch::async, [&] { return m->Download(Context::Background()); });
  ASSERT_TRUE(published.WaitFor([](const State& s) { return s.Stage == kStageDownloading && s.Percent > 0; }));
  const stdfs::path part = dir.path() / "data" / "updates" / "9.0.0" / "update.deb.part";
  EXPECT_TRUE(fs::Exists(part));

  // Checks and further downloads leave a running download alone.
  State during = m->Check(Context::Background(), true);
  EXPECT_EQ(during.Stage, kStageDownloading);
  // Returns at once with the state of the running download and starts no second request.
  auto second = m->Download(Context::Background());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Stage, kStageDownloading);
  EXPECT_EQ(RequestsFor(path), 1u);

  m->CancelDownload();
  auto s = running.get();
  // Cancelling is a normal end: the call succeeds and the release is on offer again with its
  // progress reset.
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Stage, kStageAvailable);
  EXPECT_EQ(s->Percent, 0);
  EXPECT_TRUE(s->Error.empty());
  EXPECT_FALSE(fs::Exists(part));
  EXPECT_FALSE(fs::Exists(dir.path() / "data" / "updates" / "9.0.0" / "update.deb"));
}

TEST_F(UpdaterTest, VerifiedInstallerInTheCacheIsRecognisedAfterARestart) {
  const std::string body = Deb("9.0.0", 300000);
  const std::string path = ServeRelease("9.0.0", body);
  ASSERT_TRUE(Make()->Download(Context::Background()));

  server.ClearRequests();
  auto restarted = Make();
  // A new manager does not search the cache by itself. It needs the version and digest from the
  // manifest to recognise the package.
  EXPECT_EQ(restarted->State().Stage, kStageIdle);
  State s = restarted->Check(Context::Background(), false);
  EXPECT_EQ(s.Stage, kStageDownloaded);
  EXPECT_EQ(s.Percent, 100);
  EXPECT_EQ(s.DownloadedBytes, static_cast<int64_t>(body.size()));
  auto dl = restarted->Download(Context::Background());
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->Stage, kStageDownloaded);
  EXPECT_EQ(RequestsFor(path), 0u);

  // A cached file that no longer matches is not taken for the installer.
  fs::WriteFileAtomic(s.DownloadedPath, "changed").value();
  // The file exists under the right name but its digest differs, so the release is offered for
  // download again.
  EXPECT_EQ(Make()->Check(Context::Background(), true).Stage, kStageAvailable);
}

// Runs the hand-off with different sets of installers present. The outcome is decided by the
// version that dpkg-query reports afterwards, not by the exit status alone: an installer window
// that closes with status 0 but installs nothing counts as cancelled, and no further installer is
// tried.
TEST_F(UpdaterTest, InstallGoesToTheDesktopsInstallerAndReportsTheRealOutcome) {
  auto early = Make();
  auto refused = early->InstallAndRestart(Context::Background());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kErrNotDownloaded);

  const std::string body = Deb("9.0.0", 300000);
  ServeRelease("9.0.0", body);
  ASSERT_TRUE(Make()->Download(Context::Background()));

  // Stand-ins: dpkg-query reads sys/installed, which an installing stand-in
  // fills with the package's own version.
  const stdfs::path sys = dir.path() / "sys";
  const std::string installed = (sys / "installed").string();
  const std::string args = (sys / "args").string();
  // The package is the third argument of "pkcon install-local --noninteractive PKG" but the fourth
  // of "pkexec /usr/bin/apt-get install --yes PKG". Both scripts record their arguments and then
  // store the version found in the package itself.
  const std::string install_from_3 = "echo \"$@\" > '" + args + "'; dpkg-deb -f \"$3\" Version > '" + installed + "'\n";
  const std::string install_from_4 = "echo \"$@\" > '" + args + "'; dpkg-deb -f \"$4\" Version > '" + installed + "'\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> programs;
    const char* stage;
    const char* outcome;
    const char* installer;
    const char* error;  // prefix; "" for none
    const char* args;   // what the installer got, the package path as PKG
  };
  const Case cases[] = {
      {"PackageKit installs", {{"pkcon", install_from_3}}, kStageInstalled, kInstallInstalled, "pkcon", "",
       "install-local --noninteractive PKG"},
      {"PackageKit prompt refused", {{"pkcon", "echo 'Fatal error: Not authorized'; exit 1\n"}}, kStageDownloaded,
       kInstallCancelled, "pkcon", "", ""},
      {"PackageKit without its daemon, then pkexec",
       {{"pkcon", "echo 'Failed to contact PackageKit: no daemon'; exit 1\n"}, {"pkexec", install_from_4}},
       kStageInstalled, kInstallInstalled, "pkexec", "", "/usr/bin/apt-get install --yes PKG"},
      {"pkexec prompt dismissed", {{"pkexec", "exit 126\n"}}, kStageDownloaded, kInstallCancelled, "pkexec", "", ""},
      {"apt-get fails",
       {{"pkexec", "echo 'Reading package lists...'; echo 'E: Sub-process /usr/bin/dpkg returned an error code (1)'; exit 100\n"}},
       kStageError, kInstallFailed, "pkexec", "安装更新失败: E: Sub-process /usr/bin/dpkg returned an error code (1)", ""},
      {"installer window closed without installing", {{"gdebi-gtk", "exit 0\n"}, {"pkexec", install_from_4}},
       kStageDownloaded, kInstallCancelled, "gdebi-gtk", "", ""},
      {"nothing available", {}, kStageDownloaded, kInstallManual, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the previous case's installation. A leftover version would make the check below
    // report "installed" before anything was handed over.
    stdfs::remove_all(sys);
    fs::MakeDirs(sys).value();
    // Removes the installers of the previous case, since whichever is found in bin/ affects which
    // one is chosen.
    for (const char* prog : {"pkcon", "pkexec", "gdebi-gtk", "gnome-software", "plasma-discover"}) stdfs::remove(bin() / prog);
    // Fails when nothing has been recorded, as dpkg-query does for a package that is not
    // installed.
    WriteProgram(bin() / "dpkg-query", "cat '" + installed + "' 2>/dev/null || exit 1\n");
    for (const auto& [name, script] : c.programs) WriteProgram(bin() / name, script);

    auto m = Make();
    State found = m->Check(Context::Background(), true);
    ASSERT_EQ(found.Stage, kStageDownloaded) << found.Error;
    auto st = m->InstallAndRestart(Context::Background());
    State s = m->State();
    EXPECT_EQ(s.Stage, c.stage);
    EXPECT_EQ(s.InstallOutcome, c.outcome);
    EXPECT_EQ(s.Installer, c.installer);
    // Only a real failure is an error. A cancelled prompt or the manual command returns success
    // and leaves the stage at "downloaded", so the user can try again.
    EXPECT_EQ(st.has_value(), std::string_view(c.error).empty());
    EXPECT_EQ(s.Error, c.error);
    if (*c.args) {
      std::string want = c.args;
      // The path is known only at run time, so it is filled in here. The newline added below comes
      // from the script's echo.
      want.replace(want.find("PKG"), 3, found.DownloadedPath);
      EXPECT_EQ(ReadAll(args), want + "\n");
    }
    if (s.InstallOutcome == kInstallManual) {
      EXPECT_EQ(s.InstallCommand, "sudo apt install " + found.DownloadedPath);
    } else {
      EXPECT_TRUE(s.InstallCommand.empty());
    }
    // Only an installation makes a restart possible; it goes through the quit function.
    bool quit = false;
    m->SetOnQuit([&] { quit = true; });
    auto restart = m->RestartIntoNewVersion();
    EXPECT_EQ(restart.has_value(), s.Stage == std::string(kStageInstalled));
    EXPECT_EQ(quit, restart.has_value());
    EXPECT_EQ(m->RestartRequested(), restart.has_value());
    if (s.Stage == std::string(kStageInstalled)) {
      // After the installation checks and downloads leave the state alone.
      EXPECT_EQ(m->Check(Context::Background(), true).Stage, kStageInstalled);
    }
  }

  // Finished outside the app (the command shown, or a software centre's
  // window): the next check finds the version installed.
  stdfs::remove_all(sys);
  fs::MakeDirs(sys).value();
  auto m = Make();
  ASSERT_EQ(m->Check(Context::Background(), true).Stage, kStageDownloaded);
  // Records the version without going through the manager, as an installation by hand would.
  fs::WriteFileAtomic(installed, "9.0.0").value();
  State s = m->Check(Context::Background(), true);
  EXPECT_EQ(s.Stage, kStageInstalled);
  EXPECT_EQ(s.InstallOutcome, kInstallInstalled);
}

TEST_F(UpdaterTest, TamperedInstallerIsNotOpenedAndIsFetchedAgain) {
  const std::string body = Deb("9.0.0", 300000);
  const std::string path = ServeRelease("9.0.0", body);
  auto m = Make();
  auto s = m->Download(Context::Background());
  ASSERT_TRUE(s);
  // Changes the file after it was verified. InstallAndRestart has to compute the digest again
  // right before the hand-off, not rely on the download's result.
  fs::WriteFileAtomic(s->DownloadedPath, "#!/bin/sh\nrm -rf ~\n").value();

  auto installed = m->InstallAndRestart(Context::Background());
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().message().starts_with(std::string(kErrTampered) + ": sha256 mismatch"))
      << installed.error().message();
  State after = m->State();
  EXPECT_EQ(after.Stage, kStageError);
  // The state holds the short text for the user, while the returned error adds the detail about
  // the digest.
  EXPECT_EQ(after.Error, kErrTampered);
  EXPECT_TRUE(after.DownloadedPath.empty());
  EXPECT_TRUE(after.Installer.empty());

  server.ClearRequests();
  auto again = m->Download(Context::Background());
  ASSERT_TRUE(again) << again.error().message();
  // The replaced file is not accepted from the cache, so the package is requested exactly once
  // more.
  EXPECT_EQ(RequestsFor(path), 1u);
  EXPECT_EQ(ReadAll(again->DownloadedPath), body);
}

TEST_F(UpdaterTest, DownloadWithNothingNewerReportsUpToDate) {
  Publish(ManifestFor(std::string(kAppVersion), "https://x.example/u.deb", std::string(64, 'a'), 1));
  auto m = Make();
  // No check came before, so Download fetches the manifest itself. Finding nothing newer is an
  // error for the caller, but the stage becomes "up_to_date" and not "error".
  auto s = m->Download(Context::Background());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), kErrUpToDate);
  EXPECT_EQ(m->State().Stage, kStageUpToDate);
}

TEST_F(UpdaterTest, DownloadPageIsTheInstallerOrTheSiteBesideTheManifest) {
  auto m = Make();
  // Before a check has found a release, the page is the manifest's URL without its last part:
  // /desktop/latest.json gives /desktop/.
  EXPECT_EQ(m->DownloadPageURL(), server.Url("/desktop/"));
  Publish(ManifestFor("9.0.0", " https://x.example/u.deb ", std::string(64, 'a'), 1));
  m->Check(Context::Background(), true);
  EXPECT_EQ(m->DownloadPageURL(), "https://x.example/u.deb");
}

}  // namespace
}  // namespace lumaread::updater
