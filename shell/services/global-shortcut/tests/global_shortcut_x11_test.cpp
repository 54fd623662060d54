// The global-shortcut service on a real X server: a private Xvfb for each test process, GTK's
// main loop as in the program, xdotool pressing keys through XTEST, xmodmap changing the
// keyboard, and connections of the test's own as the other X clients.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vz/shell/global_shortcut_service.hpp"
#include "vz/shell/seams.hpp"
#include "vz/shell/testing/x_server.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

extern char** environ;

namespace vz::shell {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kDefault = "CommandOrControl+Shift+Space";

class RecordingChannel : public ChannelSender {
 public:
  void send(JsonText message) override {
    std::lock_guard lock(mu_);
    messages_.push_back(json::parse(message));
  }
  std::vector<json> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& m : messages()) out.push_back(m.value("state", "?"));
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<json> messages_;
};

// Runs the main loop for `ms` milliseconds, as the program's loop would run meanwhile.
void pump_for(int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

bool pump_until(const std::function<bool()>& done, int timeout_ms = 30000) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    g_usleep(2000);
  }
  return done();
}

pid_t spawn(std::vector<std::string> argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Runs a tool against the test's server to its end, with the main loop running meanwhile.
int run_tool(std::vector<std::string> argv) {
  pid_t pid = spawn(std::move(argv));
  if (pid <= 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) pump_for(2);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs xmodmap with `expressions` and waits until the toolkit has seen the keyboard change.
bool change_keyboard(const std::vector<std::string>& expressions) {
  bool changed = false;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  gulong id = g_signal_connect_swapped(keymap, "keys-changed", G_CALLBACK(+[](bool* flag) { *flag = true; }), &changed);
  std::vector<std::string> argv = {"xmodmap"};
  for (const auto& e : expressions) {
    argv.push_back("-e");
    argv.push_back(e);
  }
  bool ok = run_tool(argv) == 0 && pump_until([&] { return changed; });
  g_signal_handler_disconnect(keymap, id);
  return ok;
}

int xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return run_tool(std::move(args));
}

// Another X client: a connection of its own, whose errors it collects itself.
class OtherClient {
 public:
  OtherClient() : dpy_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Display* dpy() { return dpy_; }
  unsigned keycode(KeySym sym) { return XKeysymToKeycode(dpy_, sym); }

  // Grabs each of `mods` on `keycode`; true when the server granted them all.
  bool grab(unsigned keycode, const std::vector<unsigned>& mods) {
    return trapped([&] {
      for (unsigned m : mods) XGrabKey(dpy_, static_cast<int>(keycode), m, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync);
    });
  }
  void ungrab(unsigned keycode, const std::vector<unsigned>& mods) {
    for (unsigned m : mods) XUngrabKey(dpy_, static_cast<int>(keycode), m, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
  }
  unsigned locked_mods() {
    XkbStateRec st{};
    XkbGetState(dpy_, XkbUseCoreKbd, &st);
    return st.locked_mods;
  }

 private:
  bool trapped(const std::function<void()>& f) {
    XSync(dpy_, False);
    failed_ = false;
    auto previous = XSetErrorHandler(+[](Display*, XErrorEvent*) -> int {
      failed_ = true;
      return 0;
    });
    f();
    XSync(dpy_, False);
    XSetErrorHandler(previous);
    return !failed_;
  }
  static inline bool failed_ = false;
  Display* dpy_;
};

// Every lock combination that the service must cover on Xvfb's keyboard (Num Lock is Mod2).
const std::vector<unsigned> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

std::vector<unsigned> with_locks(unsigned mods) {
  std::vector<unsigned> out;
  for (unsigned v : kLockVariants) out.push_back(mods | v);
  return out;
}

class GlobalShortcutX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    x_ = new testing::XServer();
    ASSERT_EQ(x_->error(), "");
    ASSERT_EQ(run_tool({"xset", "r", "on"}), 0);
  }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }

  void SetUp() override {
    // Counts every key press that reaches this process on the root window, before the service
    // looks at it: the server's own repeats included.
    root_ = gdk_get_default_root_window();
    gdk_window_add_filter(root_, &GlobalShortcutX11::count_presses, this);
    svc_ = make_global_shortcut_service();
  }
  void TearDown() override {
    svc_.reset();
    gdk_window_remove_filter(root_, &GlobalShortcutX11::count_presses, this);
  }

  static GdkFilterReturn count_presses(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* e = static_cast<XEvent*>(xevent);
    if (e->type == KeyPress) static_cast<GlobalShortcutX11*>(self)->raw_presses_++;
    return GDK_FILTER_CONTINUE;
  }

  struct Answer {
    bool handled = false;
    std::optional<Result<JsonText>> result;
  };

  Answer call(std::string_view command, const json& args, std::shared_ptr<ChannelSender> channel = nullptr,
              std::string_view window = "widget") {
    app::Args a(args.dump());
    ServiceCall c{command, a, window, [channel](std::string_view key) -> Result<std::shared_ptr<ChannelSender>> {
                    if (key != "handler" || !channel) return err("invalid args `handler`: not a channel");
                    return channel;
                  }};
    Answer out;
    out.handled = svc_->call(c, [&](Result<JsonText> r) { out.result.emplace(std::move(r)); });
    return out;
  }

  // Registers and insists that it worked.
  std::shared_ptr<RecordingChannel> registered(const std::vector<std::string>& shortcuts,
                                               std::string_view window = "widget") {
    auto ch = std::make_shared<RecordingChannel>();
    auto a = call("register", {{"shortcuts", shortcuts}, {"handler", {{"__vzChannel", 1}}}}, ch, window);
    EXPECT_TRUE(a.handled);
    EXPECT_TRUE(a.result && a.result->ok()) << (a.result && !a.result->ok() ? a.result->error() : "");
    if (a.result && a.result->ok()) {
      EXPECT_EQ(a.result->value(), "null");
    }
    return ch;
  }

  std::string register_error(const std::vector<std::string>& shortcuts) {
    auto a = call("register", {{"shortcuts", shortcuts}, {"handler", {{"__vzChannel", 1}}}},
                  std::make_shared<RecordingChannel>());
    if (!a.result) return "(no answer)";
    if (a.result->ok()) return "(no error)";
    return a.result->error();
  }

  bool is_registered(const std::string& s) {
    auto a = call("is_registered", {{"shortcut", s}});
    return a.result && a.result->ok() && a.result->value() == "true";
  }

  // Presses and releases a chord in xdotool's names.
  void tap(const std::string& chord) {
    ASSERT_EQ(xdotool({"keydown", chord}), 0);
    ASSERT_EQ(xdotool({"keyup", chord}), 0);
  }

  // Waits for `n` reports, and a little longer for any that should not come.
  static void wait_reports(RecordingChannel& ch, std::size_t n) {
    pump_until([&] { return ch.messages().size() >= n; });
    pump_for(100);
  }

  // Exactly one press and one release of `shortcut`, under one id. Reports that a key before
  // should not have given arrive first and so show here too: the server keeps their order.
  static void expect_press_and_release(RecordingChannel& ch, const std::string& shortcut) {
    wait_reports(ch, 2);
    auto m = ch.messages();
    ASSERT_EQ(ch.states(), (std::vector<std::string>{"Pressed", "Released"})) << shortcut;
    EXPECT_EQ(m[0]["shortcut"], shortcut);
    EXPECT_EQ(m[1]["shortcut"], shortcut);
    ASSERT_TRUE(m[0]["id"].is_number_unsigned());
    EXPECT_EQ(m[0]["id"], m[1]["id"]);
  }

  static inline testing::XServer* x_ = nullptr;
  GdkWindow* root_ = nullptr;
  std::shared_ptr<GlobalShortcutService> svc_;
  int raw_presses_ = 0;
};

TEST_F(GlobalShortcutX11, AHeldKeyGivesOnePressAndOneRelease) {
  // The modifiers may go up before the key or after it: the release counts either way.
  const std::vector<std::vector<std::string>> release_orders = {
      {"space", "shift", "ctrl"},
      {"ctrl", "shift", "space"},
      {"shift", "space", "ctrl"},
  };
  // The toolkit turns detectable auto-repeat on for its own connection; the service must not
  // depend on that.
  svc_.reset();
  Bool supported = False;
  XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False, &supported);
  ASSERT_TRUE(supported);
  svc_ = make_global_shortcut_service();
  auto ch = registered({kDefault});
  for (const auto& order : release_orders) {
    SCOPED_TRACE(order.front());
    ch = registered({kDefault});  // a fresh channel for each round; the grab stays
    raw_presses_ = 0;
    ASSERT_EQ(xdotool({"keydown", "ctrl+shift+space"}), 0);
    pump_for(1200);
    for (const auto& key : order) ASSERT_EQ(xdotool({"keyup", key}), 0);
    expect_press_and_release(*ch, kDefault);
    // The server did repeat the key meanwhile (three presses for the chord itself).
    EXPECT_GT(raw_presses_, 3 + 5);
  }
}

TEST_F(GlobalShortcutX11, LitLocksDoNotHideTheKey) {
  struct Lock {
    std::vector<std::string> keys;
    unsigned mask;
  };
  const std::vector<Lock> locks = {
      {{"Caps_Lock"}, LockMask},
      {{"Num_Lock"}, Mod2Mask},
      {{"Caps_Lock", "Num_Lock"}, LockMask | Mod2Mask},
  };
  OtherClient probe;
  auto ch = registered({kDefault});
  for (const auto& lock : locks) {
    SCOPED_TRACE(lock.mask);
    for (const auto& k : lock.keys) ASSERT_EQ(xdotool({"key", k}), 0);
    ASSERT_EQ(probe.locked_mods() & (LockMask | Mod2Mask), lock.mask);
    ch = registered({kDefault});
    tap("ctrl+shift+space");
    expect_press_and_release(*ch, kDefault);
    for (const auto& k : lock.keys) ASSERT_EQ(xdotool({"key", k}), 0);
    ASSERT_EQ(probe.locked_mods() & (LockMask | Mod2Mask), 0u);
  }
}

TEST_F(GlobalShortcutX11, AScrollLockMappedLaterIsCoveredToo) {
  auto ch = registered({kDefault});
  // Xvfb's keyboard has no modifier for Scroll Lock until one is given to it.
  ASSERT_TRUE(change_keyboard({"add mod3 = Scroll_Lock"}));
  ASSERT_EQ(xdotool({"key", "Scroll_Lock"}), 0);
  OtherClient probe;
  ASSERT_EQ(probe.locked_mods() & Mod3Mask, static_cast<unsigned>(Mod3Mask));
  tap("ctrl+shift+space");
  expect_press_and_release(*ch, kDefault);
}

TEST_F(GlobalShortcutX11, UnregisterStopsTheReportsAndGivesTheKeyBack) {
  auto ch = registered({kDefault});
  tap("ctrl+shift+space");
  expect_press_and_release(*ch, kDefault);
  auto a = call("unregister", {{"shortcuts", {kDefault}}});
  ASSERT_TRUE(a.handled && a.result && a.result->ok());
  EXPECT_EQ(a.result->value(), "null");
  EXPECT_FALSE(is_registered(kDefault));
  tap("ctrl+shift+space");
  // Once a later key has been reported, the chord's events have surely been seen.
  auto later = registered({"F5"});
  tap("F5");
  expect_press_and_release(*later, "F5");
  EXPECT_EQ(ch->messages().size(), 2u);
  OtherClient other;
  EXPECT_TRUE(other.grab(other.keycode(XK_space), with_locks(ControlMask | ShiftMask)));
}

TEST_F(GlobalShortcutX11, AChordTakenByAnotherClientIsRefusedAndLeavesNothingGrabbed) {
  // The other client holds one lock variant only, so that some of ours are granted first.
  for (unsigned variant : kLockVariants) {
    SCOPED_TRACE(variant);
    OtherClient other;
    const unsigned space = other.keycode(XK_space);
    ASSERT_TRUE(other.grab(space, {ControlMask | ShiftMask | variant}));
    EXPECT_EQ(register_error({kDefault}),
              "shortcut \"CommandOrControl+Shift+Space\" is already in use by another application");
    EXPECT_FALSE(is_registered(kDefault));
    other.ungrab(space, {ControlMask | ShiftMask | variant});
    OtherClient probe;
    ASSERT_TRUE(probe.grab(space, with_locks(ControlMask | ShiftMask)));
    probe.ungrab(space, with_locks(ControlMask | ShiftMask));
  }
  // Once it is free it can be had.
  auto ch = registered({kDefault});
  tap("ctrl+shift+space");
  expect_press_and_release(*ch, kDefault);
}

TEST_F(GlobalShortcutX11, SeveralAtOnceAreAllOrNothing) {
  OtherClient other;
  const unsigned space = other.keycode(XK_space);
  ASSERT_TRUE(other.grab(space, {ControlMask | ShiftMask}));
  EXPECT_EQ(register_error({"Ctrl+Alt+K", kDefault, "F5"}),
            "shortcut \"CommandOrControl+Shift+Space\" is already in use by another application");
  EXPECT_FALSE(is_registered("Ctrl+Alt+K"));
  EXPECT_FALSE(is_registered("F5"));
  OtherClient probe;
  EXPECT_TRUE(probe.grab(probe.keycode(XK_k), with_locks(ControlMask | Mod1Mask)));
  probe.ungrab(probe.keycode(XK_k), with_locks(ControlMask | Mod1Mask));
  other.ungrab(space, {ControlMask | ShiftMask});

  // Free, they are all had, each reporting under its own text and id.
  auto ch = registered({"Ctrl+Alt+K", kDefault, "F5"});
  tap("ctrl+alt+k");
  tap("F5");
  tap("ctrl+shift+space");
  wait_reports(*ch, 6);
  auto m = ch->messages();
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[0]["shortcut"], "Ctrl+Alt+K");
  EXPECT_EQ(m[2]["shortcut"], "F5");
  EXPECT_EQ(m[4]["shortcut"], kDefault);
  EXPECT_NE(m[0]["id"], m[2]["id"]);
  EXPECT_NE(m[2]["id"], m[4]["id"]);
  EXPECT_NE(m[0]["id"], m[4]["id"]);
}

TEST_F(GlobalShortcutX11, EachModifierIsTheKeyboardsOwn) {
  struct Case {
    std::string accelerator;
    std::string chord;  // in xdotool's key names
  };
  const std::vector<Case> cases = {
      {"Alt+F5", "alt+F5"},
      {"Option+Period", "alt+period"},
      {"Super+K", "super+k"},
      {"Meta+Escape", "super+Escape"},
      {"AltGr+Z", "ISO_Level3_Shift+z"},
      {"Ctrl+1", "ctrl+1"},
      {"Control+Shift+F12", "ctrl+shift+F12"},
      {"Ctrl+NumpadAdd", "ctrl+KP_Add"},
      {"AudioVolumeMute", "XF86AudioMute"},
      {"Ctrl+Alt+Shift+Super+X", "ctrl+alt+shift+super+x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    auto ch = registered({c.accelerator});
    tap(c.chord);
    expect_press_and_release(*ch, c.accelerator);
    ASSERT_TRUE(call("unregister", {{"shortcuts", {c.accelerator}}}).result->ok());
  }
}

TEST_F(GlobalShortcutX11, OtherChordsOfTheKeyAreNotReported) {
  auto ch = registered({kDefault});
  for (std::string chord : {"space", "ctrl+space", "shift+space", "ctrl+alt+shift+space", "super+ctrl+shift+space",
                            "ctrl+shift+a"}) {
    tap(chord);
  }
  tap("ctrl+shift+space");
  expect_press_and_release(*ch, kDefault);
}

TEST_F(GlobalShortcutX11, RegisteringAgainTakesTheNewChannelAndText) {
  auto first = registered({kDefault});
  auto second = registered({"ctrl+shift+space"});
  EXPECT_TRUE(is_registered("Shift+Control+Space"));
  tap("ctrl+shift+space");
  expect_press_and_release(*second, "ctrl+shift+space");
  EXPECT_TRUE(first->messages().empty());

  // One unregister, in any spelling, removes it; a second one has nothing left to do.
  for (int i = 0; i < 2; ++i) {
    auto a = call("unregister", {{"shortcuts", {"CmdOrCtrl+Shift+Space"}}});
    ASSERT_TRUE(a.result && a.result->ok()) << i;
  }
  EXPECT_FALSE(is_registered(kDefault));
  tap("ctrl+shift+space");
  auto later = registered({"F5"});
  tap("F5");
  expect_press_and_release(*later, "F5");
  EXPECT_EQ(second->messages().size(), 2u);
  EXPECT_TRUE(first->messages().empty());
}

// Nobody receives the reports of a page that has gone, so its keys go back to the desktop; the
// keys of the other window's page stay, and so does a key whose last registration came from it.
TEST_F(GlobalShortcutX11, APageThatGoesGivesItsKeysBack) {
  GlobalShortcutService* pages = svc_.get();
  ASSERT_NE(pages, nullptr);
  auto widget = registered({kDefault, "F5"}, "widget");
  auto main = registered({"Ctrl+Alt+K"}, "main");
  registered({"F5"}, "main");  // taken over by the main window's page
  pages->on_page_gone("widget");
  EXPECT_FALSE(is_registered(kDefault));
  EXPECT_TRUE(is_registered("F5"));
  EXPECT_TRUE(is_registered("Ctrl+Alt+K"));
  OtherClient other;
  EXPECT_TRUE(other.grab(other.keycode(XK_space), with_locks(ControlMask | ShiftMask)));
  other.ungrab(other.keycode(XK_space), with_locks(ControlMask | ShiftMask));
  tap("ctrl+alt+k");
  expect_press_and_release(*main, "Ctrl+Alt+K");
  EXPECT_TRUE(widget->messages().empty());

  pages->on_page_gone("main");
  EXPECT_FALSE(is_registered("F5"));
  EXPECT_FALSE(is_registered("Ctrl+Alt+K"));
  EXPECT_TRUE(other.grab(other.keycode(XK_k), with_locks(ControlMask | Mod1Mask)));
  EXPECT_TRUE(other.grab(other.keycode(XK_F5), with_locks(0)));
}

TEST_F(GlobalShortcutX11, RefusalsNameWhatWasWrong) {
  EXPECT_EQ(register_error({"Ctrl+Foo"}), "invalid shortcut \"Ctrl+Foo\": unknown key \"Foo\"");
  EXPECT_EQ(register_error({"F5", "RightControl"}), "invalid shortcut \"RightControl\": unknown key \"RightControl\"");
  EXPECT_FALSE(is_registered("F5"));
  // Xvfb's keyboard has no F13 key.
  EXPECT_EQ(register_error({"F13"}), "shortcut \"F13\" cannot be registered: its key is not on this keyboard");

  auto bad = [&](std::string_view command, const json& args) {
    auto a = call(command, args, std::make_shared<RecordingChannel>());
    return a.result && !a.result->ok() ? a.result->error() : "(no error)";
  };
  EXPECT_EQ(bad("register", {{"shortcuts", kDefault}, {"handler", {{"__vzChannel", 1}}}}),
            "invalid args `shortcuts` for command `register`: invalid type: string \"" + kDefault +
                "\", expected a sequence");
  EXPECT_EQ(bad("register", {{"shortcuts", {1}}, {"handler", {{"__vzChannel", 1}}}}),
            "invalid args `shortcuts` for command `register`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(bad("register", {{"handler", {{"__vzChannel", 1}}}}),
            "invalid args `shortcuts` for command `register`: command register missing required key shortcuts");
  EXPECT_EQ(bad("unregister", {{"shortcuts", {"Ctrl+"}}}), "invalid shortcut \"Ctrl+\": it has an empty part");
  EXPECT_EQ(bad("is_registered", {{"shortcut", "Hyper+A"}}), "invalid shortcut \"Hyper+A\": unknown key \"Hyper\"");
  auto no_channel = call("register", {{"shortcuts", {kDefault}}});
  ASSERT_TRUE(no_channel.result && !no_channel.result->ok());
  EXPECT_FALSE(is_registered(kDefault));
  EXPECT_FALSE(call("unregister_all", json::object()).handled);
}

TEST_F(GlobalShortcutX11, KeysMovedByAKeymapChangeAreGrabbedWhereTheyAre) {
  auto ch = registered({kDefault});
  OtherClient probe;
  const unsigned old_space = probe.keycode(XK_space);
  const unsigned old_a = probe.keycode(XK_a);
  // Space and A swap places.
  ASSERT_TRUE(change_keyboard({"keycode " + std::to_string(old_space) + " = a A",
                               "keycode " + std::to_string(old_a) + " = space"}));
  OtherClient after;
  ASSERT_EQ(after.keycode(XK_space), old_a);

  tap("ctrl+shift+a");  // the key where space was
  tap("ctrl+shift+space");
  expect_press_and_release(*ch, kDefault);
  // The old place was given back.
  EXPECT_TRUE(after.grab(old_space, with_locks(ControlMask | ShiftMask)));
}

TEST_F(GlobalShortcutX11, AKeyThatJoinsTheKeyboardCanBeRegistered) {
  OtherClient probe;
  unsigned spare = 0;
  for (unsigned code = 255; code > 8 && !spare; --code) {
    if (XkbKeycodeToKeysym(probe.dpy(), static_cast<KeyCode>(code), 0, 0) == NoSymbol &&
        XkbKeycodeToKeysym(probe.dpy(), static_cast<KeyCode>(code), 0, 1) == NoSymbol) {
      spare = code;
    }
  }
  ASSERT_NE(spare, 0u);
  EXPECT_EQ(register_error({"Shift+F13"}), "shortcut \"Shift+F13\" cannot be registered: its key is not on this keyboard");
  ASSERT_TRUE(change_keyboard({"keycode " + std::to_string(spare) + " = F13"}));
  auto ch = registered({"Shift+F13"});
  tap("shift+F13");
  expect_press_and_release(*ch, "Shift+F13");
}

}  // namespace
}  // namespace vz::shell
