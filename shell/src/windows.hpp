#pragma once
// The operations of one window that the window service, the second-launch callback and the
// drag regions use. Main thread only.
#include <nlohmann/json.hpp>

#include "shell.hpp"
#include "window_options.hpp"

namespace vz::shell {

void window_show(ShellWindow& w);
void window_hide(ShellWindow& w);
bool window_is_visible(const ShellWindow& w);
void window_minimize(ShellWindow& w);
void window_unminimize(ShellWindow& w);
bool window_is_minimized(const ShellWindow& w);
// Raises the window and gives it the keyboard focus when it is shown; a hidden window stays so.
void window_focus(ShellWindow& w);
bool window_is_focused(const ShellWindow& w);
void window_set_size(ShellWindow& w, const TaggedSize& size);
void window_set_position(ShellWindow& w, const TaggedPosition& position);
void window_set_always_on_top(ShellWindow& w, bool on);
void window_toggle_maximize(ShellWindow& w);
// Moves the window with the pointer, from the button press that is still held on its web view;
// false when no press is held.
bool window_start_drag(ShellWindow& w);

int window_scale(const ShellWindow& w);
// Physical pixels: {"width", "height"} / {"x", "y"}.
nlohmann::json window_inner_size(const ShellWindow& w);
nlohmann::json window_outer_size(const ShellWindow& w);
nlohmann::json window_inner_position(const ShellWindow& w);
nlohmann::json window_outer_position(const ShellWindow& w);
nlohmann::json monitor_json(GdkMonitor* monitor);

}  // namespace vz::shell
