/*
 * Serves three commands, message, open and save, by first decoding the JSON arguments into a
 * MessageRequest or FileRequest and only then building a GTK dialog, so a bad argument is answered
 * with an error and shows nothing. Each dialog is made modal to the window that parent_of returns
 * for the caller's window label. Each open dialog holds its reply in a heap Pending that its
 * signal handlers answer exactly once, and a closure destroy-notify frees it. The page script
 * sends alert and confirm to the message command and turns the reply into a promise.
 */
#include "vz/shell/dialog_service.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vz/shell/page_script.hpp"
#include "vz/foundation/utf8.hpp"

namespace vz::shell {

namespace {

using nlohmann::json;

// Reads a boolean argument where absent or JSON null counts as false. Any other non-boolean is an
// argument error naming `cmd` and `key`; for example "yes" gives invalid type: string "yes",
// expected a boolean.
Result<bool> optional_flag(const app::Args& args, std::string_view cmd, std::string_view key) {
  auto v = args.value(key);
  if (!v.ok()) return err(app::arg_error(cmd, key, v.error()));
  if (!v.value() || v.value()->is_null()) return false;
  if (!v.value()->is_boolean()) return err(app::arg_error(cmd, key, app::invalid_type(*v.value(), "a boolean")));
  return v.value()->get<bool>();
}

// One of `names`, or `fallback` when absent or null.
Result<std::size_t> choice(const app::Args& args, std::string_view cmd, std::string_view key,
                           std::initializer_list<std::string_view> names, std::size_t fallback) {
  // The result is the position in `names`, so callers can index arrays kept in the same order. For
  // example, "OkCancel" among Ok, OkCancel, YesNo gives 1. Matching is exact and case-sensitive.
  VZ_TRY(auto text, app::take_optional_string(args, cmd, key));
  if (!text) return fallback;
  std::size_t i = 0;
  std::string listed;
  for (std::string_view n : names) {
    if (*text == n) return i;
    // The backquoted list grows during the scan, so a miss reports every name, for example `info`,
    // `warning`, `error`. The separator is left out only before the first name.
    listed += (i ? ", " : "") + std::string("`") + std::string(n) + "`";
    ++i;
  }
  return err(app::arg_error(cmd, key, "unknown variant `" + *text + "`, expected one of " + listed));
}

// One chooser filter: a shown name and extensions without the dot, which show_chooser turns into
// glob patterns.
struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

// `filters`: [{name, extensions: ["txt", ...]}]; absent or null: none.
Result<std::vector<Filter>> filters_arg(const app::Args& args, std::string_view cmd) {
  auto v = args.value("filters");
  if (!v.ok()) return err(app::arg_error(cmd, "filters", v.error()));
  std::vector<Filter> out;
  if (!v.value() || v.value()->is_null()) return out;
  const std::string shape = "an array of {name, extensions}";
  if (!v.value()->is_array()) return err(app::arg_error(cmd, "filters", app::invalid_type(*v.value(), shape)));
  // Each entry must be an object with a string name and an extensions array; other keys are
  // ignored. One bad entry rejects the whole list, and an empty array yields no filters.
  for (const json& f : *v.value()) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array()) {
      return err(app::arg_error(cmd, "filters", app::invalid_type(f, shape)));
    }
    Filter filter{f["name"].get<std::string>(), {}};
    for (const json& e : f["extensions"]) {
      // The error names the offending element itself, for example integer `1`, rather than the
      // whole filter.
      if (!e.is_string()) return err(app::arg_error(cmd, "filters", app::invalid_type(e, "an extension text")));
      filter.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// A null file name becomes empty text before it is converted for the JSON answer.
std::string path_text(const char* filename) { return lossy_utf8(filename ? filename : ""); }

// What a dialog that is still open needs for its answer.
struct Pending {
  // The reply of one open dialog. A message dialog answers twice, once from its response handler
  // and again from the destroy that handler triggers; `answered` drops the second call, so the
  // caller is replied to once.
  Reply reply;
  bool answered = false;
  void answer(Result<JsonText> r) {
    if (answered) return;
    answered = true;
    reply(std::move(r));
  }
};

// The defaults match entry 0 of kTypes and kButtons in message_request, which is info and Ok.
struct MessageRequest {
  std::string message;
  std::optional<std::string> title;
  GtkMessageType type = GTK_MESSAGE_INFO;
  GtkButtonsType buttons = GTK_BUTTONS_OK;
};

struct FileRequest {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool multiple = false;
  std::vector<Filter> filters;
};

// ask posts {message, kind, buttons, title} to the plugin:dialog|message command. It resolves with
// the parsed body, or null for an empty one, and rejects with the body text when the response is
// not ok. A missing message is sent as empty text and other values are stringified, so alert(42)
// shows "42". The title is sent only when the page's title is non-empty. confirm resolves true
// only for a JSON true answer.
constexpr std::string_view kPageScriptBody = R"JS(
  function ask(buttons, message) {
    var args = { message: message === undefined ? "" : String(message), kind: "info", buttons: buttons };
    if (document.title) args.title = document.title;
    return fetch(BRIDGE + encodeURIComponent("plugin:dialog|message"), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(args)
    }).then(function (response) {
      return response.text().then(function (text) {
        if (!response.ok) throw text;
        return text === "" ? null : JSON.parse(text);
      });
    });
  }
  // A page script cannot block, so these answer with a promise: `await alert(...)`,
  // `if (await confirm(...))`.
  window.alert = function (message) { return ask("Ok", message).then(function () {}); };
  window.confirm = function (message) { return ask("OkCancel", message).then(function (ok) { return ok === true; }); };
)JS";

class DialogService final : public Service {
 public:
  explicit DialogService(std::function<GtkWindow*(std::string_view)> parent_of) : parent_of_(std::move(parent_of)) {
    // Each command pairs a decoder of its arguments with a handler that receives the decoded
    // request and the reply it must answer.
    commands_.add_decoded<MessageRequest>(
        "message", [](const ServiceCall& c) { return message_request(c.args, c.command); },
        [this](MessageRequest req, const ServiceCall& c, Reply reply) {
          show_message(req, parent(c.window_label), std::move(reply));
        });
    // open and save share one decoder and one handler; file_request tells them apart by the
    // command name.
    for (const char* name : {"open", "save"}) {
      commands_.add_decoded<FileRequest>(
          name, [](const ServiceCall& c) { return file_request(c.args, c.command); },
          [this](FileRequest req, const ServiceCall& c, Reply reply) {
            show_chooser(req, parent(c.window_label), std::move(reply));
          });
    }
  }

  std::string_view name() const override { return "dialog"; }

  const ServiceCommands& commands() const override { return commands_; }

  std::string page_script() const override { return bridge_page_script(kPageScriptBody); }

 private:
  // A missing parent_of_ or a null result gives a dialog with no parent window.
  GtkWindow* parent(std::string_view label) const { return parent_of_ ? parent_of_(label) : nullptr; }

  // message is required. kind and buttons fall back to index 0. The indexes come from `choice`
  // over three names each, so they stay within the three-entry arrays below.
  static Result<MessageRequest> message_request(const app::Args& args, std::string_view cmd) {
    MessageRequest r;
    VZ_TRY(r.message, app::take_string(args, cmd, "message"));
    VZ_TRY(r.title, app::take_optional_string(args, cmd, "title"));
    VZ_TRY(auto kind, choice(args, cmd, "kind", {"info", "warning", "error"}, 0));
    VZ_TRY(auto buttons, choice(args, cmd, "buttons", {"Ok", "OkCancel", "YesNo"}, 0));
    static constexpr GtkMessageType kTypes[] = {GTK_MESSAGE_INFO, GTK_MESSAGE_WARNING, GTK_MESSAGE_ERROR};
    static constexpr GtkButtonsType kButtons[] = {GTK_BUTTONS_OK, GTK_BUTTONS_OK_CANCEL, GTK_BUTTONS_YES_NO};
    r.type = kTypes[kind];
    r.buttons = kButtons[buttons];
    return r;
  }

  // title, defaultPath and filters are checked for both commands, in that order, and the first
  // error is the one reported. save returns before reading directory and multiple, so
  // {"multiple":"yes"} fails for open but is accepted by save.
  static Result<FileRequest> file_request(const app::Args& args, std::string_view cmd) {
    FileRequest r;
    VZ_TRY(r.title, app::take_optional_string(args, cmd, "title"));
    VZ_TRY(r.default_path, app::take_optional_string(args, cmd, "defaultPath"));
    VZ_TRY(r.filters, filters_arg(args, cmd));
    if (cmd == "save") {
      r.action = GTK_FILE_CHOOSER_ACTION_SAVE;
      return r;
    }
    VZ_TRY(bool directory, optional_flag(args, cmd, "directory"));
    VZ_TRY(r.multiple, optional_flag(args, cmd, "multiple"));
    r.action = directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    return r;
  }

  // GTK_DIALOG_DESTROY_WITH_PARENT makes closing the parent destroy the dialog, and the destroy
  // handler below then answers it. The message goes through "%s", so a % in it is shown literally.
  static void show_message(const MessageRequest& req, GtkWindow* parent, Reply reply) {
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), req.type,
                                               req.buttons, "%s", req.message.c_str());
    if (req.title) gtk_window_set_title(GTK_WINDOW(dialog), req.title->c_str());
    auto* pending = new Pending{std::move(reply)};
    // OK or Yes answers "true"; Cancel, No and a closed window answer "false". The dialog is then
    // destroyed, which runs the destroy handler, and Pending ignores that second answer.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                       static_cast<Pending*>(p)->answer(
                           JsonText(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES ? "true" : "false"));
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    // Gone without an answer (its window closed under it): as if cancelled.
    g_signal_connect_data(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                            static_cast<Pending*>(p)->answer(JsonText("false"));
                          }),
                          pending, +[](gpointer p, GClosure*) { delete static_cast<Pending*>(p); },
                          GConnectFlags(0));
    gtk_widget_show_all(dialog);
  }

  // The chooser is modal to `parent`. The null button labels leave GTK's default labels in place.
  // save also asks before overwriting an existing file.
  static void show_chooser(const FileRequest& req, GtkWindow* parent, Reply reply) {
    const bool saving = req.action == GTK_FILE_CHOOSER_ACTION_SAVE;
    const char* title = req.title ? req.title->c_str() : nullptr;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(title, parent, req.action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, req.multiple);
    if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const Filter& f : req.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // "*" is kept as the match-all pattern and any other extension becomes "*.ext"; for example
      // "txt" gives "*.txt". Filters are added in request order.
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    if (req.default_path) apply_default_path(chooser, *req.default_path, saving);

    auto* pending = new Pending{std::move(reply)};
    // The caller owns the native dialog. The unref at the end of this handler releases it, and
    // with it this handler, whose notify deletes `pending`.
    g_signal_connect_data(
        native, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
          auto* pending = static_cast<Pending*>(p);
          GtkFileChooser* c = GTK_FILE_CHOOSER(d);
          // Any response other than accept, including cancel and close, answers null.
          if (response != GTK_RESPONSE_ACCEPT) {
            pending->answer(app::kJsonNull);
          } else if (gtk_file_chooser_get_select_multiple(c)) {
            json out = json::array();
            GSList* files = gtk_file_chooser_get_filenames(c);
            for (GSList* f = files; f; f = f->next) out.push_back(path_text(static_cast<const char*>(f->data)));
            g_slist_free_full(files, g_free);
            pending->answer(out.dump());
          } else {
            gchar* file = gtk_file_chooser_get_filename(c);
            // A single pick answers a JSON string, or null when the chooser returns no file name.
            pending->answer(file ? json(path_text(file)).dump() : app::kJsonNull);
            g_free(file);
          }
          g_object_unref(d);
        }),
        pending, +[](gpointer p, GClosure*) { delete static_cast<Pending*>(p); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }

  // A folder opens the chooser there; a file name is selected (open) or proposed (save) in its
  // folder.
  static void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
    // An existing folder only sets where the chooser opens. For a file path, its folder is used
    // when it exists. save proposes the base name even when no such file exists:
    // "…/files/report.csv" opens in files with report.csv filled in. open selects the path only
    // when it exists.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
      return;
    }
    gchar* dir = g_path_get_dirname(path.c_str());
    gchar* base = g_path_get_basename(path.c_str());
    if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
    if (saving) {
      gtk_file_chooser_set_current_name(chooser, base);
    } else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      gtk_file_chooser_select_filename(chooser, path.c_str());
    }
    g_free(dir);
    g_free(base);
  }

  ServiceCommands commands_;
  // Queried on every call, at the moment a dialog is built, not when the service is made.
  std::function<GtkWindow*(std::string_view)> parent_of_;
};

}  // namespace

std::shared_ptr<Service> make_dialog_service(std::function<GtkWindow*(std::string_view window_label)> parent_of) {
  return std::make_shared<DialogService>(std::move(parent_of));
}

}  // namespace vz::shell
