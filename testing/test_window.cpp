// A tiny X11 client for window-manager tests.
//
//   qo_test_window [COUNT]   maps COUNT (default 1) windows whose _NET_WM_PID
//                            is this process, then serves events until killed
//   qo_test_window --active  prints the root window's _NET_ACTIVE_WINDOW as
//                            wmctrl writes window ids ("0x%08lx") and exits
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int print_active_window(Display* display) {
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data);
  if (status != Success || data == nullptr || count != 1 || format != 32) {
    if (data != nullptr) XFree(data);
    std::fprintf(stderr, "no active window\n");
    return 1;
  }
  // Format 32 properties arrive as an array of long, whatever long's width.
  const unsigned long window = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  std::printf("0x%08lx\n", window);
  return 0;
}

int serve_windows(Display* display, int count) {
  const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  const long pid = static_cast<long>(::getpid());
  for (int i = 0; i < count; ++i) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10 + 20 * i, 10 + 20 * i, 200,
                                              120, 1, BlackPixel(display, DefaultScreen(display)),
                                              WhitePixel(display, DefaultScreen(display)));
    char title[64];
    std::snprintf(title, sizeof title, "qo test window %d", i + 1);
    XStoreName(display, window, title);
    XChangeProperty(display, window, wm_pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(display, window);
    // Mapped one at a time, so the window manager lists them in this order.
    XSync(display, False);
  }
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  if (argc > 1 && std::strcmp(argv[1], "--active") == 0) {
    const int status = print_active_window(display);
    XCloseDisplay(display);
    return status;
  }
  const int count = argc > 1 ? std::atoi(argv[1]) : 1;
  return serve_windows(display, count > 0 ? count : 1);
}
