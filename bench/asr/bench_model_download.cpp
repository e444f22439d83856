// Speech-model download against curl: the same file from the same loopback
// server, runs alternating, medians compared; peak memory growth of the
// download reported (the body is streamed, so it must not grow with the file).
//
//   model_download_compare [MiB] [runs]   defaults: 256 MiB, 5 runs each (run by compare_download.sh)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "asr/manager.h"
#include "bench/support/download.h"
#include "core/fs.h"
#include "library/store.h"
#include "toolchain/manager.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lumaread::bench;

// curl writing the file, then fdatasync through `sync -d` so both sides end
// with the bytes on disk (the download syncs before its rename).
double RunCurl(const std::string& url, const stdfs::path& out, bool sync) {
  stdfs::remove(out);
  return TimeShell(sync ? "curl -s -f -o \"$1\" \"$2\" && sync -d \"$1\"" : "curl -s -f -o \"$1\" \"$2\"",
                   {out.string(), url});
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumaread;
  size_t mib = argc >= 2 ? std::strtoul(argv[1], nullptr, 10) : 256;
  int runs = argc >= 3 ? std::atoi(argv[2]) : 5;

  stdfs::path root = *fs::CreateTempDir(stdfs::temp_directory_path(), "lumaread-bench-asr-");
  stdfs::create_directories(root / "mirror");
  MakeRandomFile(root / "mirror" / "ggml-tiny.bin", mib);
  auto store = library::Store::Open(root / "data" / "lumaread.db", root / "lib");
  if (!store) {
    std::fprintf(stderr, "store: %s\n", store.error().message().c_str());
    return 1;
  }
  toolchain::Manager tools(root / "data");
  FileServer server(root / "mirror");
  asr::Options o;
  o.huggingface_base = server.Base();
  asr::Manager speech(root / "data", **store, tools, o);
  const std::string model = (stdfs::path(speech.ModelsDir()) / "ggml-tiny.bin").string();

  std::vector<double> ours, theirs, theirs_nosync;
  long peak_growth = 0;
  for (int i = 0; i < runs; ++i) {
    stdfs::remove(model);
    std::ofstream("/proc/self/clear_refs") << "5";  // peak back to the current size
    long rss_before = StatusKiB("VmRSS:");
    auto start = Clock::now();
    auto st = speech.DownloadModel(Context::Background(), "tiny", [](const asr::ModelDownloadProgress&) {});
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    peak_growth = std::max(peak_growth, StatusKiB("VmHWM:") - rss_before);
    if (!st) {
      std::fprintf(stderr, "download failed: %s\n", st.error().message().c_str());
      return 1;
    }
    theirs.push_back(RunCurl(server.Base() + "/ggml-tiny.bin", root / "curl-copy", true));
    theirs_nosync.push_back(RunCurl(server.Base() + "/ggml-tiny.bin", root / "curl-copy", false));
  }
  double a = Median(ours), b = Median(theirs);
  std::printf("model download of %zu MiB from loopback, %d alternating runs each (medians)\n", mib, runs);
  std::printf("  lumaread DownloadModel (.part, fdatasync, rename): %.3f s (%.0f MiB/s)\n", a, mib / a);
  std::printf("  curl -s -o FILE && sync -d FILE:                    %.3f s (%.0f MiB/s)\n", b, mib / b);
  double c = Median(theirs_nosync);
  std::printf("  curl -s -o FILE (no sync):                          %.3f s (%.0f MiB/s)\n", c, mib / c);
  std::printf("  ratio against curl with sync: %.2fx, without: %.2fx (target <= 1.20x)\n", a / b, a / c);
  std::printf("  peak RSS growth during a download: %ld KiB\n", peak_growth);
  stdfs::remove_all(root);
  return 0;
}
