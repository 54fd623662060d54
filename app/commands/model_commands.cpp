#include <nlohmann/json.hpp>

#include "vz/app/runtime.hpp"
#include "vz/engine/download.hpp"
#include "vz/engine/models.hpp"

namespace vz::app {

void register_model_commands(CommandTable& table) {
  table.add("list_local_models", RunsOn::MainThread, [](const Args&, const CommandContext&) -> Result<JsonText> {
    auto names = engine::list_local_models(engine::process_environment());
    if (!names) return std::move(names).take_error();
    return nlohmann::json(names.value()).dump();
  });

  table.add("model_path", RunsOn::MainThread, [](const Args& args, const CommandContext&) -> Result<JsonText> {
    auto name = take_string(args, "model_path", "name");
    if (!name) return std::move(name).take_error();
    auto path = engine::model_path(engine::process_environment(), name.value());
    if (!path) return std::move(path).take_error();
    return json_string(path.value());
  });

  table.add("download_model", RunsOn::Runtime, [](const Args& args, const CommandContext& ctx) -> Result<JsonText> {
    auto url = take_string(args, "download_model", "url");
    if (!url) return std::move(url).take_error();
    auto file = take_string(args, "download_model", "file");
    if (!file) return std::move(file).take_error();
    VZ_CHECK(ctx.download != nullptr, "download_model without download settings");
    auto path = engine::download_model(*ctx.download, engine::process_environment(), url.value(), file.value());
    if (!path) return std::move(path).take_error();
    return json_string(path.value());
  });
}

}  // namespace vz::app
