/*
 * Holds X key grabs on the root window for chords, each a keycode plus a modifier mask. Grabs are
 * counted per chord in held_, so users of one chord share a single grab. X matches grabs on the
 * exact modifier state, so each chord is grabbed once for every combination of Caps, Num and
 * Scroll Lock. refresh_modifiers reads which Mod bits the keyboard gives Alt, Super, AltGr and the
 * locks; locate, lock_variants and chord_state use those bits, and the constructor runs it first.
 * X errors are caught with GDK's error trap.
 */
#include "x11_key_grabs.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <tuple>

namespace vz::shell {
namespace {

Display* xdisplay(GdkDisplay* d) { return GDK_DISPLAY_XDISPLAY(d); }
Window xroot(GdkDisplay* d) { return GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_display_get_default_screen(d))); }

}  // namespace

X11KeyGrabs::X11KeyGrabs(GdkDisplay* display)
    : display_(display), keymap_(gdk_keymap_get_for_display(display)) {
  // Must run before any locate or acquire, which read the modifier bits.
  refresh_modifiers();
}

X11KeyGrabs::~X11KeyGrabs() { release_all(); }

// For each of the eight rows of the X modifier map, asks GDK which keyvals each keycode types; the
// first row holding a wanted keysym gives the bit. Alt_L in row 3 gives 1 << 3, which is Mod1Mask.
// Returns whether any bit changed, which regrab uses.
bool X11KeyGrabs::refresh_modifiers() {
  XModifierKeymap* map = XGetModifierMapping(xdisplay(display_));
  // The modifier bit that a key typing `keysym` sets, or 0.
  auto bit_of = [&](std::initializer_list<guint> keysyms) -> unsigned {
    if (!map) return 0;
    for (guint wanted : keysyms) {
      for (int mod = 0; mod < 8; ++mod) {
        for (int i = 0; i < map->max_keypermod; ++i) {
          KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
          if (code == 0) continue;
          GdkKeymapKey* keys = nullptr;
          guint* vals = nullptr;
          gint n = 0;
          bool found = false;
          if (gdk_keymap_get_entries_for_keycode(keymap_, code, &keys, &vals, &n)) {
            for (gint k = 0; k < n && !found; ++k) found = vals[k] == wanted;
            g_free(keys);
            g_free(vals);
          }
          if (found) return 1u << mod;
        }
      }
    }
    return 0;
  };
  unsigned alt = bit_of({XK_Alt_L, XK_Alt_R});
  unsigned super = bit_of({XK_Super_L, XK_Super_R});
  unsigned altgr = bit_of({XK_ISO_Level3_Shift, XK_Mode_switch});
  unsigned num = bit_of({XK_Num_Lock});
  unsigned scroll = bit_of({XK_Scroll_Lock});
  if (map) XFreeModifiermap(map);
  // The usual places when a keyboard does not say.
  if (!alt) alt = Mod1Mask;
  if (!super) super = Mod4Mask;
  if (!altgr) altgr = Mod5Mask;
  auto before = std::tie(alt_, super_, altgr_, num_lock_, scroll_lock_);
  bool changed = before != std::tie(alt, super, altgr, num, scroll);
  alt_ = alt;
  super_ = super;
  altgr_ = altgr;
  num_lock_ = num;
  scroll_lock_ = scroll;
  return changed;
}

// Picks the entry with the smallest group, then level, then keycode. A keysym on keycode 38 at
// level 0 and on keycode 50 at level 1 gives 38. The chord's mask holds only the accelerator's own
// modifiers.
std::optional<XChord> X11KeyGrabs::locate(const Accelerator& acc) const {
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (!gdk_keymap_get_entries_for_keyval(keymap_, acc.keysym, &keys, &n) || n == 0) return std::nullopt;
  // The key that types it in the first group at the lowest level, as X's own lookup picks.
  const GdkKeymapKey* best = &keys[0];
  for (gint i = 1; i < n; ++i) {
    if (std::tie(keys[i].group, keys[i].level, keys[i].keycode) < std::tie(best->group, best->level, best->keycode)) {
      best = &keys[i];
    }
  }
  XChord chord;
  chord.keycode = best->keycode;
  // The keycode has been copied out, so the array is freed here.
  g_free(keys);
  if (acc.modifiers & kModControl) chord.mods |= ControlMask;
  if (acc.modifiers & kModShift) chord.mods |= ShiftMask;
  if (acc.modifiers & kModAlt) chord.mods |= alt_;
  if (acc.modifiers & kModSuper) chord.mods |= super_;
  if (acc.modifiers & kModAltGr) chord.mods |= altgr_;
  return chord;
}

// Every combination of the nonzero lock bits, without repeats. With Num Lock on Mod2 and no Scroll
// Lock it gives 0, Lock, Mod2 and Lock|Mod2; two locks sharing a bit add nothing twice.
std::vector<unsigned> X11KeyGrabs::lock_variants() const {
  std::vector<unsigned> variants = {0};
  for (unsigned lock : {static_cast<unsigned>(LockMask), num_lock_, scroll_lock_}) {
    if (lock == 0) continue;
    std::size_t n = variants.size();
    for (std::size_t i = 0; i < n; ++i) {
      unsigned v = variants[i] | lock;
      if (std::find(variants.begin(), variants.end(), v) == variants.end()) variants.push_back(v);
    }
  }
  return variants;
}

int X11KeyGrabs::acquire(XChord chord) {
  // A chord that is already held only gains a count, with no new X request.
  if (auto it = held_.find(chord); it != held_.end()) {
    ++it->second.count;
    return 0;
  }
  std::vector<unsigned> variants;
  // A lock bit that the chord itself holds adds nothing.
  for (unsigned v : lock_variants()) {
    unsigned m = chord.mods | v;
    if (std::find(variants.begin(), variants.end(), m) == variants.end()) variants.push_back(m);
  }
  // The grab errors arrive asynchronously. Popping the trap waits for them and returns the first
  // error code, or 0 when every variant was granted.
  gdk_x11_display_error_trap_push(display_);
  for (unsigned m : variants) {
    XGrabKey(xdisplay(display_), static_cast<int>(chord.keycode), m, xroot(display_), False, GrabModeAsync,
             GrabModeAsync);
  }
  int error = gdk_x11_display_error_trap_pop(display_);
  if (error != 0) {
    // Some variants may have been granted before one was refused.
    ungrab(chord, variants);
    return error;
  }
  held_[chord] = Held{1, std::move(variants)};
  return 0;
}

// An unknown chord is ignored, and the grab is dropped only when its last user releases it.
void X11KeyGrabs::release(XChord chord) {
  auto it = held_.find(chord);
  if (it == held_.end()) return;
  if (--it->second.count > 0) return;
  ungrab(chord, it->second.variants);
  held_.erase(it);
}

// Ignores the counts and drops every grab at once.
void X11KeyGrabs::release_all() {
  for (auto& [chord, held] : held_) ungrab(chord, held.variants);
  held_.clear();
}

void X11KeyGrabs::ungrab(XChord chord, const std::vector<unsigned>& variants) {
  // Releases only what this client holds; another client's grab of the same chord stays.
  gdk_x11_display_error_trap_push(display_);
  for (unsigned m : variants) XUngrabKey(xdisplay(display_), static_cast<int>(chord.keycode), m, xroot(display_));
  gdk_x11_display_error_trap_pop_ignored(display_);
  // That pop does not wait; the key must be free for others now, not at the loop's next flush.
  XFlush(xdisplay(display_));
}

// Keeps the low eight bits (Shift through Mod5), dropping pointer-button and keyboard-group bits,
// then clears the lock bits. State 0x2014 with Num Lock on Mod2 becomes 0x14 and then 0x4, which
// is ControlMask.
unsigned X11KeyGrabs::chord_state(unsigned state) const {
  return state & 0xFFu & ~(static_cast<unsigned>(LockMask) | num_lock_ | scroll_lock_);
}

}  // namespace vz::shell
