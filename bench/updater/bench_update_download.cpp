// Update download and verification against curl + sha256sum: the same
// installer from the same loopback server, runs alternating, medians
// compared; peak memory growth of the download reported (the body is
// streamed and hashed on the fly, so it must not grow with the file).
//
//   update_download_compare [MiB] [runs]   defaults: 100 MiB, 7 runs each (run by compare_download.sh)

#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "core/crypto.h"
#include "core/fs.h"
#include "core/json.h"
#include "updater/manager.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

// Writes mib MiB of pseudo-random bytes and returns their SHA-256.
std::string MakeFile(const stdfs::path& path, size_t mib) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  uint64_t x = 88172645463325252ull;
  lumaread::crypto::Sha256 sha;
  for (size_t i = 0; i < mib; ++i) {
    for (size_t j = 0; j + 8 <= block.size(); j += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(block.data() + j, &x, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    sha.Update(block);
  }
  return sha.HexFinal();
}

class NoSettings : public lumaread::library::SettingsStore {
 public:
  lumaread::Result<std::string> GetSetting(std::string_view) override { return std::string(); }
  lumaread::Status SetSetting(std::string_view, std::string_view) override { return lumaread::Ok(); }
};

// Serves the manifest and the installer in 64 KiB pieces, as a release host would.
class UpdateServer {
 public:
  UpdateServer(stdfs::path file, std::string manifest) : file_(std::move(file)), manifest_(std::move(manifest)) {
    server_.Get("/desktop/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/dl/update.deb", [this](const httplib::Request&, httplib::Response& res) {
      auto size = stdfs::file_size(file_);
      auto in = std::make_shared<std::ifstream>(file_, std::ios::binary);
      res.set_content_provider(size, "application/vnd.debian.binary-package",
                               [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::string buf(std::min<size_t>(length, 64 * 1024), '\0');
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                 return sink.write(buf.data(), static_cast<size_t>(in->gcount()));
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~UpdateServer() {
    server_.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void SetManifest(std::string m) { manifest_ = std::move(m); }

 private:
  stdfs::path file_;
  std::string manifest_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// curl writing the file, optionally synced like the updater's file before
// its rename, then sha256sum reading it back.
double RunCurl(const std::string& url, const stdfs::path& out, bool sync) {
  stdfs::remove(out);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    const char* script = sync ? "curl -s -f -o \"$1\" \"$2\" && sync -d \"$1\" && sha256sum \"$1\" >/dev/null"
                              : "curl -s -f -o \"$1\" \"$2\" && sha256sum \"$1\" >/dev/null";
    execlp("sh", "sh", "-c", script, "sh", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl + sha256sum failed\n");
    std::exit(1);
  }
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumaread;
  size_t mib = argc >= 2 ? std::strtoul(argv[1], nullptr, 10) : 100;
  int runs = argc >= 3 ? std::atoi(argv[2]) : 7;

  stdfs::path root = *fs::CreateTempDir(stdfs::temp_directory_path(), "lumaread-bench-update-");
  stdfs::path file = root / "release.deb";
  std::string digest = MakeFile(file, mib);
  UpdateServer server(file, "");
  Json manifest = {{"version", "99.0.0"},
                   {"platforms",
                    {{updater::PlatformKey(),
                      {{"downloadUrl", server.Base() + "/dl/update.deb"},
                       {"sha256", digest},
                       {"size", static_cast<int64_t>(mib) << 20}}}}}};
  server.SetManifest(DumpJson(manifest));
  NoSettings settings;
  updater::Options o;
  std::string manifest_url = server.Base() + "/desktop/latest.json";
  o.getenv = [manifest_url](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == updater::kEnvUpdateURL) return manifest_url;
    return std::nullopt;
  };

  std::vector<double> ours, theirs, theirs_nosync;
  long peak_growth = 0;
  for (int i = 0; i < runs; ++i) {
    stdfs::remove_all(root / "data" / "updates");
    updater::Manager m(root / "data", &settings, o);
    if (m.Check(Context::Background(), true).Stage != updater::kStageAvailable) {
      std::fprintf(stderr, "check failed: %s\n", m.State().Error.c_str());
      return 1;
    }
    std::ofstream("/proc/self/clear_refs") << "5";  // peak back to the current size
    long rss_before = StatusKiB("VmRSS:");
    auto start = Clock::now();
    auto s = m.Download(Context::Background());
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    peak_growth = std::max(peak_growth, StatusKiB("VmHWM:") - rss_before);
    if (!s || s->Stage != updater::kStageDownloaded) {
      std::fprintf(stderr, "download failed: %s\n", s ? s->Error.c_str() : s.error().message().c_str());
      return 1;
    }
    theirs.push_back(RunCurl(server.Base() + "/dl/update.deb", root / "curl-copy.deb", true));
    theirs_nosync.push_back(RunCurl(server.Base() + "/dl/update.deb", root / "curl-copy.deb", false));
  }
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
