#pragma once
// System-wide hot keys on X11: "plugin:global-shortcut|register", "unregister" and
// "is_registered", with each press and release of a registered accelerator reported on the
// channel it was registered with as {shortcut, id, state: "Pressed" | "Released"}.
#include <memory>
#include <string_view>

#include "vz/shell/service.hpp"

namespace vz::shell {

inline constexpr std::string_view kGlobalShortcutServiceName = "global-shortcut";

// Beside its commands, what the shell asks of it (through the hook it is registered with).
class GlobalShortcutService : public Service {
 public:
  // Nobody can receive the reports of a page that has gone: its keys go back to the desktop.
  virtual void on_page_gone(std::string_view window_label) = 0;
};

// Works on GDK's default display, which must be open (on X11) before this is called and stay
// open as long as the service lives; everything of it runs on the main thread. On a display
// that is not X11 every registration is refused.
std::shared_ptr<GlobalShortcutService> make_global_shortcut_service();

}  // namespace vz::shell
