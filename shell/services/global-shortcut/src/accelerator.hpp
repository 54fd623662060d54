#pragma once
// Accelerator texts ("CommandOrControl+Shift+Space") read into modifiers and one key, with
// nothing of X in them but the key's keysym value.
#include <cstdint>
#include <string>
#include <string_view>

#include "vz/foundation/result.hpp"

namespace vz::shell {

enum AcceleratorModifier : unsigned {
  kModControl = 1u << 0,
  kModShift = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
  kModAltGr = 1u << 4,
};

struct Accelerator {
  unsigned modifiers = 0;  // AcceleratorModifier bits
  std::uint32_t keysym = 0;
  bool operator==(const Accelerator&) const = default;
};

// Every refusal reads `invalid shortcut "TEXT": ` and the reason.
inline constexpr std::string_view kErrInvalidShortcut = "invalid shortcut ";
inline constexpr std::string_view kReasonEmpty = "it is empty";
inline constexpr std::string_view kReasonEmptyPart = "it has an empty part";
inline constexpr std::string_view kReasonUnknownKey = "unknown key ";
inline constexpr std::string_view kReasonNoKey = "it has modifiers but no key";
inline constexpr std::string_view kReasonTwoKeys = "it has more than one key: ";

Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace vz::shell
