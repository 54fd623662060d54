// vz-paste-target FILE: shows one text field, focuses it, and after every change writes the
// field's text to FILE (replaced whole, so a reader never sees half a text). Prints "focused"
// once the field has the keyboard focus, and "window ID" with its X window id.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string g_out;
bool g_reported = false;

void write_text(GtkEditable* entry) {
  const gchar* text = gtk_entry_get_text(GTK_ENTRY(entry));
  std::string tmp = g_out + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(text, 1, std::strlen(text), f);
    std::fclose(f);
    std::rename(tmp.c_str(), g_out.c_str());
  }
}

void report_focus(GtkWindow* window, GtkWidget* entry) {
  if (!g_reported && gtk_window_is_active(window) && gtk_widget_has_focus(entry)) {
    g_reported = true;
    std::printf("focused\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv) || argc != 2) {
    std::fprintf(stderr, "usage: vz-paste-target FILE (with DISPLAY set)\n");
    return 2;
  }
  g_out = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "paste target");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) { write_text(e); }), nullptr);
  auto on_focus = +[](GObject*, GParamSpec*, gpointer entry) {
    GtkWidget* e = GTK_WIDGET(entry);
    report_focus(GTK_WINDOW(gtk_widget_get_toplevel(e)), e);
  };
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_focus), entry);
  g_signal_connect(entry, "notify::has-focus", G_CALLBACK(on_focus), entry);
  // Without a window manager nobody hands out the focus, so the window takes it itself.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
    gdk_window_focus(gtk_widget_get_window(w), GDK_CURRENT_TIME);
    std::printf("window %lu\n", static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(w))));
    std::fflush(stdout);
    return FALSE;
  }), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  write_text(GTK_EDITABLE(entry));
  gtk_main();
  return 0;
}
