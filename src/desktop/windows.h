#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "desktop/native_copy.h"

namespace lumaread::desktop {

// Geometry in the shell's logical pixels.
struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const WindowRect&) const = default;
};

struct ScreenInfo {
  WindowRect bounds;
  WindowRect workArea;
};

struct WindowOrigin {
  int x = 0;
  int y = 0;

  bool operator==(const WindowOrigin&) const = default;
};

// Top-left corner that centres a window on (centreX, centreY) while keeping it
// inside the area; a window wider (taller) than the area sticks to its left (top).
WindowOrigin computeCenteredWindowOrigin(double centreX, double centreY, double width, double height,
                                         double areaX, double areaY, double areaWidth, double areaHeight);

// What to do with a window that should get a size on the right screen.
struct WindowFit {
  bool centerOnly = false;  // no screen known: just ask the shell to centre it
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;

  bool operator==(const WindowFit&) const = default;
};

// mainScreen/mainFrame describe the main window (nullopt when it does not
// exist or its screen is unknown); ownScreen is the fitted window's screen.
// The size is capped to the work area less 32 pixels, then raised to at least
// 480 x 320, and the window centred on the main window (or on the area).
WindowFit fitWindowToScreen(const std::optional<ScreenInfo>& mainScreen,
                            const std::optional<WindowRect>& mainFrame,
                            const std::optional<ScreenInfo>& ownScreen, int width, int height);

struct WindowOptions {
  std::string name;
  std::string title;
  int width = 0;
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  std::string startPage;  // path and query below the app's origin
  bool fileDrop = false;

  bool operator==(const WindowOptions&) const = default;
};

WindowOptions mainWindowOptions();
// Options of the player window for a video (title trimmed, "Lumaread Player"
// when empty; 1240 x 760 with the sidebar, else 960 x 540, before fitting).
WindowOptions playerWindowOptions(std::string_view videoTitle, std::string_view videoId, bool withSidebar);

// Escapes a text as a URL query component ("a b&c" -> "a+b%26c").
std::string queryEscape(std::string_view s);

// The two flags the closing hooks read on the UI thread without a lock.
class windowFlags {
 public:
  void setQuitting() { quitting_.store(true); }
  bool quitting() const { return quitting_.load(); }

  // Recorded at every player open: restore the main window on close only when
  // this open hid it.
  void notePlayerOpen(bool hideMain, bool mainWindowExists) {
    restoreMainOnPlayerClose_.store(hideMain && mainWindowExists);
  }

  // Main window close: true lets it close (only while quitting); otherwise the
  // shell hides it.
  bool allowMainClose() const { return quitting(); }

  // What closing the main window does. With a tray host the application
  // stays in the tray; without one nothing would bring the window back, so
  // closing quits, after the user confirms when tasks would be interrupted.
  enum class MainClose { kClose, kHide, kQuit, kConfirmQuit };
  MainClose onMainClose(bool trayHostPresent, size_t activeTasks) const {
    if (quitting()) return MainClose::kClose;
    if (trayHostPresent) return MainClose::kHide;
    return quitRequest(false, activeTasks);
  }
  // A quit asked for in a window (its menu, Ctrl+Q, or closing it without a
  // tray): confirmed first while tasks run, unless the user already did.
  static MainClose quitRequest(bool confirmed, size_t activeTasks) {
    return confirmed || activeTasks == 0 ? MainClose::kQuit : MainClose::kConfirmQuit;
  }

  struct PlayerClose {
    bool allowClose = false;       // quitting: let the window go
    bool leaveFullscreen = false;  // before hiding
    bool showMain = false;         // the open that hid the main window is undone
  };
  // Player close: when not quitting the shell cancels the close, leaves full
  // screen when asked, hides the window, emits "player:hidden", then shows the
  // main window when showMain is set.
  PlayerClose onPlayerClose(bool isFullscreen) {
    if (quitting()) return {.allowClose = true};
    return {.leaveFullscreen = isFullscreen, .showMain = restoreMainOnPlayerClose_.exchange(false)};
  }

 private:
  std::atomic<bool> quitting_{false};
  std::atomic<bool> restoreMainOnPlayerClose_{false};
};

// Imports one file; the result is the video id of the created task (may be empty).
using ImportFileFn = std::function<Result<std::string>(const std::string& path)>;

// Files dropped on the main window: supported videos are imported in order,
// failures logged and skipped. Returns the ids of the videos produced.
std::vector<std::string> importDroppedFiles(const std::vector<std::string>& paths,
                                            const std::function<bool(const std::string&)>& isSupported,
                                            const ImportFileFn& import);

// Files chosen in the video picker: ids of the videos produced; when none was
// produced, the first import error (if any).
Result<std::vector<std::string>> importPickedFiles(const std::vector<std::string>& paths,
                                                   const ImportFileFn& import);

// The local-video picker's filter.
inline constexpr std::string_view kVideoFilterName = "Video Files";
inline constexpr std::string_view kVideoFilterPattern = "*.mp4;*.mov;*.m4v;*.mkv;*.webm;*.avi;*.ts;*.flv;*.wmv";

// One filter of an open-file picker: its label and its glob patterns.
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

// The patterns of a ";" list ("*.mp4;*.mov") as globs that ignore letter
// case: GTK matches patterns with case, so "MVI_0001.MOV" would stay hidden.
// Each ASCII letter becomes a bracket of both cases ("*.[mM][oO][vV]").
std::vector<std::string> caseInsensitiveGlobs(std::string_view patternList);

// The filters of an open-file picker: the named one, then "All files" in the
// language of the native copy.
std::vector<FileFilter> pickerFilters(std::string_view name, std::string_view patternList, const nativeCopy& copy);

}  // namespace lumaread::desktop
