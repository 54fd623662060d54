#include <whisper.h>

#include <climits>
#include <mutex>
#include <string>

#include "vz/foundation/utf8.hpp"
#include "vz/engine/transcribe.hpp"

namespace vz::engine {

namespace {

whisper_context_params context_params() {
  whisper_context_params p{};
  p.use_gpu = false;
  p.flash_attn = false;
  p.gpu_device = 0;
  p.dtw_token_timestamps = false;
  p.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  p.dtw_n_top = -1;
  p.dtw_aheads.n_heads = 0;
  p.dtw_aheads.heads = nullptr;
  p.dtw_mem_size = 134217728;
  return p;
}

// Owns one decoding state for the length of a call.
class StateGuard {
 public:
  explicit StateGuard(whisper_state* s) : s_(s) {}
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  ~StateGuard() {
    if (s_) whisper_free_state(s_);
  }
  whisper_state* get() const { return s_; }

 private:
  whisper_state* s_;
};

// whisper_init_state sets ggml's process-wide log callback while it picks its backends, without
// a lock of its own; making states one at a time keeps concurrent calls from racing on it. The
// decoding itself still runs side by side.
whisper_state* make_state(whisper_context* ctx) {
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  return whisper_init_state(ctx);
}

}  // namespace

RecogniserContext load_whisper_model(const char* path) {
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(path, context_params());
  if (!ctx) return nullptr;
  return RecogniserContext(ctx, [](whisper_context* c) { whisper_free(c); });
}

std::string full_error_text(int code) {
  switch (code) {
    case -1: return "Failed to calculate the spectrogram for some reason.";
    case 7: return "Failed to run the encoder.";
    case 8: return "Failed to run the decoder.";
    default: return "Generic whisper error. Varies depending on the function. Error code: " + std::to_string(code);
  }
}

Result<std::string> transcribe_samples(ModelCache& cache, std::span<const float> samples,
                                       std::string_view model_path,
                                       const std::optional<std::string>& language) {
  if (samples.empty()) return std::string();

  auto acquired = cache.acquire(model_path);
  if (!acquired.ok()) return std::move(acquired).take_error();
  RecogniserContext context = std::move(acquired.value());

  StateGuard state(make_state(context.get()));
  if (!state.get()) return err("state: Failed to create a new whisper context.");

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  if (language) {
    if (auto nul = language->find('\0'); nul != std::string::npos) {
      return err("language: A null byte was detected in a user-provided string. Index: " + std::to_string(nul));
    }
    params.language = language->c_str();
  }
  // The recogniser counts samples in an int.
  if (samples.size() > static_cast<std::size_t>(INT_MAX)) {
    return err("transcribe: too many samples for one call (at most 2147483647)");
  }

  int rc = whisper_full_with_state(context.get(), state.get(), params, samples.data(),
                                   static_cast<int>(samples.size()));
  if (rc != 0) return err("transcribe: " + full_error_text(rc));

  std::string text;
  const int n = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < n; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
    if (segment) text += lossy_utf8(segment);
  }
  return std::string(trim_unicode_space(text));
}

}  // namespace vz::engine
