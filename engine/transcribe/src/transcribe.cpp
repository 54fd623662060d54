#include <sched.h>
#include <whisper.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// ggml's compute threads meet at a barrier after every step of a graph, and libgomp's idle
// threads spin there for up to 300,000 rounds (milliseconds) before they sleep. On a machine
// whose cores are busy with other work, a spinning thread burns the share of the core the one
// it waits for needs, and a decode took ten times as long as its fair share of the cores would
// explain. A short spin still catches a barrier that the other threads reach within tens of
// microseconds, as on an idle machine. libgomp reads this once, as it initialises; it is linked
// into the program (cmake/Whisper.cmake) and this runs before its initialiser. A setting in the
// environment wins.
__attribute__((constructor(101))) void choose_openmp_waiting() {
  if (!std::getenv("OMP_WAIT_POLICY") && !std::getenv("GOMP_SPINCOUNT")) ::setenv("GOMP_SPINCOUNT", "10000", 0);
}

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

// whisper_init_state sets ggml's process-wide log callback while it picks its backends, without
// a lock of its own; making states one at a time keeps concurrent calls from racing on it. The
// decoding itself still runs side by side.
whisper_state* make_state(whisper_context* ctx) {
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  return whisper_init_state(ctx);
}

// Decoding states kept for the next calls on the same model: a fresh state costs tens of
// thousands of page faults and a third of a short call. It lives in the context's deleter, so
// it is freed with the model, after every call that used it has given its state back.
struct StatePool {
  std::mutex m;
  std::vector<whisper_state*> idle;  // guarded by m
  std::size_t made = 0;              // guarded by m

  ~StatePool() {
    for (whisper_state* s : idle) whisper_free_state(s);
  }
};

// Kept idle at most; more concurrent calls make states of their own and free them after.
constexpr std::size_t kMaxIdleStates = 4;

struct ContextDeleter {
  std::shared_ptr<StatePool> pool = std::make_shared<StatePool>();
  void operator()(whisper_context* c) const {
    {
      std::lock_guard<std::mutex> g(pool->m);
      for (whisper_state* s : pool->idle) whisper_free_state(s);
      pool->idle.clear();
    }
    whisper_free(c);
  }
};

StatePool* pool_of(const RecogniserContext& context) {
  const auto* d = std::get_deleter<ContextDeleter>(context);
  return d ? d->pool.get() : nullptr;
}

// One decoding state for the length of a call: from the context's pool where it has one, given
// back at the end only when nothing of the call can reach the next one.
class StateLease {
 public:
  StateLease(whisper_context* ctx, StatePool* pool) : pool_(pool) {
    if (pool_) {
      std::lock_guard<std::mutex> g(pool_->m);
      if (!pool_->idle.empty()) {
        s_ = pool_->idle.back();
        pool_->idle.pop_back();
        return;
      }
    }
    s_ = make_state(ctx);
    if (s_ && pool_) {
      std::lock_guard<std::mutex> g(pool_->m);
      ++pool_->made;
    }
  }
  StateLease(const StateLease&) = delete;
  StateLease& operator=(const StateLease&) = delete;
  ~StateLease() {
    if (!s_) return;
    if (pool_ && reusable_) {
      std::lock_guard<std::mutex> g(pool_->m);
      if (pool_->idle.size() < kMaxIdleStates) {
        pool_->idle.push_back(s_);
        return;
      }
    }
    whisper_free_state(s_);
  }
  whisper_state* get() const { return s_; }
  // The call ended cleanly and left nothing behind that the recogniser does not reset.
  void mark_reusable() { reusable_ = true; }

 private:
  StatePool* pool_;
  whisper_state* s_ = nullptr;
  bool reusable_ = false;
};

// whisper_full_with_state resets a state's results, spectrogram, caches and prompt, but not the
// random generator that decoding at a raised temperature draws from: a call that fell back to
// one leaves the generator moved on, and its state would decode differently from a fresh one.
// Every decoding attempt starts with no tokens, and the first attempt of each window is at
// temperature zero; more attempts than windows is a fallback.
struct AttemptCount {
  std::size_t attempts = 0;
};

void count_attempts(whisper_context*, whisper_state*, const whisper_token_data*, int n_tokens, float*,
                    void* data) {
  if (n_tokens == 0) ++static_cast<AttemptCount*>(data)->attempts;
}

// As many as the hardware threads this process may run on (its affinity, which a cpuset or
// taskset narrows), at most four.
int compute_threads() {
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = std::min<unsigned>(n, std::max(1, CPU_COUNT(&set)));
  return static_cast<int>(std::min(4u, n));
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
  return RecogniserContext(ctx, ContextDeleter{});
}

void abort_through_recogniser(const char* message) { ggml_abort(__FILE__, __LINE__, "%s", message); }

DecodingStates decoding_states(const RecogniserContext& context) {
  StatePool* pool = pool_of(context);
  if (!pool) return {};
  std::lock_guard<std::mutex> g(pool->m);
  return DecodingStates{pool->idle.size(), pool->made};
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

  StateLease state(context.get(), pool_of(context));
  if (!state.get()) return err("state: Failed to create a new whisper context.");

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.n_threads = compute_threads();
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
  const std::size_t windows_allowed = 1 + samples.size() / 16000;
  WindowBudget budget{windows_allowed};
  params.encoder_begin_callback = next_window;
  params.encoder_begin_callback_user_data = &budget;
  AttemptCount attempts;
  params.logits_filter_callback = count_attempts;
  params.logits_filter_callback_user_data = &attempts;

  int rc = whisper_full_with_state(context.get(), state.get(), params, samples.data(),
                                   static_cast<int>(samples.size()));
  if (rc != 0) return err("transcribe: " + full_error_text(rc));
  if (budget.spent) return err(kStalledText);
  if (attempts.attempts <= windows_allowed - budget.left) state.mark_reusable();

  std::string text;
  const int n = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < n; ++i) {
    const char* segment = whisper_full_get_segment_text_from_state(state.get(), i);
    if (segment) text += lossy_utf8(segment);
  }
  return std::string(trim_unicode_space(text));
}

}  // namespace vz::engine
