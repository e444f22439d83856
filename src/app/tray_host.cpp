// Kept apart from the rest of the shell: Xlib's headers define macros
// (Status, None, Bool) that clash with the project's names.
#include "app/tray_host.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

namespace lumaread::app {

bool XEmbedTrayPresent() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

}  // namespace lumaread::app
