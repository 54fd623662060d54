/*
 * Turns the configured RGBA icon into GdkPixbufs at each of kIconSizes, both for GTK's window icon
 * list and as PNG bytes. icon_pixbufs is the shared step: it wraps the raw pixels once, then
 * references or scales that base for each size. Both callers free the list with g_list_free_full.
 */
#include "window_icon.hpp"

namespace vz::shell {

namespace {

GdkPixbuf* base_pixbuf(const config::WindowIcon& icon) {
  // The byte count must equal width × height × 4, taken in size_t; a 32 × 32 icon needs exactly
  // 4096 bytes.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                           static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  // The pixbuf holds its own reference to the bytes, so dropping ours does not free the pixels.
  g_bytes_unref(bytes);
  return p;
}

}  // namespace

GList* icon_pixbufs(const config::WindowIcon& icon) {
  GdkPixbuf* base = base_pixbuf(icon);
  if (!base) return nullptr;
  GList* list = nullptr;
  for (int size : kIconSizes) {
    // At the icon's own size the base is referenced rather than rescaled. A failed scale is left
    // out, so the list can be shorter than kIconSizes.
    GdkPixbuf* p = size == static_cast<int>(icon.width) && size == static_cast<int>(icon.height)
                       ? GDK_PIXBUF(g_object_ref(base))
                       : gdk_pixbuf_scale_simple(base, size, size, GDK_INTERP_HYPER);
    if (p) list = g_list_append(list, p);
  }
  g_object_unref(base);
  return list;
}

void set_window_icon(GtkWindow* window, const config::WindowIcon& icon) {
  GList* list = icon_pixbufs(icon);
  if (!list) return;
  gtk_window_set_icon_list(window, list);
  g_list_free_full(list, g_object_unref);
}

std::vector<IconImage> icon_pngs(const config::WindowIcon& icon) {
  std::vector<IconImage> out;
  GList* list = icon_pixbufs(icon);
  for (GList* l = list; l; l = l->next) {
    auto* p = GDK_PIXBUF(l->data);
    gchar* data = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(p, &data, &length, "png", nullptr, nullptr)) {
      // One failed encoding empties the whole result, so no partial set is returned.
      out.clear();
      break;
    }
    out.push_back(IconImage{gdk_pixbuf_get_width(p), std::string(data, length)});
    g_free(data);
  }
  g_list_free_full(list, g_object_unref);
  return out;
}

}  // namespace vz::shell
