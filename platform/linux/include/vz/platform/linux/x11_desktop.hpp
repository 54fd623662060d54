#pragma once
// The X11 desktop backends. The toolkit must have been initialised on the main thread (by the
// program's or harness's main) before they are used; without an X display the clipboard
// cannot be opened and the permission check refuses each paste with a message that says why.
#include <memory>

#include "vz/platform/desktop.hpp"

namespace vz::platform {

// A clipboard whose open() fails when the toolkit has no display.
std::shared_ptr<Clipboard> make_x11_clipboard();
std::shared_ptr<KeySynth> make_xtest_keys();
std::shared_ptr<InputPermission> make_xtest_permission();

}  // namespace vz::platform
