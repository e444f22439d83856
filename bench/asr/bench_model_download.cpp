// Speech-model download against curl: the same file from the same loopback
// server, runs alternating, medians compared; peak memory growth of the
// download reported (the body is streamed, so it must not grow with the file).
//
//   model_download_compare [MiB] [runs]   defaults: 256 MiB, 5 runs each (run by compare_download.sh)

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
#include <string>
#include <thread>
#include <vector>

#include "asr/manager.h"
#include "core/fs.h"
#include "library/store.h"
#include "toolchain/manager.h"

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

void MakeFile(const stdfs::path& path, size_t mib) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  uint64_t x = 88172645463325252ull;
  for (size_t i = 0; i < mib; ++i) {
    for (size_t j = 0; j + 8 <= block.size(); j += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(block.data() + j, &x, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// Serves one folder's files in 64 KiB pieces, as a mirror would.
class FileServer {
 public:
  explicit FileServer(stdfs::path root) : root_(std::move(root)) {
    server_.Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      auto path = root_ / req.matches[1].str();
      std::error_code ec;
      auto size = stdfs::file_size(path, ec);
      if (ec) {
        res.status = 404;
        return;
      }
      auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
      res.set_content_provider(size, "application/octet-stream",
                               [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::string buf(std::min<size_t>(length, 64 * 1024), '\0');
                                 file->seekg(static_cast<std::streamoff>(offset));
                                 file->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                 return sink.write(buf.data(), static_cast<size_t>(file->gcount()));
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FileServer() {
    server_.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  stdfs::path root_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// curl writing the file, then fdatasync through `sync -d` so both sides end
// with the bytes on disk (the download syncs before its rename).
double RunCurl(const std::string& url, const stdfs::path& out, bool sync) {
  stdfs::remove(out);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    const char* script = sync ? "curl -s -f -o \"$1\" \"$2\" && sync -d \"$1\"" : "curl -s -f -o \"$1\" \"$2\"";
    execlp("sh", "sh", "-c", script, "sh", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumaread;
  size_t mib = argc >= 2 ? std::strtoul(argv[1], nullptr, 10) : 256;
  int runs = argc >= 3 ? std::atoi(argv[2]) : 5;

  stdfs::path root = *fs::CreateTempDir(stdfs::temp_directory_path(), "lumaread-bench-asr-");
  stdfs::create_directories(root / "mirror");
  MakeFile(root / "mirror" / "ggml-tiny.bin", mib);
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
