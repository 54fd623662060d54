/*
 * Checks which key code the keymap search picks to type v and, when no key types it, which code it
 * offers as spare. Each case lays out its symbols per code, starting at code 8.
 */
#include <gtest/gtest.h>

#include "vz/platform/linux/keymap.hpp"

namespace vz::platform {
namespace {

constexpr std::uint32_t v = 0x76, V = 0x56, a = 0x61, A = 0x41, cyr_em = 0x6cd, x = 0x78;

struct Case {
  const char* name;
  unsigned per_code;
  std::vector<std::uint32_t> syms;  // codes 8, 9, 10, ...
  std::optional<unsigned> v_code;
  std::optional<unsigned> spare;
};

TEST(Keymap, ChoosesTheKeyThatTypesVAndASpareCode) {
  const std::vector<Case> cases = {
      {"plain level", 2, {a, A, v, V, x, 0}, 9, std::nullopt},
      {"shifted level counts too; the last candidate wins", 2, {v, V, a, A, V, v}, 10, std::nullopt},
      {"only groups past the first carry it", 4, {a, A, v, V, 0, 0, 0, 0}, std::nullopt, 9},
      {"no v at all; the highest empty code is lent", 2, {0, 0, a, A, 0, 0, cyr_em, 0}, std::nullopt, 10},
      {"a code with a symbol on a later level is not spare", 3, {a, A, 0, 0, 0, x}, std::nullopt, std::nullopt},
      {"a one-level map", 1, {a, v, x}, 9, std::nullopt},
  };
  for (const auto& c : cases) {
    // The code count is the symbol count divided by per_code. Six symbols at two per code give
    // codes 8, 9 and 10, so the first case expects v at code 9.
    KeymapView map{8, static_cast<unsigned>(c.syms.size() / c.per_code), c.per_code, c.syms.data()};
    EXPECT_EQ(find_keycode_for(map, v), c.v_code) << c.name;
    // A spare code is only asked for when no key types v.
    if (!c.v_code) {
      EXPECT_EQ(find_spare_keycode(map), c.spare) << c.name;
    }
  }
}

}  // namespace
}  // namespace vz::platform
