// Lumaread's entry point: the native core (desktop::Runtime) plus the GTK
// window shell, the tray and the event pump.

#include <cairo.h>
#include <glib-unix.h>
#include <libayatana-appindicator/app-indicator.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <latch>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/shell.h"
#include "app/tray_host.h"
#include "bridge/server.h"
#include "core/event_hub.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/trace.h"
#include "core/version.h"
#include "desktop/deep_link.h"
#include "desktop/native_copy.h"
#include "desktop/runtime.h"
#include "desktop/subtitle_import.h"
#include "desktop/tray_tracker.h"
#include "desktop/windows.h"
#include "library/store.h"
#include "tasks/ids.h"
#include "tasks/manager.h"
#include "tasks/media_files.h"
#include "updater/manager.h"

using namespace lumaread;

namespace {

constexpr char kAppID[] = "com.brightfen.lumaread.desktop";

// The tray icon (the logo: an amber rounded square with a white play
// triangle) as PNG, drawn here with cairo. An SVG file would be read through
// the SVG loader where the tray falls back to an in-process icon, and that
// loader alone keeps about 6 MB mapped for the life of the process.
std::string TrayIconPng() {
  constexpr int kSize = 64;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  const double x = 4, y = 4, w = 56, h = 56, r = 16;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0xD9 / 255.0, 0x77 / 255.0, 0x06 / 255.0);
  cairo_fill(cr);
  cairo_move_to(cr, 25, 20);
  cairo_line_to(cr, 45, 32);
  cairo_line_to(cr, 25, 44);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

app::WindowOptions ToShellOptions(const desktop::WindowOptions& o) {
  app::WindowOptions w;
  w.name = o.name;
  w.title = o.title;
  w.width = o.width;
  w.height = o.height;
  w.min_width = o.minWidth;
  w.min_height = o.minHeight;
  w.start_path = o.startPage;
  w.file_drop = o.fileDrop;
  return w;
}

// Whether a tray host shows our icon: a StatusNotifierWatcher on the session
// bus (the indicator's protocol) or an XEmbed system tray (its fallback).
class TrayHostWatch {
 public:
  TrayHostWatch() = default;
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;
  ~TrayHostWatch() {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
  }

  void Start() {  // UI thread; the answers arrive on it
    watch_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer d) { static_cast<TrayHostWatch*>(d)->sni_ = true; },
        [](GDBusConnection*, const gchar*, gpointer d) { static_cast<TrayHostWatch*>(d)->sni_ = false; }, this,
        nullptr);
  }

  bool Present() const { return sni_.load() || app::XEmbedTrayPresent(); }  // UI thread

 private:
  guint watch_ = 0;
  std::atomic<bool> sni_{false};
};

// Everything the window callbacks share. The main window exists before it: the
// window and its page load while the runtime starts.
class Desktop {
 public:
  Desktop(desktop::Runtime& rt, app::Shell& shell, app::Window* main_window)
      : rt_(rt),
        shell_(shell),
        copy_(desktop::getNativeCopy(desktop::detectNativeLocale())),
        tracker_(std::string(kAppVersion), copy_),
        main_(main_window) {}

  void Start() {
    CreateTray();
    // The jobs the last closing stopped, for the tray's "Resume all".
    std::vector<std::string> interrupted;
    if (auto list = rt_.store().ListTasks(1000)) {
      for (const auto& t : *list) {
        if (tasks::IsInterruptedTask(t)) interrupted.push_back(t.ID);
      }
    }
    if (auto seeded = tracker_.SeedInterrupted(interrupted); seeded.changed) {
      shell_.Post([this, snap = seeded.snapshot] { RenderTray(snap); });
    }
    auto sub = std::make_shared<EventHub::Subscription>(rt_.tasks().Subscribe());
    pump_ = std::jthread([this, sub](std::stop_token stop) { Pump(stop, sub); });
  }

  void Stop() {
    pump_.request_stop();
    if (pump_.joinable()) pump_.join();
  }

  void ShowMainWindow() {
    if (main_ != nullptr) shell_.Focus(main_);
  }

  // The main window's closing hook (UI thread): with a tray host closing only
  // hides it, until quitting; without one closing quits.
  bool OnMainClose() {
    switch (flags_.onMainClose(trayHost_.Present(), tracker_.ActiveTaskCount())) {
      case desktop::windowFlags::MainClose::kClose:
        return true;
      case desktop::windowFlags::MainClose::kHide:
        shell_.Hide(main_);
        return false;
      case desktop::windowFlags::MainClose::kQuit:
      case desktop::windowFlags::MainClose::kConfirmQuit:
        RequestQuit(false);
        return false;
    }
    return false;
  }

  // Quit asked for in a window (its menu, Ctrl+Q, closing it without a tray);
  // UI thread. While tasks run the page asks first and calls back confirmed.
  void RequestQuit(bool confirmed) {
    size_t active = tracker_.ActiveTaskCount();
    if (desktop::windowFlags::quitRequest(confirmed, active) == desktop::windowFlags::MainClose::kQuit) {
      Quit();
      return;
    }
    ShowMainWindow();
    shell_.Emit("desktop:confirm_quit", static_cast<int>(active));
  }

  void OnFilesDropped(const std::vector<std::string>& paths) {
    auto ids = desktop::importDroppedFiles(
        paths, [](const std::string& p) { return tasks::IsSupportedLocalVideoFile(p); },
        [this](const std::string& p) { return ImportOne(p); });
    if (ids.empty()) return;
    shell_.Emit("desktop:files_imported", static_cast<int>(ids.size()));
    shell_.Emit("desktop:local_videos_imported", Json(ids));
  }

  Status OpenPlayer(const std::string& raw_id, bool withSidebar, bool hideMain) {
    std::string id = tasks::SanitizeVideoID(raw_id);
    if (id.empty()) return Ok();
    auto video = rt_.store().GetVideo(id);
    if (!video) return Fail(video.error());
    if (!video->has_value()) return Fail("open " + id + ": file does not exist", ErrorKind::kNotFound);
    desktop::WindowOptions po = desktop::playerWindowOptions((*video)->Title, id, withSidebar);
    flags_.notePlayerOpen(hideMain, main_ != nullptr);
    // Reuse or creation in one UI-thread turn: two opens at once find or make
    // the same single player window. player_ lives on the UI thread only.
    shell_.Invoke([&] {
      bool reuse = player_ != nullptr;
      if (reuse) {
        shell_.SetTitle(player_, po.title);
      } else {
        app::WindowOptions opts = ToShellOptions(po);
        opts.on_close = [this] { return OnPlayerClose(); };
        player_ = shell_.CreateWindow(opts);
      }
      Fit(player_, po.width, po.height);
      shell_.Focus(player_);
      if (hideMain && main_ != nullptr) shell_.Hide(main_);
      if (reuse) shell_.Emit("player:load_video", id);
    });
    return Ok();
  }

  void OpenVideoFromBridge(const std::string& id) {
    if (auto st = OpenPlayer(id, true, true); !st) {
      ShowMainWindow();
      shell_.Emit("desktop:open_video", id);
    }
  }

  Result<int> PickLocalVideos() {
    auto chosen = shell_.PickFiles(
        main_, "", desktop::pickerFilters(desktop::kVideoFilterName, desktop::kVideoFilterPattern, copy_), true);
    if (chosen.empty()) return 0;
    auto ids = desktop::importPickedFiles(chosen, [this](const std::string& p) { return ImportOne(p); });
    if (!ids) return Fail(ids.error());
    if (ids->empty()) return 0;
    shell_.Emit("desktop:local_videos_imported", Json(*ids));
    return static_cast<int>(ids->size());
  }

  std::string PickSubtitle() {
    // Read on the UI thread: no lock is held while waiting for it.
    app::Window* parent = main_;
    shell_.Invoke([&] {
      if (player_ != nullptr && shell_.IsVisible(player_)) parent = player_;
    });
    auto chosen =
        shell_.PickFiles(parent, "", desktop::pickerFilters("Subtitle", desktop::kSubtitleFilterPattern, copy_), false);
    return chosen.empty() ? "" : chosen.front();
  }

  std::string PickAnkiPackage() {
    auto chosen = shell_.PickFiles(main_, "", desktop::pickerFilters("Anki", "*.apkg;*.colpkg", copy_), false);
    return chosen.empty() ? "" : chosen.front();
  }

  Result<std::optional<desktop::RuntimeInfo>> ChooseLibraryFolder() {
    std::string current = rt_.store().LibraryDir().string();
    return rt_.service().UseChosenLibraryFolder(shell_.PickFolder(main_, "", current));
  }

  void Quit() {
    flags_.setQuitting();
    shell_.Quit();
  }

  // The tray's update check: a forced, visible check; a found update is
  // handled on the general settings page, anything else in a dialog.
  void CheckDesktopAppUpdate() {
    updater::State s = rt_.updater().Check(Context::Background(), true);
    auto outcome = desktop::updateCheckOutcome(copy_, kAppVersion, s.Stage, s.Error);
    shell_.Post([this, outcome] {
      if (outcome.available) {
        ShowMainWindow();
        rt_.tasks().Broadcast(tasks::kEventAppNavigate, Json{{"page", "general"}});
        return;
      }
      GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                                 outcome.dialogMessage.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), outcome.dialogTitle.c_str());
      gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
    });
  }

 private:
  Result<std::string> ImportOne(const std::string& path) {
    auto task = rt_.tasks().ImportLocalFile(path);
    if (!task) return Fail(task.error());
    return task->VideoID;
  }

  bool OnPlayerClose() {  // UI thread
    app::Window* player = player_;
    auto decision = flags_.onPlayerClose(player != nullptr && shell_.IsFullscreen(player));
    if (decision.allowClose) return true;
    if (decision.leaveFullscreen) shell_.SetFullscreen(player, false);
    shell_.Hide(player);
    shell_.Emit("player:hidden", nullptr);
    if (decision.showMain) ShowMainWindow();
    return false;
  }

  std::optional<desktop::ScreenInfo> ScreenOf(app::Window* w) {
    auto area = shell_.MonitorWorkArea(w);
    if (!area) return std::nullopt;
    desktop::WindowRect r{area->x, area->y, area->width, area->height};
    return desktop::ScreenInfo{r, r};
  }

  void Fit(app::Window* w, int width, int height) {
    std::optional<desktop::ScreenInfo> main_screen;
    std::optional<desktop::WindowRect> main_frame;
    if (main_ != nullptr && shell_.IsVisible(main_)) {
      main_screen = ScreenOf(main_);
      auto [x, y] = shell_.Position(main_);
      auto [mw, mh] = shell_.Size(main_);
      main_frame = desktop::WindowRect{x, y, mw, mh};
    }
    desktop::WindowFit fit = desktop::fitWindowToScreen(main_screen, main_frame, ScreenOf(w), width, height);
    if (fit.centerOnly) {
      shell_.Center(w);
      return;
    }
    shell_.SetSize(w, fit.width, fit.height);
    shell_.SetPosition(w, fit.x, fit.y);
  }

  // --- tray ---

  void CreateTray() {
    std::filesystem::path icons = rt_.dirs().AppDataDir / "icons";
    (void)fs::MakeDirs(icons);
    (void)fs::WriteFileAtomic(icons / "lumaread-tray.png", TrayIconPng());
    std::error_code ignored;
    std::filesystem::remove(icons / "lumaread-tray.svg", ignored);  // written by earlier versions
    shell_.Invoke([this, icons] {
      trayHost_.Start();
      std::string icon = (icons / "lumaread-tray.png").string();
      indicator_ = app_indicator_new("lumaread", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
      RenderTray(desktop::trayStatusSnapshot{});
    });
  }

  struct TrayItemRef {
    Desktop* desk;
    size_t index;
  };

  static void OnTrayItem(GtkMenuItem*, gpointer data) {
    auto* ref = static_cast<TrayItemRef*>(data);
    ref->desk->RunTrayAction(ref->desk->tray_actions_[ref->index]);
  }

  void RunTrayAction(desktop::TrayAction action) {
    using A = desktop::TrayAction;
    switch (action) {
      case A::kOpenRecentOrShow: {
        std::string recent = tracker_.RecentVideoID();
        if (recent.empty()) {
          ShowMainWindow();
        } else {
          // Off the UI thread (opening waits on it), on the worker shutdown joins.
          rt_.RunInOrder([this, recent] { OpenVideoFromBridge(recent); });
        }
        break;
      }
      case A::kShowApp:
        ShowMainWindow();
        break;
      case A::kOpenFolder:
        if (auto st = desktop::openPathWithXdgOpen(rt_.store().LibraryDir().string()); !st) {
          log::Warnf("open library folder: {}", st.error().message());
        }
        break;
      case A::kPreferences:
        ShowMainWindow();
        rt_.tasks().Broadcast(tasks::kEventAppNavigate, Json{{"page", "general"}});
        break;
      case A::kAbout: {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                                   desktop::aboutMessage(copy_, kAppVersion).c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), copy_.aboutTitle.c_str());
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        break;
      }
      case A::kQuit:
        Quit();
        break;
      case A::kCheckUpdates:
        // The check waits for the network: off the UI thread, on the worker shutdown joins.
        rt_.RunInOrder([this] { CheckDesktopAppUpdate(); });
        break;
      case A::kResumeAll:
        rt_.RunInOrder([this] {
          if (auto r = rt_.tasks().ResumeInterrupted(); !r) log::Warnf("resume interrupted downloads: {}", r.error().message());
        });
        break;
      case A::kNone:
        break;
    }
  }

  // UI thread only. The menu is built once and updated in place: replacing
  // an indicator's menu while it is shown is not safe.
  void RenderTray(const desktop::trayStatusSnapshot& snapshot) {
    if (indicator_ == nullptr) return;
    std::string title = snapshot.Tooltip.empty() ? desktop::trayVersionText(kAppVersion) : snapshot.Tooltip;
    // The title reaches only panels that show it as a tooltip; the label is
    // what most Linux panels show beside the icon.
    app_indicator_set_title(indicator_, title.c_str());
    app_indicator_set_label(indicator_, snapshot.IndicatorLabel.c_str(),
                            std::string(desktop::kTrayIndicatorLabelGuide).c_str());
    auto items = desktop::buildTrayMenu(copy_, kAppVersion, snapshot);
    bool first = tray_menu_ == nullptr;
    if (first) {
      tray_menu_ = gtk_menu_new();
      tray_actions_.assign(items.size(), desktop::TrayAction::kNone);
      for (size_t i = 0; i < items.size(); ++i) {
        GtkWidget* w = items[i].separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label("");
        if (!items[i].separator) {
          tray_refs_.push_back(std::make_unique<TrayItemRef>(TrayItemRef{this, i}));
          g_signal_connect(w, "activate", G_CALLBACK(OnTrayItem), tray_refs_.back().get());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), w);
        tray_items_.push_back(w);
      }
    }
    for (size_t i = 0; i < items.size() && i < tray_items_.size(); ++i) {
      const auto& item = items[i];
      GtkWidget* w = tray_items_[i];
      tray_actions_[i] = item.action;
      if (!item.separator) gtk_menu_item_set_label(GTK_MENU_ITEM(w), item.label.c_str());
      gtk_widget_set_sensitive(w, item.enabled);
      gtk_widget_set_visible(w, item.visible);
    }
    if (first) app_indicator_set_menu(indicator_, GTK_MENU(tray_menu_));
  }

  // Forwards every task event, in order, to the pages and the tray.
  void Pump(std::stop_token stop, std::shared_ptr<EventHub::Subscription> sub) {
    auto ctx = Context::WithCancel(Context::Background());
    std::stop_callback on_stop(stop, [ctx] { ctx->Cancel(); });
    while (auto e = sub->queue().Next(ctx)) {
      shell_.Emit("desktop:event", EventToJson(*e));
      auto applied = tracker_.ApplyEvent(e->type, e->payload, e->timestamp);
      if (applied.changed) {
        shell_.Post([this, snap = applied.snapshot] { RenderTray(snap); });
      }
    }
  }

  desktop::Runtime& rt_;
  app::Shell& shell_;
  desktop::nativeCopy copy_;
  desktop::trayDownloadTracker tracker_;
  desktop::windowFlags flags_;
  app::Window* main_ = nullptr;
  app::Window* player_ = nullptr;  // UI thread only
  TrayHostWatch trayHost_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;
  std::vector<GtkWidget*> tray_items_;
  std::vector<desktop::TrayAction> tray_actions_;
  std::vector<std::unique_ptr<TrayItemRef>> tray_refs_;
  std::jthread pump_;
};

}  // namespace

// What `lumaread --help` prints; packaging/lumaread.1 says the same at length.
constexpr char kUsage[] =
    "Usage: lumaread [LINK...]\n"
    "       lumaread --version | --help\n"
    "\n"
    "Starts Lumaread: local video listening, offline speech recognition, and\n"
    "vocabulary review. Only one copy runs; starting it again hands LINK (a\n"
    "lumaread://open or lumaread://download link) to the running one.\n"
    "\n"
    "  --version  print the version and exit\n"
    "  --help     print this help and exit\n";

int main(int argc, char** argv) {
  // Answered before any window or service starts, so they work without a display.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version") {
      std::printf("lumaread %s\n", std::string(kAppVersion).c_str());
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  trace::Startup("main");
  // Read now: once the package manager replaces the file, /proc/self/exe
  // names the deleted old one, and a restart must run the new one.
  std::error_code self_ec;
  const std::string self_path = std::filesystem::read_symlink("/proc/self/exe", self_ec).string();
  std::unique_ptr<desktop::Runtime> rt;
  std::unique_ptr<Desktop> desk;
  app::Shell* shell_ptr = nullptr;
  app::Window* main_window = nullptr;
  // Opens once the runtime is up and wired; until then page calls, dropped files
  // and bridge callbacks wait here (never on the UI thread, which opens it).
  std::latch runtime_ready{1};
  // The runtime starts on its own thread while the UI thread creates the main
  // window and serves its page; the result is handed back to the UI thread.
  std::jthread starter;
  auto started = std::make_shared<Result<std::unique_ptr<desktop::Runtime>>>(Fail("not started"));
  std::vector<std::string> second_instance_links;  // UI thread only

  app::Shell::Options options;
  options.app_id = kAppID;
  options.on_call = [&](uint32_t id, const Json& args) -> Result<Json> {
    runtime_ready.wait();
    if (!rt) return Fail("desktop service unavailable");
    return rt->service().Call(id, args);
  };
  options.on_startup = [&] {
    trace::Startup("application started");
    desktop::RuntimeOptions ro;
    ro.on_open_video = [&](const std::string& id) {
      runtime_ready.wait();
      if (desk) desk->OpenVideoFromBridge(id);
    };
    ro.on_focus_desktop = [&] {
      runtime_ready.wait();
      if (desk) desk->ShowMainWindow();
    };
    starter = std::jthread([&, ro = std::move(ro)]() mutable {
      *started = desktop::Runtime::Start(std::move(ro));
      trace::Startup("runtime started");
      shell_ptr->Post([&] {
        if (!*started) {
          log::Line(started->error().message());
          std::exit(1);
        }
        rt = std::move(**started);
        desk = std::make_unique<Desktop>(*rt, *shell_ptr, main_window);
        auto& cb = rt->service().callbacks();
        cb.onOpenPlayer = [&](const std::string& id, bool side, bool hide) { return desk->OpenPlayer(id, side, hide); };
        cb.onSetPlayerAspect = [](double, double) { return Ok(); };
        cb.onPickLocalVideos = [&] { return desk->PickLocalVideos(); };
        cb.pickSubtitleFile = [&] { return desk->PickSubtitle(); };
        cb.pickAnkiPackage = [&] { return desk->PickAnkiPackage(); };
        cb.onChooseLibraryFolder = [&] { return desk->ChooseLibraryFolder(); };
        desk->Start();
        trace::Startup("tray and event pump started");
        // Ctrl-C in a terminal and a session's SIGTERM quit like the tray's Quit.
        for (int sig : {SIGINT, SIGTERM}) {
          g_unix_signal_add(sig, [](gpointer data) -> gboolean {
            static_cast<Desktop*>(data)->Quit();
            return G_SOURCE_REMOVE;
          }, desk.get());
        }
        // Restarting into a newly installed version quits first (the new
        // process would otherwise hand over to this single instance).
        rt->updater().SetOnQuit([&] { desk->Quit(); });
        runtime_ready.count_down();
        // Deep links given on this process's command line, then those of
        // launches that came while the runtime was starting.
        std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        rt->QueueDeepLinks(desktop::deepLinkArguments(args));
        if (!second_instance_links.empty()) rt->QueueDeepLinks(std::move(second_instance_links));
      });
    });
    app::WindowOptions main_opts = ToShellOptions(desktop::mainWindowOptions());
    // The library, words and settings are plain content: painted without
    // compositing the window starts faster and its web process holds far less.
    main_opts.composited = false;
    main_opts.on_close = [&] {
      if (desk) return desk->OnMainClose();
      // Before the runtime is up there is no tray icon to bring the window
      // back, and nothing runs that quitting would interrupt.
      shell_ptr->Quit();
      return false;
    };
    main_opts.on_files_dropped = [&](std::vector<std::string> paths) {
      runtime_ready.wait();  // on a thread of its own
      if (desk) desk->OnFilesDropped(paths);
    };
    main_window = shell_ptr->CreateWindow(main_opts);
    trace::Startup("main window created");
  };
  options.on_second_instance = [&](std::vector<std::string> args) {
    if (main_window == nullptr) return;
    shell_ptr->Focus(main_window);
    auto links = desktop::deepLinkArguments(args);
    if (rt) {
      rt->QueueDeepLinks(std::move(links));
    } else {
      second_instance_links.insert(second_instance_links.end(), links.begin(), links.end());
    }
  };
  options.on_quit_request = [&](bool confirmed) {
    if (desk) {
      desk->RequestQuit(confirmed);
    } else {
      shell_ptr->Quit();  // nothing runs yet that quitting could interrupt
    }
  };
  options.on_shutdown = [&] {
    if (rt) (void)rt->bridge().Shutdown(Context::WithTimeout(Context::Background(), std::chrono::seconds(3)));
  };

  app::Shell shell(options);
  shell_ptr = &shell;
  int status = shell.Run(argc, argv);
  if (starter.joinable()) starter.join();
  // A runtime that started as the loop ended was never handed over.
  if (!rt && *started) rt = std::move(**started);
  const bool restart = rt && rt->updater().RestartRequested() && !self_path.empty();
  if (desk) desk->Stop();
  if (rt) rt->Shutdown();
  if (restart) {
    rt.reset();
    char* restart_argv[] = {argv[0], nullptr};
    ::execv(self_path.c_str(), restart_argv);
    log::Line(fmt::format("warn: restart into the new version failed: {}", std::strerror(errno)));
  }
  return status;
}
