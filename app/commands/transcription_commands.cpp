/*
 * Registers transcribe_samples on the compute lane. It decodes the samples array into floats,
 * reads the model path and the optional language, and answers with the engine's transcript as a
 * JSON string.
 */
#include <optional>
#include <string>
#include <vector>

#include "samples_arg.hpp"
#include "vz/app/commands.hpp"
#include "vz/engine/transcribe.hpp"
#include "vz/foundation/fatal.hpp"

namespace vz::app {

namespace {
constexpr const char* kCommand = "transcribe_samples";
}  // namespace

void register_transcription_commands(CommandTable& table, TranscriptionServices services) {
  VZ_CHECK(services.models != nullptr, "transcribe_samples without a model cache");
  table.add(kCommand, RunsOn::Compute, [models = services.models](const Args& args) -> Result<JsonText> {
    // Arguments are read in this order, so a bad samples array is reported before a missing
    // modelPath.
    VZ_TRY(auto samples, take_f32_array(args, kCommand, "samples"));
    VZ_TRY(std::string model_path, take_string(args, kCommand, "modelPath"));
    VZ_TRY(auto language, take_optional_string(args, kCommand, "language"));
    VZ_TRY(std::string text, engine::transcribe_samples(*models, samples, model_path, language));
    return json_string(text);
  });
}

}  // namespace vz::app
