// Update download and verification against curl + sha256sum: the same
// installer from the same loopback server, runs alternating, medians
// compared; peak memory growth of the download reported (the body is
// streamed and hashed on the fly, so it must not grow with the file).
//
//   update_download_compare [MiB] [runs]   defaults: 100 MiB, 7 runs each (run by compare_download.sh)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/download.h"
#include "core/fs.h"
#include "core/json.h"
#include "updater/manager.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace lumaread::bench;

// Every read succeeds with an empty string and every write is accepted and dropped, so no setting
// carries over from one run's Manager to the next.
class NoSettings : public lumaread::library::SettingsStore {
 public:
  lumaread::Result<std::string> GetSetting(std::string_view) override { return std::string(); }
  lumaread::Status SetSetting(std::string_view, std::string_view) override { return lumaread::Ok(); }
};

// curl writing the file, optionally synced like the updater's file before
// its rename, then sha256sum reading it back.
double RunCurl(const std::string& url, const stdfs::path& out, bool sync) {
  // The old copy is removed outside the timed command, so curl creates a new file in each run.
  stdfs::remove(out);
  // The path and URL go in as $1 and $2, so they need no quoting of their own. curl -f turns an
  // HTTP error into a failure, and && then stops the chain before the hash.
  return TimeShell(sync ? "curl -s -f -o \"$1\" \"$2\" && sync -d \"$1\" && sha256sum \"$1\" >/dev/null"
                        : "curl -s -f -o \"$1\" \"$2\" && sha256sum \"$1\" >/dev/null",
                   {out.string(), url});
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumaread;
  size_t mib = argc >= 2 ? std::strtoul(argv[1], nullptr, 10) : 100;
  int runs = argc >= 3 ? std::atoi(argv[2]) : 7;

  stdfs::path root = *fs::CreateTempDir(stdfs::temp_directory_path(), "lumaread-bench-update-");
  stdfs::create_directories(root / "host" / "dl");
  std::string digest = MakeRandomFile(root / "host" / "dl" / "update.deb", mib);
  FileServer server(root / "host");
  // Built after the server starts because the download URL needs its base address. The version is
  // set very high so that Check finds an update to offer. The size is in bytes: 100 MiB becomes
  // 100 << 20 = 104857600, widened to 64 bits before the shift.
  Json manifest = {{"version", "99.0.0"},
                   {"platforms",
                    {{updater::PlatformKey(),
                      {{"downloadUrl", server.Base() + "/dl/update.deb"},
                       {"sha256", digest},
                       {"size", static_cast<int64_t>(mib) << 20}}}}}};
  server.SetText("desktop/latest.json", DumpJson(manifest));
  NoSettings settings;
  updater::Options o;
  std::string manifest_url = server.Base() + "/desktop/latest.json";
  // Stands in for the process environment: only the update URL is set and every other name reads
  // as unset, so the machine's own variables do not reach the updater this way.
  o.getenv = [manifest_url](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == updater::kEnvUpdateURL) return manifest_url;
    return std::nullopt;
  };

  std::vector<double> ours, theirs, theirs_nosync;
  long peak_growth = 0;
  for (int i = 0; i < runs; ++i) {
    // Nothing left by the run before may shorten this download.
    stdfs::remove_all(root / "data" / "updates");
    updater::Manager m(root / "data", &settings, o);
    // Check comes before Download because it finds the update to fetch; it stays outside the timed
    // span.
    if (m.Check(Context::Background(), true).Stage != updater::kStageAvailable) {
      std::fprintf(stderr, "check failed: %s\n", m.State().Error.c_str());
      return 1;
    }
    std::ofstream("/proc/self/clear_refs") << "5";  // peak back to the current size
    long rss_before = StatusKiB("VmRSS:");
    auto start = Clock::now();
    auto s = m.Download(Context::Background());
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // Keeps the worst run, not the median: growths of 3000, 6000 and 4000 KiB report 6000.
    peak_growth = std::max(peak_growth, StatusKiB("VmHWM:") - rss_before);
    // Failure can show in two ways: no state at all, or a state at another stage with its own
    // error text.
    if (!s || s->Stage != updater::kStageDownloaded) {
      std::fprintf(stderr, "download failed: %s\n", s ? s->Error.c_str() : s.error().message().c_str());
      return 1;
    }
    // All three variants run once per round, so a slow spell of the machine touches each of them
    // instead of only one.
    theirs.push_back(RunCurl(server.Base() + "/dl/update.deb", root / "curl-copy.deb", true));
    theirs_nosync.push_back(RunCurl(server.Base() + "/dl/update.deb", root / "curl-copy.deb", false));
  }
  // A single outlying run hardly moves a median; of 7 runs it is the fourth fastest.
  double a = Median(ours), b = Median(theirs), c = Median(theirs_nosync);
  std::printf("update download and verification of %zu MiB from loopback, %d alternating runs each (medians)\n", mib, runs);
  std::printf("  lumaread Download (.part, SHA-256 on the fly, fdatasync, rename): %.3f s (%.0f MiB/s)\n", a, mib / a);
  std::printf("  curl -o FILE && sync -d FILE && sha256sum FILE:                 %.3f s (%.0f MiB/s)\n", b, mib / b);
  std::printf("  curl -o FILE && sha256sum FILE (no sync):                        %.3f s (%.0f MiB/s)\n", c, mib / c);
  std::printf("  ratio against curl + sha256sum with sync: %.2fx, without: %.2fx (target <= 1.20x)\n", a / b, a / c);
  std::printf("  peak RSS growth during a download: %ld KiB\n", peak_growth);
  stdfs::remove_all(root);
  return 0;
}
