#pragma once
// The dialog service ("dialog"): message, open and save dialogs of GTK, each modal to the window
// of the page that asked, answered when the user closes it. Its page script turns the page's
// alert and confirm into native dialogs. Arguments and answers are in this folder's README.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>

#include "vz/shell/service.hpp"

namespace vz::shell {

// `parent_of` names the GTK window of a page's window label (null when it has none); it is asked
// on the main thread when a dialog opens.
std::shared_ptr<Service> make_dialog_service(std::function<GtkWindow*(std::string_view window_label)> parent_of);

}  // namespace vz::shell
