#pragma once

// Pieces the download benchmarks share: files of pseudo-random bytes, a
// loopback server streaming them, medians, memory readings and timed shell
// pipelines for the by-hand reference.

#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.h"

namespace lumaread::bench {

namespace stdfs = std::filesystem;

// Appends mib MiB of xorshift bytes (incompressible, the same every run) to
// out and to the digest.
inline void WriteRandomMiB(std::ofstream& out, crypto::Sha256& digest, size_t mib) {
  std::string block(1 << 20, '\0');
  uint64_t x = 88172645463325252ull;
  for (size_t i = 0; i < mib; ++i) {
    for (size_t j = 0; j + 8 <= block.size(); j += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(block.data() + j, &x, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    digest.Update(block);
  }
}

// A file of mib MiB of such bytes; returns its SHA-256 in hex.
inline std::string MakeRandomFile(const stdfs::path& path, size_t mib) {
  std::ofstream out(path, std::ios::binary);
  crypto::Sha256 digest;
  WriteRandomMiB(out, digest, mib);
  return digest.HexFinal();
}

// Serves a folder's files in 64 KiB pieces, as a mirror or release host
// would, plus texts set in memory (a manifest that changes between runs).
class FileServer {
 public:
  explicit FileServer(stdfs::path root) : root_(std::move(root)) {
    server_.Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1].str();
      {
        std::lock_guard lock(mu_);
        if (auto it = texts_.find(name); it != texts_.end()) {
          res.set_content(it->second, "application/json");
          return;
        }
      }
      auto path = root_ / name;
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
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& name) const { return Base() + "/" + name; }
  void SetText(const std::string& name, std::string body) {
    std::lock_guard lock(mu_);
    texts_[name] = std::move(body);
  }

 private:
  stdfs::path root_;
  std::mutex mu_;
  std::map<std::string, std::string> texts_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A "Key:   123 kB" line of /proc/self/status, in KiB (VmRSS:, VmHWM:).
inline long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

// Seconds `sh -c script sh args...` took; the arguments reach the script as
// $1, $2, ... and never through the shell's parser. A failure ends the
// benchmark, since a broken reference would make the ratio meaningless.
inline double TimeShell(const char* script, std::initializer_list<std::string> args) {
  std::vector<const char*> argv = {"sh", "-c", script, "sh"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp("sh", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "reference command failed: %s\n", script);
    std::exit(1);
  }
  return secs;
}

}  // namespace lumaread::bench
