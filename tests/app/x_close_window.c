// Asks every top-level window whose title is exactly argv[1] to close, as a
// window manager's close button does (WM_DELETE_WINDOW), so the application's
// closing hook runs. Prints how many windows were asked; exit 1 when none.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <stdio.h>
#include <string.h>

// A _NET_WM_NAME that is present settles the answer even when it differs; a window without one is
// judged by its older WM_NAME through XFetchName. The read stops at 1024 four-byte units (4096
// bytes), and Xlib adds a zero byte after the data, so strcmp can run on it.
static int title_is(Display* d, Window w, const char* want) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False), net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* prop = NULL;
  int same = 0;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &prop) == Success && prop) {
    same = strcmp((const char*)prop, want) == 0;
    XFree(prop);
    return same;
  }
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    same = strcmp(name, want) == 0;
    XFree(name);
  }
  return same;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: x_close_window TITLE\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  // 2 means the tool could not run; 1 is kept for a display where no window matched.
  if (!d) return 2;
  Window root = DefaultRootWindow(d), parent, *kids = NULL;
  unsigned int count = 0;
  int asked = 0;
  XQueryTree(d, root, &root, &parent, &kids, &count);
  // Looks at the root's direct children only, so a window inside a window manager's frame is not
  // reached.
  for (unsigned int i = 0; i < count; i++) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable || !title_is(d, kids[i], argv[1])) continue;
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = kids[i];
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the message to the client that created the
    // window, whatever events it selected.
    XSendEvent(d, kids[i], False, NoEventMask, &e);
    asked++;
  }
  if (kids) XFree(kids);
  XSync(d, False);
  XCloseDisplay(d);
  printf("%d\n", asked);
  return asked > 0 ? 0 : 1;
}
