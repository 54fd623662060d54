#pragma once
// Downloads that our pages offer (the history and dictionary exports): each lands in the user's
// download folder under the name the page gave it, numbered instead of replacing a file that
// is there. Every other download is cancelled.
#include <webkit2/webkit2.h>

namespace vz::shell {

class Shell;

// Once, on the main thread, when the web context is made.
void handle_downloads(Shell& shell, WebKitWebContext* context);

}  // namespace vz::shell
