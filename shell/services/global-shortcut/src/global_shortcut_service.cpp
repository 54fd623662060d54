/*
 * Implements the global-shortcut service on top of X11KeyGrabs. Register parses each text, locates
 * the accelerator on the current keyboard as a keycode and modifier mask, grabs it on the root
 * window and stores one Registration per distinct accelerator in regs_. A GDK filter on the root
 * window passes each key press and release to on_key, which matches it against the chords and
 * sends a JSON report down the registering page's channel. On a keymap change every registration
 * is located and grabbed again. When the display is not X11, grabs_ stays null and register
 * refuses.
 */
#include "vz/shell/global_shortcut_service.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accelerator.hpp"
#include "vz/shell/seams.hpp"
#include "x11_key_grabs.hpp"

namespace vz::shell {
namespace {

// The command names, bound to their handlers in the constructor.
constexpr std::string_view kRegister = "register";
constexpr std::string_view kUnregister = "unregister";
constexpr std::string_view kIsRegistered = "is_registered";

constexpr std::string_view kErrNoX11 = "global shortcuts need an X11 display";
// Each of these follows `shortcut "TEXT" `.
constexpr std::string_view kErrTaken = "is already in use by another application";
constexpr std::string_view kErrNotOnKeyboard = "cannot be registered: its key is not on this keyboard";
constexpr std::string_view kErrGrabFailed = "cannot be registered: X error ";

// For example, about("Ctrl+A", kErrTaken) gives: shortcut "Ctrl+A" is already in use by another
// application.
std::string about(std::string_view text, std::string_view what) {
  std::string s = "shortcut \"";
  s.append(text).append("\" ").append(what);
  return s;
}

// The accelerator texts of `key`: a string, or with `many` an array of strings.
Result<std::vector<std::string>> take_texts(const app::Args& args, std::string_view command, std::string_view key,
                                            bool many) {
  auto v = args.value(key);
  // A lookup error and an absent key are told apart: the result fails, or holds a null pointer.
  if (!v.ok()) return err(app::arg_error(command, key, v.error()));
  if (!v.value()) return err(app::missing_key_error(command, key));
  const nlohmann::json& j = **v;
  std::vector<std::string> out;
  // With many false the vector holds exactly one text, which do_is_registered reads with front().
  if (!many) {
    if (!j.is_string()) return err(app::arg_error(command, key, app::invalid_type(j, "a string")));
    out.push_back(j.get<std::string>());
    return out;
  }
  // An empty array passes and gives no texts. Register with [] still needs a handler channel and
  // an X11 display, then changes nothing.
  if (!j.is_array()) return err(app::arg_error(command, key, app::invalid_type(j, "a sequence")));
  for (const auto& e : j) {
    if (!e.is_string()) return err(app::arg_error(command, key, app::invalid_type(e, "a string")));
    out.push_back(e.get<std::string>());
  }
  return out;
}

// One per distinct accelerator. The id comes from next_id_ when the registration is stored and is
// never reused. pressed is set by a matching press and cleared by a release or a regrab, so
// reports alternate Pressed and Released.
struct Registration {
  std::uint64_t id = 0;
  std::string text;  // as registered: the reports carry it
  Accelerator acc;
  std::shared_ptr<ChannelSender> channel;
  std::string window;           // of the page whose channel it is
  std::optional<XChord> chord;  // none while this keyboard has no key for it
  bool pressed = false;
};

class GlobalShortcuts final : public GlobalShortcutService {
 public:
  GlobalShortcuts() {
    // The commands are added before the display check, so the service answers on any display.
    // Every X path then treats a null grabs_ as meaning there is no X11.
    commands_.add_now(std::string(kRegister), [this](const ServiceCall& c) { return do_register(c); })
        .add_now(std::string(kUnregister), [this](const ServiceCall& c) { return do_unregister(c); })
        .add_now(std::string(kIsRegistered), [this](const ServiceCall& c) { return do_is_registered(c); });
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    display_ = display;
    grabs_ = std::make_unique<X11KeyGrabs>(display);
    // Without it a held key repeats as release-press pairs, each of which would be reported.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(display), True, &supported);
    if (!supported) std::fprintf(stderr, "[global-shortcut] detectable auto-repeat is not supported by the X server\n");
    root_ = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    // The filter and the signal both carry this, so the destructor must remove them.
    gdk_window_add_filter(root_, &GlobalShortcuts::filter, this);
    keys_changed_ = g_signal_connect(gdk_keymap_get_for_display(display), "keys-changed",
                                     G_CALLBACK(&GlobalShortcuts::on_keys_changed), this);
  }

  // The signal and the filter go first, so no callback reaches a half-destroyed object. Then the
  // grabs are given back and the display is flushed so the requests are sent.
  ~GlobalShortcuts() override {
    if (!display_) return;
    g_signal_handler_disconnect(gdk_keymap_get_for_display(display_), keys_changed_);
    gdk_window_remove_filter(root_, &GlobalShortcuts::filter, this);
    grabs_.reset();  // gives the grabs back
    gdk_display_flush(display_);
  }

  std::string_view name() const override { return kGlobalShortcutServiceName; }

  const ServiceCommands& commands() const override { return commands_; }

 private:
  // Matches by modifier bits and keysym, so "Ctrl+A" and "control+a" find the same registration.
  Registration* find(const Accelerator& acc) {
    for (auto& r : regs_) {
      if (r.acc == acc) return &r;
    }
    return nullptr;
  }

  // All or nothing: every accelerator parses and is grabbed, or none is registered. One that
  // is registered already (in any spelling) keeps its grab and takes the new text and channel,
  // so that a reloaded page gets its reports again.
  Result<JsonText> do_register(const ServiceCall& call) {
    // Argument errors are checked, and reported, before the missing-X11 refusal.
    VZ_TRY(auto texts, take_texts(call.args, call.command, "shortcuts", true));
    VZ_TRY(auto channel, call.channel("handler"));
    if (!grabs_) return err(std::string(kErrNoX11));
    // Duplicates within one call collapse. ["Ctrl+A", "control+a"] leaves one entry, with the text
    // "control+a".
    std::vector<std::pair<std::string, Accelerator>> wanted;
    for (const auto& t : texts) {
      VZ_TRY(auto acc, parse_accelerator(t));
      auto same = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.second == acc; });
      if (same != wanted.end()) {
        same->first = t;  // the later spelling wins, as a later registration would
      } else {
        wanted.emplace_back(t, acc);
      }
    }
    std::vector<Registration> fresh;
    // Releases only this call's grabs. Each fresh registration has a chord, because it is stored
    // only after locate succeeded.
    auto undo = [&] {
      for (auto& f : fresh) grabs_->release(*f.chord);
    };
    for (const auto& [text, acc] : wanted) {
      // An accelerator that is already registered takes no new grab. Its text and channel are
      // updated only after every new grab has succeeded, so a refused call changes nothing.
      if (find(acc)) continue;
      auto chord = grabs_->locate(acc);
      if (!chord) {
        undo();
        return err(about(text, kErrNotOnKeyboard));
      }
      // acquire returns an X error code. BadAccess means another client already grabs the chord,
      // or one of its lock variants.
      if (int code = grabs_->acquire(*chord); code != 0) {
        undo();
        return err(about(text, code == BadAccess ? std::string(kErrTaken) : std::string(kErrGrabFailed) + std::to_string(code)));
      }
      // The id is given below, once nothing can fail, so a refused call uses up no ids.
      fresh.push_back(Registration{0, text, acc, channel, std::string(call.window_label), chord, false});
    }
    // The fresh registrations are not yet in regs_, so this loop touches only earlier ones.
    for (const auto& [text, acc] : wanted) {
      if (Registration* r = find(acc)) {
        r->text = text;
        r->channel = channel;
        r->window = std::string(call.window_label);
      }
    }
    // Ids are handed out in the order of the texts.
    for (auto& f : fresh) {
      f.id = next_id_++;
      regs_.push_back(std::move(f));
    }
    return app::kJsonNull;
  }

  // Texts that are not registered are passed over: the caller wants them gone, and they are.
  Result<JsonText> do_unregister(const ServiceCall& call) {
    // Every text is parsed before any is removed, so one bad text leaves all registrations as they
    // were.
    VZ_TRY(auto texts, take_texts(call.args, call.command, "shortcuts", true));
    std::vector<Accelerator> accs;
    for (const auto& t : texts) {
      VZ_TRY(auto acc, parse_accelerator(t));
      accs.push_back(acc);
    }
    for (const auto& acc : accs) {
      // Each accelerator is in regs_ at most once, so the loop breaks after erasing, which also
      // stops it using the invalidated iterator.
      for (auto it = regs_.begin(); it != regs_.end(); ++it) {
        if (it->acc != acc) continue;
        // A registration may have no chord after a keymap change, and then nothing is held for it.
        if (it->chord) grabs_->release(*it->chord);
        regs_.erase(it);
        break;
      }
    }
    return app::kJsonNull;
  }

  void on_page_gone(std::string_view window_label) override {
    // Every registration of that window goes, and each one's grab is released.
    std::erase_if(regs_, [&](const Registration& r) {
      if (r.window != window_label) return false;
      if (r.chord) grabs_->release(*r.chord);
      return true;
    });
  }

  // Answers by accelerator, so any spelling of a registered shortcut gives "true". A text that
  // does not parse is an error, not "false".
  Result<JsonText> do_is_registered(const ServiceCall& call) {
    VZ_TRY(auto texts, take_texts(call.args, call.command, "shortcut", false));
    VZ_TRY(auto acc, parse_accelerator(texts.front()));
    return std::string(find(acc) ? "true" : "false");
  }

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* e = static_cast<XEvent*>(xevent);
    if (e->type == KeyPress || e->type == KeyRelease) static_cast<GlobalShortcuts*>(self)->on_key(e->xkey);
    // Continuing lets GDK go on handling the event; only key events are looked at.
    return GDK_FILTER_CONTINUE;
  }

  void on_key(const XKeyEvent& ev) {
    std::vector<std::pair<std::shared_ptr<ChannelSender>, std::string>> reports;
    if (ev.type == KeyPress) {
      // Lock bits are stripped, so Caps Lock or Num Lock being on does not stop a match. Other
      // modifiers must match exactly, so Ctrl+Shift+A does not fire Ctrl+A.
      const unsigned state = grabs_->chord_state(ev.state);
      for (auto& r : regs_) {
        // A press while pressed is the key repeating.
        if (!r.chord || r.chord->keycode != ev.keycode || r.chord->mods != state || r.pressed) continue;
        r.pressed = true;
        reports.emplace_back(r.channel, report(r, "Pressed"));
      }
    } else {
      // The release counts whatever modifiers are still down: they may go up first.
      for (auto& r : regs_) {
        if (!r.chord || r.chord->keycode != ev.keycode || !r.pressed) continue;
        r.pressed = false;
        reports.emplace_back(r.channel, report(r, "Released"));
      }
    }
    // Sent after the table is done with, in case a receiver calls back into the service.
    for (auto& [channel, message] : reports) channel->send(std::move(message));
  }

  static JsonText report(const Registration& r, const char* state) {
    // nlohmann's default object orders keys, so a report reads
    // {"id":3,"shortcut":"Ctrl+A","state":"Pressed"}. The replace handler keeps invalid UTF-8 in
    // the text from throwing.
    nlohmann::json j = {{"shortcut", r.text}, {"id", r.id}, {"state", state}};
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  // Connected only when there is an X11 display, so grabs_ is set here.
  static void on_keys_changed(GdkKeymap*, gpointer self) { static_cast<GlobalShortcuts*>(self)->regrab(); }

  // The keys, or the modifiers, have moved: grab each registration where it now is.
  void regrab() {
    // Refreshed first, so that locate builds chords with the new modifier bits.
    bool modifiers_moved = grabs_->refresh_modifiers();
    std::vector<std::optional<XChord>> now;
    bool moved = modifiers_moved;
    for (const auto& r : regs_) {
      now.push_back(grabs_->locate(r.acc));
      moved = moved || now.back() != r.chord;
    }
    // When no chord and no modifier bit changed, the existing grabs stay.
    if (!moved) return;
    // Drops every grab regardless of counts; each registration then acquires once. pressed is
    // cleared because the held key's release may no longer match.
    grabs_->release_all();
    for (std::size_t i = 0; i < regs_.size(); ++i) {
      Registration& r = regs_[i];
      r.pressed = false;
      r.chord = now[i];
      if (!r.chord) {
        // The registration stays without a chord and never fires. A later keymap change that
        // brings its key back locates it and grabs it again.
        std::fprintf(stderr, "[global-shortcut] %s\n", about(r.text, "is off: its key left the keyboard").c_str());
        continue;
      }
      if (int code = grabs_->acquire(*r.chord); code != 0) {
        std::fprintf(stderr, "[global-shortcut] %s\n",
                     about(r.text, "is off: the keyboard changed and it could not be grabbed again").c_str());
        r.chord.reset();
      }
    }
  }

  ServiceCommands commands_;
  // Null when the display is not X11, and then the destructor does nothing.
  GdkDisplay* display_ = nullptr;
  GdkWindow* root_ = nullptr;
  gulong keys_changed_ = 0;
  std::unique_ptr<X11KeyGrabs> grabs_;
  std::vector<Registration> regs_;
  // Starts at 1, so every stored id is positive.
  std::uint64_t next_id_ = 1;
};

}  // namespace

std::shared_ptr<GlobalShortcutService> make_global_shortcut_service() { return std::make_shared<GlobalShortcuts>(); }

}  // namespace vz::shell
