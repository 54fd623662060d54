#pragma once
// Passive key grabs on the root window of GDK's X11 display. A chord is grabbed once for each
// combination of the lock modifiers (Caps Lock, Num Lock, Scroll Lock when mapped), since X
// matches a grab's modifiers exactly and a lit lock would otherwise hide the key.
#include <gdk/gdk.h>

#include <compare>
#include <map>
#include <optional>
#include <vector>

#include "accelerator.hpp"

namespace vz::shell {

// An accelerator as this keyboard has it: a key code and the X modifier mask of the chord.
struct XChord {
  unsigned keycode = 0;
  unsigned mods = 0;
  auto operator<=>(const XChord&) const = default;
};

class X11KeyGrabs {
 public:
  explicit X11KeyGrabs(GdkDisplay* display);
  ~X11KeyGrabs();
  X11KeyGrabs(const X11KeyGrabs&) = delete;
  X11KeyGrabs& operator=(const X11KeyGrabs&) = delete;

  // Reads the modifier map again (after a keyboard change); true when the modifiers that
  // chords are made of, or the lock modifiers, moved.
  bool refresh_modifiers();

  // Nothing when no key of the current keymap types the accelerator's keysym.
  std::optional<XChord> locate(const Accelerator& acc) const;

  // Grabs every lock variant of `chord` (a chord held already is only counted again). On an X
  // error nothing of it stays grabbed and the error code is answered; 0 on success.
  int acquire(XChord chord);
  // Gives up one hold of `chord`; the grabs go when its last hold does.
  void release(XChord chord);
  void release_all();

  // The chord modifiers of an event's state: lock modifiers and pointer buttons left out.
  unsigned chord_state(unsigned state) const;

 private:
  struct Held {
    int count = 0;
    std::vector<unsigned> variants;  // as grabbed, so that the same ones are given back
  };
  void ungrab(XChord chord, const std::vector<unsigned>& variants);
  std::vector<unsigned> lock_variants() const;

  GdkDisplay* display_;
  GdkKeymap* keymap_;
  unsigned alt_ = 0, super_ = 0, altgr_ = 0;
  unsigned num_lock_ = 0, scroll_lock_ = 0;
  std::map<XChord, Held> held_;
};

}  // namespace vz::shell
