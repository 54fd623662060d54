#pragma once
// Choosing key codes from a core X keyboard map, kept apart from Xlib so the rules can be tested
// on fixed maps.
#include <cstdint>
#include <optional>
#include <vector>

namespace vz::platform {

// Key codes first..first+count-1, each with `per_code` key symbols (group 1 plain, group 1
// shifted, group 2 plain, ...); 0 is no symbol.
struct KeymapView {
  unsigned first = 0;
  unsigned count = 0;
  unsigned per_code = 0;
  const std::uint32_t* syms = nullptr;

  std::uint32_t sym(unsigned code, unsigned level) const {
    return syms[(code - first) * per_code + level];
  }
};

// The code that gives `keysym` on its plain or shifted level; the highest such code wins.
std::optional<unsigned> find_keycode_for(const KeymapView& map, std::uint32_t keysym);
// The highest code that has no symbol at all, free to lend for a moment.
std::optional<unsigned> find_spare_keycode(const KeymapView& map);

}  // namespace vz::platform
