/*
 * Provides the "shell" service, whose one command, "open", hands an address to the desktop's
 * default handler, and a page script that routes certain link clicks to that command. A call is
 * decoded first: `path` must be a string, `with` must be absent or null, and check_opener_address
 * must accept the address. Then open puts the reply and the address in a heap Launch and starts
 * GIO's asynchronous launch. The launched callback takes that Launch back and answers null, or an
 * error whose text has the address replaced.
 */
#include "vz/shell/opener_service.hpp"

#include <gio/gio.h>

#include <string>

#include "vz/shell/page_script.hpp"

namespace vz::shell {

namespace {

// \w as the pattern means it: Unicode letters (with letter numbers), marks, decimal digits and
// connector punctuation such as "_", and the two join controls.
bool is_word_char(gunichar c) {
  // U+200C and U+200D have the format type, which the switch below rejects, so they are accepted
  // here first.
  if (c == 0x200C || c == 0x200D) return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_LETTER_NUMBER:
    // Only decimal digits count among numbers besides letter numbers; other number types, such as
    // superscripts, fall to the default.
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_CONNECT_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// The address with every copy of itself replaced, for a message of the desktop's: an address may
// carry a sign-in state, which no error text repeats.
std::string without_address(std::string message, const std::string& address) {
  // An empty address would match at every position and never advance, so it is returned unchanged.
  if (address.empty()) return message;
  // The search resumes where the replacement starts. Every address that reaches here passed
  // check_opener_address and so holds a colon, which "the address" does not, so the replacement
  // never matches again.
  for (std::size_t at = message.find(address); at != std::string::npos; at = message.find(address, at)) {
    message.replace(at, address.size(), "the address");
  }
  return message;
}

constexpr std::string_view kPageScriptBody = R"JS(
  var schemes = ["http://", "https://", "mailto:", "tel:"];
  // After the page's own handlers, so that a page that handles a click itself keeps it.
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var path = typeof event.composedPath === "function" ? event.composedPath() : [event.target];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) { link = path[i]; break; }
    }
    if (!link || String(link.target).toLowerCase() !== "_blank") return;
    var address = link.href;
    if (!schemes.some(function (s) { return address.indexOf(s) === 0; })) return;
    event.preventDefault();
    fetch(BRIDGE + encodeURIComponent("plugin:shell|open"), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ path: address })
    }).then(function (response) {
      if (!response.ok) return response.text().then(function (text) { console.warn("[opener] " + text); });
    }, function (error) { console.warn("[opener] " + error); });
  });
)JS";

class OpenerService final : public Service {
 public:
  // The decoder runs before open, so open only ever receives an address that has passed every
  // check.
  OpenerService() { commands_.add_decoded<std::string>("open", decode_open, open); }

  std::string_view name() const override { return "shell"; }
  const ServiceCommands& commands() const override { return commands_; }

  std::string page_script() const override { return bridge_page_script(kPageScriptBody); }

 private:
  // Created per call in open and freed in launched, so the reply and the address live across the
  // asynchronous launch.
  struct Launch {
    Reply reply;
    std::string address;
  };

  // The address to open.
  static Result<std::string> decode_open(const ServiceCall& call) {
    VZ_TRY(auto path, app::take_string(call.args, call.command, "path"));
    auto with = call.args.value("with");
    // A failed read, or a `with` that is present and not null, is refused with the same text, so
    // no chosen application is ever used.
    if (!with.ok() || (with.value() && !with.value()->is_null())) return err(std::string(kOpenerWithText));
    VZ_TRY_STATUS(check_opener_address(path));
    return path;
  }

  static void open(std::string address, const ServiceCall&, Reply reply) {
    // Ownership passes through GIO's user data to launched, which wraps it in a unique_ptr.
    auto* launch = new Launch{std::move(reply), std::move(address)};
    g_app_info_launch_default_for_uri_async(launch->address.c_str(), nullptr, nullptr, &OpenerService::launched,
                                            launch);
  }

  static void launched(GObject*, GAsyncResult* result, gpointer data) {
    // Taking ownership first frees the Launch on both the error path and the success path.
    std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
      std::string reason = error && error->message ? error->message : "unknown error";
      if (error) g_error_free(error);
      launch->reply(err(std::string(kOpenerLaunchPrefix) + without_address(std::move(reason), launch->address)));
      return;
    }
    // Success means only that GIO reported the launch as done; the answer is JSON null.
    launch->reply(app::kJsonNull);
  }

  ServiceCommands commands_;
};

}  // namespace

Status check_opener_address(std::string_view address) {
  if (address.find('\0') != std::string_view::npos) return err(std::string(kOpenerNulText));
  std::string_view rest;
  bool matched = false;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (address.starts_with(prefix)) {
      rest = address.substr(prefix.size());
      matched = true;
      break;
    }
  }
  if (!matched) return err(std::string(kOpenerSchemeText));
  // One or more word characters, then at least one character that is not a line feed; since a word
  // character is not a line feed either, the first two characters decide.
  const std::string tail(rest);
  if (tail.empty() || !g_utf8_validate(tail.c_str(), static_cast<gssize>(tail.size()), nullptr)) {
    return err(std::string(kOpenerShapeText));
  }
  const gchar* first = tail.c_str();
  if (!is_word_char(g_utf8_get_char(first))) return err(std::string(kOpenerShapeText));
  const gchar* second = g_utf8_next_char(first);
  if (*second == '\0' || *second == '\n') return err(std::string(kOpenerShapeText));
  return {};
}

std::shared_ptr<Service> make_opener_service() { return std::make_shared<OpenerService>(); }

}  // namespace vz::shell
