#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "desktop/service.h"
#include "library/dirs.h"

namespace lumaread::library {
class Store;
}
namespace lumaread::tasks {
class Manager;
}
namespace lumaread::toolchain {
class Manager;
}
namespace lumaread::bridge {
class Server;
}
namespace lumaread::asr {
class Manager;
}
namespace lumaread::ai {
class Manager;
}
namespace lumaread::account {
class Client;
class Dictionaries;
}
namespace lumaread::updater {
class Manager;
}

namespace lumaread::desktop {

struct RuntimeOptions {
  // Folders; resolved from the environment when empty.
  std::optional<library::StorageDirs> dirs;
  // Bridge port asked for first (the fallback is a port the system picks).
  int bridge_port = 48215;
  // Base URL standing in for both speech-model mirrors ("/hf" and "/mirror"
  // under it), for tests; empty means the real mirrors.
  std::string speech_model_base;
  // Stands in for LUMAREAD_UPDATE_URL when not empty, for tests.
  std::string update_url;
  // For tests: the key the update manifest is signed with (hex; empty keeps
  // the built-in one) and where the package installers are looked up
  // (":"-separated; empty means PATH).
  std::string update_public_key;
  std::string update_search_path;
  // Window work the bridge asks for; set by the window shell.
  std::function<void(const std::string& videoID)> on_open_video;
  std::function<void()> on_focus_desktop;
};

// The native core put together in start-up order: folders, legacy library
// move, store and its repairs, bridge token, managers, cover back-fill, bridge
// and desktop service. The window shell (or the headless harness) adds
// windows and the event pump on top.
class Runtime {
 public:
  // Fails with the fatal start-up messages ("open desktop library db: ...").
  static Result<std::unique_ptr<Runtime>> Start(RuntimeOptions options);
  ~Runtime();

  library::Store& store() { return *store_; }
  tasks::Manager& tasks() { return *tasks_; }
  toolchain::Manager& toolchain() { return *toolchain_; }
  asr::Manager& speech() { return *asr_; }
  ai::Manager& translation() { return *ai_; }
  account::Client& account() { return *account_; }
  updater::Manager& updater() { return *updater_; }
  bridge::Server& bridge() { return *bridge_; }
  DesktopService& service() { return *service_; }
  const library::StorageDirs& dirs() const { return dirs_; }
  int bridgePort() const { return bridge_port_; }
  std::string bridgeURL() const { return bridge_url_; }

  // Routes one "lumaread://" link (open or download).
  void HandleDeepLink(std::string_view link);
  // Hands links to the deep-link worker, which handles them one at a time in
  // the order they were queued.
  void QueueDeepLinks(std::vector<std::string> links);
  // Runs work on the same worker, after what is already queued; dropped once
  // shutdown has begun. For shell actions that must not outlive the shell.
  void RunInOrder(std::function<void()> work);
  // Stops the bridge within 3 s, drops deep links not yet started, cancels the
  // cover back-fill, ends background work and closes the store. Downloads
  // still running keep their rows for the next start's interrupted-task pass.
  void Shutdown();

 private:
  Runtime() = default;
  void enqueueOrdered(std::vector<std::function<void()>> work);
  RuntimeOptions options_;
  library::StorageDirs dirs_;
  std::unique_ptr<library::Store> store_;
  std::unique_ptr<toolchain::Manager> toolchain_;
  std::unique_ptr<asr::Manager> asr_;  // outlives tasks_, whose hook threads use it
  std::unique_ptr<ai::Manager> ai_;    // likewise
  std::unique_ptr<account::Client> account_;
  std::unique_ptr<account::Dictionaries> dictionaries_;  // uses account_
  std::unique_ptr<tasks::Manager> tasks_;
  std::unique_ptr<updater::Manager> updater_;  // publishes through tasks_
  std::unique_ptr<exports::Exporter> exporter_;
  Context::Ptr updater_ctx_;
  std::unique_ptr<bridge::Server> bridge_;
  std::unique_ptr<DesktopService> service_;
  int bridge_port_ = 0;
  std::string bridge_url_;
  Context::Ptr backfill_ctx_;
  std::jthread backfill_;
  std::mutex links_mu_;  // guards links_ and shut_down_
  std::condition_variable_any links_cv_;
  std::deque<std::function<void()>> links_;
  std::jthread links_worker_;
  bool shut_down_ = false;
};

// Moves a library folder left at its legacy place to the default place when
// only the legacy one exists. Logs and continues on failure.
void migrateLegacyLibraryDir(const library::StorageDirs& dirs);

}  // namespace lumaread::desktop
