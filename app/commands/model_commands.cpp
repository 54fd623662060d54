/*
 * Registers three model commands that share one immutable copy of the services. Listing local
 * models and resolving a model path run on the main thread, while download_model runs on the
 * transfer lane and answers with the path the engine returns.
 */
#include <nlohmann/json.hpp>

#include "vz/app/commands.hpp"
#include "vz/engine/download.hpp"
#include "vz/engine/models.hpp"
#include "vz/foundation/fatal.hpp"

namespace vz::app {

void register_model_commands(CommandTable& table, ModelServices services) {
  VZ_CHECK(services.env != nullptr, "model commands without an environment");
  // With one shared copy, all three handlers reach the same services without each lambda holding
  // its own copy of them.
  auto shared = std::make_shared<const ModelServices>(std::move(services));

  table.add("list_local_models", RunsOn::MainThread, [shared](const Args&) -> Result<JsonText> {
    VZ_TRY(auto names, engine::list_local_models(shared->env));
    return nlohmann::json(names).dump();
  });

  table.add("model_path", RunsOn::MainThread, [shared](const Args& args) -> Result<JsonText> {
    VZ_TRY(std::string name, take_string(args, "model_path", "name"));
    VZ_TRY(std::string path, engine::model_path(shared->env, name));
    return json_string(path);
  });

  table.add("download_model", RunsOn::Transfer, [shared](const Args& args) -> Result<JsonText> {
    VZ_TRY(std::string url, take_string(args, "download_model", "url"));
    VZ_TRY(std::string file, take_string(args, "download_model", "file"));
    VZ_TRY(std::string path, engine::download_model(shared->download, shared->env, url, file));
    return json_string(path);
  });
}

}  // namespace vz::app
