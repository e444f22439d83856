/*
 * Works out where and how large windows open, builds the options of the main and player windows,
 * and turns dropped or picked paths into video ids. Fitting chooses a screen, sizes the window
 * against its area, then passes an anchor point to the centring function, which clamps the window
 * into that same area. Nothing is kept between calls. Importing a file and judging whether it is
 * supported are callbacks, so the caller decides what they do.
 */
#include "desktop/windows.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/quote.h"
#include "desktop/text.h"

namespace lumaread::desktop {
namespace {

constexpr int kMinPlayerWidth = 480;
constexpr int kMinPlayerHeight = 320;
constexpr int kScreenMargin = 32;

// Handles one axis. With centre 790, size 200 and an area from 0 to 800, the start would be 690
// and is pulled back to 600, the last start that still fits.
double Clamp(double centre, double size, double areaStart, double areaSize) {
  const double maxStart = areaStart + areaSize - size;
  // When the window is larger than the area, this must return before the two limits below: the
  // second would move the start to maxStart, in front of the area's edge.
  if (areaStart > maxStart) return areaStart;
  double v = centre - size / 2;
  if (v < areaStart) v = areaStart;
  if (v > maxStart) v = maxStart;
  return v;
}

}  // namespace

WindowOrigin computeCenteredWindowOrigin(double centreX, double centreY, double width, double height,
                                         double areaX, double areaY, double areaWidth, double areaHeight) {
  // Rounds before the cast, which alone would cut towards zero. Halves go away from zero, so 999.5
  // becomes 1000 and -1000.5 becomes -1001.
  return {static_cast<int>(std::round(Clamp(centreX, width, areaX, areaWidth))),
          static_cast<int>(std::round(Clamp(centreY, height, areaY, areaHeight)))};
}

WindowFit fitWindowToScreen(const std::optional<ScreenInfo>& mainScreen,
                            const std::optional<WindowRect>& mainFrame,
                            const std::optional<ScreenInfo>& ownScreen, int width, int height) {
  std::optional<ScreenInfo> screen = mainScreen;
  bool anchored = false;
  double anchorX = 0, anchorY = 0;
  // The main frame serves as anchor only together with the main screen, since the anchor is later
  // clamped into that screen's area.
  if (screen && mainFrame && mainFrame->width > 0 && mainFrame->height > 0) {
    anchored = true;
    anchorX = mainFrame->x + mainFrame->width / 2.0;
    anchorY = mainFrame->y + mainFrame->height / 2.0;
  }
  if (!screen) screen = ownScreen;
  if (!screen) return {.centerOnly = true, .width = width, .height = height};

  WindowRect area = screen->workArea;
  // One empty side discards the whole work area, so a width from one rectangle is never paired
  // with a height from the other.
  if (area.width <= 0 || area.height <= 0) area = screen->bounds;
  if (area.width > 0) width = std::min(width, area.width - kScreenMargin);
  if (area.height > 0) height = std::min(height, area.height - kScreenMargin);
  // The minimum comes after the cap so that it wins: an area 400 wide caps the width to 368, and
  // this raises it to 480.
  width = std::max(width, kMinPlayerWidth);
  height = std::max(height, kMinPlayerHeight);

  if (!anchored) {
    anchorX = area.x + area.width / 2.0;
    anchorY = area.y + area.height / 2.0;
  }
  const WindowOrigin o = computeCenteredWindowOrigin(anchorX, anchorY, width, height, area.x, area.y,
                                                     area.width, area.height);
  return {.width = width, .height = height, .x = o.x, .y = o.y};
}

std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    // Escaping goes byte by byte, so a two-byte UTF-8 character gives two %XX groups. Without the
    // unsigned cast, such bytes could be negative and index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

WindowOptions mainWindowOptions() {
  return {.name = "main",
          .title = "Lumaread",
          .width = 1180,
          .height = 780,
          .minWidth = 880,
          .minHeight = 580,
          .startPage = "/",
          .fileDrop = true};
}

WindowOptions playerWindowOptions(std::string_view videoTitle, std::string_view videoId, bool withSidebar) {
  const std::string_view title = text::TrimSpace(videoTitle);
  return {.name = "player",
          .title = title.empty() ? std::string("Lumaread Player") : std::string(title),
          .width = withSidebar ? 1240 : 960,
          .height = withSidebar ? 760 : 540,
          .minWidth = kMinPlayerWidth,
          .minHeight = kMinPlayerHeight,
          .startPage = "/?view=player&videoId=" + queryEscape(videoId),
          .fileDrop = false};
}

std::vector<std::string> importDroppedFiles(const std::vector<std::string>& paths,
                                            const std::function<bool(const std::string&)>& isSupported,
                                            const ImportFileFn& import) {
  std::vector<std::string> ids;
  for (const std::string& path : paths) {
    if (!isSupported(path)) continue;
    Result<std::string> id = import(path);
    if (!id) {
      log::Warnf("import dropped video {}: {}", QuoteText(path), id.error().message());
      continue;
    }
    // An empty id is a success without a video, so it is neither logged nor returned.
    if (!id->empty()) ids.push_back(std::move(*id));
  }
  return ids;
}

Result<std::vector<std::string>> importPickedFiles(const std::vector<std::string>& paths,
                                                   const ImportFileFn& import) {
  std::vector<std::string> ids;
  std::optional<Error> firstError;
  for (const std::string& path : paths) {
    Result<std::string> id = import(path);
    if (!id) {
      if (!firstError) firstError = std::move(id.error());
      continue;
    }
    if (!id->empty()) ids.push_back(std::move(*id));
  }
  // One produced id is enough to drop the error. With no paths there is no error either, and the
  // result is an empty list.
  if (ids.empty() && firstError) return Fail(std::move(*firstError));
  return ids;
}

std::vector<std::string> caseInsensitiveGlobs(std::string_view patternList) {
  std::vector<std::string> out;
  while (!patternList.empty()) {
    const size_t semi = patternList.find(';');
    std::string_view one = text::TrimSpace(patternList.substr(0, semi));
    // Moves on before the empty check, so that skipping a blank entry in "a;;b" still makes
    // progress.
    patternList = semi == std::string_view::npos ? std::string_view() : patternList.substr(semi + 1);
    if (one.empty()) continue;
    std::string glob;
    for (char c : one) {
      // Folds ASCII by hand, independent of the locale; digits and signs pass through, so "*.mp4"
      // becomes "*.[mM][pP]4".
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower >= 'a' && lower <= 'z') {
        glob += '[';
        glob += lower;
        glob += static_cast<char>(lower - 'a' + 'A');
        glob += ']';
      } else {
        glob += c;
      }
    }
    out.push_back(std::move(glob));
  }
  return out;
}

std::vector<FileFilter> pickerFilters(std::string_view name, std::string_view patternList, const nativeCopy& copy) {
  return {FileFilter{std::string(name), caseInsensitiveGlobs(patternList)}, FileFilter{copy.allFiles, {"*"}}};
}

}  // namespace lumaread::desktop
