#pragma once
// The window options that a page sends to create a window, and the tagged sizes and positions
// of the window commands, read into plain values with the bridge's argument errors.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "vz/app/args.hpp"
#include "vz/config/app_config.hpp"
#include "vz/foundation/result.hpp"

namespace vz::shell {

inline constexpr std::string_view kEmptyLabelError = "a window label must not be empty";
inline constexpr std::string_view kBadLabelError =
    "a window label may hold only letters, digits and the characters - / : _";

// Empty, or with a character outside [A-Za-z0-9-/:_]: the error text.
Status check_label(std::string_view label);

// The `options` object of create_webview_window: the window record's names (label, url, title,
// width, height, minWidth, ..., alwaysOnTop, skipTaskbar, focus, ...). A missing member keeps
// the shell's default; `label` is required.
Result<config::WindowConfig> read_window_options(const app::Args& args, std::string_view command);

struct TaggedSize {
  double width = 0;
  double height = 0;
  bool physical = false;  // else logical pixels
};
struct TaggedPosition {
  double x = 0;
  double y = 0;
  bool physical = false;
};

// The largest a window may be, in logical pixels: the largest monitor's size, or
// kFallbackSizeLimit on either side when no monitor is known. A page may ask for any size; a
// huge one would have the web process allocate surfaces for it until memory runs out.
struct SizeLimit {
  double width = 0;
  double height = 0;
};
inline constexpr double kFallbackSizeLimit = 8192;

// Brings width, height and the min and max sizes into [the window's minimum (at least 1),
// `limit`]; a maximum below the minimum is raised to it.
void bound_window_sizes(config::WindowConfig& options, SizeLimit limit);
struct LogicalSize {
  double width = 0;
  double height = 0;
};
// A size asked for later (set_size), logical pixels, within the window's min and max and `limit`.
LogicalSize bound_size(const config::WindowConfig& options, LogicalSize asked, SizeLimit limit);

// {"Logical": {"width": w, "height": h}} or {"Physical": {...}} under `key`.
Result<TaggedSize> read_size(const app::Args& args, std::string_view command, std::string_view key);
// {"Logical": {"x": x, "y": y}} or {"Physical": {...}} under `key`.
Result<TaggedPosition> read_position(const app::Args& args, std::string_view command, std::string_view key);

// A required member of JSON type boolean / string / number, with the argument errors.
Result<bool> take_bool(const app::Args& args, std::string_view command, std::string_view key);
Result<double> take_number(const app::Args& args, std::string_view command, std::string_view key);
Result<nlohmann::json> take_json(const app::Args& args, std::string_view command, std::string_view key);

}  // namespace vz::shell
