/*
 * Reads the JSON arguments of window commands into WindowConfig, into tagged sizes and positions,
 * and into plain values, turning every wrong type or missing member into the bridge's argument
 * error text. read_window_options drives OptionReader member by member, and the reader keeps only
 * the first failure. read_tagged serves both the size reader and the position reader. The bounding
 * helpers clamp sizes against a SizeLimit, through the same spans, both for a whole WindowConfig
 * and for a later asked size.
 */
#include "window_options.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace vz::shell {

namespace {

using nlohmann::json;

// Puts the field name in front of the type error, for example "width: " followed by invalid_type's
// text for the value.
std::string field_error(std::string_view field, const json& value, std::string_view expected) {
  std::string m(field);
  m += ": ";
  m += app::invalid_type(value, expected);
  return m;
}

// Readers of one member of the options object; each answers the message of a wrong value.
struct OptionReader {
  // A reference only: the options object must outlive the reader.
  const json& options;
  std::string message;  // set on the first failure

  const json* get(const char* name) {
    auto it = options.find(name);
    // A JSON null counts as absent, so it keeps the default instead of failing the type check.
    if (it == options.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void boolean(const char* name, bool& out) {
    if (const json* v = get(name)) {
      if (v->is_boolean()) out = v->get<bool>();
      else fail(name, *v, "a boolean");
    }
  }
  void number(const char* name, double& out) {
    if (const json* v = get(name)) {
      // Only finite numbers are taken. Anything else, such as a string, is recorded with "f64" as
      // the expected type.
      if (v->is_number() && std::isfinite(v->get<double>())) out = v->get<double>();
      else fail(name, *v, "f64");
    }
  }
  void number(const char* name, std::optional<double>& out) {
    double d = 0;
    if (get(name)) {
      // The optional becomes set whenever the member is present and not null. With a wrong type it
      // holds 0, and the failure recorded in message makes read_window_options return an error.
      number(name, d);
      out = d;
    }
  }
  void text(const char* name, std::string& out) {
    if (const json* v = get(name)) {
      if (v->is_string()) out = v->get<std::string>();
      else fail(name, *v, "a string");
    }
  }
  void text(const char* name, std::optional<std::string>& out) {
    if (get(name)) {
      std::string s;
      text(name, s);
      out = s;
    }
  }
  void colour(const char* name, std::optional<std::array<uint8_t, 4>>& out) {
    const json* v = get(name);
    if (!v) return;
    // Three parts give an opaque colour because alpha starts at 255: [255, 0, 0] becomes {255, 0,
    // 0, 255}.
    if (v->is_array() && (v->size() == 3 || v->size() == 4)) {
      std::array<uint8_t, 4> c = {0, 0, 0, 255};
      for (std::size_t i = 0; i < v->size(); ++i) {
        const json& part = (*v)[i];
        // Each part must be an unsigned JSON integer up to 255. Reading stops at the first
        // negative, fractional or larger part, and the error names that part's value.
        if (!part.is_number_unsigned() || part.get<uint64_t>() > 255) {
          fail(name, part, "u8");
          return;
        }
        c[i] = static_cast<uint8_t>(part.get<uint64_t>());
      }
      out = c;
      return;
    }
    fail(name, *v, "an array of 3 or 4 numbers from 0 to 255");
  }
  void fail(const char* name, const json& v, std::string_view expected) {
    // Later failures are dropped, so the message names the first bad member in reading order.
    if (message.empty()) message = field_error(name, v, expected);
  }
};

// Tells apart a lookup error (passed on unchanged by VZ_TRY), a missing key and a value of the
// wrong type. The object is moved out to the caller.
Result<json> member_object(const app::Args& args, std::string_view command, std::string_view key) {
  VZ_TRY(auto value, args.value(key));
  if (!value) return err(app::missing_key_error(command, key));
  if (!value->is_object()) return err(app::arg_error(command, key, app::invalid_type(*value, "a map")));
  return std::move(*value);
}

// Expects exactly one member keyed "Logical" or "Physical", holding an object with both named
// numbers. {"Physical": {"width": 800, "height": 600}} gives 800, 600 and physical true. The set
// callback stores the two numbers into T, so one parser serves sizes and positions.
template <class T>
Result<T> read_tagged(const app::Args& args, std::string_view command, std::string_view key, const char* a,
                      const char* b, std::function<void(T&, double, double)> set) {
  VZ_TRY(json value, member_object(args, command, key));
  // An empty object, or one carrying both tags, is refused here before any tag is read.
  if (value.size() != 1) {
    return err(app::arg_error(command, key, "expected an object with one member, \"Logical\" or \"Physical\""));
  }
  const auto first = value.begin();
  const std::string tag = first.key();
  const json& inner = first.value();
  T out;
  if (tag == "Physical") out.physical = true;
  else if (tag != "Logical") {
    return err(app::arg_error(command, key, "unknown variant `" + tag + "`, expected `Logical` or `Physical`"));
  }
  if (!inner.is_object()) return err(app::arg_error(command, key, app::invalid_type(inner, "a map")));
  double va = 0, vb = 0;
  // Fields are checked in order, a then b, so a missing a is reported before b. Extra members of
  // the inner object are ignored.
  for (auto [name, slot] : {std::pair{a, &va}, std::pair{b, &vb}}) {
    auto it = inner.find(name);
    if (it == inner.end()) return err(app::arg_error(command, key, std::string("missing field `") + name + "`"));
    if (!it->is_number() || !std::isfinite(it->template get<double>())) {
      return err(app::arg_error(command, key, field_error(name, *it, "f64")));
    }
    *slot = it->template get<double>();
  }
  set(out, va, vb);
  return out;
}

}  // namespace

// Checks bytes, not characters, so any non-ASCII byte fails.
Status check_label(std::string_view label) {
  if (label.empty()) return err(std::string(kEmptyLabelError));
  for (unsigned char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return err(std::string(kBadLabelError));
  }
  return {};
}

Result<config::WindowConfig> read_window_options(const app::Args& args, std::string_view command) {
  constexpr std::string_view kKey = "options";
  // label is read by hand because it is required and has no default, unlike the members read
  // through OptionReader.
  VZ_TRY(json options, member_object(args, command, kKey));
  auto label = options.find("label");
  if (label == options.end()) return err(app::arg_error(command, kKey, "missing field `label`"));
  if (!label->is_string()) return err(app::arg_error(command, kKey, field_error("label", *label, "a string")));

  config::WindowConfig w;
  w.label = label->get<std::string>();
  OptionReader r{options, {}};
  r.text("url", w.url);
  r.text("title", w.title);
  r.number("width", w.width);
  r.number("height", w.height);
  r.number("minWidth", w.min_width);
  r.number("minHeight", w.min_height);
  r.number("maxWidth", w.max_width);
  r.number("maxHeight", w.max_height);
  r.number("x", w.x);
  r.number("y", w.y);
  r.boolean("center", w.center);
  r.boolean("decorations", w.decorations);
  r.boolean("resizable", w.resizable);
  r.boolean("maximizable", w.maximizable);
  r.boolean("minimizable", w.minimizable);
  r.boolean("closable", w.closable);
  r.boolean("focus", w.focus);
  r.boolean("focusable", w.focusable);
  r.boolean("visible", w.visible);
  r.boolean("shadow", w.shadow);
  r.boolean("dragDropEnabled", w.drag_drop_enabled);
  r.boolean("fullscreen", w.fullscreen);
  r.boolean("maximized", w.maximized);
  r.boolean("transparent", w.transparent);
  r.boolean("alwaysOnTop", w.always_on_top);
  r.boolean("alwaysOnBottom", w.always_on_bottom);
  r.boolean("visibleOnAllWorkspaces", w.visible_on_all_workspaces);
  r.boolean("skipTaskbar", w.skip_taskbar);
  r.boolean("contentProtected", w.content_protected);
  r.boolean("incognito", w.incognito);
  r.boolean("zoomHotkeysEnabled", w.zoom_hotkeys_enabled);
  r.text("userAgent", w.user_agent);
  r.text("theme", w.theme);
  r.colour("backgroundColor", w.background_color);
  // devtools is set only when present and not null; an absent member stays unset, which
  // create_window reads as false. With a wrong type, d stays false and the failure is recorded.
  if (options.contains("devtools") && !options["devtools"].is_null()) {
    bool d = false;
    r.boolean("devtools", d);
    w.devtools = d;
  }
  // Member failures are reported only after every member was read, and only the first of them.
  if (!r.message.empty()) return err(app::arg_error(command, kKey, r.message));
  // A zero or negative width or height is refused. NaN cannot get here, since number() takes only
  // finite values.
  if (w.width <= 0 || w.height <= 0) return err(app::arg_error(command, kKey, "width and height must be positive"));
  return w;
}

namespace {

// Clamps v into [low, high]. Because max runs before min, low > high would give high, but span_of
// never passes that.
double within(double v, double low, double high) { return std::min(std::max(v, low), high); }

struct Span {
  double low;
  double high;
};

// The sizes one side may take: from the minimum (clamped itself) to the maximum, or the limit.
Span span_of(std::optional<double> min, std::optional<double> max, double limit) {
  // A missing minimum counts as 1, and any minimum is held within [1, limit]. The maximum is held
  // within [low, limit], so a maximum below the minimum is raised to it. With limit 1920, min 300
  // and max 200 give [300, 300]; no max gives [300, 1920].
  const double low = within(min.value_or(1), 1, limit);
  const double high = max ? within(*max, low, limit) : limit;
  return {low, high};
}

}  // namespace

void bound_window_sizes(config::WindowConfig& o, SizeLimit limit) {
  const Span w = span_of(o.min_width, o.max_width, limit.width);
  const Span h = span_of(o.min_height, o.max_height, limit.height);
  // The stored minimum is clamped to [0, limit], not [1, limit], so a minimum of 0 stays 0 here
  // even though the span treated it as 1.
  if (o.min_width) o.min_width = within(*o.min_width, 0, limit.width);
  if (o.min_height) o.min_height = within(*o.min_height, 0, limit.height);
  // Only a maximum the page gave is rewritten. An absent maximum stays absent, and the limit then
  // acts only through the clamped width and height.
  if (o.max_width) o.max_width = w.high;
  if (o.max_height) o.max_height = h.high;
  // Width 5000 with limit 2560 and no max becomes 2560; width 100 with minWidth 400 becomes 400.
  o.width = within(o.width, w.low, w.high);
  o.height = within(o.height, h.low, h.high);
}

// The spans are recomputed from the stored options on every call, so a later size obeys the same
// min, max and screen limit as creation did.
LogicalSize bound_size(const config::WindowConfig& o, LogicalSize asked, SizeLimit limit) {
  const Span w = span_of(o.min_width, o.max_width, limit.width);
  const Span h = span_of(o.min_height, o.max_height, limit.height);
  return {within(asked.width, w.low, w.high), within(asked.height, h.low, h.high)};
}

// On top of read_tagged's shape checks, a size needs both sides above zero, while a position may
// be negative.
Result<TaggedSize> read_size(const app::Args& args, std::string_view command, std::string_view key) {
  VZ_TRY(TaggedSize s, read_tagged<TaggedSize>(args, command, key, "width", "height",
                                               [](TaggedSize& s, double a, double b) {
                                                 s.width = a;
                                                 s.height = b;
                                               }));
  if (s.width <= 0 || s.height <= 0) return err(app::arg_error(command, key, "width and height must be positive"));
  return s;
}

Result<TaggedPosition> read_position(const app::Args& args, std::string_view command, std::string_view key) {
  return read_tagged<TaggedPosition>(args, command, key, "x", "y", [](TaggedPosition& p, double a, double b) {
    p.x = a;
    p.y = b;
  });
}

// Unlike member_object, a lookup error is wrapped with the command and key instead of being passed
// through.
Result<nlohmann::json> take_json(const app::Args& args, std::string_view command, std::string_view key) {
  auto value = args.value(key);
  if (!value) return err(app::arg_error(command, key, value.error()));
  // The result holds an optional JSON value, and an absent key leaves it empty, which is reported
  // as missing.
  if (!value.value()) return err(app::missing_key_error(command, key));
  return std::move(*value.value());
}

Result<bool> take_bool(const app::Args& args, std::string_view command, std::string_view key) {
  VZ_TRY(json v, take_json(args, command, key));
  if (!v.is_boolean()) return err(app::arg_error(command, key, app::invalid_type(v, "a boolean")));
  return v.get<bool>();
}

Result<double> take_number(const app::Args& args, std::string_view command, std::string_view key) {
  VZ_TRY(json v, take_json(args, command, key));
  // Any JSON number is taken, integer or floating, and converted to double.
  if (!v.is_number()) return err(app::arg_error(command, key, app::invalid_type(v, "f64")));
  return v.get<double>();
}

}  // namespace vz::shell
