#pragma once

// A task manager wired to a real store, a toolchain whose managed folder holds
// the system's yt-dlp/ffmpeg/ffprobe (or scripted stand-ins), and an event log.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/event_hub.h"
#include "library/store.h"
#include "tasks/manager.h"
#include "tests/support/temp_dir.h"
#include "toolchain/manager.h"

namespace lumaread::tasks::testing {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Collects every event of one subscription on a thread of its own.
class EventLog {
 public:
  explicit EventLog(Manager& m) : manager_(m), sub_(m.Subscribe()) {
    thread_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        auto e = sub_.queue().NextFor(50ms);
        if (!e) continue;
        std::lock_guard lock(mu_);
        events_.push_back(std::move(*e));
        cv_.notify_all();
      }
    });
  }
  ~EventLog() {
    thread_.request_stop();
    thread_.join();
  }

  // Every event so far, without the markers of Sync().
  std::vector<Event> All() {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (e.type != kSyncType) out.push_back(e);
    }
    return out;
  }
  // Returns once every event broadcast before the call has been collected.
  void Sync() {
    int n = ++syncs_;
    manager_.Broadcast(kSyncType, n);
    if (!WaitFor([n](const Event& e) { return e.type == kSyncType && e.payload == n; }, 10s)) {
      ADD_FAILURE() << "event log did not catch up";
    }
  }
  // Events of one task (task.updated payloads), in order.
  std::vector<library::DownloadTask> TaskUpdates(const std::string& id) {
    std::vector<library::DownloadTask> out;
    for (const auto& e : All()) {
      if (e.type != kEventTaskUpdated) continue;  // also skips the markers
      auto t = library::DownloadTaskFromJson(e.payload);
      if (t && t->ID == id) out.push_back(*t);
    }
    return out;
  }
  // Waits until pred holds for some event; false on time-out. pred must not use the log.
  bool WaitFor(const std::function<bool(const Event&)>& pred, std::chrono::milliseconds d = 60s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] {
      for (const auto& e : events_) {
        if (pred(e)) return true;
      }
      return false;
    });
  }
  // Waits until pred holds for the whole list so far; pred must not use the log.
  bool WaitForList(const std::function<bool(const std::vector<Event>&)>& pred,
                   std::chrono::milliseconds d = 60s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return pred(events_); });
  }
  bool WaitForTaskStatus(const std::string& id, const std::string& status,
                         std::chrono::milliseconds d = 60s) {
    return WaitFor(
        [&](const Event& e) {
          return e.type == kEventTaskUpdated && e.payload.value("id", "") == id &&
                 e.payload.value("status", "") == status;
        },
        d);
  }

 private:
  static constexpr const char* kSyncType = "test.sync";
  Manager& manager_;
  std::atomic<int> syncs_{0};
  EventHub::Subscription sub_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::jthread thread_;
};

struct EnvOptions {
  bool ytdlp = true;
  bool ffmpeg = true;
  bool ffprobe = true;
};

class TaskEnv {
 public:
  explicit TaskEnv(EnvOptions o = {}) {
    app_ = dir_ / "app";
    bin_ = app_ / "bin";
    stdfs::create_directories(bin_);
    if (o.ytdlp) LinkTool("yt-dlp", "/usr/bin/yt-dlp");
    if (o.ffmpeg) LinkTool("ffmpeg", "/usr/bin/ffmpeg");
    if (o.ffprobe) LinkTool("ffprobe", "/usr/bin/ffprobe");
    auto store = library::Store::Open(app_ / "lumaread.db", dir_ / "Library");
    if (!store) throw std::runtime_error("open store: " + store.error().message());
    store_ = std::move(*store);
    toolchain_ = std::make_unique<toolchain::Manager>(app_);
    StartManager();
  }
  ~TaskEnv() {
    log_.reset();
    manager_.reset();
    toolchain_.reset();
    if (store_) (void)store_->Close();
  }

  // A fresh manager on the same store (as after a restart).
  void StartManager(ManagerOptions options = {}) {
    log_.reset();
    manager_.reset();
    manager_ = std::make_unique<Manager>(*store_, *toolchain_, std::move(options));
    log_ = std::make_unique<EventLog>(*manager_);
  }

  void LinkTool(const std::string& name, const stdfs::path& target) {
    std::error_code ec;
    stdfs::remove(bin_ / name, ec);
    stdfs::create_symlink(target, bin_ / name);
  }
  void RemoveTool(const std::string& name) {
    std::error_code ec;
    stdfs::remove(bin_ / name, ec);
  }
  // A shell script standing in for a tool.
  void FakeTool(const std::string& name, const std::string& body) {
    RemoveTool(name);
    auto p = bin_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
  }

  // Waits until the task reaches a final status; returns its stored row.
  library::DownloadTask WaitDone(const std::string& id, std::chrono::milliseconds d = 90s) {
    auto deadline = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < deadline) {
      auto t = store_->GetTask(id);
      if (t && t->has_value()) {
        const auto& s = (*t)->Status;
        if (s == "completed" || s == "failed" || s == "canceled") {
          manager_->WaitIdle();
          log_->Sync();
          return **store_->GetTask(id);
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "task " << id << " did not finish";
    return {};
  }

  // Processes whose command line mentions this test's folder.
  std::vector<std::string> LeftoverProcesses() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator("/proc", ec)) {
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmd.find(dir_.path().string()) != std::string::npos) out.push_back(cmd);
    }
    return out;
  }

  std::vector<stdfs::path> StagingEntries() const {
    std::vector<stdfs::path> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(store_->PartialDir(), ec)) out.push_back(e.path());
    return out;
  }

  const lumaread::testing::TempDir& dir() const { return dir_; }
  library::Store& store() { return *store_; }
  Manager& manager() { return *manager_; }
  toolchain::Manager& toolchain() { return *toolchain_; }
  EventLog& log() { return *log_; }
  stdfs::path LibraryDir() { return store_->LibraryDir(); }

 private:
  lumaread::testing::TempDir dir_;
  stdfs::path app_;
  stdfs::path bin_;
  std::unique_ptr<library::Store> store_;
  std::unique_ptr<toolchain::Manager> toolchain_;
  std::unique_ptr<Manager> manager_;
  std::unique_ptr<EventLog> log_;
};

}  // namespace lumaread::tasks::testing
