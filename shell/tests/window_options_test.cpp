/*
 * Tests how window options are read from JSON command arguments: a full option set, defaults, the
 * exact error text for each kind of bad input, label rules, tagged sizes and positions, and the
 * clamping of sizes. Every error shares one prefix that names the argument key and the command,
 * followed by the field and the reason. The bounding tests fix how limits combine: a maximum below
 * the minimum gives way to the minimum, and the size limit caps the size, the minimum and the
 * maximum alike.
 */
#include "window_options.hpp"

#include <gtest/gtest.h>

using namespace vz;
using namespace vz::shell;

namespace {

// Wraps a JSON literal as command arguments for the readers under test.
app::Args args(const char* json) { return app::Args(std::string(json)); }

}  // namespace

TEST(WindowOptions, TheWidgetsOptions) {
  // camelCase JSON keys such as alwaysOnTop and skipTaskbar land in snake_case fields. The command
  // name passed second is the one the error messages quote.
  auto w = read_window_options(args(R"({"options":{"label":"widget","url":"index.html","title":"VeziriVivur",
      "width":200,"height":40,"x":40,"y":60,"decorations":false,"transparent":true,"alwaysOnTop":true,
      "skipTaskbar":true,"focus":false,"resizable":false,"shadow":false}})"),
                               "create_webview_window");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->label, "widget");
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "VeziriVivur");
  EXPECT_EQ(w->width, 200);
  EXPECT_EQ(w->height, 40);
  EXPECT_EQ(w->x, 40);
  EXPECT_EQ(w->y, 60);
  EXPECT_FALSE(w->decorations);
  EXPECT_TRUE(w->transparent);
  EXPECT_TRUE(w->always_on_top);
  EXPECT_TRUE(w->skip_taskbar);
  EXPECT_FALSE(w->focus);
  EXPECT_FALSE(w->resizable);
  EXPECT_FALSE(w->shadow);
  // Not given: the shell's defaults.
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->closable);
  // An unset minimum width stays empty rather than taking a number.
  EXPECT_FALSE(w->min_width.has_value());
}

TEST(WindowOptions, DefaultsWithOnlyALabel) {
  // Only label is required. Every other field falls back to a default-constructed WindowConfig, so
  // the test compares against one instead of hard-coded numbers.
  auto w = read_window_options(args(R"({"options":{"label":"x"}})"), "create_webview_window");
  ASSERT_TRUE(w.ok());
  const config::WindowConfig d;
  EXPECT_EQ(w->width, d.width);
  EXPECT_EQ(w->height, d.height);
  EXPECT_EQ(w->decorations, d.decorations);
  EXPECT_EQ(w->url, d.url);
  // A position has no default and stays empty when not given.
  EXPECT_FALSE(w->x.has_value());
}

TEST(WindowOptions, Errors) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({})", "invalid args `options` for command `create_webview_window`: command create_webview_window missing required key options"},
      {R"({"options":5})", "invalid args `options` for command `create_webview_window`: invalid type: integer `5`, expected a map"},
      {R"({"options":{}})", "invalid args `options` for command `create_webview_window`: missing field `label`"},
      {R"({"options":{"label":1}})", "invalid args `options` for command `create_webview_window`: label: invalid type: integer `1`, expected a string"},
      {R"({"options":{"label":"w","width":"wide"}})", "invalid args `options` for command `create_webview_window`: width: invalid type: string \"wide\", expected f64"},
      {R"({"options":{"label":"w","focus":"no"}})", "invalid args `options` for command `create_webview_window`: focus: invalid type: string \"no\", expected a boolean"},
      {R"({"options":{"label":"w","width":0}})", "invalid args `options` for command `create_webview_window`: width and height must be positive"},
      {R"({"options":{"label":"w","backgroundColor":[1,2,300]}})", "invalid args `options` for command `create_webview_window`: backgroundColor: invalid type: integer `300`, expected u8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto w = read_window_options(args(c.json), "create_webview_window");
    ASSERT_FALSE(w.ok());
    // The expected texts fix the format. A missing key is reported against the command. A type
    // error names the field, the value and the expected type: f64 for numbers and u8 for colour
    // parts, so 300 fails. A zero width gets its own positivity message.
    EXPECT_EQ(w.error(), c.error);
  }
}

TEST(WindowOptions, Labels) {
  // Labels may hold ASCII letters, digits, '-', '_', '/' and ':'.
  for (const char* good : {"main", "widget", "a-b_c/d:e", "W9"}) EXPECT_TRUE(check_label(good).ok()) << good;
  // An empty label has its own error, separate from the one for bad characters.
  EXPECT_EQ(check_label("").error(), kEmptyLabelError);
  // A space, an embedded NUL (built with an explicit length), a non-ASCII character and '.' are
  // each rejected with kBadLabelError.
  for (std::string bad : {std::string("a b"), std::string("main\0x", 6), std::string("é"), std::string("a.b")}) {
    ASSERT_FALSE(check_label(bad).ok()) << bad;
    EXPECT_EQ(check_label(bad).error(), kBadLabelError);
  }
}

TEST(WindowOptions, TaggedSizesAndPositions) {
  // Sizes and positions are objects with exactly one member, Logical or Physical, which sets the
  // physical flag. The third argument names the key to read. Numbers are doubles, so a position
  // may be -5 or 7.5.
  auto s = read_size(args(R"({"label":"widget","value":{"Logical":{"width":280,"height":60}}})"), "set_size", "value");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->width, 280);
  EXPECT_EQ(s->height, 60);
  EXPECT_FALSE(s->physical);
  auto p = read_position(args(R"({"value":{"Physical":{"x":-5,"y":7.5}}})"), "set_position", "value");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->x, -5);
  EXPECT_EQ(p->y, 7.5);
  EXPECT_TRUE(p->physical);

  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({})", "invalid args `value` for command `set_size`: command set_size missing required key value"},
      {R"({"value":{"Logical":{"width":1}}})", "invalid args `value` for command `set_size`: missing field `height`"},
      {R"({"value":{"Inches":{"width":1,"height":1}}})", "invalid args `value` for command `set_size`: unknown variant `Inches`, expected `Logical` or `Physical`"},
      {R"({"value":{"Logical":{"width":1,"height":1},"Physical":{"width":1,"height":1}}})", "invalid args `value` for command `set_size`: expected an object with one member, \"Logical\" or \"Physical\""},
      {R"({"value":{"Logical":{"width":"1","height":1}}})", "invalid args `value` for command `set_size`: width: invalid type: string \"1\", expected f64"},
      {R"({"value":{"Logical":{"width":-1,"height":1}}})", "invalid args `value` for command `set_size`: width and height must be positive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Size errors cover a missing dimension, an unknown tag, two tags at once, a string where a
    // number belongs, and a negative width.
    auto r = read_size(args(c.json), "set_size", "value");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

namespace {

// Each row holds the requested size with its optional minimum and maximum, then the size, minimum
// and maximum expected after bounding.
struct BoundCase {
  const char* what;
  double width, height;
  std::optional<double> min_w, min_h, max_w, max_h;
  double want_w, want_h;
  std::optional<double> want_min_w, want_min_h, want_max_w, want_max_h;
};

}  // namespace

TEST(BoundWindowSizes, SizesFromAPageStayWithinTheLimitAndTheWindowsMinimum) {
  const SizeLimit limit{1280, 800};
  // Worked rows: 10x10 rises to the minimum 380x500, and 900x700 falls to the maximum 600x400. In
  // the last row the minimums -50 and -1 become 0 and the width 0.5 becomes 1, so minimums are
  // floored at 0 and sizes at 1.
  const BoundCase cases[] = {
      {"in range", 420, 620, 380, 500, {}, {}, 420, 620, 380, 500, {}, {}},
      {"huge", 30000, 30000, {}, {}, {}, {}, 1280, 800, {}, {}, {}, {}},
      {"huge min and max", 100, 100, 100000, 100000, 200000, 200000, 1280, 800, 1280, 800, 1280, 800},
      {"below the minimum", 10, 10, 380, 500, {}, {}, 380, 500, 380, 500, {}, {}},
      {"above the maximum", 900, 700, {}, {}, 600, 400, 600, 400, {}, {}, 600, 400},
      {"maximum below the minimum", 500, 500, 400, 400, 100, 100, 400, 400, 400, 400, 400, 400},
      {"negative minimum", 0.5, 300, -50, -1, {}, {}, 1, 300, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    config::WindowConfig o;
    o.width = c.width;
    o.height = c.height;
    o.min_width = c.min_w;
    o.min_height = c.min_h;
    o.max_width = c.max_w;
    o.max_height = c.max_h;
    // bound_window_sizes rewrites the config in place, bounding the size, minimum and maximum
    // together.
    bound_window_sizes(o, limit);
    EXPECT_EQ(o.width, c.want_w) << c.what;
    EXPECT_EQ(o.height, c.want_h) << c.what;
    EXPECT_EQ(o.min_width, c.want_min_w) << c.what;
    EXPECT_EQ(o.min_height, c.want_min_h) << c.what;
    EXPECT_EQ(o.max_width, c.want_max_w) << c.what;
    EXPECT_EQ(o.max_height, c.want_max_h) << c.what;
  }
}

TEST(BoundWindowSizes, ALaterSizeKeepsToTheWindowsMinAndMaxAndTheLimit) {
  // With the limit at 8192, each axis is clamped on its own: 30000x600 becomes 8192x600, and 1x1
  // rises to the window's minimum of 380x500.
  const SizeLimit limit{8192, 8192};
  config::WindowConfig o;
  o.min_width = 380;
  o.min_height = 500;
  const struct {
    LogicalSize asked, want;
  } cases[] = {
      {{100000, 100000}, {8192, 8192}},
      {{30000, 600}, {8192, 600}},
      {{1, 1}, {380, 500}},
      {{640, 700}, {640, 700}},
  };
  for (const auto& c : cases) {
    // bound_size returns the bounded value for a size requested later, using the config's minimum
    // and maximum together with the limit.
    const LogicalSize got = bound_size(o, c.asked, limit);
    EXPECT_EQ(got.width, c.want.width) << c.asked.width << "x" << c.asked.height;
    EXPECT_EQ(got.height, c.want.height) << c.asked.width << "x" << c.asked.height;
  }
  // Once a maximum is set it caps sizes below the limit, so 5000x5000 comes back as 1000x2000.
  o.max_width = 1000;
  o.max_height = 2000;
  const LogicalSize capped = bound_size(o, {5000, 5000}, limit);
  EXPECT_EQ(capped.width, 1000);
  EXPECT_EQ(capped.height, 2000);
}
