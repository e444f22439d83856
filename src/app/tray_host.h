#pragma once

namespace lumaread::app {

// True when the X display has a system tray (the XEmbed tray the indicator
// falls back to without a StatusNotifierWatcher). UI thread; false off X11.
bool XEmbedTrayPresent();

}  // namespace lumaread::app
