#pragma once
// Web addresses that a page of ours opens in a new browsing context (`window.open`): they go to
// the desktop's default handler; an https address that no handler takes (no browser installed)
// is shown in a plain window of its own instead. That window is none of the program's: another,
// ephemeral web context without our schemes, no scripts of ours, no bridge, no automation.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace vz::shell {

class Shell;

// The "create" signal of a program window's web view. Never makes a view for the page itself,
// so the page gets no handle on what opens.
WebKitWebView* open_new_browsing_context(WebKitWebView* view, WebKitNavigationAction* action, Shell* shell);

// Shows `https_uri` in a plain window of its own; false when the address is no https address.
bool open_plain_window(Shell& shell, const std::string& https_uri);

// What a plain window does with a navigation to `uri`.
enum class PlainNavigation { kLoad, kDeepLink, kRefuse };
PlainNavigation plain_navigation(std::string_view uri);

}  // namespace vz::shell
