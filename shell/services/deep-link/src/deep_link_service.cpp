/*
 * Implements the deep-link service. At construction it keeps the starting arguments that are links
 * of the configured schemes, and its one command, "get_current", answers them as a JSON array, or
 * JSON null when there are none. A second launch's links are sent through the emitter's emit_all
 * as one array and never change what get_current answers. register_schemes first checks the
 * schemes and the program path without touching the disk. It then installs the optional icon and
 * writes the handler desktop entry under GLib's user data folder. Finally it asks GIO to make that
 * entry the default for each scheme's x-scheme-handler type that it does not already own.
 */
#include "vz/shell/deep_link_service.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>

#include "vz/foundation/os_error.hpp"
#include "vz/foundation/utf8.hpp"

namespace vz::shell {
namespace {

// The only command added to commands_ in the constructor.
constexpr std::string_view kGetCurrent = "get_current";
constexpr const char* kEntryName = "VeziriVivur";
constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

// Error texts, each followed by what it names.
constexpr std::string_view kErrPathNotAbsolute = "deep link: the program path is not absolute: ";
constexpr std::string_view kErrPathNotUtf8 = "deep link: the program path is not UTF-8 text";
constexpr std::string_view kErrBadScheme = "deep link: not a URL scheme: ";
constexpr std::string_view kErrCreateFolder = "deep link: cannot create ";
constexpr std::string_view kErrWriteEntry = "deep link: cannot write ";
constexpr std::string_view kErrPercentInPath =
    "deep link: the program path holds a \"%\", which GIO cannot start from a desktop entry: ";
constexpr std::string_view kErrNoProgram = "deep link: no program at ";
constexpr std::string_view kErrReadEntry = "deep link: the desktop entry cannot be used: ";
constexpr std::string_view kErrSetDefault = "deep link: cannot make the entry the handler of ";
constexpr std::string_view kErrIconName = "deep link: not an icon name: ";
constexpr std::string_view kErrWriteIcon = "deep link: cannot install the icon ";

// Folds ASCII letters only and does not depend on the locale; bytes of multi-byte UTF-8 characters
// are all 0x80 or above, so they pass through unchanged and must match exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_scheme(std::string_view text, std::string_view scheme) {
  if (text.size() <= scheme.size() || text[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(scheme[i])) return false;
  }
  return true;
}

// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ): anything else could break the entry's lines.
bool valid_scheme(std::string_view s) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The first character must be a letter. A scheme such as "a;\nExec=x" is refused at its ';'
  // before anything is written.
  if (s.empty() || !alpha(s[0])) return false;
  for (char c : s) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Takes the GError, frees it and returns its message; a null error gives a fixed text, so callers
// can pass whatever GLib left in their pointer.
std::string gerror_text(GError* e) {
  std::string t = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return t;
}

// Compact output, e.g. ["a","b"]. The replace handler swaps invalid UTF-8 for a replacement
// character instead of throwing.
std::string json_array(const std::vector<std::string>& items) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& s : items) a.push_back(s);
  return a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A name the icon theme looks up as one file name: nothing that leaves the folder or hides it.
bool valid_icon_name(std::string_view s) {
  // Refusing any leading '.' also covers "." and ".."; refusing slashes and backslashes keeps the
  // name a single file inside the size folder, so "../../../applications/x" is refused.
  if (s.empty() || s == "." || s == ".." || s[0] == '.') return false;
  for (char c : s) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return valid_utf8(s);
}

// Every image into the user's icon theme (GLib's user data folder, then icons/hicolor/), each
// file replaced whole.
Status install_icon(const EntryIcon& icon) {
  if (!valid_icon_name(icon.name)) return err(std::string(kErrIconName) + icon.name);
  const std::string theme = std::string(g_get_user_data_dir()) + "/icons/hicolor";
  for (const auto& image : icon.images) {
    // A size of 16 gives the folder <theme>/16x16/apps.
    const std::string n = std::to_string(image.size);
    const std::string folder = theme + "/" + n + "x" + n + "/apps";
    // errno is read right after the failing call so that nothing in between can change it; new
    // folders get mode 0700.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
      return err(std::string(kErrCreateFolder) + folder + ": " + os_error_text(errno));
    }
    const std::string file = folder + "/" + icon.name + ".png";
    GError* e = nullptr;
    // The length is passed explicitly, so bytes after an embedded NUL are kept;
    // g_file_set_contents replaces the file whole.
    if (!g_file_set_contents(file.c_str(), image.png.data(), static_cast<gssize>(image.png.size()), &e)) {
      return err(std::string(kErrWriteIcon) + file + ": " + gerror_text(e));
    }
  }
  return {};
}

class DeepLink final : public DeepLinkService {
 public:
  // current_ is computed from schemes_ in the initializer list, which works only because schemes_
  // is declared before current_; reordering the fields would read an empty vector.
  DeepLink(std::vector<std::string> schemes, std::vector<std::string> process_args,
           std::shared_ptr<EventEmitter> events, std::string program_path, EntryIcon icon)
      : schemes_(std::move(schemes)),
        current_(scheme_links(schemes_, process_args)),
        events_(std::move(events)),
        program_path_(std::move(program_path)),
        icon_(std::move(icon)) {
    // Captures this. current_ is fixed at construction, so the answer is the same for the
    // service's whole life.
    commands_.add_now(std::string(kGetCurrent), [this](const ServiceCall&) -> Result<JsonText> {
      return current_.empty() ? app::kJsonNull : json_array(current_);
    });
  }

  std::string_view name() const override { return kDeepLinkServiceName; }
  const ServiceCommands& commands() const override { return commands_; }

  // The working directory is not used: links are absolute URLs and are passed on as given.
  void on_second_launch(const std::vector<std::string>& args, const std::string& /*cwd*/) override {
    auto links = scheme_links(schemes_, args);
    // A null emitter is accepted and simply receives nothing; an argument list with no links emits
    // nothing either.
    if (links.empty() || !events_) return;
    events_->emit_all(kNewUrlEvent, json_array(links));
  }

  Status register_schemes() override {
    // With no schemes there is nothing to handle: nothing is written and the call succeeds.
    if (schemes_.empty()) return {};
    for (const auto& s : schemes_) {
      if (!valid_scheme(s)) return err(std::string(kErrBadScheme) + s);
    }
    // Every check up to the folder creation runs before anything touches the disk, so a refused
    // scheme or path leaves no entry and no association behind.
    if (!valid_utf8(program_path_)) return err(std::string(kErrPathNotUtf8));
    if (program_path_.empty() || program_path_[0] != '/') {
      return err(std::string(kErrPathNotAbsolute) + program_path_);
    }
    // GIO looks for the Exec line's program before it expands "%%", so it would never find it.
    if (program_path_.find('%') != std::string::npos) return err(std::string(kErrPercentInPath) + program_path_);
    // An entry whose program is missing would be written but never used by GIO.
    if (!g_file_test(program_path_.c_str(), G_FILE_TEST_IS_EXECUTABLE) ||
        g_file_test(program_path_.c_str(), G_FILE_TEST_IS_DIR)) {
      return err(std::string(kErrNoProgram) + program_path_);
    }

    // GLib's own idea of the folder, so that GIO finds the entry where it was written.
    std::string folder = std::string(g_get_user_data_dir()) + "/applications";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
      return err(std::string(kErrCreateFolder) + folder + ": " + os_error_text(errno));
    }
    std::string file = folder + "/" + std::string(kHandlerDesktopFile);

    // For schemes {"a","b"} this gives "x-scheme-handler/a;x-scheme-handler/b;".
    std::string mime;
    for (const auto& s : schemes_) mime += "x-scheme-handler/" + s + ";";
    // GIO replaces the %u field code with the single link, e.g. "\"/usr/bin/vz\" %u" runs
    // /usr/bin/vz with the URL as its only argument.
    std::string exec = desktop_exec_argument(program_path_) + " %u";

    // The handler works without its icon: a failure here is reported once the entry is in place.
    Status icon_status;
    const bool with_icon = !icon_.name.empty() && !icon_.images.empty();
    // The icon is installed before the entry is built, so the entry can name it only if
    // installation succeeded.
    if (with_icon) icon_status = install_icon(icon_);

    GKeyFile* kf = g_key_file_new();
    g_key_file_set_string(kf, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(kf, kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, kEntryName);
    g_key_file_set_string(kf, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
    g_key_file_set_boolean(kf, kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    // A handler only: the program's own menu entry, if any, is the package's.
    g_key_file_set_boolean(kf, kGroup, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
    g_key_file_set_string(kf, kGroup, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, mime.c_str());
    // Without the Icon key, a failed icon install never leaves the entry naming a missing icon.
    if (with_icon && icon_status.ok()) g_key_file_set_string(kf, kGroup, G_KEY_FILE_DESKTOP_KEY_ICON, icon_.name.c_str());
    gsize length = 0;
    gchar* data = g_key_file_to_data(kf, &length, nullptr);
    g_key_file_free(kf);
    GError* e = nullptr;
    // Replaced whole, so that a reader never sees half an entry.
    gboolean written = g_file_set_contents(file.c_str(), data, static_cast<gssize>(length), &e);
    g_free(data);
    if (!written) return err(std::string(kErrWriteEntry) + file + ": " + gerror_text(e));

    // The written file is read back through GIO, which fails here if GIO cannot use the entry.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    if (!info) return err(std::string(kErrReadEntry) + file);
    Status result;
    for (const auto& s : schemes_) {
      std::string type = "x-scheme-handler/" + s;
      // Setting it again would rewrite the user's associations each start to no purpose.
      GAppInfo* current = g_app_info_get_default_for_type(type.c_str(), FALSE);
      // Desktop ids derive from the file name, so an entry written under kHandlerDesktopFile is
      // recognised as ours across starts.
      bool ours = current && g_strcmp0(g_app_info_get_id(current), g_app_info_get_id(G_APP_INFO(info))) == 0;
      if (current) g_object_unref(current);
      if (ours) continue;
      e = nullptr;
      if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &e)) {
        // The first failure stops the loop; schemes handled before it keep their new default.
        result = err(std::string(kErrSetDefault) + type + ": " + gerror_text(e));
        break;
      }
    }
    g_object_unref(info);
    // An association failure takes precedence. The icon's failure is returned only after the entry
    // and every association are in place, so the caller sees an error while the handler still
    // works.
    if (!result.ok()) return result;
    return icon_status;
  }

 private:
  ServiceCommands commands_;
  std::vector<std::string> schemes_;
  std::vector<std::string> current_;
  std::shared_ptr<EventEmitter> events_;
  std::string program_path_;
  EntryIcon icon_;
};

}  // namespace

// Argument order is kept, and each argument is added at most once even when several schemes match
// it. Empty schemes are skipped, since one would otherwise match any text starting with ':'.
// Arguments that are not UTF-8 are dropped.
std::vector<std::string> scheme_links(const std::vector<std::string>& schemes, const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (!valid_utf8(a)) continue;
    for (const auto& s : schemes) {
      if (!s.empty() && starts_with_scheme(a, s)) {
        out.push_back(a);
        break;
      }
    }
  }
  return out;
}

// A backslash goes before each '"', '`', '$' and '\', and '%' is doubled, e.g. /100%u/vz becomes
// "/100%%u/vz" with the quotes.
std::string desktop_exec_argument(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::shared_ptr<DeepLinkService> make_deep_link_service(std::vector<std::string> schemes,
                                                        std::vector<std::string> process_args,
                                                        std::shared_ptr<EventEmitter> events,
                                                        std::string program_path, EntryIcon icon) {
  return std::make_shared<DeepLink>(std::move(schemes), std::move(process_args), std::move(events),
                                    std::move(program_path), std::move(icon));
}

}  // namespace vz::shell
