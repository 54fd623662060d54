// X11 desktop backends: the GTK clipboard (CLIPBOARD selection), XTEST key strokes, and the
// check that the display offers XTEST.
#include "vz/platform/linux/x11_desktop.hpp"
#include "vz/platform/linux/keymap.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Xlib's own status type is a macro that would hide ours.
#undef Status

namespace vz::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long an other client may take to answer one step of a clipboard read. The main thread
// waits for it, so it is short; a client that does not answer counts as holding no text.
constexpr auto kSelectionStepTimeout = std::chrono::milliseconds(1000);

const char kNoClipboard[] = "The selected clipboard is not supported with the current system configuration.";

// Errors of our own connections are collected here instead of ending the process; errors of
// any other connection (the toolkit's) go to the handler that was installed before.
struct ErrorTrap {
  Display* dpy;
  XErrorHandler previous;
  bool failed = false;
};
ErrorTrap* g_trap = nullptr;

int trap_handler(Display* d, XErrorEvent* e) {
  if (g_trap && d == g_trap->dpy) {
    g_trap->failed = true;
    return 0;
  }
  return g_trap && g_trap->previous ? g_trap->previous(d, e) : 0;
}

// Runs `f` on `dpy` and answers whether the server reported no error for it.
template <class F>
bool without_x_errors(Display* dpy, F&& f) {
  ErrorTrap trap{dpy, nullptr};
  trap.previous = XSetErrorHandler(trap_handler);
  ErrorTrap* outer = g_trap;
  g_trap = &trap;
  bool ok = f();
  XSync(dpy, False);
  g_trap = outer;
  XSetErrorHandler(trap.previous);
  return ok && !trap.failed;
}

std::string latin1_to_utf8(const unsigned char* p, std::size_t n) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] < 0x80) {
      s += static_cast<char>(p[i]);
    } else {
      s += static_cast<char>(0xC0 | (p[i] >> 6));
      s += static_cast<char>(0x80 | (p[i] & 0x3F));
    }
  }
  return s;
}

// Reads another client's CLIPBOARD over a connection of its own, so that the wait is a plain
// blocking wait: running the toolkit's loop here would let other queued work (another paste
// among it) run in the middle of this one.
class SelectionReader {
 public:
  ~SelectionReader() {
    if (dpy_) XCloseDisplay(dpy_);
  }

  // Opens the connection ahead of the first read; a failure is tried again by the reads.
  void prepare(const char* display_name) { (void)connect(display_name); }

  std::optional<std::string> read(const char* display_name) {
    if (!connect(display_name)) return std::nullopt;
    if (XGetSelectionOwner(dpy_, clipboard_) == None) return std::nullopt;
    if (auto t = convert(utf8_)) return t;
    if (auto t = convert(XA_STRING)) return latin1_to_utf8(reinterpret_cast<const unsigned char*>(t->data()), t->size());
    return std::nullopt;
  }

 private:
  bool connect(const char* name) {
    if (dpy_) return true;
    dpy_ = XOpenDisplay(name);
    if (!dpy_) return false;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, win_, PropertyChangeMask);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    incr_ = XInternAtom(dpy_, "INCR", False);
    prop_ = XInternAtom(dpy_, "VZ_CLIPBOARD_READ", False);
    return true;
  }

  bool wait_event(int type, XEvent* ev, Clock::time_point deadline) {
    for (;;) {
      while (XCheckTypedWindowEvent(dpy_, win_, type, ev)) {
        if (type != PropertyNotify) return true;
        if (ev->xproperty.atom == prop_ && ev->xproperty.state == PropertyNewValue) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
  }

  // The property's bytes, deleting it; nothing when it is missing or not 8-bit data.
  std::optional<std::string> take_property(Atom* type_out) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    *type_out = None;
    if (XGetWindowProperty(dpy_, win_, prop_, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &n,
                           &after, &data) != Success) {
      return std::nullopt;
    }
    *type_out = type;
    std::optional<std::string> out;
    if (type != None && (format == 8 || type == incr_)) {
      out.emplace(format == 8 ? std::string(reinterpret_cast<char*>(data), n) : std::string());
    }
    if (data) XFree(data);
    return out;
  }

  std::optional<std::string> convert(Atom target) {
    XSync(dpy_, True);  // drops late answers of an earlier read that timed out
    XDeleteProperty(dpy_, win_, prop_);
    XConvertSelection(dpy_, clipboard_, target, prop_, win_, CurrentTime);
    XEvent ev;
    if (!wait_event(SelectionNotify, &ev, Clock::now() + kSelectionStepTimeout)) return std::nullopt;
    if (ev.xselection.property == None) return std::nullopt;  // the owner has no such form
    Atom type = None;
    auto first = take_property(&type);
    if (!first) return std::nullopt;
    // Some owners answer every request with what they hold; only data of the asked-for type is text.
    if (type != incr_) return type == target ? first : std::nullopt;
    // Large contents come in pieces, each announced by a new value of the property. The value
    // that announced the pieces may still be queued; its property is gone by now.
    std::string all;
    for (;;) {
      if (!wait_event(PropertyNotify, &ev, Clock::now() + kSelectionStepTimeout)) return std::nullopt;
      auto piece = take_property(&type);
      if (type == None) continue;
      if (!piece || type != target) return std::nullopt;
      if (piece->empty()) return all;
      all += *piece;
    }
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  Atom clipboard_ = None, utf8_ = None, incr_ = None, prop_ = None;
};

struct OwnedText {
  std::string text;
};

void provide_text(GtkClipboard*, GtkSelectionData* data, guint, gpointer owned) {
  const auto& t = static_cast<OwnedText*>(owned)->text;
  gtk_selection_data_set_text(data, t.data(), static_cast<gint>(t.size()));
}

void release_text(GtkClipboard*, gpointer owned) { delete static_cast<OwnedText*>(owned); }

class X11Clipboard final : public Clipboard {
 public:
  // On the main thread, at start: what the first paste would otherwise set up (the toolkit's
  // widget machinery, which the clipboard's own hidden widget needs, and the connection that
  // reads other clients' text) is set up now, so the first paste is as quick as every later one.
  X11Clipboard() {
    if (!gtk_clipboard()) return;
    GtkWidget* warm = gtk_invisible_new();
    gtk_widget_realize(warm);
    gtk_widget_destroy(warm);
    reader_.prepare(gdk_display_get_name(gdk_display_get_default()));
  }

  Status open() override {
    if (!gtk_clipboard()) return err(kNoClipboard);
    return {};
  }

  std::optional<std::string> read_text() override {
    GtkClipboard* cb = gtk_clipboard();
    if (!cb) return std::nullopt;
    GdkDisplay* display = gdk_display_get_default();
    // When one of our own windows owns the selection the toolkit answers from memory at once,
    // without a round trip through the server or its loop. The toolkit also keeps stand-ins for
    // other clients' windows; an owner of that kind is somebody else.
    GdkWindow* owner = gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (owner && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN) {
      gchar* t = gtk_clipboard_wait_for_text(cb);
      if (!t) return std::nullopt;
      std::string s(t);
      g_free(t);
      return s;
    }
    return reader_.read(gdk_display_get_name(display));
  }

  Status write_text(std::string_view text) override {
    GtkClipboard* cb = gtk_clipboard();
    if (!cb) return err(kNoClipboard);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    auto* owned = new OwnedText{std::string(text)};
    gboolean ok = gtk_clipboard_set_with_data(cb, targets, static_cast<guint>(n), provide_text, release_text, owned);
    gtk_target_table_free(targets, n);
    gtk_target_list_unref(list);
    if (!ok) {
      delete owned;  // the toolkit keeps it only once it owns the selection
      return err("Unknown error while interacting with the clipboard: gtk_clipboard_set_with_data returned false");
    }
    return {};
  }

 private:
  static GtkClipboard* gtk_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  }

  SelectionReader reader_;
};

constexpr char kNoDisplayText[] =
    "an X11 session is required to type into other apps: no X display could be opened (DISPLAY is unset or "
    "unreachable); start VeziriVivur from an X11 desktop session, then try again";

std::string no_xtest_text(const std::string& display) {
  return "the XTEST extension of the X server is required to type into other apps: display " + display +
         " does not offer it; restart the X server with XTEST enabled (it is on unless the server is "
         "started with \"-extension XTEST\"), then quit and reopen the app";
}

// The keys of the paste stroke in the current keyboard map.
struct PasteKeys {
  unsigned control = 0;
  unsigned v = 0;      // 0: no key types "v"
  unsigned spare = 0;  // then: a code without symbols that can be lent the symbol, or 0
  int per_code = 0;
};

// The connection that key strokes are synthesized on. Opened when the backends are made (on the
// main thread, at start) and kept, with the keyboard map already read, so that the first paste
// finds them ready; the map is read again whenever the server reports that it changed.
class XTestConnection {
 public:
  XTestConnection() { (void)open(); }
  ~XTestConnection() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  XTestConnection(const XTestConnection&) = delete;
  XTestConnection& operator=(const XTestConnection&) = delete;

  // Whether input can be synthesized; the text says what is missing. Without a display at
  // start, each check tries again.
  Status check() {
    if (!dpy_ && !open()) return err(kNoDisplayText);
    if (!has_xtest_) return err(no_xtest_text(name_));
    return {};
  }

  Display* display() const { return dpy_; }

  // The paste keys of the map as it is now: every notice the server sent before this call has
  // been read, so a change made before the paste is seen.
  const PasteKeys& keys() {
    XSync(dpy_, False);
    while (XEventsQueued(dpy_, QueuedAlready) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        if (ev.xmapping.request == MappingKeyboard) stale_ = true;
      }
    }
    if (stale_) scan();
    return keys_;
  }

 private:
  bool open() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return false;
    int ev = 0, er = 0, maj = 0, min = 0;
    has_xtest_ = XTestQueryExtension(dpy_, &ev, &er, &maj, &min);
    name_ = DisplayString(dpy_);
    if (has_xtest_) scan();
    return true;
  }

  void scan() {
    stale_ = false;
    keys_ = PasteKeys{};
    keys_.control = XKeysymToKeycode(dpy_, XK_Control_L);
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy_, &min, &max);
    KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min), max - min + 1, &per);
    if (!syms) return;
    std::vector<std::uint32_t> table(static_cast<std::size_t>(max - min + 1) * per);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint32_t>(syms[i]);
    XFree(syms);
    KeymapView map{static_cast<unsigned>(min), static_cast<unsigned>(max - min + 1), static_cast<unsigned>(per),
                   table.data()};
    keys_.per_code = per;
    if (auto code = find_keycode_for(map, XK_v)) {
      keys_.v = *code;
    } else if (auto spare = find_spare_keycode(map)) {
      keys_.spare = *spare;
    }
  }

  Display* dpy_ = nullptr;
  bool has_xtest_ = false;
  bool stale_ = true;
  std::string name_;
  PasteKeys keys_;
};

// One paste's event source on the kept connection. When no key of the current map types "v", a
// key code without symbols is lent the symbol for the stroke and given back afterwards.
class XTestSource final : public KeySource {
 public:
  explicit XTestSource(std::shared_ptr<XTestConnection> connection) : connection_(std::move(connection)) {
    const PasteKeys& keys = connection_->keys();
    control_ = keys.control;
    v_ = keys.v;
    if (v_ == 0 && keys.spare != 0) lend(keys.spare, keys.per_code);
  }

  ~XTestSource() override {
    if (lent_code_) {
      // Every symbol of the lent code was none before.
      std::vector<KeySym> none(static_cast<std::size_t>(per_code_), NoSymbol);
      without_x_errors(dpy(), [&] {
        XChangeKeyboardMapping(dpy(), lent_code_, per_code_, none.data(), 1);
        return true;
      });
    }
  }

  bool send(PasteKey key, bool down) override {
    const unsigned code = key == PasteKey::Control ? control_ : v_;
    if (code == 0) return false;
    return without_x_errors(dpy(), [&] { return XTestFakeKeyEvent(dpy(), code, down ? True : False, CurrentTime) != 0; });
  }

 private:
  Display* dpy() const { return connection_->display(); }

  void lend(unsigned code, int per_code) {
    per_code_ = per_code;
    std::vector<KeySym> with_v(static_cast<std::size_t>(per_code), NoSymbol);
    with_v[0] = XK_v;
    if (per_code > 1) with_v[1] = XK_V;
    bool ok = without_x_errors(dpy(), [&] {
      XChangeKeyboardMapping(dpy(), static_cast<int>(code), per_code_, with_v.data(), 1);
      return true;
    });
    if (!ok) return;
    lent_code_ = static_cast<int>(code);
    v_ = code;
  }

  std::shared_ptr<XTestConnection> connection_;
  unsigned control_ = 0;
  unsigned v_ = 0;
  int lent_code_ = 0;
  int per_code_ = 0;
};

class XTestKeys final : public KeySynth {
 public:
  explicit XTestKeys(std::shared_ptr<XTestConnection> connection) : connection_(std::move(connection)) {}

  std::unique_ptr<KeySource> create_source() override {
    if (!connection_->check()) return nullptr;
    return std::make_unique<XTestSource>(connection_);
  }

 private:
  std::shared_ptr<XTestConnection> connection_;
};

class XTestPermission final : public InputPermission {
 public:
  explicit XTestPermission(std::shared_ptr<XTestConnection> connection) : connection_(std::move(connection)) {}
  Status check() override { return connection_->check(); }

 private:
  std::shared_ptr<XTestConnection> connection_;
};

}  // namespace

std::shared_ptr<Clipboard> make_x11_clipboard() { return std::make_shared<X11Clipboard>(); }
std::shared_ptr<KeySynth> make_xtest_keys() { return make_xtest_input().keys; }
std::shared_ptr<InputPermission> make_xtest_permission() { return make_xtest_input().permission; }

XTestInput make_xtest_input() {
  auto connection = std::make_shared<XTestConnection>();
  return XTestInput{std::make_shared<XTestKeys>(connection), std::make_shared<XTestPermission>(connection)};
}

}  // namespace vz::platform
