#include <cstdio>

#include "vz/app/runtime.hpp"
#include "vz/engine/inject.hpp"
#include "vz/platform/desktop.hpp"

namespace vz::app {

namespace {
constexpr char kCommand[] = "inject_text";
}

void register_injection_commands(CommandTable& table) {
  table.add(kCommand, RunsOn::Runtime, [](const Args& args, const CommandContext& ctx) -> Result<JsonText> {
    auto text = take_string(args, kCommand, "text");
    if (!text) return std::move(text).take_error();
    auto delay = take_optional_u64(args, kCommand, "restoreDelayMs");
    if (!delay) return std::move(delay).take_error();
    VZ_CHECK(ctx.main_thread != nullptr && ctx.paste != nullptr, "inject_text without its backends");
    Status pasted = engine::inject_text(*ctx.main_thread, *ctx.paste, std::move(text).value(),
                                        delay.value().value_or(engine::DEFAULT_RESTORE_DELAY_MS));
    if (!pasted) return std::move(pasted).take_error();
    return kJsonNull;
  });
}

void install_injection(Runtime& runtime) {
  // Without a display the toolkit stays unconnected: the clipboard then cannot be opened and
  // the permission check refuses each paste with a message that says why.
  platform::init_desktop_toolkit();
  runtime.paste = engine::make_paste_backend(runtime.main_thread, platform::make_x11_clipboard(),
                                             platform::make_xtest_keys(), platform::make_xtest_permission());
}

}  // namespace vz::app
