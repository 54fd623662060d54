#include <whisper.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "model_file.hpp"
#include "vz/foundation/utf8.hpp"
#include "vz/engine/transcribe.hpp"

namespace vz::engine {

namespace {

// On a failed check, ggml forks a debugger from the PATH to print a backtrace, whose output
// lands on standard output among the answers. Its documented switch turns that off for its
// abort path and for the terminate handler it installs; the abort callback keeps the message
// on standard error. Set before main, while the process has one thread.
void write_abort_message(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
}
const bool kQuietAborts = [] {
  ::setenv("GGML_NO_BACKTRACE", "1", 0);
  ggml_set_abort_callback(write_abort_message);
  return true;
}();

// whisper.cpp's spectrogram reflects the 200 samples after the first one into its padding,
// whatever the length: shorter input is padded with silence, which whisper.cpp would add after
// the samples anyway.
constexpr std::size_t kMinSamples = 201;

// Windows of 30 s that a decode may start: one per second of audio, and one more. Decoding
// that moves on less than that is stuck (a repetition or timestamp loop), and each window costs
// up to six fallback decodes of up to 220 tokens.
struct WindowBudget {
  std::size_t left;
  bool spent = false;
};

bool next_window(whisper_context*, whisper_state*, void* data) {
  auto* b = static_cast<WindowBudget*>(data);
  if (b->left == 0) {
    b->spent = true;
    return false;
  }
  --b->left;
  return true;
}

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

Result<RecogniserContext> load_whisper_model(const char* path) {
  (void)kQuietAborts;
  ModelFileCheck check = check_model_file(path);
  if (check.verdict != ModelFileVerdict::Usable) {
    // One line, whatever bytes the path or the file's tensor names hold.
    std::string line = lossy_utf8("[model] " + std::string(path) + ": " + check.reason);
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    return err(check.verdict == ModelFileVerdict::NotRegular ? kNotRegularFileText : kLoadFailedText);
  }
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(path, context_params());
  if (!ctx) return err(kLoadFailedText);
  return RecogniserContext(ctx, [](whisper_context* c) { whisper_free(c); });
}

void abort_through_recogniser(const char* message) { ggml_abort(__FILE__, __LINE__, "%s", message); }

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
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float x = samples[i];
    if (!std::isfinite(x)) return err("transcribe: sample " + std::to_string(i) + " is not a finite number");
    if (std::fabs(x) > kMaxSampleMagnitude) {
      return err("transcribe: sample " + std::to_string(i) + " is larger than 1000000 in magnitude");
    }
  }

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
  std::vector<float> padded;
  if (samples.size() < kMinSamples) {
    padded.assign(kMinSamples, 0.0f);
    std::copy(samples.begin(), samples.end(), padded.begin());
    samples = padded;
  }
  WindowBudget budget{1 + samples.size() / 16000};
  params.encoder_begin_callback = next_window;
  params.encoder_begin_callback_user_data = &budget;

  int rc = whisper_full_with_state(context.get(), state.get(), params, samples.data(),
                                   static_cast<int>(samples.size()));
  if (rc != 0) return err("transcribe: " + full_error_text(rc));
  if (budget.spent) return err(kStalledText);

  std::string text;
  const int n = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < n; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
    if (segment) text += lossy_utf8(segment);
  }
  return std::string(trim_unicode_space(text));
}

}  // namespace vz::engine
