// A learner's recording (shadowing) through the real ffmpeg and the bundled speech program with a
// random-weight model: its text is always the model's one made-up word, so this checks the
// wiring, the errors and the clean-up; the page compares the words.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "asr/manager.h"
#include "asr/recording.h"
#include "core/fs.h"
#include "library/store.h"
#include "tests/asr/random_model.h"
#include "tests/support/temp_dir.h"
#include "toolchain/manager.h"

namespace lumaread::asr {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// What the web view's recorder makes: WebM with Opus, here from synthetic speech.
const std::string& SpokenWebm() {
  // Made once per process on first use, then shared by the tests. The process id in the folder
  // name keeps test programs running side by side apart. The checks are EXPECT because a fatal
  // ASSERT returns void and cannot stand in a lambda that returns a string.
  static const std::string bytes = [] {
    auto dir = stdfs::temp_directory_path() / ("lumaread-recording-" + std::to_string(::getpid()));
    stdfs::create_directories(dir);
    const std::string wav = (dir / "said.wav").string(), webm = (dir / "said.webm").string();
    EXPECT_EQ(std::system(("espeak-ng -w " + wav + " 'The cat sat on the mat.'").c_str()), 0);
    EXPECT_EQ(std::system(("ffmpeg -v error -y -i " + wav + " -c:a libopus " + webm).c_str()), 0);
    std::string out = lumaread::testing::ReadAll(webm);
    stdfs::remove_all(dir);
    return out;
  }();
  return bytes;
}

// Member order matters: the paths are built from tmp, so it comes first and is destroyed last; asr
// is built on *store and *tools, so it comes after them and goes first.
struct Env {
  lumaread::testing::TempDir tmp;
  stdfs::path app = tmp / "app";
  stdfs::path exe_dir = tmp / "exe";
  stdfs::path staging = tmp / "lib" / ".partial";
  std::unique_ptr<library::Store> store;
  std::unique_ptr<toolchain::Manager> tools;
  std::unique_ptr<Manager> asr;

  // Leaves exe_dir/whisper empty: the fixture links the speech program there, and the test of a
  // missing program relies on its absence. Failures throw because ASSERT cannot be used in a
  // constructor.
  Env() {
    stdfs::create_directories(app / "bin");
    stdfs::create_directories(exe_dir / "whisper");
    stdfs::create_symlink("/usr/bin/ffmpeg", app / "bin" / "ffmpeg");
    auto s = library::Store::Open(app / "lumaread.db", tmp / "lib");
    if (!s) throw std::runtime_error(s.error().message());
    store = std::move(*s);
    toolchain::Options o;
    o.app_data_dir = app;
    o.executable_dir = exe_dir;
    tools = std::make_unique<toolchain::Manager>(o);
    asr = std::make_unique<Manager>(app, *store, *tools);
    // At most four threads, fewer on a small machine: 2 processors give 2, 16 give 4.
    if (!asr->SetThreads(std::min(4, AvailableProcessors()))) throw std::runtime_error("threads");
  }
  stdfs::path ModelPath(const std::string& file) { return app / "models" / "whisper" / file; }
  Result<RecordingTranscript> Run(std::string_view audio, Context::Ptr ctx = Context::Background(),
                                  std::chrono::milliseconds limit = 120s) {
    return TranscribeRecording(ctx, *asr, *tools, audio, staging, limit);
  }
  // A staging folder that was never made counts the same as an empty one: nothing left.
  bool StagingLeft() { return stdfs::exists(staging) && !stdfs::is_empty(staging); }
};

class Recording : public ::testing::Test {
 protected:
  // Each test gets its own Env, so the link is made in a fresh folder. No model is written here,
  // since the first test needs to see the error for a missing one.
  void SetUp() override {
    const char* cli = std::getenv("LUMAREAD_WHISPER_CLI");
    if (cli == nullptr) GTEST_SKIP() << "LUMAREAD_WHISPER_CLI is not set (ctest sets it)";
    ASSERT_TRUE(stdfs::exists(cli)) << cli;
    stdfs::create_symlink(cli, env.exe_dir / "whisper" / "whisper-cli");
    // The "x" only serves to name the models folder, which must exist because the model writer's
    // fopen creates no directories.
    stdfs::create_directories(env.ModelPath("x").parent_path());
    ASSERT_FALSE(SpokenWebm().empty());
  }
  Env env;
};

TEST_F(Recording, TranscribesTheWebViewsRecordingWithTheDownloadedModel) {
  auto r = env.Run(SpokenWebm());
  ASSERT_FALSE(r);  // no model yet
  EXPECT_EQ(r.error().message(), "请先在「设置 → 语音识别」中下载一个 Whisper 模型");

  // The model appears after the manager was built, so the second run must find it without a new
  // manager.
  ASSERT_TRUE(testing::WriteRandomWhisperModel(env.ModelPath("ggml-tiny.bin")));
  r = env.Run(SpokenWebm());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->model, "tiny");
  EXPECT_EQ(r->text, "nmb");  // the random model's one word, on one line
  EXPECT_FALSE(env.StagingLeft());
}

TEST_F(Recording, FailsClearlyAndLeavesNothing) {
  ASSERT_TRUE(testing::WriteRandomWhisperModel(env.ModelPath("ggml-tiny.bin")));
  // Cancelled before the run starts, so the outcome does not depend on timing.
  auto canceled = Context::WithCancel(Context::Background());
  canceled->Cancel();
  struct Case {
    const char* name;
    std::string audio;
    Context::Ptr ctx;
    std::chrono::milliseconds limit;
    std::string error;
  };
  // The last two cases use a good recording, so only the context or the 1 ms limit can make them
  // fail. The model is valid throughout, which rules it out as the cause.
  const std::vector<Case> cases = {
      {"not audio", "this is no recording", Context::Background(), 120s, kErrRecordingUnreadable},
      {"empty", "", Context::Background(), 120s, kErrRecordingUnreadable},
      {"too large", std::string(kMaxRecordingBytes + 1, 'x'), Context::Background(), 120s, kErrRecordingUnreadable},
      {"cancelled", SpokenWebm(), canceled, 120s, kErrRecordingCanceled},
      {"time limit", SpokenWebm(), Context::Background(), 1ms, kErrRecordingTimedOut},
  };
  for (const auto& c : cases) {
    auto r = env.Run(c.audio, c.ctx, c.limit);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    // The cases share one staging folder, so it is checked after each to pin leftovers on the case
    // that made them.
    EXPECT_FALSE(env.StagingLeft()) << c.name;
  }

  // A damaged model says so.
  std::ofstream(env.ModelPath("ggml-tiny.bin"), std::ios::trunc) << std::string(4096, 'x');
  // The file keeps its name but now begins with 0x78787878 where the model writer puts the magic
  // 0x67676d6c. The recording is good, so the error must come from the model.
  auto r = env.Run(SpokenWebm());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kErrModelDamaged);
}

// A plain TEST, so the fixture's SetUp neither links the program nor skips. This Env has no model
// either, so the expected message also fixes the order: the missing program is reported before the
// missing model.
TEST(RecordingWithoutEngine, SaysTheProgramIsMissing) {
  Env env;
  auto r = env.Run(SpokenWebm());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "未检测到 whisper-cli，请先安装 whisper-cpp");
}

}  // namespace
}  // namespace lumaread::asr
