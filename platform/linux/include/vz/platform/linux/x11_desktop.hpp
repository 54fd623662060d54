#pragma once
// The X11 desktop backends. The toolkit must have been initialised on the main thread (by the
// program's or harness's main) before they are used; without an X display the clipboard
// cannot be opened and the permission check refuses each paste with a message that says why.
#include <memory>

#include "vz/platform/desktop.hpp"

namespace vz::platform {

// On the main thread, at start: each of these sets up now what its first use would otherwise
// set up, so that the first paste is as quick as every later one.

// A clipboard whose open() fails when the toolkit has no display.
std::shared_ptr<Clipboard> make_x11_clipboard();

// XTEST key strokes and the check that the display offers them, over one connection that is
// opened now and kept, with the keyboard map read now and again whenever the server reports a
// change. Without a display now, each check tries to open one again.
struct XTestInput {
  std::shared_ptr<KeySynth> keys;
  std::shared_ptr<InputPermission> permission;
};
XTestInput make_xtest_input();
// Each over a connection of its own.
std::shared_ptr<KeySynth> make_xtest_keys();
std::shared_ptr<InputPermission> make_xtest_permission();

}  // namespace vz::platform
