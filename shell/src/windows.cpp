/*
 * Creates and drives the shell's GTK windows, each a GtkWindow holding one WebKitWebView, with a
 * ShellWindow record owned by the shell's windows_. create_window clamps and checks the options,
 * builds the view with its injected scripts, settings and shared web process, and configures the
 * window. It then connects the Callbacks that keep the record's state and press data current, and
 * only after that loads and shows the page. The window_* functions read or change a live window,
 * converting physical pixels by the integer scale factor. Drag moves rely on pressed, drag_message
 * and moved cooperating through the record's press.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app_scripts.hpp"
#include "navigation.hpp"
#include "plain_window.hpp"
#include "vz/shell/test_hooks.hpp"
#include "shell.hpp"
#include "uri.hpp"
#include "vz/config/shell_origins.hpp"
#include "vz/app/command_table.hpp"
#include "window_icon.hpp"
#include "windows.hpp"

namespace vz::shell {

// x11_time.cpp, apart: Xlib's macros clash with our names.
guint32 x11_server_time(GdkWindow* window);

namespace {

// The script message name the page's drag regions post to. The same string serves as the signal
// detail and as the registered handler name.
constexpr const char* kDragHandler = "vzDrag";

// lround rounds halves away from zero: 10.5 gives 11 and -10.5 gives -11.
int rounded(double v) { return static_cast<int>(std::lround(v)); }

// The X server's current time for the window, used as the timestamp when window_focus presents it.
guint32 focus_time(ShellWindow& w) { return x11_server_time(gtk_widget_get_window(GTK_WIDGET(w.window))); }

void apply_functions(ShellWindow& w) {
  const auto& o = w.options;
  // When all four functions are allowed, the window manager's default set is left alone. Otherwise
  // move is always allowed and each enabled function is added.
  if (o.maximizable && o.minimizable && o.closable && o.resizable) return;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
  // A GdkWindow exists only after realization, which is why this runs from the realize handler.
  if (!gw) return;
  int f = GDK_FUNC_MOVE;
  if (o.resizable) f |= GDK_FUNC_RESIZE;
  if (o.minimizable) f |= GDK_FUNC_MINIMIZE;
  if (o.maximizable) f |= GDK_FUNC_MAXIMIZE;
  if (o.closable) f |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gw, static_cast<GdkWMFunction>(f));
}

void apply_size_hints(ShellWindow& w) {
  const auto& o = w.options;
  GdkGeometry g{};
  int mask = 0;
  // GDK sets both sides of a hint together, so a missing side of a present pair is sent as 0 for a
  // minimum and G_MAXINT for a maximum.
  if (o.min_width || o.min_height) {
    g.min_width = rounded(o.min_width.value_or(0));
    g.min_height = rounded(o.min_height.value_or(0));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (o.max_width || o.max_height) {
    g.max_width = o.max_width ? rounded(*o.max_width) : G_MAXINT;
    g.max_height = o.max_height ? rounded(*o.max_height) : G_MAXINT;
    mask |= GDK_HINT_MAX_SIZE;
  }
  // With neither pair given, no hints are set and GTK's own stay in force.
  if (mask) gtk_window_set_geometry_hints(w.window, nullptr, &g, static_cast<GdkWindowHints>(mask));
}

// Takes the largest width and the largest height over all monitors, possibly from different
// monitors, in GDK's logical pixels. With no display or no monitors, both sides fall back to
// kFallbackSizeLimit.
SizeLimit screen_size_limit() {
  SizeLimit limit;
  if (GdkDisplay* display = gdk_display_get_default()) {
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkRectangle geo{};
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geo);
      limit.width = std::max(limit.width, static_cast<double>(geo.width));
      limit.height = std::max(limit.height, static_cast<double>(geo.height));
    }
  }
  if (limit.width <= 0) limit.width = kFallbackSizeLimit;
  if (limit.height <= 0) limit.height = kFallbackSizeLimit;
  return limit;
}

void note(const std::string& line) {
  std::fprintf(stderr, "[shell] %s\n", line.c_str());
  std::fflush(stderr);
}

// The navigation policy of the program's own windows: true when the navigation was decided here.
gboolean keep_on_own_pages(ShellWindow& w, WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* target = webkit_uri_request_get_uri(request);
  const char* view_uri = webkit_web_view_get_uri(w.view);
  const char* method = webkit_uri_request_get_http_method(request);
  // A missing URI or method is passed as an empty string, so navigation_verdict never sees null.
  const NavigationVerdict verdict = navigation_verdict(view_uri ? view_uri : "", target ? target : "", method ? method : "");
  // FALSE leaves the decision to WebKit's default handling, which loads the target.
  if (verdict == NavigationVerdict::Allow) return FALSE;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  note(navigation_note(w.label, verdict));
  // Only a ToBrowser verdict reopens the ignored target in the browser; any other refusing verdict
  // is just dropped with its note.
  if (verdict == NavigationVerdict::ToBrowser) w.shell->open_in_browser(w.label, target);
  return TRUE;
}

struct Callbacks {
  static void destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    // Nothing may reach the window's record once it is gone.
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
    w->shell->on_window_destroyed(w);
  }
  static gboolean state_changed(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    // The last reported state, which window_is_minimized reads. FALSE lets other handlers run.
    static_cast<ShellWindow*>(data)->state = e->new_window_state;
    return FALSE;
  }
  // Realize is the first point at which a GdkWindow exists.
  static void realized(GtkWidget*, gpointer data) { apply_functions(*static_cast<ShellWindow*>(data)); }
  static gboolean pressed(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    // Only a single press can start a drag. GTK also delivers double and triple presses through
    // this signal, and those end the held press.
    if (e->type == GDK_BUTTON_PRESS) {
      // Resetting the whole record clears move_asked, so a drag request from an earlier press
      // never carries over.
      w->press = {};
      w->press.button = e->button;
      w->press.x = e->x;
      w->press.y = e->y;
      w->press.x_root = e->x_root;
      w->press.y_root = e->y_root;
      w->press.device = gdk_event_get_device(reinterpret_cast<GdkEvent*>(e));
      w->press.time = e->time;
      w->press.down = true;
    } else {
      w->press.down = false;  // the second press of a double-click moves nothing
    }
    return FALSE;  // the page sees every press
  }
  static gboolean moved(GtkWidget* view, GdkEventMotion* e, gpointer data) {
    // A drag region moves the window once the pointer has really moved with the button held, so
    // that a click or a double-click on it never starts a move, however late the page asks.
    auto* w = static_cast<ShellWindow*>(data);
    // The press must still be held and marked as a drag region. gtk_drag_check_threshold then
    // requires the pointer to have moved GTK's drag distance from the press point, in view
    // coordinates.
    if (w->press.down && w->press.move_asked &&
        gtk_drag_check_threshold(view, static_cast<gint>(w->press.x), static_cast<gint>(w->press.y),
                                 static_cast<gint>(e->x), static_cast<gint>(e->y))) {
      // window_start_drag clears press.down, so each press starts at most one move.
      window_start_drag(*w);
    }
    return FALSE;
  }
  static gboolean released(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<ShellWindow*>(data)->press.down = false;
    return FALSE;
  }
  static gboolean left(GtkWidget* view, GdkEventCrossing* e, gpointer data) {
    // Hiding a window under the pointer ends in a leave at the pointer's place, inside the view,
    // which the page takes for a move: it would come back with the element last under the
    // pointer (the close button) still hovered. Placed outside, the leave is one.
    auto* w = static_cast<ShellWindow*>(data);
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    // Only for a hidden window with the crossing point inside the view's allocation are the
    // coordinates set to (-1, -1). The event is changed in place, and returning FALSE passes it on
    // to the view.
    if (!window_is_visible(*w) && e->x >= 0 && e->y >= 0 && e->x < a.width && e->y < a.height) e->x = e->y = -1;
    return FALSE;
  }
  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) w->shell->on_page_committed(w);
    // Page loads are logged only when VZ_LOG_PAGE_LOAD is exactly "1".
    if (event == WEBKIT_LOAD_FINISHED && w->shell->env()("VZ_LOG_PAGE_LOAD").value_or("") == "1") {
      const char* uri = webkit_web_view_get_uri(view);
      std::fprintf(stderr, "[shell] page loaded: %s %s\n", w->label.c_str(), uri ? uri : "");
      std::fflush(stderr);
    }
  }
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
    // Only navigation actions are judged here; new-window and response decisions keep WebKit's
    // default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    return keep_on_own_pages(*static_cast<ShellWindow*>(data), WEBKIT_NAVIGATION_POLICY_DECISION(d));
  }
  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    w->shell->on_web_process_ended(w, reason);
  }
  static void drag_message(WebKitUserContentManager*, JSCValue*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    // Only our own pages mark drag regions.
    const char* uri = webkit_web_view_get_uri(w->view);
    // A message counts only while the view shows an address that window_page_uri accepts and a
    // press is held. The message body is ignored.
    if (uri && window_page_uri(uri) && w->press.down) w->press.move_asked = true;
  }
};

}  // namespace

Result<ShellWindow*> Shell::create_window(const config::WindowConfig& asked) {
  config::WindowConfig o = asked;
  // Clamping runs first, on a copy, so the stored options and every later bound_size call start
  // from sizes within the screen limit.
  bound_window_sizes(o, screen_size_limit());
  VZ_TRY_STATUS(check_label(o.label));
  // Labels are unique, so a taken label fails with the kWindowExistsPrefix text.
  if (window(o.label)) return err(std::string(kWindowExistsPrefix) + "`" + o.label + "` already exists");
  auto uri = window_page_uri(o.url);
  // A url outside the asset origin creates nothing.
  if (!uri) return err(std::string(kForeignPageError));

  auto owned = std::make_unique<ShellWindow>();
  ShellWindow* w = owned.get();
  w->shell = this;
  w->label = o.label;
  w->options = o;
  w->always_on_top = o.always_on_top;

  // Scripts of our own pages only, before the page's scripts: the label, the drag regions and
  // every service's own.
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The label and drag scripts come first. A script for the test service origin is added only when
  // the test hooks name one, followed by each service's non-empty page script in services_ order.
  std::vector<std::string> scripts = {label_script(o.label), std::string(kDragScript)};
  if (auto origin = read_test_hooks(env_).service_origin) scripts.push_back(service_origin_script(*origin));
  for (const auto& s : services_) {
    if (!s.service) continue;
    if (auto text = s.service->page_script(); !text.empty()) scripts.push_back(std::move(text));
  }
  const std::string own_pages = std::string(config::kAssetOrigin) + "/*";
  // The allow list is null-terminated and limits injection to addresses under the asset origin.
  const char* allow[] = {own_pages.c_str(), nullptr};
  for (const auto& text : scripts) {
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    // The content manager holds its own reference to the script, so ours is released.
    webkit_user_script_unref(script);
  }
  // The handler is connected with w as data, which is how destroyed disconnects it later.
  g_signal_connect(ucm, (std::string("script-message-received::") + kDragHandler).c_str(),
                   G_CALLBACK(Callbacks::drag_message), w);
  webkit_user_content_manager_register_script_message_handler(ucm, kDragHandler);

  // Every window shows a page of ours: the later ones share the first one's web process, which
  // spares a process and its memory per window. An incognito view keeps a process of its own.
  WebKitWebView* related = nullptr;
  // The first non-incognito window found becomes the related view, so every ordinary window shares
  // that window's web process.
  if (!o.incognito) {
    for (const auto& other : windows_) {
      if (!other->options.incognito) {
        related = other->view;
        break;
      }
    }
  }
  // Settings of its own: a related view would otherwise take the other one's.
  WebKitSettings* settings = webkit_settings_new();
  // Developer extras stay off unless devtools was given as true.
  webkit_settings_set_enable_developer_extras(settings, o.devtools.value_or(false));
  // No clipboard access of scripts' own: it would let any page shown here read the clipboard
  // (DOM paste) and write it unasked. The History's copy needs none: it writes on a click.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // Console output is forwarded only when VZ_WEB_CONSOLE is exactly "1".
  if (env_("VZ_WEB_CONSOLE").value_or("") == "1") webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (o.user_agent) webkit_settings_set_user_agent(settings, o.user_agent->c_str());
  // Our pages open new browsing contexts after an await, past the click: the "create" handler
  // decides what opens.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // Incognito views always take the other branch because related stays null for them. Only views
  // of their own get web_context_, the automation flag and is-ephemeral.
  if (related) {
    // A related view is driven by automation exactly when the view it shares a process with is.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm,
                                           "settings", settings, nullptr));
  } else {
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                           ucm, "settings", settings, "is-controlled-by-automation",
                                           automation_ ? TRUE : FALSE, "is-ephemeral", o.incognito ? TRUE : FALSE,
                                           nullptr));
  }
  // The view now holds its own references to the content manager and the settings, so ours are
  // released.
  g_object_unref(ucm);
  g_object_unref(settings);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = GTK_WINDOW(win);
  gtk_window_set_title(w->window, o.title.c_str());
  // The label as the window's role: how a window manager (and a test) tells the windows apart.
  gtk_window_set_role(w->window, o.label.c_str());
  set_window_icon(w->window, context_.default_window_icon);
  gtk_window_set_decorated(w->window, o.decorations);
  gtk_window_set_deletable(w->window, o.closable);
  gtk_window_set_focus_on_map(w->window, o.focus);
  gtk_window_set_accept_focus(w->window, o.focusable);
  gtk_window_set_keep_above(w->window, o.always_on_top);
  gtk_window_set_keep_below(w->window, o.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w->window, o.skip_taskbar);
  // skipTaskbar drives both the taskbar hint and the pager hint.
  gtk_window_set_skip_pager_hint(w->window, o.skip_taskbar);
  if (o.visible_on_all_workspaces) gtk_window_stick(w->window);
  // The default size and the size request use the bounded width and height, rounded to whole
  // pixels.
  gtk_window_set_default_size(w->window, rounded(o.width), rounded(o.height));
  if (!o.resizable) {
    // A window the user cannot resize keeps the size asked for, not its content's smallest.
    gtk_widget_set_size_request(win, rounded(o.width), rounded(o.height));
  }
  gtk_window_set_resizable(w->window, o.resizable);
  apply_size_hints(*w);
  // An explicit position needs both x and y. With only one or none, center decides, and otherwise
  // the window manager places the window.
  if (o.x && o.y) gtk_window_move(w->window, rounded(*o.x), rounded(*o.y));
  else if (o.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (o.transparent) {
    // Without an RGBA visual the window keeps its default visual, but it still paints nothing of
    // its own and the view's background is still cleared.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
    const GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  } else if (o.background_color) {
    const auto& c = *o.background_color;
    const GdkRGBA colour = {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
    webkit_web_view_set_background_color(w->view, &colour);
  }
  // Maximize and fullscreen are requested before the window is shown.
  if (o.maximized) gtk_window_maximize(w->window);
  if (o.fullscreen) gtk_window_fullscreen(w->window);

  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  // Every handler gets the record w, whose address stays fixed because windows_ holds it through a
  // unique_ptr.
  g_signal_connect(win, "destroy", G_CALLBACK(Callbacks::destroyed), w);
  g_signal_connect(win, "window-state-event", G_CALLBACK(Callbacks::state_changed), w);
  g_signal_connect(win, "realize", G_CALLBACK(Callbacks::realized), w);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(Callbacks::pressed), w);
  g_signal_connect(w->view, "button-release-event", G_CALLBACK(Callbacks::released), w);
  g_signal_connect(w->view, "leave-notify-event", G_CALLBACK(Callbacks::left), w);
  g_signal_connect(w->view, "motion-notify-event", G_CALLBACK(Callbacks::moved), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(Callbacks::load_changed), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(Callbacks::decide_policy), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(Callbacks::web_process_terminated), w);
  // The create handler alone receives the shell rather than the window record.
  g_signal_connect(w->view, "create", G_CALLBACK(open_new_browsing_context), this);

  // The record joins windows_ before the load starts, so the window is already registered under
  // its label when load signals reach the shell.
  windows_.push_back(std::move(owned));
  webkit_web_view_load_uri(w->view, uri->c_str());
  // The view is always shown, but the window only when visible is set, so a hidden window still
  // loads its page.
  gtk_widget_show(GTK_WIDGET(w->view));
  if (o.visible) gtk_widget_show(win);
  return w;
}

void window_show(ShellWindow& w) { gtk_widget_show(GTK_WIDGET(w.window)); }
void window_hide(ShellWindow& w) { gtk_widget_hide(GTK_WIDGET(w.window)); }
bool window_is_visible(const ShellWindow& w) { return gtk_widget_get_visible(GTK_WIDGET(w.window)); }
void window_minimize(ShellWindow& w) { gtk_window_iconify(w.window); }
void window_unminimize(ShellWindow& w) { gtk_window_deiconify(w.window); }
// Read from the state stored by the window-state handler.
bool window_is_minimized(const ShellWindow& w) { return (w.state & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool window_is_focused(const ShellWindow& w) { return gtk_window_is_active(w.window); }

void window_focus(ShellWindow& w) {
  // A hidden window is not presented, so focusing never shows it.
  if (!window_is_visible(w)) return;
  gtk_window_present_with_time(w.window, focus_time(w));
}

int window_scale(const ShellWindow& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

void window_set_size(ShellWindow& w, const TaggedSize& size) {
  // Physical sizes are divided by the integer scale: 1600 × 1200 physical at scale 2 becomes 800 ×
  // 600 logical before bounding.
  const double scale = size.physical ? window_scale(w) : 1.0;
  const LogicalSize bounded = bound_size(w.options, {size.width / scale, size.height / scale}, screen_size_limit());
  const int width = rounded(bounded.width);
  const int height = rounded(bounded.height);
  // A non-resizable window got a size request at creation; it is moved along with the new size so
  // the old request does not hold the window at the old size.
  if (!w.options.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.window), width, height);
  gtk_window_resize(w.window, width, height);
}

void window_set_position(ShellWindow& w, const TaggedPosition& p) {
  const double scale = p.physical ? window_scale(w) : 1.0;
  // Positions are converted by the same scale but not clamped.
  gtk_window_move(w.window, rounded(p.x / scale), rounded(p.y / scale));
}

void window_set_always_on_top(ShellWindow& w, bool on) {
  // Keeps the record's flag in step with the request made to the window manager.
  w.always_on_top = on;
  gtk_window_set_keep_above(w.window, on);
}

void window_toggle_maximize(ShellWindow& w) {
  if (gtk_window_is_maximized(w.window)) gtk_window_unmaximize(w.window);
  else gtk_window_maximize(w.window);
}

bool window_start_drag(ShellWindow& w) {
  // Only a held press of the primary button can start a move. Clearing down makes any later motion
  // or drag message of the same press do nothing.
  if (!w.press.down || w.press.button != 1) return false;
  const auto press = w.press;
  w.press.down = false;
  // The move takes the pointer, and its release never reaches the page: the page hears the
  // release now, or it would go on taking the button for held (a pressed element stays :active).
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.view))) {
    // The synthetic release copies the press's time, position, device and button, and carries
    // GDK_BUTTON1_MASK, since only button 1 gets this far.
    GdkEvent* up = gdk_event_new(GDK_BUTTON_RELEASE);
    // gdk_event_free drops the event's window reference, so one is taken here.
    up->button.window = GDK_WINDOW(g_object_ref(gw));
    up->button.send_event = TRUE;
    up->button.time = press.time;
    up->button.x = press.x;
    up->button.y = press.y;
    up->button.x_root = press.x_root;
    up->button.y_root = press.y_root;
    up->button.state = GDK_BUTTON1_MASK;
    up->button.button = press.button;
    if (press.device) {
      gdk_event_set_device(up, press.device);
      gdk_event_set_source_device(up, press.device);
    }
    gtk_widget_event(GTK_WIDGET(w.view), up);
    gdk_event_free(up);
  }
  // The move starts from the press's root coordinates and time, not from the current motion.
  gtk_window_begin_move_drag(w.window, static_cast<gint>(press.button), rounded(press.x_root), rounded(press.y_root),
                             press.time);
  return true;
}

nlohmann::json window_inner_size(const ShellWindow& w) {
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  const int s = window_scale(w);
  // The window size times the integer scale: 800 × 600 at scale 2 reports 1600 × 1200.
  return {{"width", width * s}, {"height", height * s}};
}

nlohmann::json window_outer_size(const ShellWindow& w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
  // An unrealized window has no frame extents, so the inner size is reported instead.
  if (!gw) return window_inner_size(w);
  GdkRectangle r{};
  gdk_window_get_frame_extents(gw, &r);
  const int s = window_scale(w);
  return {{"width", r.width * s}, {"height", r.height * s}};
}

nlohmann::json window_inner_position(const ShellWindow& w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
  int x = 0, y = 0;
  // gdk_window_get_origin gives the client area's screen origin; an unrealized window falls back
  // to gtk_window_get_position.
  if (gw) gdk_window_get_origin(gw, &x, &y);
  else gtk_window_get_position(w.window, &x, &y);
  const int s = window_scale(w);
  return {{"x", x * s}, {"y", y * s}};
}

nlohmann::json window_outer_position(const ShellWindow& w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
  const int s = window_scale(w);
  if (!gw) {
    int x = 0, y = 0;
    gtk_window_get_position(w.window, &x, &y);
    return {{"x", x * s}, {"y", y * s}};
  }
  GdkRectangle r{};
  gdk_window_get_frame_extents(gw, &r);
  return {{"x", r.x * s}, {"y", r.y * s}};
}

nlohmann::json monitor_json(GdkMonitor* m) {
  // Gives JSON null for no monitor, and a null name when the monitor has no model. Every geometry
  // figure is multiplied by the monitor's scale, so a 1920 × 1080 monitor at scale 2 reports 3840
  // × 2160.
  if (!m) return nullptr;
  GdkRectangle geo{}, work{};
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  const int s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return {
      {"name", model ? nlohmann::json(model) : nlohmann::json(nullptr)},
      {"size", {{"width", geo.width * s}, {"height", geo.height * s}}},
      {"position", {{"x", geo.x * s}, {"y", geo.y * s}}},
      {"workArea",
       {{"position", {{"x", work.x * s}, {"y", work.y * s}}}, {"size", {{"width", work.width * s}, {"height", work.height * s}}}}},
      {"scaleFactor", s},
  };
}

}  // namespace vz::shell
