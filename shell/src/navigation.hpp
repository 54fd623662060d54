#pragma once
// What a window of ours does with a navigation of its page: the program's windows stay on the
// program's pages, so that an undecorated window (no title bar, no back button) can never be
// led somewhere the user cannot get back from.
#include <string>
#include <string_view>

namespace vz::shell {

enum class NavigationVerdict {
  Allow,      // one of our pages (or the window had already left them)
  ToBrowser,  // a web address: the system's browser opens it, the window stays
  Refuse,     // anything else: nothing happens
};

// `view_uri` is what the view reports at the decision: the page shown, or the address of a load
// that the program (or a test's driver) started itself, which the view reports from the start.
// `method` is the request's method, empty when the view gives none.
NavigationVerdict navigation_verdict(std::string_view view_uri, std::string_view target, std::string_view method);

// The standard-error line (after "[shell] ") for a navigation that was not done:
// "the page of the <label> window tried to leave the program's pages; refused", or
// "...; the address goes to the browser". The address is left out: it may carry a sign-in state.
inline constexpr std::string_view kLeavingRefused = "refused";
inline constexpr std::string_view kLeavingToBrowser = "the address goes to the browser";
std::string navigation_note(std::string_view label, NavigationVerdict verdict);

// An address of our pages' origin: vz://localhost/..., and blob:vz://localhost/... (data that
// our pages made, such as the exports).
bool is_own_address(std::string_view uri);

}  // namespace vz::shell
