// The shell's own services: window, webview, app, path and event, and the services that have no
// use on Linux (menu, tray, image, resources).
#include <unistd.h>

#include <filesystem>
#include <map>

#include "unavailable_services.hpp"
#include "path_ops.hpp"
#include "shell.hpp"
#include "windows.hpp"
#include "window_options.hpp"
#include "vz/foundation/user_folders.hpp"

namespace vz::shell {

namespace {

using nlohmann::json;
using Handler = std::function<Result<json>(Shell&, const ServiceCall&)>;

// A service whose commands answer at once on the main thread.
class TableService final : public Service {
 public:
  // Each handler is wrapped so that its JSON answer is written out as text. An error from the
  // handler passes through VZ_TRY unchanged. The dump uses the replace error handler, so a string
  // holding invalid UTF-8 is written with replacement characters rather than throwing. The shell
  // is captured by reference, so it must outlive this service.
  TableService(Shell& shell, std::string name, std::map<std::string, Handler, std::less<>> handlers)
      : name_(std::move(name)) {
    for (auto& [command, handler] : handlers) {
      commands_.add_now(command, [&shell, handler = std::move(handler)](const ServiceCall& call) -> Result<JsonText> {
        VZ_TRY(json answer, handler(shell, call));
        return answer.dump(-1, ' ', false, json::error_handler_t::replace);
      });
    }
  }
  // The view points into name_, so it stays valid only while the service lives.
  std::string_view name() const override { return name_; }
  const ServiceCommands& commands() const override { return commands_; }

 private:
  // The service name that name() returns, such as "window" or "path".
  std::string name_;
  // Built once in the constructor, with one entry for each key of the handler map.
  ServiceCommands commands_;
};

// Reads a required string argument under the call's command name. A missing key or one of the
// wrong type comes back as the error that app::take_string gives.
Result<std::string> take_text(const ServiceCall& c, std::string_view key) {
  return app::take_string(c.args, c.command, key);
}

// Fails in one of two ways: the "label" argument is absent or not a string, or no open window has
// that label. The pointer belongs to the shell and is valid only while that window exists.
Result<ShellWindow*> target_window(Shell& shell, const ServiceCall& c) {
  VZ_TRY(std::string label, take_text(c, "label"));
  ShellWindow* w = shell.window(label);
  if (!w) return err(no_window_text(label));
  return w;
}

// A window command: the window named by `label`, then what it does to it.
Handler on_window(std::function<Result<json>(ShellWindow&, const ServiceCall&)> body) {
  // The label is looked up on each call rather than once, so a window closed between calls gives
  // an error instead of a dangling pointer.
  return [body = std::move(body)](Shell& shell, const ServiceCall& c) -> Result<json> {
    VZ_TRY(ShellWindow * w, target_window(shell, c));
    return body(*w, c);
  };
}

// The action is a plain function pointer, so only lambdas without captures can be passed, as the
// close and start_dragging entries do. Every action answers JSON null.
Handler window_action(void (*action)(ShellWindow&)) {
  return on_window([action](ShellWindow& w, const ServiceCall&) -> Result<json> {
    action(w);
    return json(nullptr);
  });
}

// Queries only read the window, and their value becomes the answer as it is.
Handler window_query(std::function<json(const ShellWindow&)> query) {
  return on_window([query = std::move(query)](ShellWindow& w, const ServiceCall&) -> Result<json> { return query(w); });
}

// Keeps the command's entry in the table, but answers with an error that names this service and
// the command that was called.
Handler unsupported(std::string service) {
  return [service = std::move(service)](Shell&, const ServiceCall& c) -> Result<json> {
    return err(unsupported_text(service, c.command));
  };
}

// Sizes and positions go through the window helpers. The monitor and cursor entries scale GDK's
// logical coordinates by the monitor's scale factor themselves.
std::unique_ptr<Service> window_service(Shell& shell) {
  std::map<std::string, Handler, std::less<>> t;
  t["get_all_windows"] = [](Shell& s, const ServiceCall&) -> Result<json> { return json(s.window_labels()); };
  t["hide"] = window_action(window_hide);
  t["show"] = window_action(window_show);
  t["set_focus"] = window_action(window_focus);
  t["minimize"] = window_action(window_minimize);
  t["internal_toggle_maximize"] = window_action(window_toggle_maximize);
  // The widget is destroyed before null is returned, and nothing touches w afterwards.
  t["close"] = window_action([](ShellWindow& w) { gtk_widget_destroy(GTK_WIDGET(w.window)); });
  t["start_dragging"] = window_action([](ShellWindow& w) { window_start_drag(w); });
  t["set_size"] = on_window([](ShellWindow& w, const ServiceCall& c) -> Result<json> {
    VZ_TRY(TaggedSize size, read_size(c.args, c.command, "value"));
    window_set_size(w, size);
    return json(nullptr);
  });
  t["set_position"] = on_window([](ShellWindow& w, const ServiceCall& c) -> Result<json> {
    VZ_TRY(TaggedPosition p, read_position(c.args, c.command, "value"));
    window_set_position(w, p);
    return json(nullptr);
  });
  t["set_always_on_top"] = on_window([](ShellWindow& w, const ServiceCall& c) -> Result<json> {
    VZ_TRY(bool on, take_bool(c.args, c.command, "value"));
    window_set_always_on_top(w, on);
    return json(nullptr);
  });
  t["is_visible"] = window_query([](const ShellWindow& w) { return json(window_is_visible(w)); });
  t["is_minimized"] = window_query([](const ShellWindow& w) { return json(window_is_minimized(w)); });
  t["is_maximized"] = window_query([](const ShellWindow& w) { return json(bool(gtk_window_is_maximized(w.window))); });
  // Reads the state flags that the window keeps in w.state, not a fresh query to GTK.
  t["is_fullscreen"] =
      window_query([](const ShellWindow& w) { return json((w.state & GDK_WINDOW_STATE_FULLSCREEN) != 0); });
  t["is_focused"] = window_query([](const ShellWindow& w) { return json(window_is_focused(w)); });
  t["is_decorated"] = window_query([](const ShellWindow& w) { return json(bool(gtk_window_get_decorated(w.window))); });
  t["is_resizable"] = window_query([](const ShellWindow& w) { return json(bool(gtk_window_get_resizable(w.window))); });
  t["is_closable"] = window_query([](const ShellWindow& w) { return json(bool(gtk_window_get_deletable(w.window))); });
  // Maximizable and minimizable come from the options the window was created with, because GTK has
  // no getter for them.
  t["is_maximizable"] = window_query([](const ShellWindow& w) { return json(w.options.maximizable); });
  t["is_minimizable"] = window_query([](const ShellWindow& w) { return json(w.options.minimizable); });
  t["is_always_on_top"] = window_query([](const ShellWindow& w) { return json(w.always_on_top); });
  t["is_enabled"] =
      window_query([](const ShellWindow& w) { return json(bool(gtk_widget_get_sensitive(GTK_WIDGET(w.window)))); });
  t["title"] = window_query([](const ShellWindow& w) {
    const char* title = gtk_window_get_title(w.window);
    return json(title ? title : "");
  });
  t["scale_factor"] = window_query([](const ShellWindow& w) { return json(window_scale(w)); });
  t["inner_size"] = window_query(window_inner_size);
  t["outer_size"] = window_query(window_outer_size);
  t["inner_position"] = window_query(window_inner_position);
  t["outer_position"] = window_query(window_outer_position);
  // A theme counts as dark if the prefer-dark setting is on, or if the theme name ends in "-dark".
  // For example, "Adwaita-dark" gives "dark" and "Adwaita" gives "light". g_object_get hands back
  // a copy of the name, which is why it is freed.
  t["theme"] = window_query([](const ShellWindow& w) {
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w.window));
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    const bool dark = prefer_dark || (theme && g_str_has_suffix(theme, "-dark"));
    g_free(theme);
    return json(dark ? "dark" : "light");
  });
  // Before the window has a GdkWindow, the display's primary monitor is used in its place.
  t["current_monitor"] = window_query([](const ShellWindow& w) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w.window));
    return monitor_json(gw ? gdk_display_get_monitor_at_window(d, gw) : gdk_display_get_primary_monitor(d));
  });
  // When no monitor is marked primary, the first one is used. With zero monitors, m stays null
  // when it is passed on.
  t["primary_monitor"] = [](Shell&, const ServiceCall&) -> Result<json> {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    return monitor_json(m);
  };
  t["available_monitors"] = [](Shell&, const ServiceCall&) -> Result<json> {
    GdkDisplay* d = gdk_display_get_default();
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
    return list;
  };
  // The point is in physical pixels, while the monitor's geometry is in logical ones, so each
  // bound is multiplied by that monitor's scale. For example, a 1280x720 monitor at (1920,0) with
  // scale 2 covers x from 3840 up to but not including 6400. Because the bounds are half-open, a
  // point on a shared edge matches only one monitor. If no monitor matches, the answer is null.
  t["monitor_from_point"] = [](Shell&, const ServiceCall& c) -> Result<json> {
    VZ_TRY(double x, take_number(c.args, c.command, "x"));
    VZ_TRY(double y, take_number(c.args, c.command, "y"));
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      GdkRectangle r{};
      gdk_monitor_get_geometry(m, &r);
      const int s = gdk_monitor_get_scale_factor(m);
      if (x >= r.x * s && y >= r.y * s && x < (r.x + r.width) * s && y < (r.y + r.height) * s) return monitor_json(m);
    }
    return json(nullptr);
  };
  // The pointer's logical position is scaled by the monitor under it. For example, (100,50) on a
  // monitor with scale 2 answers (200,100). With no monitor at that point, the scale is taken as
  // 1.
  t["cursor_position"] = [](Shell&, const ServiceCall&) -> Result<json> {
    GdkDisplay* d = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
    const int s = m ? gdk_monitor_get_scale_factor(m) : 1;
    return json{{"x", x * s}, {"y", y * s}};
  };
  // These two commands stay in the table so that they answer with an unsupported error rather than
  // a not-found one.
  t["activity_name"] = unsupported("window");
  t["scene_identifier"] = unsupported("window");
  return std::make_unique<TableService>(shell, "window", std::move(t));
}

std::unique_ptr<Service> webview_service(Shell& shell) {
  std::map<std::string, Handler, std::less<>> t;
  // The options are read and checked first, so bad arguments create no window. The new window
  // itself is not returned; the answer is null.
  t["create_webview_window"] = [](Shell& s, const ServiceCall& c) -> Result<json> {
    VZ_TRY(config::WindowConfig options, read_window_options(c.args, c.command));
    VZ_TRY(ShellWindow * w, s.create_window(options));
    (void)w;
    return json(nullptr);
  };
  // Each window has one web view, so each web view is reported under its window's label.
  t["get_all_webviews"] = [](Shell& s, const ServiceCall&) -> Result<json> {
    json list = json::array();
    for (const auto& label : s.window_labels()) list.push_back({{"label", label}, {"windowLabel", label}});
    return list;
  };
  // The allocation is in logical pixels and is multiplied by the window's scale. For example,
  // 800x600 at scale 2 answers 1600x1200.
  t["webview_size"] = window_query([](const ShellWindow& w) {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
    const int s = window_scale(w);
    return json{{"width", a.width * s}, {"height", a.height * s}};
  });
  t["webview_position"] = window_query([](const ShellWindow& w) {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
    const int s = window_scale(w);
    return json{{"x", a.x * s}, {"y", a.y * s}};
  });
  // Fails when developer extras are off for this view. Otherwise the inspector's own web view is
  // non-null while the inspector is open, so the call closes an open inspector and shows a closed
  // one.
  t["internal_toggle_devtools"] = on_window([](ShellWindow& w, const ServiceCall&) -> Result<json> {
    if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(w.view))) {
      return err("the developer tools are turned off for the window `" + w.label + "`");
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
    if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
    else webkit_web_inspector_show(inspector);
    return json(nullptr);
  });
  return std::make_unique<TableService>(shell, "webview", std::move(t));
}

std::unique_ptr<Service> app_service(Shell& shell) {
  std::map<std::string, Handler, std::less<>> t;
  t["name"] = [](Shell& s, const ServiceCall&) -> Result<json> { return json(s.context().config.product_name); };
  t["version"] = [](Shell& s, const ServiceCall&) -> Result<json> { return json(s.context().config.version); };
  t["identifier"] = [](Shell& s, const ServiceCall&) -> Result<json> { return json(s.context().config.identifier); };
  // The shell is built with the program: it has the program's version.
  t["shell_version"] = [](Shell& s, const ServiceCall&) -> Result<json> { return json(s.context().config.version); };
  // The shell can open several windows, so this answer is fixed.
  t["supports_multiple_windows"] = [](Shell&, const ServiceCall&) -> Result<json> { return json(true); };
  // Not installed from a package format that the program could tell.
  t["bundle_type"] = [](Shell&, const ServiceCall&) -> Result<json> { return json(nullptr); };
  t["register_listener"] = unsupported("app");
  t["remove_listener"] = unsupported("app");
  return std::make_unique<TableService>(shell, "app", std::move(t));
}

// Takes an array of strings. The first element that is not a string fails the whole call, and an
// empty array gives an empty list.
Result<std::vector<std::string>> take_texts(const ServiceCall& c, std::string_view key) {
  VZ_TRY(json v, take_json(c.args, c.command, key));
  if (!v.is_array()) return err(app::arg_error(c.command, key, app::invalid_type(v, "a sequence")));
  std::vector<std::string> out;
  for (const auto& part : v) {
    if (!part.is_string()) return err(app::arg_error(c.command, key, app::invalid_type(part, "a string")));
    out.push_back(part.get<std::string>());
  }
  return out;
}

// If the working folder cannot be read, for example because it was removed, "/" is used in its
// place.
std::string current_folder() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? "/" : p.string();
}

// The folders of resolve_directory, by name.
Result<std::string> base_directory(Shell& s, const std::string& name) {
  // Every folder is computed from the shell's environment at call time, so nothing here is cached.
  const auto& env = s.env();
  const std::string& id = s.context().config.identifier;
  // Turns a folder result into text and keeps its error as it is.
  auto text = [](Result<std::filesystem::path> dir) -> Result<std::string> {
    if (!dir) return std::move(dir).take_error();
    return dir.value().string();
  };
  // Covers folders that may simply be unknown; an absent one gives kUnknownPathText.
  auto known = [](std::optional<std::filesystem::path> dir) -> Result<std::string> {
    if (!dir) return err(kUnknownPathText);
    return dir->string();
  };
  // g_get_user_special_dir returns null when the user's folder of that kind is not set, and that
  // case gives kUnknownPathText.
  auto special = [](GUserDirectory d) -> Result<std::string> {
    const char* p = g_get_user_special_dir(d);
    if (!p) return err(kUnknownPathText);
    return std::string(p);
  };
  // Appends sub to the base folder, unless finding the base already failed.
  auto in = [&](Result<std::filesystem::path> base, std::string_view sub) -> Result<std::string> {
    if (!base) return std::move(base).take_error();
    return text(base.value() / sub);
  };
  // appData and appLocalData both name the same folder: the data home joined with the program's
  // identifier.
  if (name == "appData" || name == "appLocalData") return in(data_home(env), id);
  if (name == "appConfig") return in(config_home(env), id);
  if (name == "appCache") return in(cache_home(env), id);
  // The logs folder sits inside the app's data folder, not under the cache.
  if (name == "appLog") return in(data_home(env), id + "/logs");
  if (name == "data" || name == "localData") return text(data_home(env));
  if (name == "config") return text(config_home(env));
  if (name == "cache") return text(cache_home(env));
  if (name == "home") return known(home_dir(env));
  // temp_dir returns a path directly, so this name never fails.
  if (name == "temp") return temp_dir(env).string();
  if (name == "runtime") return known(runtime_dir(env));
  if (name == "font") return in(data_home(env), "fonts");
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES);
  // Both names give the folder that holds the running executable. They fail only if the
  // executable's own path cannot be found.
  if (name == "executable" || name == "resource") {
    auto exe = own_executable();
    if (!exe) return err(kUnknownPathText);
    return exe->parent_path().string();
  }
  // Any name not matched above is reported back in the error, for example "unknown base directory
  // `foo`".
  return err("unknown base directory `" + name + "`");
}

std::unique_ptr<Service> path_service(Shell& shell) {
  std::map<std::string, Handler, std::less<>> t;
  // Passes a path helper's error through, or wraps its text as a JSON string.
  auto to_json = [](Result<std::string> r) -> Result<json> {
    if (!r) return std::move(r).take_error();
    return json(std::move(r).value());
  };
  // A missing ext is treated as "", which leaves the name as it is.
  t["basename"] = [to_json](Shell&, const ServiceCall& c) -> Result<json> {
    VZ_TRY(std::string p, take_text(c, "path"));
    VZ_TRY(auto ext, app::take_optional_string(c.args, c.command, "ext"));
    return to_json(path_basename(p, ext.value_or("")));
  };
  t["dirname"] = [to_json](Shell&, const ServiceCall& c) -> Result<json> {
    VZ_TRY(std::string p, take_text(c, "path"));
    return to_json(path_dirname(p));
  };
  t["extname"] = [to_json](Shell&, const ServiceCall& c) -> Result<json> {
    VZ_TRY(std::string p, take_text(c, "path"));
    return to_json(path_extname(p));
  };
  t["is_absolute"] = [](Shell&, const ServiceCall& c) -> Result<json> {
    VZ_TRY(std::string p, take_text(c, "path"));
    return json(path_is_absolute(p));
  };
  t["normalize"] = [](Shell&, const ServiceCall& c) -> Result<json> {
    VZ_TRY(std::string p, take_text(c, "path"));
    return json(path_normalize(p));
  };
  t["join"] = [](Shell&, const ServiceCall& c) -> Result<json> {
    VZ_TRY(auto parts, take_texts(c, "paths"));
    return json(path_join(parts));
  };
  t["resolve"] = [](Shell&, const ServiceCall& c) -> Result<json> {
    VZ_TRY(auto parts, take_texts(c, "paths"));
    // Relative parts are resolved against the process's working folder as it is at the time of the
    // call.
    return json(path_resolve(current_folder(), parts));
  };
  // If path is absent or empty, the answer is the base folder alone. Otherwise path is joined onto
  // it, so ("appLog", "a.txt") gives the log folder with "/a.txt" appended.
  t["resolve_directory"] = [](Shell& s, const ServiceCall& c) -> Result<json> {
    VZ_TRY(std::string directory, take_text(c, "directory"));
    VZ_TRY(auto sub, app::take_optional_string(c.args, c.command, "path"));
    VZ_TRY(std::string base, base_directory(s, directory));
    if (!sub || sub->empty()) return json(base);
    return json(path_join({base, *sub}));
  };
  return std::make_unique<TableService>(shell, "path", std::move(t));
}

// The name is checked before any listener table is touched, so a bad name changes nothing.
Result<std::string> take_event(const ServiceCall& c) {
  VZ_TRY(std::string event, take_text(c, "event"));
  if (!valid_event_name(event)) return err(std::string(kBadEventNameError));
  return event;
}

// The payload as the page sent it; null when there is none. It reaches the listeners' pages as
// script text, so it must be JSON and nothing else.
Result<std::string> raw_payload(const ServiceCall& c) {
  // An absent payload becomes the literal "null". A present one is parsed only to reject text that
  // is not JSON. The raw text, not a re-serialized copy, is what reaches the listeners.
  auto raw = c.args.raw("payload");
  if (!raw) return std::string("null");
  if (auto parsed = c.args.value("payload"); !parsed) return err(app::arg_error(c.command, "payload", parsed.error()));
  return std::string(*raw);
}

std::unique_ptr<Service> event_service(Shell& shell) {
  std::map<std::string, Handler, std::less<>> t;
  // The channel comes from the "handler" argument by way of the call's channel function. That
  // function fails once the calling window has loaded a new page. The answer is the id that the
  // events registry gives the new listener.
  t["listen"] = [](Shell& s, const ServiceCall& c) -> Result<json> {
    VZ_TRY(std::string event, take_event(c));
    VZ_TRY(std::shared_ptr<ChannelSender> channel, c.channel("handler"));
    return json(s.events()->listen(std::move(event), std::string(c.window_label), std::move(channel)));
  };
  // eventId must be an unsigned JSON integer, so negative or fractional ids are rejected. The
  // removal is scoped to the calling window's label.
  t["unlisten"] = [](Shell& s, const ServiceCall& c) -> Result<json> {
    VZ_TRY(std::string event, take_event(c));
    VZ_TRY(json id, take_json(c.args, c.command, "eventId"));
    if (!id.is_number_unsigned()) return err(app::arg_error(c.command, "eventId", app::invalid_type(id, "u32")));
    s.events()->unlisten(event, id.get<std::uint64_t>(), c.window_label);
    return json(nullptr);
  };
  // The payload is checked before emitting, so invalid JSON reaches no listener.
  t["emit"] = [](Shell& s, const ServiceCall& c) -> Result<json> {
    VZ_TRY(std::string event, take_event(c));
    VZ_TRY(std::string payload, raw_payload(c));
    s.events()->emit_all(event, std::move(payload));
    return json(nullptr);
  };
  // target can be "main" or {"kind": "WebviewWindow", "label": "main"}; both send only to the
  // window labelled "main". Any other shape is an error, and nothing is sent.
  t["emit_to"] = [](Shell& s, const ServiceCall& c) -> Result<json> {
    VZ_TRY(std::string event, take_event(c));
    VZ_TRY(json target, take_json(c.args, c.command, "target"));
    // A label, or an object that carries one ({"kind": "WebviewWindow", "label": "main"}).
    std::string label;
    if (target.is_string()) label = target.get<std::string>();
    else if (target.is_object() && target.contains("label") && target["label"].is_string()) label = target["label"];
    else return err(app::arg_error(c.command, "target", app::invalid_type(target, "a window label")));
    VZ_TRY(std::string payload, raw_payload(c));
    s.events()->emit_to(label, event, std::move(payload));
    return json(nullptr);
  };
  return std::make_unique<TableService>(shell, "event", std::move(t));
}

}  // namespace

// Each unique_ptr that a factory returns converts into the shared_ptr the list holds. All services
// share the one shell they were built with.
std::vector<std::shared_ptr<Service>> builtin_services(Shell& shell) {
  std::vector<std::shared_ptr<Service>> out;
  out.push_back(window_service(shell));
  out.push_back(webview_service(shell));
  out.push_back(app_service(shell));
  out.push_back(path_service(shell));
  out.push_back(event_service(shell));
  // The platform services that have no use here are built by make_unsupported_service from their
  // lists of command names.
  out.push_back(make_unsupported_service(
      "menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
               "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
               "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
               "set_text", "text"}));
  out.push_back(make_unsupported_service(
      "tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
               "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
               "set_visible"}));
  out.push_back(make_unsupported_service("image", {"from_bytes", "from_path", "new", "rgba", "size"}));
  out.push_back(make_unsupported_service("resources", {"close"}));
  return out;
}

}  // namespace vz::shell
