#pragma once
// The opener ("shell"): `open` hands an address to the desktop's default handler for it (the
// browser for web addresses), and only an address of the opener's pattern
// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ ; anything else is refused with the reason.
// Its page script sends clicks on links with target "_blank" to web, mail and telephone
// addresses to the opener instead of the web view.
#include <memory>
#include <string>
#include <string_view>

#include "vz/foundation/result.hpp"
#include "vz/shell/service.hpp"

namespace vz::shell {

std::shared_ptr<Service> make_opener_service();

// Whether the opener may open `address`: success, or the refusal text that says why.
Status check_opener_address(std::string_view address);

inline constexpr std::string_view kOpenerSchemeText =
    "address not allowed: the opener opens only mailto:, tel:, http:// and https:// addresses";
inline constexpr std::string_view kOpenerShapeText =
    "address not allowed: after mailto:, tel:, http:// or https:// an address must go on with a letter, digit or "
    "underscore and at least one more character on the same line";
inline constexpr std::string_view kOpenerNulText = "address not allowed: it contains a NUL character";
inline constexpr std::string_view kOpenerWithText =
    "opening with a named application is not supported: addresses open in the desktop's default handler";
// Followed by the desktop's reason, with the address itself left out.
inline constexpr std::string_view kOpenerLaunchPrefix = "cannot open the address: ";

}  // namespace vz::shell
