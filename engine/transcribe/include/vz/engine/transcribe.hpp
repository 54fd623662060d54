#pragma once
// Local transcription with whisper.cpp, with the last loaded model kept for the next call.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vz/foundation/poison_mutex.hpp"
#include "vz/foundation/result.hpp"

struct whisper_context;

namespace vz::engine {

// A loaded model, shared by the cache and every transcription that uses it; whisper_free runs
// when the last holder lets go.
using RecogniserContext = std::shared_ptr<whisper_context>;

class ModelCache {
 public:
  // Loads the model at a NUL-terminated path; empty when the file cannot be loaded.
  using Loader = std::function<RecogniserContext(const char* path)>;

  explicit ModelCache(Loader loader);

  // The cached context when `model_path` is byte for byte the last loaded path; otherwise a new
  // load, which replaces the entry only when it succeeds. The lock is held for the whole load.
  Result<RecogniserContext> acquire(std::string_view model_path);

 private:
  struct Entry {
    std::string path;
    RecogniserContext context;
  };
  Loader loader_;
  PoisonMutex<std::optional<Entry>> entry_;
};

// Loads with the fixed context parameters; empty on failure.
RecogniserContext load_whisper_model(const char* path);

// The transcript of 16 kHz mono samples, or an error text.
Result<std::string> transcribe_samples(ModelCache& cache, std::span<const float> samples,
                                       std::string_view model_path,
                                       const std::optional<std::string>& language);

// The text of the recogniser's non-zero return codes of whisper_full_with_state.
std::string full_error_text(int code);

// Unicode white space removed from both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vz::engine
