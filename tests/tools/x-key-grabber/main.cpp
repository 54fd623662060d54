// vz-x-key-grabber KEYSYM [MODIFIER...]: holds a passive grab of one chord on the root window,
// as another application would, and reports what the X server said and the key events it gets.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int g_error = 0;

int on_error(Display*, XErrorEvent* e) {
  if (!g_error) g_error = e->error_code;
  return 0;
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vz-x-key-grabber KEYSYM [control] [shift] [alt] [super]\n");
    return 2;
  }
  unsigned mods = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string m = argv[i];
    if (m == "control") mods |= ControlMask;
    else if (m == "shift") mods |= ShiftMask;
    else if (m == "alt") mods |= Mod1Mask;
    else if (m == "super") mods |= Mod4Mask;
    else {
      std::fprintf(stderr, "unknown modifier %s\n", argv[i]);
      return 2;
    }
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  const KeySym sym = XStringToKeysym(argv[1]);
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (!code) {
    std::fprintf(stderr, "no key for %s\n", argv[1]);
    return 2;
  }
  XSetErrorHandler(on_error);
  const Window root = DefaultRootWindow(dpy);
  // Mod2 is Num Lock on the usual keymaps, Lock is Caps Lock.
  const unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  for (unsigned l : locks) XGrabKey(dpy, code, mods | l, root, False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  if (g_error) {
    for (unsigned l : locks) XUngrabKey(dpy, code, mods | l, root);
    XSync(dpy, False);
    say(g_error == BadAccess ? "taken" : "error");
  } else {
    say("grabbed");
  }

  pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      // While the grab is active the modifiers' own events come here too: only the key counts.
      if (e.type == KeyPress && e.xkey.keycode == code) say("pressed");
      if (e.type == KeyRelease && e.xkey.keycode == code) say("released");
    }
    if (poll(fds, 2, -1) < 0) break;
    if (fds[1].revents) {
      char buf[64];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) break;
  }
  XCloseDisplay(dpy);
  return 0;
}
