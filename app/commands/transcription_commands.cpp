#include <optional>
#include <string>
#include <vector>

#include "samples_arg.hpp"
#include "vz/app/runtime.hpp"
#include "vz/engine/transcribe.hpp"

namespace vz::app {

namespace {

constexpr const char* kCommand = "transcribe_samples";

Result<JsonText> transcribe_body(const Args& args, const CommandContext&) {
  auto samples = take_f32_array(args, kCommand, "samples");
  if (!samples.ok()) return std::move(samples).take_error();
  auto model_path = take_string(args, kCommand, "modelPath");
  if (!model_path.ok()) return std::move(model_path).take_error();
  auto language = take_optional_string(args, kCommand, "language");
  if (!language.ok()) return std::move(language).take_error();

  auto text = engine::transcribe_samples(engine::process_model_cache(), samples.value(), model_path.value(),
                                         language.value());
  if (!text.ok()) return std::move(text).take_error();
  return json_string(text.value());
}

}  // namespace

void register_transcription_commands(CommandTable& table) {
  table.add(kCommand, RunsOn::Runtime, transcribe_body);
}

}  // namespace vz::app
