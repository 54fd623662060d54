/*
 * Registers inject_text, which reads a required text and an optional restoreDelayMs and passes
 * them to the engine's injection with the main-thread and paste services, answering null.
 */
#include "vz/app/commands.hpp"
#include "vz/engine/inject.hpp"
#include "vz/foundation/fatal.hpp"

namespace vz::app {

namespace {
constexpr char kCommand[] = "inject_text";
}

void register_injection_commands(CommandTable& table, InjectionServices services) {
  VZ_CHECK(services.main_thread && services.paste, "inject_text without its services");
  table.add(kCommand, RunsOn::Wait, [services](const Args& args) -> Result<JsonText> {
    VZ_TRY(std::string text, take_string(args, kCommand, "text"));
    // An absent restoreDelayMs falls back to the engine's default delay.
    VZ_TRY(auto delay, take_optional_u64(args, kCommand, "restoreDelayMs"));
    VZ_TRY_STATUS(engine::inject_text(*services.main_thread, *services.paste, std::move(text),
                                      delay.value_or(engine::DEFAULT_RESTORE_DELAY_MS)));
    return kJsonNull;
  });
}

}  // namespace vz::app
