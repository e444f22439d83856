/*
 * Tests the whisper model manager against an HTTP server run inside the test process, with the
 * data folder, the settings store and the model files in a temporary directory. A test publishes
 * the bytes that the mirror listing vouches for, installs a handler that plays a good or a
 * misbehaving server, and builds a manager whose URLs point at that server. It then checks the
 * returned status, the requests the server saw, the final file and the ".part" file beside it.
 * Tests that act in the middle of a download run it on a second thread: a progress log tells them
 * when a known number of bytes has arrived, and a gate keeps the connection open until they are
 * done. The other tests cover settings, thread counts, the Content-Range parser and the JSON
 * forms.
 */
#include "asr/manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/crypto.h"
#include "core/fs.h"
#include "library/test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace lumaread::asr {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using lumaread::testing::ReadAll;
using lumaread::testing::TestHttpServer;

// Makes repeatable bytes that differ by seed. Without the i / 251 term the pattern would repeat
// after 256 bytes, and a piece written at an offset wrong by a multiple of 256 could go unseen.
// With seed 7, byte 0 is 7 * 17 = 119 and byte 1 is 119 + 31 = 150.
std::string Bytes(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 17 + i / 251) & 0xff);
  return s;
}

// The server library cuts every answer to the requested range; servers that
// ignore or misanswer ranges are played by dropping the parsed range.
void IgnoreRange(const httplib::Request& req) { const_cast<httplib::Request&>(req).ranges.clear(); }

// Collects progress reports and lets a test wait for one it needs.
struct ProgressLog {
  // Guards reports, which the download thread fills while the test thread reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ModelDownloadProgress> reports;

  // The returned callback holds a pointer to this log, so the log must outlive the download that
  // reports to it.
  DownloadProgressFn Fn() {
    return [this](const ModelDownloadProgress& p) {
      std::lock_guard lock(mu);
      reports.push_back(p);
      cv.notify_all();
    };
  }
  // Waits (bounded, for a broken build) until some report satisfies pred.
  bool WaitFor(const std::function<bool(const ModelDownloadProgress&)>& pred) {
    // The predicate looks through the reports collected so far, so one that came in before the
    // wait began still counts. It runs with mu held and must not call All(), which locks the same
    // mutex.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 20s, [&] {
      return std::any_of(reports.begin(), reports.end(), pred);
    });
  }
  // Returns a copy, so the caller can walk it while the download goes on adding reports.
  std::vector<ModelDownloadProgress> All() {
    std::lock_guard lock(mu);
    return reports;
  }
};

// A gate the server's body stays behind until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  // Stays true once set, so a Wait that begins after Open returns at once.
  bool open = false;
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu);
    // The limit lets the server's thread go even if a failed assertion leaves the test before it
    // calls Open.
    cv.wait_for(lock, 30s, [&] { return open; });
  }
};

// Serves data[0, sent) of a declared full body (from the start, ignoring any
// range), then holds the connection until the gate opens and drops it.
void ServeThenHold(TestHttpServer& server, const std::string& path, std::string data, size_t sent,
                   std::shared_ptr<Gate> gate) {
  // The handler outlives this call and may run more than once, so it shares ownership of the bytes
  // and the gate.
  auto bytes = std::make_shared<const std::string>(std::move(data));
  server.Handle("GET", path, [bytes, sent, gate](const httplib::Request&, httplib::Response& res) {
    // Declares the size of the whole body although only the first part is sent. The client
    // therefore goes on waiting for the rest while the gate is closed.
    res.set_content_provider(bytes->size(), "application/octet-stream",
                             [bytes, sent, gate](size_t offset, size_t, httplib::DataSink& sink) {
                               // offset is the position within the answer, so a repeated call
                               // sends only what is left below sent.
                               if (offset < sent) sink.write(bytes->data() + offset, sent - offset);
                               gate->Wait();
                               // Returning false makes the library give up the answer, so the
                               // client never sees a complete body.
                               return false;
                             });
  });
}

// Fixture that joins the store, the server and the manager under test. The usual order is to
// publish the bytes, install the handlers, call Make and then download.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx_.Open();
    tools_ = std::make_unique<toolchain::Manager>(fx_.dir / "data");
    // Both mirrors list every file with its size and SHA-256: the published
    // bytes', else a placeholder that no download matches.
    auto listing = [this](const httplib::Request&, httplib::Response& res) {
      // The listing is built on a server thread while the test thread may be calling Publish.
      std::lock_guard lock(published_mu_);
      nlohmann::json files = nlohmann::json::array();
      // Works on a copy so that the placeholders never enter published_. try_emplace leaves
      // published names alone, and the others get the one-byte content "?", whose size and digest
      // do not match the bodies used here.
      auto names = published_;
      for (const auto& m : Catalogue()) names.try_emplace(m.FileName, "?");
      names.try_emplace(kVadFileName, "?");
      for (const auto& [name, bytes] : names) {
        // The true byte count and digest stand under "lfs". The outer size is the same for each
        // entry and says nothing about the published bytes.
        files.push_back({{"type", "file"}, {"path", name}, {"size", 135},
                         {"lfs", {{"oid", crypto::Sha256Hex(bytes)}, {"size", bytes.size()}}}});
      }
      res.set_content(files.dump(), "application/json");
    };
    server_.Handle("GET", "/hf-index", listing);
    server_.Handle("GET", "/mirror-index", listing);
  }
  // Sets what the mirrors list for a file, not what they serve. The body needs its own handler,
  // which lets a test make the two disagree.
  void Publish(const std::string& file, const std::string& bytes) {
    std::lock_guard lock(published_mu_);
    published_[file] = bytes;
  }

  // Points the options that still have their default value at the test server, so a test that sets
  // its own base or index keeps it. The voice-activity addresses are replaced in any case.
  Manager& Make(Options o = {}) {
    // This base ends in a slash and the mirror's does not, so the downloads exercise both ways of
    // joining a file name to a base.
    if (o.huggingface_base == Options{}.huggingface_base) o.huggingface_base = server_.Url("/hf/");
    if (o.hf_mirror_base == Options{}.hf_mirror_base) o.hf_mirror_base = server_.Url("/mirror");
    if (o.huggingface_index == Options{}.huggingface_index) o.huggingface_index = server_.Url("/hf-index");
    if (o.hf_mirror_index == Options{}.hf_mirror_index) o.hf_mirror_index = server_.Url("/mirror-index");
    o.huggingface_vad_base = server_.Url("/hf-vad");
    o.hf_mirror_vad_base = server_.Url("/mirror-vad");
    o.huggingface_vad_index = server_.Url("/hf-index");
    o.hf_mirror_vad_index = server_.Url("/mirror-index");
    o.stall_timeout = o.stall_timeout == Options{}.stall_timeout ? 20s : o.stall_timeout;
    // The new manager is built before the old one is destroyed, and a reference from an earlier
    // Make dangles afterwards. Settings and model files carry over, because both managers use the
    // same store and data folder.
    manager_ = std::make_unique<Manager>(fx_.dir / "data", *fx_.store, *tools_, o);
    return *manager_;
  }
  stdfs::path ModelFile(const std::string& name) const {
    return fx_.dir / "data" / "models" / "whisper" / name;
  }
  void WriteModelFile(const std::string& name, const std::string& content) {
    // The model folder may not exist yet, as no download has to come first.
    stdfs::create_directories(ModelFile(name).parent_path());
    fx_.dir.Write(stdfs::relative(ModelFile(name), fx_.dir.path()).string(), content);
  }
  // Runs DownloadModel on a thread of its own.
  std::future<lumaread::Status> Start(Manager& m, const std::string& id, ProgressLog& log) {
    // The task holds references to m and log. The future from std::async waits in its destructor,
    // so even a test that returns early stays until the download has ended, provided it declared
    // the log before the future.
    return std::async(std::launch::async, [&m, id, &log] {
      return m.DownloadModel(Context::Background(), id, log.Fn());
    });
  }

  // Members are destroyed in reverse order: the manager goes first, while the store, the tools and
  // the server still exist. The server goes before the map and mutex that its listing handler
  // uses.
  library::testutil::StoreFixture fx_;
  std::unique_ptr<toolchain::Manager> tools_;
  std::mutex published_mu_;
  std::map<std::string, std::string> published_;
  TestHttpServer server_;
  std::unique_ptr<Manager> manager_;
};

TEST_F(DownloadTest, ModelAndMirrorSettings) {
  Manager& m = Make();
  EXPECT_EQ(m.ActiveModel(), "large-v3-turbo-q5_0");
  // Blanks around an id are trimmed before it is looked up and stored, but case counts: "Tiny" is
  // refused below.
  ASSERT_TRUE(m.SetActiveModel("  tiny \n"));
  EXPECT_EQ(*fx_.store->GetSetting("asr.active_model"), "tiny");
  EXPECT_EQ(m.ActiveModel(), "tiny");
  auto bad = m.SetActiveModel("Tiny");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown whisper model \"Tiny\"");
  // Writes past the manager's own check. An id outside the catalogue reads as the default model
  // rather than as an error.
  ASSERT_TRUE(fx_.store->SetSetting("asr.active_model", "large-v2"));
  EXPECT_EQ(m.ActiveModel(), "large-v3-turbo-q5_0");

  // SetMirror trims its input and ignores case. Unknown names are not refused but select
  // "huggingface".
  struct Row {
    const char* input;
    const char* mirror;
  } rows[] = {{"HF-Mirror", "hf-mirror"}, {"  hf-mirror\t", "hf-mirror"}, {"modelscope", "huggingface"},
              {"", "huggingface"},        {"hf-MIRROR", "hf-mirror"},     {"huggingface", "huggingface"}};
  for (const auto& r : rows) {
    ASSERT_TRUE(m.SetMirror(r.input)) << r.input;
    EXPECT_EQ(m.Mirror(), r.mirror) << r.input;
  }
  // A stored value that is not exactly "hf-mirror" reads as the default.
  ASSERT_TRUE(fx_.store->SetSetting("asr.mirror", "HF-MIRROR"));
  EXPECT_EQ(m.Mirror(), "huggingface");
}

TEST_F(DownloadTest, DownloadURLUsesTheSelectedMirrorWithOneSlash) {
  Options o;
  // Three trailing slashes here and none on the mirror's base must both give exactly one slash
  // before the file name.
  o.huggingface_base = "https://models.example/repo/resolve/main///";
  o.hf_mirror_base = "https://mirror.example/repo/resolve/main";
  Manager& m = Make(o);
  EXPECT_EQ(*m.ModelDownloadURL(" base "), "https://models.example/repo/resolve/main/ggml-base.bin");
  ASSERT_TRUE(m.SetMirror("hf-mirror"));
  EXPECT_EQ(*m.ModelDownloadURL("large-v3"), "https://mirror.example/repo/resolve/main/ggml-large-v3.bin");
  EXPECT_EQ(m.ModelDownloadURL("huge").error().message(), "unknown whisper model \"huge\"");

  // The shipped defaults point at the published ggml files.
  Manager defaults(fx_.dir / "data", *fx_.store, *tools_);
  // The store still holds "hf-mirror" from above and this manager shares it, so the choice has to
  // be set back first.
  ASSERT_TRUE(defaults.SetMirror("huggingface"));
  EXPECT_EQ(*defaults.ModelDownloadURL("tiny"),
            "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin");
}

TEST(VerifyContentRangeStart, Table) {
  // ok tells whether the range begins at the wanted offset, and total is the full size where it is
  // known. A total of "*", an empty one, letters or 0 leaves ok true with total 0. A wrong start,
  // a wrong unit or a missing slash gives ok false, also with total 0.
  struct Row {
    const char* header;
    int64_t start;
    bool ok;
    int64_t total;
  } rows[] = {
      {"bytes 1000-4999/5000", 1000, true, 5000},
      {"  BYTES 1000-4999/5000 ", 1000, true, 5000},
      {"bytes 1000-4999/*", 1000, true, 0},
      {"bytes 1000-4999/", 1000, true, 0},
      {"bytes 1000-4999/abc", 1000, true, 0},
      {"bytes 1000-4999/0", 1000, true, 0},
      {"bytes 0-4999/5000", 1000, false, 0},
      {"bytes -4999/5000", 1000, false, 0},
      {"bytes 1000-4999", 1000, false, 0},
      {"items 1000-4999/5000", 1000, false, 0},
      {"", 1000, false, 0},
      {"bytes 1000x-4999/5000", 1000, false, 0},
  };
  // For "bytes 1000-4999/5000" and start 1000 the result is ok with total 5000. For "bytes
  // 0-4999/5000" the start is 0, so the answer is refused and its total is not passed on.
  for (const auto& r : rows) {
    auto c = verifyContentRangeStart(r.header, r.start);
    EXPECT_EQ(c.ok, r.ok) << r.header;
    EXPECT_EQ(c.total, r.total) << r.header;
  }
}

TEST_F(DownloadTest, StatusCountsOnlyNonEmptyFilesAndWritesTheJsonKeys) {
  Manager& m = Make();
  WriteModelFile("ggml-tiny.bin", "");             // zero bytes: not downloaded
  stdfs::create_directories(ModelFile("ggml-base.bin"));  // a folder: not downloaded
  WriteModelFile("ggml-small.bin", "weights");
  EXPECT_FALSE(m.IsModelDownloaded("tiny"));
  EXPECT_FALSE(m.IsModelDownloaded("base"));
  // The id is trimmed here too, so " small" finds the file.
  EXPECT_TRUE(m.IsModelDownloaded(" small"));
  EXPECT_FALSE(m.IsModelDownloaded("unknown"));

  ASRStatus s = m.Status();
  std::vector<std::string> ids;
  for (const auto& w : s.Models) ids.push_back(w.ID);
  // The seven first, in their order, then the English-only models.
  EXPECT_EQ(ids, (std::vector<std::string>{"tiny", "base", "small", "medium", "large-v3-turbo-q5_0",
                                           "large-v3-turbo", "large-v3", "tiny.en", "base.en", "small.en",
                                           "medium.en"}));
  for (const auto& w : s.Models) EXPECT_EQ(w.EnglishOnly, w.ID.ends_with(".en")) << w.ID;
  // Index 7 is the first of the English-only models, which follow the seven multilingual ones.
  EXPECT_EQ(s.Models[7].FileName, "ggml-tiny.en.bin");
  EXPECT_EQ(s.ModelsDir, (fx_.dir / "data" / "models" / "whisper").string());
  EXPECT_EQ(s.ActiveModel, "large-v3-turbo-q5_0");
  EXPECT_EQ(s.Mirror, "huggingface");

  // False flags and absent sizes are left out of the JSON, while "downloaded" is written even when
  // false. The index numbers below rely on the order checked above.
  Json j = s;
  EXPECT_EQ(j["models"][0]["downloaded"], false);
  EXPECT_FALSE(j["models"][0].contains("sizeBytes"));
  EXPECT_FALSE(j["models"][0].contains("recommended"));
  EXPECT_FALSE(j["models"][0].contains("englishOnly"));
  EXPECT_EQ(j["models"][10]["englishOnly"], true);
  EXPECT_EQ(j["vad"]["enabled"], true);  // on until switched off
  EXPECT_GE(j["threads"], 1);
  // "weights" is seven bytes long, and the size comes from the file on disk.
  EXPECT_EQ(j["models"][2]["sizeBytes"], 7);
  EXPECT_EQ(j["models"][4]["recommended"], true);
  EXPECT_EQ(j["models"][4]["name"], "Large v3 Turbo (压缩版)");
  EXPECT_EQ(j["models"][6]["sizeLabel"], "3.1 GB");
  // Whether an engine is found depends on the machine, so the JSON is compared with the struct and
  // not with a fixed value. An empty path leaves its key out.
  EXPECT_EQ(j["engineAvailable"], s.EngineAvailable);
  EXPECT_EQ(j.contains("enginePath"), !s.EnginePath.empty());
}

TEST_F(DownloadTest, FreshDownloadWritesTheFileReportsAndBecomesActive) {
  const std::string body = Bytes(300 * 1024);
  Publish("ggml-tiny.bin", body);
  Publish("ggml-base.bin", body);
  server_.ServeBytes("/hf/ggml-tiny.bin", body);
  Manager& m = Make();
  ProgressLog log;
  // The voice-activity model that goes with a first download is neither published nor served here,
  // and the call must still succeed.
  ASSERT_TRUE(m.DownloadModel(Context::Background(), "tiny", log.Fn()));

  EXPECT_TRUE(ReadAll(ModelFile("ggml-tiny.bin")) == body) << "file differs from the served bytes";
  EXPECT_FALSE(stdfs::exists(ModelFile("ggml-tiny.bin.part")));
  auto reqs = server_.RequestsFor("/hf/ggml-tiny.bin");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("user-agent"), "Lumaread-Desktop/0.1.1");
  // With no partial file on disk the request asks for the whole file.
  EXPECT_EQ(reqs[0].Header("range"), "");

  auto reports = log.All();
  // At least one report while bytes arrive and one at the end.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_FALSE(reports.front().Done);
  EXPECT_EQ(reports.front().ModelID, "tiny");
  EXPECT_EQ(reports.front().Total, static_cast<int64_t>(body.size()));
  const auto& last = reports.back();
  EXPECT_TRUE(last.Done);
  EXPECT_EQ(last.Percent, 100);
  EXPECT_EQ(last.Downloaded, static_cast<int64_t>(body.size()));
  // The active model's file was missing, so the new model took its place.
  EXPECT_EQ(m.ActiveModel(), "tiny");
  ASRStatus s = m.Status();
  EXPECT_TRUE(s.Models[0].Downloaded);
  EXPECT_FALSE(s.Models[0].Downloading);
  EXPECT_EQ(s.Models[0].SizeBytes, static_cast<int64_t>(body.size()));

  // With the active model present, a later download leaves it active.
  server_.ServeBytes("/hf/ggml-base.bin", "base weights");
  Publish("ggml-base.bin", "base weights");
  ASSERT_TRUE(m.DownloadModel(Context::Background(), "base"));
  EXPECT_EQ(m.ActiveModel(), "tiny");
}

// Nothing becomes usable unless its size and SHA-256 match what the mirror
// lists; a file that fails is deleted (no resume from damaged bytes).
TEST_F(DownloadTest, DownloadsAreVerifiedAgainstThePublishedDigest) {
  const std::string good = Bytes(6000, 21);
  std::string flipped = good;
  // Changes a single bit and keeps the length, so only the digest can tell the file from the good
  // one.
  flipped[3000] ^= 1;
  struct Case {
    const char* name;
    std::string served;
    // What the listing describes, which may differ from served. In the "truncated" case the server
    // answers with a complete body of 5000 bytes while the listing says 6000.
    std::optional<std::string> published;  // nullopt: the listing has no entry
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {"good", good, good, true, ""},
      {"truncated", good.substr(0, 5000), good, false, kErrModelVerifyFailed},
      {"one byte changed", flipped, good, false, kErrModelVerifyFailed},
      {"wrong digest", good, Bytes(6000, 22), false, kErrModelVerifyFailed},
      {"not listed", good, std::nullopt, false, kErrNoChecksum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file left by the "good" case, which would otherwise make the model count as
    // downloaded in the cases that must fail.
    stdfs::remove(ModelFile("ggml-small.bin"));
    server_.ServeBytes("/hf/ggml-small.bin", c.served);
    if (c.published) {
      Publish("ggml-small.bin", *c.published);
    } else {  // a plain file: no LFS digest
      // Replaces the fixture's listing for the rest of the test, so this case has to stay last.
      server_.Handle("GET", "/hf-index", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"([{"type":"file","path":"ggml-small.bin","size":6000}])", "application/json");
      });
    }
    Manager& m = Make();
    auto st = m.DownloadModel(Context::Background(), "small");
    EXPECT_EQ(bool(st), c.ok) << (st ? "" : st.error().message());
    if (!c.ok) {
      EXPECT_EQ(st.error().message(), c.error);
    }
    EXPECT_EQ(m.IsModelDownloaded("small"), c.ok);
    // The partial file must be gone either way: after success it has become the model file, and
    // after a failed check it is deleted.
    EXPECT_FALSE(stdfs::exists(ModelFile("ggml-small.bin.part")));
  }
}

// The voice-activity model comes with the first model, verified the same way.
TEST_F(DownloadTest, FirstModelBringsTheVoiceActivityModel) {
  const std::string body = Bytes(3000, 5);
  const std::string vad = Bytes(900, 6);
  server_.ServeBytes("/hf/ggml-tiny.bin", body);
  // The voice-activity file has its own base URL but is checked against the same listing as the
  // models.
  server_.ServeBytes("/hf-vad/" + std::string(kVadFileName), vad);
  Publish("ggml-tiny.bin", body);
  Publish(kVadFileName, vad);
  Manager& m = Make();
  ProgressLog log;
  ASSERT_TRUE(m.DownloadModel(Context::Background(), "tiny", log.Fn()));
  EXPECT_TRUE(ReadAll(ModelFile(kVadFileName)) == vad);
  ASRStatus s = m.Status();
  EXPECT_TRUE(s.VadDownloaded);
  EXPECT_EQ(m.ActiveModel(), "tiny");  // never the voice-activity model
  EXPECT_FALSE(m.SetActiveModel(kVadModelID));
  // A later model does not fetch it again.
  Publish("ggml-base.bin", body);
  server_.ServeBytes("/hf/ggml-base.bin", body);
  ASSERT_TRUE(m.DownloadModel(Context::Background(), "base"));
  // Still one request after two model downloads.
  EXPECT_EQ(server_.RequestsFor("/hf-vad/" + std::string(kVadFileName)).size(), 1u);
}

TEST(Threads, IdleProcessorsButOneForTheInterfaceUnlessSet) {
  // A setting from 1 up to the available count is taken as it is, whatever the load. Others, such
  // as 0, 17 of 16 or -3, mean automatic.
  struct Row {
    int setting, available;
    double load;
    int want;
  };
  // On 16 processors an idle machine gives 15 threads, a load of 0.9 costs none, 6.5 leaves 9, and
  // a load of 30 stops at 4. The result is 1 even with a single processor.
  for (auto r : {Row{0, 16, 0, 15}, Row{0, 16, 0.9, 15}, Row{0, 16, 6.5, 9}, Row{0, 16, 30, 4}, Row{0, 1, 0, 1},
                 Row{0, 2, 0, 1}, Row{0, 2, 5, 1}, Row{4, 16, 30, 4}, Row{16, 16, 0, 16}, Row{17, 16, 0, 15},
                 Row{-3, 8, 0, 7}}) {
    EXPECT_EQ(ThreadsFor(r.setting, r.available, r.load), r.want)
        << r.setting << " of " << r.available << " at load " << r.load;
  }
  EXPECT_GE(AvailableProcessors(), 1);
}

TEST_F(DownloadTest, VadSwitchAndThreadSetting) {
  Manager& m = Make();
  EXPECT_TRUE(m.VadEnabled());
  ASSERT_TRUE(m.SetVadEnabled(false));
  EXPECT_FALSE(m.VadEnabled());
  EXPECT_EQ(m.ThreadsSetting(), 0);
  EXPECT_GE(m.Threads(), 1);
  // The real load is not known here, so only the bounds of the automatic choice can be checked.
  EXPECT_LE(m.Threads(), std::max(1, AvailableProcessors() - 1));
  ASSERT_TRUE(m.SetThreads(1));
  EXPECT_EQ(m.Threads(), 1);
  // The setter refuses values out of range, whereas ThreadsFor treats them as automatic.
  EXPECT_FALSE(m.SetThreads(AvailableProcessors() + 1));
  EXPECT_FALSE(m.SetThreads(-1));
  // Zero is accepted and returns to the automatic choice.
  ASSERT_TRUE(m.SetThreads(0));
  EXPECT_EQ(m.ThreadsSetting(), 0);
}

TEST_F(DownloadTest, ProgressReportsAreThrottled) {
  // Large enough that the first read cannot bring the whole body, which the check on the first
  // report relies on.
  const std::string body = Bytes(2 * 1024 * 1024);
  Publish("ggml-tiny.bin", body);
  Publish("ggml-base.bin", body);
  server_.ServeBytes("/hf/ggml-tiny.bin", body);
  Options o;
  o.progress_interval = 1h;
  Manager& m = Make(o);
  ProgressLog log;
  ASSERT_TRUE(m.DownloadModel(Context::Background(), "tiny", log.Fn()));
  auto reports = log.All();
  // The first read always reports; the next could only come an hour later.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_FALSE(reports[0].Done);
  EXPECT_LT(reports[0].Downloaded, static_cast<int64_t>(body.size()));
  // The final report is sent although the interval has not passed, so a listener does not miss the
  // end.
  EXPECT_TRUE(reports[1].Done);
}

TEST_F(DownloadTest, ResumesFromPartialFileWithRange) {
  const std::string body = Bytes(5000);
  Publish("ggml-tiny.bin", body);
  Publish("ggml-base.bin", body);
  server_.ServeBytes("/hf/ggml-tiny.bin", body);
  // A true prefix of the body, so the finished file matches only if the rest is appended at byte
  // 1000.
  WriteModelFile("ggml-tiny.bin.part", body.substr(0, 1000));
  Manager& m = Make();
  ProgressLog log;
  ASSERT_TRUE(m.DownloadModel(Context::Background(), "tiny", log.Fn()));
  EXPECT_TRUE(ReadAll(ModelFile("ggml-tiny.bin")) == body) << "file differs from the served bytes";
  auto reqs = server_.RequestsFor("/hf/ggml-tiny.bin");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("range"), "bytes=1000-");
  auto reports = log.All();
  // Total means the whole file and not what this request brings: 1000 bytes on disk plus 4000
  // still to come.
  EXPECT_EQ(reports.front().Total, 5000);
  EXPECT_EQ(reports.back().Total, 5000);
  EXPECT_EQ(reports.back().Downloaded, 5000);
}

// Answers that do not continue the partial file make the download start over
// from zero, once.
TEST_F(DownloadTest, RestartsFromZeroWhenTheServerDoesNotContinueThePartialFile) {
  const std::string body = Bytes(5000, 3);
  Publish("ggml-tiny.bin", body);
  Publish("ggml-base.bin", body);
  struct Case {
    const char* name;
    std::function<void(const httplib::Request&, httplib::Response&)> handler;
    // Requests expected for the file. A 200 already carries the whole body and is used directly,
    // while a 416 or a wrong range costs a second request.
    size_t requests;
  };
  Case cases[] = {
      {"200 ignores the range",
       [&](const httplib::Request& req, httplib::Response& res) {
         // Without this the server library would cut the body to the requested range.
         IgnoreRange(req);
         res.status = 200;
         res.set_content(body, "application/octet-stream");
       },
       1},
      {"416 to the range",
       [&](const httplib::Request& req, httplib::Response& res) {
         if (req.has_header("Range")) {
           res.status = 416;
           res.set_header("Content-Range", "bytes */4000");
           return;
         }
         res.set_content(body, "application/octet-stream");
       },
       2},
      {"206 starting elsewhere",
       [&](const httplib::Request& req, httplib::Response& res) {
         if (req.has_header("Range")) {
           IgnoreRange(req);
           res.status = 206;
           res.set_header("Content-Range", "bytes 0-4999/5000");
           res.set_content(body, "application/octet-stream");
           return;
         }
         res.set_content(body, "application/octet-stream");
       },
       2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(ModelFile("ggml-tiny.bin"));
    // These bytes are not a prefix of the body, so if any of them survived the restart the file
    // would differ.
    WriteModelFile("ggml-tiny.bin.part", std::string(1000, 'x'));
    server_.ClearRequests();
    server_.Handle("GET", "/hf/ggml-tiny.bin", c.handler);
    Manager& m = Make();
    auto st = m.DownloadModel(Context::Background(), "tiny");
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_TRUE(ReadAll(ModelFile("ggml-tiny.bin")) == body) << "file differs from the served bytes";
    auto reqs = server_.RequestsFor("/hf/ggml-tiny.bin");
    ASSERT_EQ(reqs.size(), c.requests);
    EXPECT_EQ(reqs[0].Header("range"), "bytes=1000-");
    // With one request, the first is also the last and carries the range. With two, the second
    // must ask for the file from zero.
    EXPECT_EQ(reqs.back().Header("range"), c.requests == 1 ? "bytes=1000-" : "");
  }
}

TEST_F(DownloadTest, UnexpectedStatusFailsWithTheModelName) {
  // The partial file makes the first request for tiny carry a range, so its 416 leads to a restart
  // instead of failing at once.
  WriteModelFile("ggml-tiny.bin.part", std::string(1000, 'x'));
  Manager& m = Make();
  // 404 on the first request; a second 416 in a row after a restart.
  auto st = m.DownloadModel(Context::Background(), "medium");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "download Medium: HTTP 404");

  server_.Reply("/hf/ggml-tiny.bin", 416, "");
  st = m.DownloadModel(Context::Background(), "tiny");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "download Tiny: HTTP 416");
  // The ranged request and one restart. The second 416 is final, which keeps the download from
  // looping.
  EXPECT_EQ(server_.RequestsFor("/hf/ggml-tiny.bin").size(), 2u);
  EXPECT_FALSE(m.IsModelDownloaded("tiny"));

  // Nothing listening.
  Options o;
  o.huggingface_base = "http://127.0.0.1:1/hf";
  Manager& refused = Make(o);
  st = refused.DownloadModel(Context::Background(), "base");
  ASSERT_FALSE(st);
  // The rest of the text comes from the failed connection, so only the start is checked.
  EXPECT_TRUE(st.error().message().starts_with("download Base: ")) << st.error().message();
}

TEST_F(DownloadTest, EmptyOrShortAnswersAreNotReportedAsDownloaded) {
  Manager& m = Make();
  server_.Reply("/hf/ggml-tiny.bin", 200, "", {}, "application/octet-stream");
  auto st = m.DownloadModel(Context::Background(), "tiny");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "download Tiny: empty response");
  EXPECT_FALSE(stdfs::exists(ModelFile("ggml-tiny.bin")));
  // An empty answer leaves no partial file behind either.
  EXPECT_FALSE(stdfs::exists(ModelFile("ggml-tiny.bin.part")));

  // A resume answer whose range claims a larger file than the body brings.
  WriteModelFile("ggml-base.bin.part", std::string(1000, 'b'));
  server_.Handle("GET", "/hf/ggml-base.bin", [](const httplib::Request& req, httplib::Response& res) {
    IgnoreRange(req);
    res.status = 206;
    // The range starts where the partial file ends, so the answer is accepted and appended: 1000 +
    // 1000 = 2000 bytes of the announced 5000.
    res.set_header("Content-Range", "bytes 1000-1999/5000");
    res.set_content(std::string(1000, 'b'), "application/octet-stream");
  });
  st = m.DownloadModel(Context::Background(), "base");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "download Base: incomplete body (2000 of 5000 bytes)");
  EXPECT_FALSE(m.IsModelDownloaded("base"));
  // Unlike a file that fails verification, a short one is kept so that a later download can resume
  // it.
  EXPECT_EQ(fs::FileSize(ModelFile("ggml-base.bin.part")), 2000);
}

TEST_F(DownloadTest, MirrorSwitchMidBodyResumesOnTheNewMirror) {
  const std::string body = Bytes(10000, 5);
  Publish("ggml-tiny.bin", body);
  Publish("ggml-base.bin", body);
  auto gate = std::make_shared<Gate>();
  ServeThenHold(server_, "/hf/ggml-tiny.bin", body, 3000, gate);
  server_.ServeBytes("/mirror/ggml-tiny.bin", body);
  Options o;
  // No throttling, so the report for exactly 3000 bytes that the test waits for is not held back.
  o.progress_interval = 0ms;
  Manager& m = Make(o);
  ProgressLog log;
  auto done = Start(m, "tiny", log);
  ASSERT_TRUE(log.WaitFor([](const auto& p) { return p.Downloaded == 3000; }));
  EXPECT_TRUE(m.Status().Models[0].Downloading);
  // 3000 of 10000 bytes is 30 percent.
  EXPECT_DOUBLE_EQ(m.Status().Models[0].Progress, 30.0);

  ASSERT_TRUE(m.SetMirror("hf-mirror"));
  // The result is awaited before the gate opens. The first connection is still held, so it must be
  // the switch that ends it and not the server.
  auto st = done.get();
  gate->Open();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(ReadAll(ModelFile("ggml-tiny.bin")) == body) << "file differs from the served bytes";
  auto reqs = server_.RequestsFor("/mirror/ggml-tiny.bin");
  ASSERT_EQ(reqs.size(), 1u);
  // The 3000 bytes from the first mirror are kept, and only the rest is requested from the second.
  EXPECT_EQ(reqs[0].Header("range"), "bytes=3000-");
  EXPECT_EQ(log.All().back().Total, 10000);
  // Choosing the mirror that is already selected does not disturb anything.
  EXPECT_TRUE(m.SetMirror("HF-mirror"));
}

TEST_F(DownloadTest, SecondContentRangeMismatchFails) {
  const std::string body = Bytes(10000, 9);
  Publish("ggml-tiny.bin", body);
  Publish("ggml-base.bin", body);
  auto gate = std::make_shared<Gate>();
  // True until the first wrong range has been sent. exchange(false) returns true just once, so the
  // restarted request falls through to the body that holds.
  auto first = std::make_shared<std::atomic<bool>>(true);
  // The first mirror answers the resume with a wrong range, then serves the
  // file from zero and holds; the second mirror's range is wrong as well.
  server_.Handle("GET", "/hf/ggml-tiny.bin", [&, gate, first](const httplib::Request& req,
                                                              httplib::Response& res) {
    IgnoreRange(req);
    if (req.has_header("Range") && first->exchange(false)) {
      res.status = 206;
      res.set_header("Content-Range", "bytes 0-9999/10000");
      res.set_content(body, "application/octet-stream");
      return;
    }
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&body, gate](size_t offset, size_t, httplib::DataSink& sink) {
                               // Stops at 3000 bytes, which leaves a partial file from which the
                               // second mirror must resume.
                               if (offset < 3000) sink.write(body.data() + offset, 3000 - offset);
                               gate->Wait();
                               return false;
                             });
  });
  server_.Handle("GET", "/mirror/ggml-tiny.bin", [&](const httplib::Request& req, httplib::Response& res) {
    IgnoreRange(req);
    res.status = 206;
    res.set_header("Content-Range", "bytes 0-9999/10000");
    res.set_content(body, "application/octet-stream");
  });
  WriteModelFile("ggml-tiny.bin.part", std::string(1000, 'x'));
  Options o;
  o.progress_interval = 0ms;
  Manager& m = Make(o);
  ProgressLog log;
  auto done = Start(m, "tiny", log);
  ASSERT_TRUE(log.WaitFor([](const auto& p) { return p.Downloaded == 3000; }));
  // Forces a resume at byte 3000, and the new mirror answers with a range from 0. The one restart
  // was used up by the first mismatch, so this one fails the download.
  ASSERT_TRUE(m.SetMirror("hf-mirror"));
  auto st = done.get();
  gate->Open();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "download Tiny: unexpected Content-Range \"bytes 0-9999/10000\"");
  // The body of the refused answer was not written over or added to the partial file.
  EXPECT_EQ(fs::FileSize(ModelFile("ggml-tiny.bin.part")), 3000);
}

TEST_F(DownloadTest, CancelKeepsThePartialFileAndTheNextDownloadResumes) {
  const std::string body = Bytes(10000, 11);
  Publish("ggml-tiny.bin", body);
  Publish("ggml-base.bin", body);
  auto gate = std::make_shared<Gate>();
  ServeThenHold(server_, "/hf/ggml-tiny.bin", body, 4000, gate);
  Options o;
  o.progress_interval = 0ms;
  Manager& m = Make(o);
  ProgressLog log;
  auto done = Start(m, "tiny", log);
  ASSERT_TRUE(log.WaitFor([](const auto& p) { return p.Downloaded == 4000; }));

  // A second download of the same model is refused with the shared error.
  auto again = m.DownloadModel(Context::Background(), "tiny");
  ASSERT_FALSE(again);
  // Callers can recognise this case by the error itself and need not compare its text.
  EXPECT_TRUE(again.error().Is(kErrAlreadyDownloading));
  EXPECT_EQ(again.error().message(), "model is already downloading");

  m.CancelDownload("tiny");
  m.CancelDownload("base");  // nothing running: ignored
  // Again the gate is still closed, so the cancel alone must end the transfer.
  auto st = done.get();
  gate->Open();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().IsCanceled()) << st.error().message();
  // Cancelling keeps what has arrived, unlike deleting the model.
  EXPECT_EQ(fs::FileSize(ModelFile("ggml-tiny.bin.part")), 4000);
  EXPECT_FALSE(m.Status().Models[0].Downloading);
  EXPECT_FALSE(m.IsModelDownloaded("tiny"));

  server_.ServeBytes("/hf/ggml-tiny.bin", body);
  // Forgets the first download's request, so index 0 below is the resumed one.
  server_.ClearRequests();
  ASSERT_TRUE(m.DownloadModel(Context::Background(), "tiny"));
  EXPECT_TRUE(ReadAll(ModelFile("ggml-tiny.bin")) == body) << "file differs from the served bytes";
  EXPECT_EQ(server_.RequestsFor("/hf/ggml-tiny.bin").at(0).Header("range"), "bytes=4000-");
}

TEST_F(DownloadTest, BrokenOrStalledBodyKeepsThePartialFileForAResume) {
  const std::string body = Bytes(10000, 13);
  Publish("ggml-tiny.bin", body);
  Publish("ggml-base.bin", body);
  Options o;
  // Far shorter than the gate's limit, so the client gives up before the server lets go.
  o.stall_timeout = 300ms;
  Manager& m = Make(o);

  server_.CutBody("/hf/ggml-tiny.bin", body, 2500);
  auto st = m.DownloadModel(Context::Background(), "tiny");
  ASSERT_FALSE(st);
  // The broken connection fails the call but leaves the 2500 bytes that came through.
  EXPECT_EQ(fs::FileSize(ModelFile("ggml-tiny.bin.part")), 2500);

  auto gate = std::make_shared<Gate>();
  // Resumes, then the connection goes quiet.
  server_.Handle("GET", "/hf/ggml-tiny.bin", [&body, gate](const httplib::Request& req, httplib::Response& res) {
    IgnoreRange(req);
    res.status = 206;
    res.set_header("Content-Range", "bytes 2500-9999/10000");
    res.set_content_provider(7500, "application/octet-stream",
                             [&body, gate](size_t offset, size_t, httplib::DataSink& sink) {
                               // offset counts from the start of this answer, which is byte 2500
                               // of the file. 1000 bytes are sent before the silence, which leaves
                               // 2500 + 1000 = 3500 on disk.
                               if (offset < 1000) sink.write(body.data() + 2500 + offset, 1000 - offset);
                               gate->Wait();
                               return false;
                             });
  });
  st = m.DownloadModel(Context::Background(), "tiny");
  gate->Open();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("no data received"), std::string::npos) << st.error().message();
  EXPECT_EQ(fs::FileSize(ModelFile("ggml-tiny.bin.part")), 3500);

  server_.ServeBytes("/hf/ggml-tiny.bin", body);
  // The finished file is pieced together from three answers, and its digest must still match the
  // listing.
  ASSERT_TRUE(m.DownloadModel(Context::Background(), "tiny"));
  EXPECT_TRUE(ReadAll(ModelFile("ggml-tiny.bin")) == body) << "file differs from the served bytes";
}

TEST_F(DownloadTest, DeleteRemovesFilesAndStopsARunningDownload) {
  Manager& m = Make();
  EXPECT_EQ(m.DeleteModel("Tiny").error().message(), "unknown whisper model \"Tiny\"");
  // Deleting a model that has no files succeeds, but an unknown id is an error.
  EXPECT_TRUE(m.DeleteModel("tiny"));  // nothing there

  WriteModelFile("ggml-small.bin", "weights");
  ASSERT_TRUE(m.SetActiveModel("small"));
  ASSERT_TRUE(m.DeleteModel(" small "));
  EXPECT_FALSE(stdfs::exists(ModelFile("ggml-small.bin")));
  EXPECT_EQ(m.ActiveModel(), "small");  // the setting stays

  const std::string body = Bytes(10000, 15);
  Publish("ggml-tiny.bin", body);
  Publish("ggml-base.bin", body);
  auto gate = std::make_shared<Gate>();
  ServeThenHold(server_, "/hf/ggml-tiny.bin", body, 2000, gate);
  Options o;
  o.progress_interval = 0ms;
  // Destroys the first manager, so m must not be used from here on.
  Manager& m2 = Make(o);
  ProgressLog log;
  auto done = Start(m2, "tiny", log);
  ASSERT_TRUE(log.WaitFor([](const auto& p) { return p.Downloaded == 2000; }));
  // Deleting stops the running download as a cancel does, but also removes the partial file.
  ASSERT_TRUE(m2.DeleteModel("tiny"));
  // The files are checked only after the download has returned, when it can no longer write them.
  auto st = done.get();
  gate->Open();
  EXPECT_TRUE(!st && st.error().IsCanceled());
  EXPECT_FALSE(stdfs::exists(ModelFile("ggml-tiny.bin.part")));
  EXPECT_FALSE(stdfs::exists(ModelFile("ggml-tiny.bin")));
}

TEST_F(DownloadTest, EnsureModelReadyDownloadsOnlyWhatIsMissing) {
  const std::string body = Bytes(4000, 17);
  Publish("ggml-tiny.bin", body);
  Publish("ggml-base.bin", body);
  server_.ServeBytes("/hf/ggml-base.bin", body);
  Manager& m = Make();
  // Its existence alone must not count as ready, or the first call below would download nothing.
  WriteModelFile("ggml-base.bin", "");  // a zero-byte file is not a model
  // A null progress callback is allowed.
  ASSERT_TRUE(m.EnsureModelReady(Context::Background(), "base", nullptr));
  EXPECT_TRUE(ReadAll(ModelFile("ggml-base.bin")) == body) << "file differs from the served bytes";
  ASSERT_TRUE(m.EnsureModelReady(Context::Background(), "base", nullptr));
  // Two calls, one request: the second call finds the file in place.
  EXPECT_EQ(server_.RequestsFor("/hf/ggml-base.bin").size(), 1u);
}

TEST(Json, ProgressAndOptionsKeys) {
  // 100 of 800 bytes is 12.5 percent. The empty error is left out of the JSON, while a false
  // "done" is written.
  Json p = ModelDownloadProgress{"tiny", 12.5, 100, 800, false, ""};
  EXPECT_EQ(DumpJson(p),
            R"({"modelId":"tiny","percent":12.5,"downloadedBytes":100,"totalBytes":800,"done":false})");
  // A percent of 0 is still written, as 0.0, and the empty language is left out.
  Json t = TranscribeProgress{"abc_123", "failed", 0, "boom", ""};
  EXPECT_EQ(DumpJson(t), R"({"videoId":"abc_123","stage":"failed","percent":0.0,"error":"boom"})");
  t = TranscribeProgress{"abc_123", "transcribing", 20, "", "de"};
  EXPECT_EQ(t["language"], "de");

  auto o = TranscribeOptionsFromJson(Json::parse(R"({"modelId":"base","smartSegment":true})"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->ModelID, "base");
  EXPECT_TRUE(o->SmartSegment);
  // A wrong type or a top level that is not an object is refused. Missing keys are fine, so {} is
  // valid.
  EXPECT_FALSE(TranscribeOptionsFromJson(Json::parse(R"({"modelId":5})")));
  EXPECT_FALSE(TranscribeOptionsFromJson(Json::parse(R"({"smartSegment":"yes"})")));
  EXPECT_FALSE(TranscribeOptionsFromJson(Json::parse(R"([])")));
  EXPECT_TRUE(TranscribeOptionsFromJson(Json::parse(R"({})")));
  // The language reaches the command line: a code of letters or nothing.
  auto lang = TranscribeOptionsFromJson(Json::parse(R"({"language":" DE "})"));
  ASSERT_TRUE(lang);
  // The code is trimmed and put in lower case.
  EXPECT_EQ(lang->Language, "de");
  for (const char* bad : {R"({"language":"-m x"})", R"({"language":"en;rm"})", R"({"language":7})"}) {
    EXPECT_FALSE(TranscribeOptionsFromJson(Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace lumaread::asr
