#pragma once
// The built-in window icon at the sizes desktops ask for: on every window, and as the files of
// the user's icon theme that the desktop entry names.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "vz/config/app_config.hpp"

namespace vz::shell {

// The sizes handed to windows and installed in the icon theme, scaled from the 32 x 32 image.
inline constexpr int kIconSizes[] = {16, 32, 48, 64, 128};

// One pixbuf per size of kIconSizes, in that order; the caller owns the list and its pixbufs
// (g_list_free_full(list, g_object_unref)).
GList* icon_pixbufs(const config::WindowIcon& icon);

// Gives the window the icon at every size.
void set_window_icon(GtkWindow* window, const config::WindowIcon& icon);

struct IconImage {
  int size = 0;
  std::string png;
};

// The icon at every size as PNG files; empty when encoding fails.
std::vector<IconImage> icon_pngs(const config::WindowIcon& icon);

}  // namespace vz::shell
