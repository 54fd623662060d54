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
  // Loads the model at a NUL-terminated path, or answers why it cannot (the text that follows
  // "load model: ").
  using Loader = std::function<Result<RecogniserContext>(const char* path)>;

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

inline constexpr char kLoadFailedText[] = "Failed to create a new whisper context.";
inline constexpr char kNotRegularFileText[] = "the model path is not a regular file";

// Loads with the fixed context parameters, after checking that the path names a regular file
// (links followed) and that the file is a consistent model, so that the recogniser's loader
// never meets sizes it does not expect: kNotRegularFileText for anything but a regular file,
// kLoadFailedText for a file that is missing, unreadable or not a consistent model (the
// reason goes to standard error).
Result<RecogniserContext> load_whisper_model(const char* path);

// Samples must be finite and at most this large in magnitude (audio lies within 1): larger
// ones overflow the recogniser's spectrogram arithmetic.
inline constexpr float kMaxSampleMagnitude = 1000000.0f;
inline constexpr char kStalledText[] =
    "transcribe: the recogniser stopped moving forward through the audio";

// The transcript of 16 kHz mono samples, or an error text. Samples that are not finite or are
// larger than kMaxSampleMagnitude are refused. Decoding is bounded: the recogniser decodes at
// most 220 tokens per 30-second window at each of its six fallback temperatures, and its
// window may move on by as little as 20 ms; after one window per second of audio (and one
// more) it is stopped and the call answers kStalledText.
Result<std::string> transcribe_samples(ModelCache& cache, std::span<const float> samples,
                                       std::string_view model_path,
                                       const std::optional<std::string>& language);

// The decoding states of a context loaded by load_whisper_model: each call takes an idle one or
// makes one, and gives it back when it ends cleanly (up to four are kept; a call that fell back
// to a raised temperature frees its state instead). Freed with the context.
struct DecodingStates {
  std::size_t idle = 0;  // waiting for the next call
  std::size_t made = 0;  // since the load
};
DecodingStates decoding_states(const RecogniserContext& context);

// The text of the recogniser's non-zero return codes of whisper_full_with_state.
std::string full_error_text(int code);

// Ends the process through the recogniser's own abort path, as a failed check inside it would:
// for checking that such an end writes to standard error only (no debugger is started).
[[noreturn]] void abort_through_recogniser(const char* message);

// Unicode white space removed from both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vz::engine
