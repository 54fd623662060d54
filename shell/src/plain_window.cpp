/*
 * Handles a program page that asks for a new browsing context. An https address is handed to the
 * desktop's default handler asynchronously, and only when that fails is it shown in a plain window
 * built here. A PlainWindow record ties the shell, the toolkit window and its view together: it is
 * made in open_plain_window, passed as user data to the view's signal handlers, and deleted in
 * window_gone once those handlers are disconnected. Navigations inside a plain window are sorted
 * by plain_navigation: web schemes load, the program's deep-link scheme is passed to the shell as
 * a later launch and closes the window, and anything else is ignored.
 */
#include "plain_window.hpp"

#include <cstdio>
#include <memory>

#include "shell.hpp"
#include "uri.hpp"
#include "vz/config/app_config.hpp"
#include "vz/shell/test_hooks.hpp"
#include "web_certificate.hpp"
#include "window_icon.hpp"

namespace vz::shell {

namespace {

constexpr int kPlainWidth = 800;
constexpr int kPlainHeight = 680;

std::string lower_scheme(std::string_view uri) {
  const std::string text(uri);
  // Text without a valid scheme yields null, which becomes "" here and so falls to kRefuse in
  // plain_navigation.
  const char* scheme = g_uri_peek_scheme(text.c_str());  // interned, lower case; or null
  std::string out = scheme ? scheme : "";
  return out;
}

bool is_https_address(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed);
  // Both the https scheme and a non-empty host are required, so an address that parses with no
  // host or an empty host is refused.
  const bool ok = g_strcmp0(g_uri_get_scheme(parsed), "https") == 0 && host && *host;
  g_uri_unref(parsed);
  return ok;
}

struct PlainWindow {
  Shell* shell;
  GtkWindow* window;
  WebKitWebView* view;
};

// Not from inside a signal of the view that goes with it.
void close_later(PlainWindow* w) {
  // Hiding first takes the window off the screen at once. Destroying on idle lets the view's
  // running signal return first, and the reference taken below keeps the window alive until then.
  gtk_widget_hide(GTK_WIDGET(w->window));
  g_idle_add(+[](gpointer win) {
    gtk_widget_destroy(GTK_WIDGET(win));
    g_object_unref(win);
    return G_SOURCE_REMOVE;
  }, g_object_ref(w->window));
}

void window_gone(GtkWidget*, gpointer data) {
  auto* w = static_cast<PlainWindow*>(data);
  // Disconnecting first keeps any later signal from the view from reaching the record that is
  // freed next.
  g_signal_handlers_disconnect_by_data(w->view, w);
  delete w;
}

void title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* w = static_cast<PlainWindow*>(data);
  const char* title = webkit_web_view_get_title(view);
  // An empty or missing page title falls back to the product name.
  gtk_window_set_title(w->window, title && *title ? title : w->shell->context().config.product_name.c_str());
}

void close_asked(WebKitWebView*, gpointer data) { close_later(static_cast<PlainWindow*>(data)); }

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  // Only navigation actions are judged here; FALSE leaves every other decision type to the view's
  // default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* w = static_cast<PlainWindow*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  switch (plain_navigation(address)) {
    case PlainNavigation::kLoad:
      return FALSE;
    case PlainNavigation::kRefuse:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case PlainNavigation::kDeepLink:
      break;
  }
  // The service's way back, which a browser would hand to the desktop and so to this program:
  // it arrives as a later launch's link would, and the sign-in window has done its work.
  webkit_policy_decision_ignore(decision);
  // The address arrives as the only argument, with an empty working folder.
  w->shell->second_launch({address}, "");
  close_later(w);
  return TRUE;
}

// Nothing is saved from a sign-in page.
void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

struct Launch {
  Shell* shell;
  std::string uri;
};

void launched(GObject*, GAsyncResult* result, gpointer data) {
  // Takes ownership of the record allocated in open_new_browsing_context, so it is freed on
  // success and on failure alike.
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) return;
  // The address is left out: it may carry a sign-in state.
  std::fprintf(stderr, "[shell] no browser took the address (%s); it opens in a window of its own\n",
               error && error->message ? error->message : "unknown error");
  std::fflush(stderr);
  if (error) g_error_free(error);
  // The address was checked as https before the launch; open_plain_window checks it again.
  open_plain_window(*launch->shell, launch->uri);
}

}  // namespace

PlainNavigation plain_navigation(std::string_view uri) {
  const std::string scheme = lower_scheme(uri);
  if (scheme == "https" || scheme == "http" || scheme == "about" || scheme == "data" || scheme == "blob") {
    return PlainNavigation::kLoad;
  }
  if (scheme == config::kDeepLinkScheme) return PlainNavigation::kDeepLink;
  return PlainNavigation::kRefuse;
}

WebKitWebView* open_new_browsing_context(WebKitWebView* view, WebKitNavigationAction* action, Shell* shell) {
  const char* page = webkit_web_view_get_uri(view);
  // Only a view that belongs to one of the shell's windows, and whose current page window_page_uri
  // accepts, may send an address out; any other request is dropped.
  if (!shell->window_of(view) || !page || !window_page_uri(page)) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !is_https_address(uri)) return nullptr;
  auto* launch = new Launch{shell, uri};
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, launched, launch);
  // WebKit gets null in every case, so no new view is ever created for the page.
  return nullptr;
}

bool open_plain_window(Shell& shell, const std::string& https_uri) {
  if (!is_https_address(https_uri)) return false;
  // A context of its own: our schemes, our data folder and automation are not in it, and it
  // keeps nothing once the window closes.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // The ephemeral context gets the same test-certificate handling as the program's own context.
  allow_test_certificate(context, read_test_hooks(shell.env()));
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The plain window gets no clipboard access for scripts and no developer tools.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);  // the view holds it

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The record is owned by the window from here on: window_gone deletes it when the window is
  // destroyed.
  auto* w = new PlainWindow{&shell, GTK_WINDOW(win), view};
  g_signal_connect(win, "destroy", G_CALLBACK(window_gone), w);
  gtk_window_set_title(w->window, shell.context().config.product_name.c_str());
  gtk_window_set_default_size(w->window, kPlainWidth, kPlainHeight);
  gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  set_window_icon(w->window, shell.context().default_window_icon);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(view, "notify::title", G_CALLBACK(title_changed), w);
  g_signal_connect(view, "close", G_CALLBACK(close_asked), w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), w);
  // The page starts loading before the window is shown.
  webkit_web_view_load_uri(view, https_uri.c_str());
  gtk_widget_show_all(win);
  return true;
}

}  // namespace vz::shell
