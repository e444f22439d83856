// Tool installation speed: a large executable streamed from a loopback server,
// hashed and written in one pass.
//
//   bench_toolchain              Google Benchmark runs (16 MiB installs, parsing)
//   bench_toolchain --compare N  one N-MiB install against `curl | tee | sha256sum`
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/support/download.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "toolchain/manager.h"

namespace {

namespace stdfs = std::filesystem;
using lumaread::Context;
using namespace lumaread::toolchain;
using namespace lumaread::bench;

// A runnable "executable" of about mib MiB: a script that prints its version
// and exits before the shell ever reads the padding.
std::string MakeExecutable(const stdfs::path& path, size_t mib) {
  std::ofstream out(path, std::ios::binary);
  const std::string head = "#!/bin/sh\necho 2024.01.01\nexit 0\n";
  out << head;
  // The digest has to cover the whole file, so the script head is hashed here, in the order it was
  // written, before WriteRandomMiB gets both the stream and the hash.
  lumaread::crypto::Sha256 h;
  h.Update(head);
  WriteRandomMiB(out, h, mib);
  out.close();
  ::chmod(path.c_str(), 0755);
  return h.HexFinal();
}

// One scratch folder per fixture: files/ is what the loopback server hands out, data/ is the app
// folder that Install writes to.
struct Fixture {
  stdfs::path root;
  stdfs::path files;
  std::string digest;
  std::unique_ptr<FileServer> server;

  explicit Fixture(size_t mib) {
    root = *lumaread::fs::CreateTempDir(stdfs::temp_directory_path(), "lumaread-bench-");
    files = root / "files";
    stdfs::create_directories(files);
    digest = MakeExecutable(files / "tool", mib);
    // A line as sha256sum prints it: digest, two spaces, name. The name must equal the
    // ChecksumFile set in Install. The temporary stream closes at the end of the statement, so the
    // line is on disk before the server starts.
    std::ofstream(files / "SUMS") << digest << "  tool\n";
    server = std::make_unique<FileServer>(files);
  }
  ~Fixture() {
    // The server goes first, so that it is not serving from a folder being deleted.
    server.reset();
    stdfs::remove_all(root);
  }
  // Each call builds a new Manager over the same data folder, so later calls install over the
  // result of earlier ones. Only InstallYtDlp is inside the timed span. *error is written on
  // failure only: pass an empty string and test it afterwards, since the seconds are returned
  // either way.
  double Install(std::string* error) {
    Options o;
    o.app_data_dir = root / "data";
    Manager m(o);
    DownloadSpec spec;
    spec.URL = server->Url("tool");
    spec.ChecksumURL = server->Url("SUMS");
    spec.ChecksumFile = "tool";
    m.SetSpecOverride("yt-dlp", spec);
    auto start = std::chrono::steady_clock::now();
    auto r = m.InstallYtDlp(Context::Background());
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.error) *error = r.error->message();
    return secs;
  }
};

void BM_Install16MiB(benchmark::State& state) {
  Fixture f(16);
  for (auto _ : state) {
    std::string error;
    f.Install(&error);
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (16 << 20));
}
// With real time the rate is 16 MiB over elapsed time. CPU time of the benchmark thread would
// leave out its waits for the network and the disk.
BENCHMARK(BM_Install16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseChecksumDocument(benchmark::State& state) {
  std::string doc;
  // The lookup asks for the last of 200 entries, so a scan from the top has to pass file0 to
  // file198 first.
  for (int i = 0; i < 200; ++i) doc += lumaread::crypto::Sha256Hex(std::to_string(i)) + "  file" + std::to_string(i) + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(parseSHA256Document(doc, "file199"));
}
BENCHMARK(BM_ParseChecksumDocument);

int Compare(size_t mib) {
  Fixture f(mib);
  // Resets the peak to the current size so the peak below belongs to the install.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long rss_before = StatusKiB("VmRSS:");
  const long hwm_before = StatusKiB("VmHWM:");
  std::string error;
  double ours = f.Install(&error);
  // Read straight after the install. Growth is this peak minus the resident size before it: 20000
  // KiB before and a peak of 26000 KiB print as 6000 KiB.
  const long hwm_after = StatusKiB("VmHWM:");
  if (!error.empty()) {
    std::fprintf(stderr, "install failed: %s\n", error.c_str());
    return 1;
  }
  // Without pipefail the pipeline would report only the status of sha256sum, and a failed curl
  // would be timed as a success. bash is named because std::system runs sh, which need not know
  // that option.
  const std::string cmd = "bash -c 'set -o pipefail; curl -s \"" + f.server->Url("tool") + "\" | tee \"" +
                          (f.root / "curl-copy").string() + "\" | sha256sum >/dev/null'";
  auto start = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  double theirs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0) {
    std::fprintf(stderr, "curl pipeline failed (%d)\n", rc);
    return 1;
  }
  std::printf("install of a %zu MiB executable from loopback\n", mib);
  std::printf("  lumaread install (download+hash+write+fsync+verify+rename): %.3f s (%.0f MiB/s)\n", ours,
              static_cast<double>(mib) / ours);
  std::printf("  curl -s | tee | sha256sum:                               %.3f s (%.0f MiB/s)\n", theirs,
              static_cast<double>(mib) / theirs);
  // Above 1 the install is the slower one: 0.52 s against 0.40 s prints 1.30x. The targets are
  // only printed; missing one does not change the exit status.
  std::printf("  ratio: %.2fx (target <= 1.30x)\n", ours / theirs);
  std::printf("  peak RSS growth during install: %ld KiB (VmHWM %ld -> %ld KiB, RSS before %ld KiB; target < 16384)\n",
              hwm_after - rss_before, hwm_before, hwm_after, rss_before);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--compare") {
    return Compare(argc >= 3 ? std::strtoul(argv[2], nullptr, 10) : 200);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
