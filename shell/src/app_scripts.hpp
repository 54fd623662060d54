#pragma once
// The shell's own scripts in every page of ours, run before the page's scripts.
#include <string>
#include <string_view>

#include "vz/app/command_table.hpp"

namespace vz::shell {

// The window's label, fixed for the page's life.
inline std::string label_script(std::string_view label) {
  return "Object.defineProperty(window,\"__VZ_LABEL__\",{value:" + app::json_string(label) +
         ",writable:false,enumerable:true,configurable:false});";
}

// The maker's service origin, for a test build pointed at a loopback stand-in: the page takes it
// in place of the one it was built with (the security policy admits the same one).
inline std::string service_origin_script(std::string_view origin) {
  return "Object.defineProperty(window,\"__VZ_SERVICE_ORIGIN__\",{value:" + app::json_string(origin) +
         ",writable:false,enumerable:false,configurable:false});";
}

// A left-button press inside an element of the class "drag" and outside any "no-drag" asks the
// shell to move the window with the pointer; the second press of a double-click does not, so
// that the page still sees its double-clicks.
inline constexpr std::string_view kDragScript = R"JS((function () {
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || e.detail > 1) return;
    var t = e.target;
    if (t && t.nodeType !== 1) t = t.parentElement;
    if (!t || !t.closest) return;
    if (t.closest(".drag") && !t.closest(".no-drag")) window.webkit.messageHandlers.vzDrag.postMessage(null);
  }, true);
})();)JS";

}  // namespace vz::shell
