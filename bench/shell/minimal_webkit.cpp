// The reference for the start-up benchmark: one GTK window with one WebKitGTK view showing one
// static page, and nothing of ours. Writes "[minimal] page loaded" when the page has loaded.
// With --two-windows a second, small transparent window (the widget's size and kind) shows a
// static page of its own from the same web process, as the program's two windows do.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kSmallPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>small</title>"
    "<style>html,body{margin:0;height:100%;background:transparent}main{height:100%;border-radius:9999px;"
    "background:#0a0a0a;color:#d4d4d4;font:12px sans-serif}</style></head>"
    "<body><main>A small page</main></body></html>";

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>minimal</title>"
    "<style>body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#0a0a0a;color:#d4d4d4;font:14px sans-serif}</style></head>"
    "<body><main>A static page</main></body></html>";

void loaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::fprintf(stderr, "[minimal] page loaded\n");
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 620);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(loaded), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  if (argc > 1 && std::string_view(argv[1]) == "--two-windows") {
    GtkWidget* small = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(small), 200, 40);
    gtk_window_set_decorated(GTK_WINDOW(small), FALSE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(small))) gtk_widget_set_visual(small, rgba);
    gtk_widget_set_app_paintable(small, TRUE);
    GtkWidget* second = webkit_web_view_new_with_related_view(WEBKIT_WEB_VIEW(view));
    const GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(second), &clear);
    gtk_container_add(GTK_CONTAINER(small), second);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(second), kSmallPage, "about:blank");
    gtk_widget_show_all(small);
  }
  gtk_main();
  return 0;
}
