#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "desktop/windows.h"

namespace lumaread::app {

struct WindowOptions {
  std::string name;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  std::string start_path = "/";  // path and query under the app's own scheme
  bool file_drop = false;
  // False paints the page without accelerated compositing: no layer buffers
  // in the web process (tens of MiB) and no GL set-up before the first frame.
  // For pages of plain content; the player keeps it for its video.
  bool composited = true;
  // Asked before the window closes; false keeps it open.
  std::function<bool()> on_close;
  std::function<void(std::vector<std::string> paths)> on_files_dropped;
};

struct WorkArea {
  int x = 0, y = 0, width = 0, height = 0;
};

class Window;

// Whether a page is one of the application's own (lumaread-app://app/...): only those reach the
// native calls and the window operations.
bool IsOwnPage(std::string_view page_uri);

// Whether a page may open a capture device: the microphone (the player's shadowing) for the
// application's own pages only, the camera never, nor both at once.
bool AllowCapture(std::string_view page_uri, bool audio, bool video);

// The GTK/WebKitGTK window shell: one GtkApplication (single instance), web
// views that load the embedded front end from lumaread-app://app/, the page
// transport of shell-contract.md, and window operations. Every method may be
// called from any thread; GTK work is moved to the UI thread.
class Shell {
 public:
  // Handles one page call: method id and argument list -> result or error text.
  using CallHandler = std::function<Result<Json>(uint32_t method_id, const Json& args)>;

  struct Options {
    std::string app_id;
    CallHandler on_call;
    // Runs on the UI thread once the application is up (create windows here).
    std::function<void()> on_startup;
    // Arguments of a later launch of the program (single instance).
    std::function<void(std::vector<std::string> args)> on_second_instance;
    // Runs on the UI thread when the application is shutting down.
    std::function<void()> on_shutdown;
    // The user asked to quit in a window (Ctrl+Q, or the page's window
    // operation "quit" with confirmed = its first argument); UI thread.
    std::function<void(bool confirmed)> on_quit_request;
  };

  explicit Shell(Options options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the main loop; returns the exit status. Returns 0 at once in a
  // second instance after handing its arguments to the first.
  int Run(int argc, char** argv);
  void Quit();

  Window* CreateWindow(WindowOptions options);
  void Show(Window* w);
  void Hide(Window* w);
  void Focus(Window* w);  // show, un-minimise, raise
  void SetTitle(Window* w, const std::string& title);
  void SetSize(Window* w, int width, int height);
  void SetPosition(Window* w, int x, int y);
  void Center(Window* w);
  bool IsFullscreen(Window* w);
  void SetFullscreen(Window* w, bool on);
  bool IsVisible(Window* w);
  std::pair<int, int> Size(Window* w);
  std::pair<int, int> Position(Window* w);
  // Work area of the monitor showing the window (or at the point); nullopt when unknown.
  std::optional<WorkArea> MonitorWorkArea(Window* w);
  void Navigate(Window* w, const std::string& start_path);

  // Sends a named event with one JSON value to every page.
  void Emit(const std::string& name, const Json& data);

  // Runs fn on the UI thread; Post returns at once (fn runs later, even when
  // posted from the UI thread), Invoke waits for it (and runs it at once on
  // the UI thread). Once the main loop has ended both skip fn.
  void Post(std::function<void()> fn);
  void Invoke(std::function<void()> fn);

  // Native dialogs (UI thread inside; callers on other threads block).
  // The first filter is selected at first.
  std::vector<std::string> PickFiles(Window* parent, const std::string& title,
                                     const std::vector<desktop::FileFilter>& filters, bool multiple);
  std::string PickFolder(Window* parent, const std::string& title, const std::string& start_folder);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumaread::app
