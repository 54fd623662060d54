/*
 * Turns an accelerator text into an Accelerator. The text is split at every '+', and each part is
 * trimmed of spaces and tabs and lowercased. A part is looked up first among the modifier names,
 * then as a patterned key (letter, digit, F-key, numpad digit), then in the named-key table.
 * Modifier bits are OR-ed together, and exactly one part must name a key, whose keysym becomes the
 * result. Every failure returns an error built by refusal, which quotes the whole text and gives a
 * reason.
 */
#include "accelerator.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <optional>
#include <vector>

namespace vz::shell {
namespace {

// One name-to-value pair of a lookup table. Names are stored lowercase because they are compared
// against the lowered part.
struct Named {
  std::string_view name;
  std::uint32_t value;
};

// "CommandOrControl" is Control here, as on every system without a Command key. "Command" and
// "Meta" name the key in the Command key's place, the logo key, which X calls Super.
constexpr Named kModifiers[] = {
    {"commandorcontrol", kModControl}, {"commandorctrl", kModControl}, {"cmdorcontrol", kModControl},
    {"cmdorctrl", kModControl},        {"control", kModControl},       {"ctrl", kModControl},
    {"shift", kModShift},              {"alt", kModAlt},               {"option", kModAlt},
    {"altgr", kModAltGr},              {"super", kModSuper},           {"meta", kModSuper},
    {"command", kModSuper},            {"cmd", kModSuper},
};

// Named keys that patterned_key does not cover. Several spellings share one keysym, such as "esc"
// and "escape", and punctuation may be written as the character itself or as a word.
constexpr Named kKeys[] = {
    {"space", XK_space},
    {"enter", XK_Return},
    {"return", XK_Return},
    {"tab", XK_Tab},
    {"escape", XK_Escape},
    {"esc", XK_Escape},
    {"backspace", XK_BackSpace},
    {"delete", XK_Delete},
    {"del", XK_Delete},
    {"insert", XK_Insert},
    {"home", XK_Home},
    {"end", XK_End},
    {"pageup", XK_Prior},
    {"pagedown", XK_Next},
    {"up", XK_Up},
    {"arrowup", XK_Up},
    {"down", XK_Down},
    {"arrowdown", XK_Down},
    {"left", XK_Left},
    {"arrowleft", XK_Left},
    {"right", XK_Right},
    {"arrowright", XK_Right},
    {"printscreen", XK_Print},
    {"pause", XK_Pause},
    {"contextmenu", XK_Menu},
    {"-", XK_minus},
    {"minus", XK_minus},
    {"=", XK_equal},
    {"equal", XK_equal},
    {",", XK_comma},
    {"comma", XK_comma},
    {".", XK_period},
    {"period", XK_period},
    {"/", XK_slash},
    {"slash", XK_slash},
    {"\\", XK_backslash},
    {"backslash", XK_backslash},
    {";", XK_semicolon},
    {"semicolon", XK_semicolon},
    {"'", XK_apostrophe},
    {"quote", XK_apostrophe},
    {"`", XK_grave},
    {"backquote", XK_grave},
    {"[", XK_bracketleft},
    {"bracketleft", XK_bracketleft},
    {"]", XK_bracketright},
    {"bracketright", XK_bracketright},
    {"numpadadd", XK_KP_Add},
    {"numpadsubtract", XK_KP_Subtract},
    {"numpadmultiply", XK_KP_Multiply},
    {"numpaddivide", XK_KP_Divide},
    {"numpaddecimal", XK_KP_Decimal},
    {"numpadenter", XK_KP_Enter},
    {"audiovolumeup", XF86XK_AudioRaiseVolume},
    {"volumeup", XF86XK_AudioRaiseVolume},
    {"audiovolumedown", XF86XK_AudioLowerVolume},
    {"volumedown", XF86XK_AudioLowerVolume},
    {"audiovolumemute", XF86XK_AudioMute},
    {"volumemute", XF86XK_AudioMute},
    {"mediaplaypause", XF86XK_AudioPlay},
    {"mediastop", XF86XK_AudioStop},
    {"mediatracknext", XF86XK_AudioNext},
    {"medianexttrack", XF86XK_AudioNext},
    {"mediatrackprevious", XF86XK_AudioPrev},
    {"mediaprevioustrack", XF86XK_AudioPrev},
};

// Lowers ASCII only: any other byte, including UTF-8 bytes, passes unchanged, so the locale never
// affects a match.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Strips spaces and tabs from the ends only. Inner whitespace stays, so "Page Up" becomes "page
// up", which is an unknown key, not "pageup".
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Letters, digits, F1-F24 and the numpad digits, alone or in the web's key-code spelling.
std::optional<std::uint32_t> patterned_key(const std::string& k) {
  // The keysyms for a to z and 0 to 9 run in order, so the offset gives the keysym; "c" is XK_a +
  // 2. Because the name is already lowered, "C" gives XK_c.
  auto letter_or_digit = [](std::string_view s) -> std::optional<std::uint32_t> {
    if (s.size() != 1) return std::nullopt;
    if (s[0] >= 'a' && s[0] <= 'z') return XK_a + static_cast<std::uint32_t>(s[0] - 'a');
    if (s[0] >= '0' && s[0] <= '9') return XK_0 + static_cast<std::uint32_t>(s[0] - '0');
    return std::nullopt;
  };
  if (auto v = letter_or_digit(k)) return v;
  // Yields the text after the prefix only when something follows it. So "f" alone is never read as
  // an F-key; it has already matched as the letter f above.
  auto rest = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (k.size() > prefix.size() && k.compare(0, prefix.size(), prefix) == 0) return std::string_view(k).substr(prefix.size());
    return std::nullopt;
  };
  // "keya" gives XK_a and "digit5" gives XK_5. "numpad7" gives XK_KP_0 + 7, because the keypad
  // digit keysyms also run in order.
  if (auto r = rest("key"); r && r->size() == 1 && (*r)[0] >= 'a' && (*r)[0] <= 'z') return letter_or_digit(*r);
  if (auto r = rest("digit"); r && r->size() == 1 && (*r)[0] >= '0' && (*r)[0] <= '9') return letter_or_digit(*r);
  if (auto r = rest("numpad"); r && r->size() == 1 && (*r)[0] >= '0' && (*r)[0] <= '9') {
    return XK_KP_0 + static_cast<std::uint32_t>((*r)[0] - '0');
  }
  // One or two digits with no leading zero: "f12" gives n = 12 and so XK_F1 + 11. "f0" and "f05"
  // stop at the leading zero, and "f25" computes 25 and falls through to nullopt.
  if (auto r = rest("f"); r && !r->empty() && r->size() <= 2 && (*r)[0] != '0') {
    unsigned n = 0;
    for (char c : *r) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
  }
  return std::nullopt;
}

// Linear scan in table order; the name must match exactly.
std::optional<std::uint32_t> find(const Named* table, std::size_t n, const std::string& name) {
  for (std::size_t i = 0; i < n; ++i) {
    if (table[i].name == name) return table[i].value;
  }
  return std::nullopt;
}

// For example, "Ctrl+" gives: invalid shortcut "Ctrl+": it has an empty part.
Error refusal(std::string_view text, std::string_view reason) {
  std::string s(kErrInvalidShortcut);
  s.append("\"").append(text).append("\": ").append(reason);
  return err(std::move(s));
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  out.append(s).append("\"");
  return out;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  // A text of only spaces and tabs is refused here as empty. Splitting it would give one empty
  // part and the other reason.
  if (trimmed(text).empty()) return refusal(text, kReasonEmpty);
  std::vector<std::string_view> parts;
  // Every '+' ends a part, so n pluses give n + 1 parts. "Ctrl++A" gives "Ctrl", "" and "A", and
  // is refused for its empty part.
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    parts.push_back(trimmed(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Accelerator acc;
  std::optional<std::string_view> key_part;
  // Modifiers may come before or after the key. A repeated modifier sets the same bit again, so
  // "Shift+Shift+A" equals "Shift+A".
  for (std::string_view part : parts) {
    if (part.empty()) return refusal(text, kReasonEmptyPart);
    std::string name = lowered(part);
    if (auto m = find(kModifiers, std::size(kModifiers), name)) {
      acc.modifiers |= *m;
      continue;
    }
    // The key table holds none of the patterned names, so trying the patterns first changes no
    // result.
    std::optional<std::uint32_t> sym = patterned_key(name);
    if (!sym) sym = find(kKeys, std::size(kKeys), name);
    // An unknown part is reported as written, before any two-key check, so "A+Foo" reports the
    // unknown key "Foo".
    if (!sym) return refusal(text, std::string(kReasonUnknownKey) + quoted(part));
    // "A+B" is refused with: it has more than one key: "A" and "B".
    if (key_part) return refusal(text, std::string(kReasonTwoKeys) + quoted(*key_part) + " and " + quoted(part));
    key_part = part;
    acc.keysym = *sym;
  }
  // Reached by a text of modifiers alone, such as "Ctrl+Shift".
  if (!key_part) return refusal(text, kReasonNoKey);
  return acc;
}

}  // namespace vz::shell
