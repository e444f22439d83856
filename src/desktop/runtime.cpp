/*
 * Builds the desktop core in dependency order and takes it down again. Start opens and repairs the
 * store, creates the managers over it, wires them together with callbacks, then starts the bridge
 * and hands pointers to the service. Fatal errors return early, and the half-built object cleans
 * up through its destructor; lesser failures are logged and start-up goes on. Deep links and shell
 * actions share one queue and one lazily started worker thread. Shutdown stops the sources of new
 * work first, then frees the users of the task manager before the manager itself.
 */
#include "desktop/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "account/client.h"
#include "account/dictionary.h"
#include "ai/manager.h"
#include "asr/manager.h"
#include "bridge/deep_link.h"
#include "bridge/server.h"
#include "core/crypto.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/quote.h"
#include "core/secret.h"
#include "core/trace.h"
#include "core/version.h"
#include "desktop/deep_link.h"
#include "desktop/native_copy.h"
#include "desktop/post_download.h"
#include "desktop/service_ai.h"
#include "desktop/text.h"
#include "library/store.h"
#include "tasks/manager.h"
#include "toolchain/manager.h"
#include "updater/manager.h"

namespace lumaread::desktop {

// Works by a single rename, so the library is either moved whole or left where it was. It does
// nothing when no legacy path is set, when both paths are equal, or when the legacy path is not a
// directory.
void migrateLegacyLibraryDir(const library::StorageDirs& dirs) {
  if (!dirs.LegacyLibraryDir) return;
  const auto& legacy = *dirs.LegacyLibraryDir;
  if (legacy == dirs.DefaultLibraryDir || !fs::IsDirectory(legacy)) return;
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling symlink at the default path counts as
  // present and stops the move.
  if (std::filesystem::exists(std::filesystem::symlink_status(dirs.DefaultLibraryDir, ec))) return;
  // "Not found" is the expected answer here. With another error, such as a denied lookup, it is
  // unknown whether the target exists, so nothing is moved.
  if (ec && ec != std::errc::no_such_file_or_directory) return;
  std::filesystem::create_directories(dirs.DefaultLibraryDir.parent_path(), ec);
  if (std::rename(legacy.c_str(), dirs.DefaultLibraryDir.c_str()) != 0) {
    // errno is read straight after the failed rename, before another call can overwrite it. A
    // rename between file systems ends up here as well.
    Error err = fs::ErrnoError("rename", legacy, errno);
    log::Warnf("migrate legacy library dir {} -> {}: {}", QuoteText(legacy.string()),
               QuoteText(dirs.DefaultLibraryDir.string()), err.message());
  }
}

// Each early return destroys rt, whose destructor runs Shutdown on whatever has been built so far;
// that is why Shutdown tests its pointers for null.
Result<std::unique_ptr<Runtime>> Runtime::Start(RuntimeOptions options) {
  std::unique_ptr<Runtime> rt(new Runtime());
  rt->options_ = std::move(options);

  if (rt->options_.dirs) {
    rt->dirs_ = *rt->options_.dirs;
  } else {
    // The library folder's name follows the user's language.
    auto dirs = library::resolveStorageDirs(detectNativeLocale());
    if (!dirs) return Wrap("resolve desktop storage dirs", dirs.error());
    rt->dirs_ = *dirs;
  }
  const auto& dirs = rt->dirs_;
  migrateLegacyLibraryDir(dirs);

  library::Store::Options store_options;
  // Secrets are sealed under a key from the desktop keyring (or a 0600 key file).
  store_options.protector =
      std::make_shared<secret::Protector>(std::shared_ptr<secret::KeyProvider>(secret::DefaultKeyProvider(dirs.AppDataDir)));
  auto store = library::Store::Open(dirs.AppDataDir / library::kDatabaseFileName, dirs.DefaultLibraryDir,
                                    std::move(store_options));
  if (!store) return Wrap("open desktop library db", store.error());
  trace::Startup("store open");
  rt->store_ = std::move(*store);
  library::Store& st = *rt->store_;

  // A library setting that still names the moved legacy folder follows it.
  if (dirs.LegacyLibraryDir && st.LibraryDir() == *dirs.LegacyLibraryDir && !fs::Exists(*dirs.LegacyLibraryDir)) {
    (void)st.SetLibraryDir(dirs.DefaultLibraryDir.string());
  }
  // Marking comes before the listing below, so the rows are read after the previous run's
  // unfinished tasks have been updated.
  if (auto s = st.MarkInterruptedTasksFailed(); !s) log::Warnf("mark interrupted tasks failed: {}", s.error().message());
  // Interrupted downloads keep their partial files until they are resumed or deleted.
  std::set<std::string> resumable;
  if (auto list = st.ListTasks(1000)) {
    for (const auto& t : *list) {
      if (tasks::IsInterruptedTask(t)) resumable.insert(tasks::StagingDirName(t));
    }
  }
  // The set names the staging folders to keep, so it has to be filled before this call.
  if (auto s = st.CleanupPartialDir(resumable); !s) log::Warnf("cleanup .partial staging dir: {}", s.error().message());
  if (auto s = st.ReconcileLibraryDir(); !s) log::Warnf("reconcile portable library dir: {}", s.error().message());
  trace::Startup("library repaired and reconciled");
  auto token = st.GetOrCreateBridgeToken();
  if (!token && token.error().Is(secret::kUnreadableTag)) {
    // The stored token waits for its key (a locked keyring); this run uses a
    // token of its own and leaves the stored one as it is.
    log::Warnf("bridge token cannot be read now ({}); using a temporary token for this run",
               token.error().message());
    // 24 random bytes become 48 hex characters. If no random bytes can be had, token keeps its
    // error and the check below ends the start.
    auto bytes = crypto::RandomBytes(24);
    if (bytes) token = crypto::HexEncode(*bytes);
  }
  if (!token) return Wrap("initialize bridge token", token.error());
  trace::Startup("bridge token");

  toolchain::Options topts;
  topts.app_data_dir = dirs.AppDataDir;
  rt->toolchain_ = std::make_unique<toolchain::Manager>(topts);
  const tasks::DownloaderSettings downloadSettings = tasks::LoadDownloaderSettings(st);
  rt->toolchain_->SetUseSystemTools(downloadSettings.useSystemTools);
  rt->tasks_ = std::make_unique<tasks::Manager>(st, *rt->toolchain_);
  asr::Options speech_options;
  // The voice-detection indexes reuse the "/hf-index" and "/mirror-index" paths of the models,
  // while their files have bases of their own.
  if (!rt->options_.speech_model_base.empty()) {
    speech_options.huggingface_base = rt->options_.speech_model_base + "/hf";
    speech_options.hf_mirror_base = rt->options_.speech_model_base + "/mirror";
    speech_options.huggingface_index = rt->options_.speech_model_base + "/hf-index";
    speech_options.hf_mirror_index = rt->options_.speech_model_base + "/mirror-index";
    speech_options.huggingface_vad_base = rt->options_.speech_model_base + "/hf-vad";
    speech_options.hf_mirror_vad_base = rt->options_.speech_model_base + "/mirror-vad";
    speech_options.huggingface_vad_index = rt->options_.speech_model_base + "/hf-index";
    speech_options.hf_mirror_vad_index = rt->options_.speech_model_base + "/mirror-index";
  }
  rt->asr_ = std::make_unique<asr::Manager>(dirs.AppDataDir, st, *rt->toolchain_, speech_options);
  // Automatic transcription, then translation, after downloads that ask for it.
  rt->ai_ = std::make_unique<ai::Manager>(st);
  // The hook is in place before interrupted downloads resume and before the bridge takes requests,
  // so no download can finish without it.
  PostDownloadDeps hook = SpeechPostDownloadDeps(*rt->asr_, *rt->tasks_);
  hook.translate = PostDownloadTranslation(*rt->ai_, *rt->tasks_);
  rt->tasks_->SetPostDownloadHook(MakePostDownloadHook(std::move(hook)));
  rt->account_ = std::make_unique<account::Client>(st);
  rt->account_->SetLanguage(detectNativeLocale());
  {
    // The Runtime stays at one heap address when the unique_ptr is moved out to the caller, so
    // callbacks may keep this raw pointer. They look up the option when called, not now.
    Runtime* owner = rt.get();
    // The browser returns to the app after a Google sign-in: bring the window up.
    rt->account_->SetOnFocusDesktop([owner] {
      if (owner->options_.on_focus_desktop) owner->options_.on_focus_desktop();
    });
    rt->account_->SetOpenBrowser([owner](const std::string& url) -> Status {
      // service_ is created last in Start and freed during Shutdown, so a call outside that span
      // gets an error instead of a null dereference.
      if (!owner->service_) return Fail("desktop service unavailable");
      return owner->service_->callbacks().openPathInOS(url);
    });
  }
  rt->dictionaries_ = std::make_unique<account::Dictionaries>(*rt->account_, st);
  updater::Options update_options;
  if (!rt->options_.update_public_key.empty()) update_options.public_key = rt->options_.update_public_key;
  update_options.search_path = rt->options_.update_search_path;
  if (!rt->options_.update_url.empty()) {
    // Overrides just the update URL; other names still come from the real environment.
    update_options.getenv = [url = rt->options_.update_url](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == updater::kEnvUpdateURL) return url;
      const char* v = std::getenv(name);
      return v ? std::optional<std::string>(v) : std::nullopt;
    };
  }
  rt->updater_ = std::make_unique<updater::Manager>(dirs.AppDataDir, &st, std::move(update_options));
  // The callback holds a bare task manager pointer, which stays valid because Shutdown frees the
  // updater first.
  rt->updater_->SetOnChange([tasks = rt->tasks_.get()](const updater::State& s) {
    Json j;
    updater::to_json(j, s);
    tasks->Broadcast(tasks::kEventAppUpdate, std::move(j));
  });

  trace::Startup("managers created");
  if (downloadSettings.autoResume) {
    if (auto resumed = rt->tasks_->ResumeInterrupted(); !resumed) {
      log::Warnf("resume interrupted downloads: {}", resumed.error().message());
    }
  }
  tasks::Manager* tasks = rt->tasks_.get();
  // The context is stored as well as captured, so that Shutdown can cancel the back-fill before
  // joining its thread.
  rt->backfill_ctx_ = Context::WithCancel(Context::Background());
  rt->backfill_ = std::jthread([tasks, ctx = rt->backfill_ctx_] { tasks->BackfillMissingLocalCovers(ctx); });

  bridge::Config cfg;
  cfg.Port = rt->options_.bridge_port;
  cfg.Version = std::string(kAppVersion);
  cfg.Token = *token;
  cfg.AppDataDir = dirs.AppDataDir.string();
  cfg.Store = &st;
  cfg.Tasks = rt->tasks_.get();
  cfg.Toolchain = rt->toolchain_.get();
  Runtime* self = rt.get();
  cfg.OnOpenVideo = [self](const std::string& id) {
    if (self->options_.on_open_video) self->options_.on_open_video(id);
  };
  cfg.OnFocusDesktop = [self] {
    if (self->options_.on_focus_desktop) self->options_.on_focus_desktop();
  };
  rt->bridge_ = bridge::NewServer(cfg);
  rt->bridge_port_ = cfg.Port;
  // A second server is built because the port is part of the configuration given at construction.
  // Port 0 lets the system choose, and bridge_port_ then stays 0: the real port appears only in
  // bridge_url_. A second failure is fatal.
  if (auto s = rt->bridge_->Start(); !s) {
    log::Warnf("bridge port {} unavailable ({}); falling back to ephemeral port", cfg.Port, s.error().message());
    cfg.Port = 0;
    rt->bridge_ = bridge::NewServer(cfg);
    rt->bridge_port_ = 0;
    if (auto s2 = rt->bridge_->Start(); !s2) return Wrap("start bridge server", s2.error());
  }
  trace::Startup("bridge started");
  std::string addr = rt->bridge_->Addr();
  rt->bridge_url_ = addr.empty() ? "http://127.0.0.1:" + std::to_string(cfg.Port) : "http://" + addr;

  // Filled after the bridge has started, since the service needs the final URL. Its token is the
  // one the bridge was given, and its manager pointers are borrowed.
  ServiceConfig sc;
  sc.version = std::string(kAppVersion);
  sc.appDataDir = dirs.AppDataDir.string();
  sc.bridgeURL = rt->bridge_url_;
  sc.bridgePort = rt->bridge_port_;
  sc.token = *token;
  sc.store = &st;
  sc.tasks = rt->tasks_.get();
  sc.toolchain = rt->toolchain_.get();
  sc.asr = rt->asr_.get();
  sc.ai = rt->ai_.get();
  sc.account = rt->account_.get();
  sc.dictionaries = rt->dictionaries_.get();
  sc.updater = rt->updater_.get();
  rt->service_ = std::make_unique<DesktopService>(std::move(sc));
  // First check 8 s from now, then every 6 hours, until shutdown.
  rt->updater_ctx_ = Context::WithCancel(Context::Background());
  rt->updater_->StartBackgroundLoop(rt->updater_ctx_);
  return rt;
}

// Runs on the calling thread. QueueDeepLinks is the way to have links handled on the worker.
void Runtime::HandleDeepLink(std::string_view link) {
  DeepLinkHandlers<bridge::DeepLink> h;
  h.parse = [](std::string_view l) { return bridge::ParseDeepLink(l); };
  h.showMainWindow = [this] {
    if (options_.on_focus_desktop) options_.on_focus_desktop();
  };
  h.openVideoFromBridge = [this](const std::string& id) {
    if (options_.on_open_video) options_.on_open_video(id);
  };
  h.publish = [this](std::string type, Json payload) { tasks_->Broadcast(std::move(type), std::move(payload)); };
  // Returns a video ID only when the video is already in the library and ready; an accepted new
  // download gives an empty string.
  h.enqueue = [this](const bridge::DeepLink& l) -> Result<std::string> {
    auto result = tasks_->Enqueue(l.Request);
    if (!result) return Fail(result.error());
    if (result->AlreadyReady && result->Video) return result->Video->VideoID;
    return std::string();
  };
  handleDeepLink(link, h);
}

// Each closure owns its link text, and the batch is queued under one lock, so links from another
// caller cannot land in between.
void Runtime::QueueDeepLinks(std::vector<std::string> links) {
  std::vector<std::function<void()>> work;
  for (auto& l : links) work.push_back([this, link = std::move(l)] { HandleDeepLink(link); });
  enqueueOrdered(std::move(work));
}

void Runtime::RunInOrder(std::function<void()> work) {
  std::vector<std::function<void()>> one;
  one.push_back(std::move(work));
  enqueueOrdered(std::move(one));
}

void Runtime::enqueueOrdered(std::vector<std::function<void()>> work) {
  std::lock_guard lock(links_mu_);
  if (shut_down_) return;
  for (auto& w : work) links_.push_back(std::move(w));
  if (!links_worker_.joinable()) {
    // One worker keeps links in order ("download" then "open" of the same video).
    links_worker_ = std::jthread([this](std::stop_token stop) {
      for (;;) {
        std::function<void()> next;
        {
          std::unique_lock l(links_mu_);
          // The wait returns false only when a stop was requested and the queue is empty. With
          // work still queued it returns true even after a stop, so Shutdown empties the queue
          // first.
          if (!links_cv_.wait(l, stop, [this] { return !links_.empty(); })) return;
          next = std::move(links_.front());
          links_.pop_front();
        }
        // Runs without the lock, so the work may itself queue more work.
        next();
      }
    });
  }
  links_cv_.notify_one();
}

// A second call returns at once, so the destructor may follow an explicit call. It must not be
// called from work on the links worker, because it joins that thread.
void Runtime::Shutdown() {
  {
    std::lock_guard lock(links_mu_);
    if (shut_down_) return;
    shut_down_ = true;
    links_.clear();
  }
  // A link being handled finishes first; the others are dropped.
  if (links_worker_.joinable()) {
    // Joined after the lock is released, because the worker needs the mutex to finish. With
    // shut_down_ set, no new worker can start.
    links_worker_.request_stop();
    links_worker_.join();
  }
  if (bridge_) (void)bridge_->Shutdown(Context::WithTimeout(Context::Background(), std::chrono::seconds(3)));
  if (backfill_ctx_) backfill_ctx_->Cancel();
  if (backfill_.joinable()) backfill_.join();
  if (account_) account_->CancelGoogleSignIn();  // a waiting sign-in ends now, not after 180 s
  if (updater_ctx_) updater_ctx_->Cancel();
  if (updater_) updater_->CancelDownload();
  // The service goes first since it points at the managers freed below.
  service_.reset();
  updater_.reset();  // joins its background loop
  tasks_.reset();  // cancels live jobs and waits for their threads
  toolchain_.reset();
  // Closing leaves the Store object alive for managers that still refer to it, such as asr_ and
  // ai_. It is declared before them, so it is destroyed after them.
  if (store_) (void)store_->Close();
}

Runtime::~Runtime() { Shutdown(); }

}  // namespace lumaread::desktop
