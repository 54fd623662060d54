#include <gdk/gdkx.h>

namespace vz::shell {

// Time stamp for a focus request: the X server's own, so that a window manager that guards
// against focus stealing takes it as current.
guint32 x11_server_time(GdkWindow* window) {
  if (window && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
  return GDK_CURRENT_TIME;
}

}  // namespace vz::shell
