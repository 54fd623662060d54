// The accelerator texts that the hot-key setting can hold: what each means, and why the others
// are refused.
#include "accelerator.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace vz::shell {
namespace {

// One parsing case: the text as typed, the modifier mask it must give as an OR of the kMod flags
// (0 when it names no modifier, as for "F1"), and the X keysym of its one key.
struct Parses {
  std::string text;
  unsigned modifiers;
  std::uint32_t keysym;
};

TEST(Accelerator, ReadsEveryFormTheSettingCanHold) {
  // One-letter aliases for the modifier flags keep each case on one line; W is kModSuper and G is
  // kModAltGr.
  const unsigned C = kModControl, S = kModShift, A = kModAlt, W = kModSuper, G = kModAltGr;
  const std::vector<Parses> cases = {
      // The default setting, as the interface sends it.
      {"CommandOrControl+Shift+Space", C | S, XK_space},
      // Every spelling of each modifier, in any letter case and order.
      {"CmdOrCtrl+A", C, XK_a},
      {"CommandOrCtrl+a", C, XK_a},
      {"CmdOrControl+Z", C, XK_z},
      {"Control+Shift+K", C | S, XK_k},
      {"ctrl+shift+k", C | S, XK_k},
      {"Shift+Ctrl+K", C | S, XK_k},
      {"Alt+F4", A, XK_F4},
      {"Option+Tab", A, XK_Tab},
      {"AltGr+E", G, XK_e},
      {"Super+L", W, XK_l},
      {"Meta+L", W, XK_l},
      {"Command+L", W, XK_l},
      {"Cmd+L", W, XK_l},
      {"Ctrl+Alt+Shift+Super+X", C | A | S | W, XK_x},
      {"Ctrl+Ctrl+X", C, XK_x},
      // Letters and digits, also in the web's key-code spelling.
      {"Ctrl+KeyQ", C, XK_q},
      {"Ctrl+1", C, XK_1},
      {"Alt+0", A, XK_0},
      {"Ctrl+Digit7", C, XK_7},
      // Function keys.
      {"F1", 0, XK_F1},
      {"f9", 0, XK_F9},
      {"Shift+F12", S, XK_F12},
      {"F13", 0, XK_F13},
      {"Ctrl+F24", C, XK_F24},
      // Named keys.
      {"Space", 0, XK_space},
      {"Ctrl+Enter", C, XK_Return},
      {"Ctrl+Return", C, XK_Return},
      {"Ctrl+Escape", C, XK_Escape},
      {"Ctrl+Esc", C, XK_Escape},
      {"Ctrl+Backspace", C, XK_BackSpace},
      {"Ctrl+Delete", C, XK_Delete},
      {"Ctrl+Del", C, XK_Delete},
      {"Ctrl+Insert", C, XK_Insert},
      {"Ctrl+Home", C, XK_Home},
      {"Ctrl+End", C, XK_End},
      {"Ctrl+PageUp", C, XK_Prior},
      {"Ctrl+PageDown", C, XK_Next},
      {"Ctrl+Up", C, XK_Up},
      {"Ctrl+ArrowDown", C, XK_Down},
      {"Ctrl+Left", C, XK_Left},
      {"Ctrl+ArrowRight", C, XK_Right},
      {"PrintScreen", 0, XK_Print},
      {"Pause", 0, XK_Pause},
      {"Ctrl+ContextMenu", C, XK_Menu},
      {"Ctrl+-", C, XK_minus},
      {"Ctrl+Minus", C, XK_minus},
      {"Ctrl+=", C, XK_equal},
      {"Ctrl+,", C, XK_comma},
      {"Ctrl+.", C, XK_period},
      {"Ctrl+Period", C, XK_period},
      {"Ctrl+/", C, XK_slash},
      {"Ctrl+\\", C, XK_backslash},
      {"Ctrl+;", C, XK_semicolon},
      {"Ctrl+'", C, XK_apostrophe},
      {"Ctrl+`", C, XK_grave},
      {"Ctrl+[", C, XK_bracketleft},
      {"Ctrl+BracketRight", C, XK_bracketright},
      {"Ctrl+Numpad5", C, XK_KP_5},
      {"Ctrl+NumpadAdd", C, XK_KP_Add},
      {"NumpadEnter", 0, XK_KP_Enter},
      {"AudioVolumeMute", 0, XF86XK_AudioMute},
      {"MediaPlayPause", 0, XF86XK_AudioPlay},
      {"MediaTrackNext", 0, XF86XK_AudioNext},
      // Spaces around the parts, as typed into a text field.
      {"Ctrl + Shift + Space", C | S, XK_space},
      {" Alt+F2 ", A, XK_F2},
  };
  // Each case is checked alone, and the text is streamed into every failure message, so a broken
  // spelling is named in the output instead of only failing the loop.
  for (const auto& c : cases) {
    auto r = parse_accelerator(c.text);
    // ASSERT rather than EXPECT: a failed parse ends the test here, before r is read through ->
    // for its fields.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(r->keysym, c.keysym) << c.text;
  }
}

// A refusal is checked by its whole message, not just by its failing, so the reason each text
// gives is pinned down too.
TEST(Accelerator, RefusesWithATextThatNamesIt) {
  // Pairs of input text and the reason expected after the common prefix; with several keys the
  // reason names the first two, as "A" and "B" for "Ctrl+A+B".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "it is empty"},
      {"   ", "it is empty"},
      // The default setting itself is no accelerator: the interface maps it before sending.
      {"RightControl", "unknown key \"RightControl\""},
      {"rightcontrol", "unknown key \"rightcontrol\""},
      {"Ctrl+Shift", "it has modifiers but no key"},
      {"Shift", "it has modifiers but no key"},
      {"Ctrl+", "it has an empty part"},
      {"+A", "it has an empty part"},
      {"Ctrl++", "it has an empty part"},
      {"Ctrl+Foo", "unknown key \"Foo\""},
      {"Ctrl+Hyper+A", "unknown key \"Hyper\""},
      {"F0", "unknown key \"F0\""},
      {"F25", "unknown key \"F25\""},
      {"F01", "unknown key \"F01\""},
      {"Ctrl+AB", "unknown key \"AB\""},
      {"Ctrl+KeyAB", "unknown key \"KeyAB\""},
      {"Ctrl+Digit", "unknown key \"Digit\""},
      {"Ctrl+é", "unknown key \"é\""},
      {"Ctrl+A+B", "it has more than one key: \"A\" and \"B\""},
      {"Space+Ctrl+Enter", "it has more than one key: \"Space\" and \"Enter\""},
  };
  for (const auto& [text, reason] : cases) {
    auto r = parse_accelerator(text);
    ASSERT_FALSE(r.ok()) << text;
    // The prefix quotes the input unchanged: for "   " the message is invalid shortcut "   ": it
    // is empty, three spaces kept although the reason calls it empty.
    EXPECT_EQ(r.error(), "invalid shortcut \"" + text + "\": " + reason);
  }
}

// Parsed accelerators compare by meaning: a and b differ in modifier spelling, order and letter
// case but give the same modifiers and key.
TEST(Accelerator, SpellingsOfOneChordAreEqual) {
  auto a = parse_accelerator("CommandOrControl+Shift+Space");
  auto b = parse_accelerator("shift+ctrl+space");
  auto c = parse_accelerator("Ctrl+Space");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(*a, *b);
  // c lacks Shift, so the same key with a smaller modifier set must not compare equal.
  EXPECT_NE(*a, *c);
}

}  // namespace
}  // namespace vz::shell
