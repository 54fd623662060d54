/*
 * Carries a paste from a worker thread to the main thread and back. inject_text posts a task that
 * holds a PasteRequest, and the worker then blocks on the receiver until that task answers through
 * the request's one-shot sender. On the main thread, paste checks permission, saves the
 * clipboard's earlier text, writes the new text, pauses, and types Control+V through a KeyContext
 * that lets go of any key left down. After a successful paste that had earlier text, start_restore
 * takes the restore off the main thread; restore_clipboard sleeps there and then posts a
 * compare-and-write back to the main thread. Sender and receiver share one mutex-guarded State.
 */
#include "vz/engine/inject.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vz::engine {

using platform::PasteKey;
using std::chrono::milliseconds;

// ---- reply channel ----

struct PasteReplySender::State {
  // The mutex guards both answer and closed; cv wakes the receiver once either of them is set.
  std::mutex m;
  std::condition_variable cv;
  std::optional<Status> answer;
  bool closed = false;
};

// Both halves point at the same State through shared_ptr, so it lives on until the last of the two
// is gone.
std::pair<PasteReplySender, PasteReplyReceiver> paste_reply_channel() {
  auto s = std::make_shared<PasteReplySender::State>();
  return {PasteReplySender(s), PasteReplyReceiver(s)};
}

// The old channel is closed first, so a receiver waiting on it wakes with the closed-channel error
// instead of blocking forever; self-assignment is skipped because closing would drop the state
// that is about to be kept.
PasteReplySender& PasteReplySender::operator=(PasteReplySender&& o) noexcept {
  if (this != &o) {
    close();
    state_ = std::move(o.state_);
  }
  return *this;
}

// A sender destroyed without send closes its channel; a moved-from sender has no state, and close
// does nothing for it.
PasteReplySender::~PasteReplySender() { close(); }

// closed is set under the lock and the notify comes after the lock is released; resetting state_
// leaves the sender empty, so a later close does nothing and a later send trips the check.
void PasteReplySender::close() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> g(state_->m);
    state_->closed = true;
  }
  state_->cv.notify_all();
  state_.reset();
}

// The answer is stored before close sets closed, so the woken receiver sees has_value and returns
// the answer rather than the closed error.
void PasteReplySender::send(Status answer) {
  VZ_CHECK(state_ != nullptr, "a paste answered twice");
  {
    std::lock_guard<std::mutex> g(state_->m);
    state_->answer = std::move(answer);
  }
  close();
}

// The predicate covers spurious wakes and a notify that came before the wait began. answer is
// checked first, because a send leaves both answer and closed set.
Status PasteReplyReceiver::wait() {
  std::unique_lock<std::mutex> g(state_->m);
  state_->cv.wait(g, [&] { return state_->answer.has_value() || state_->closed; });
  if (state_->answer) return std::move(*state_->answer);
  return err(kClosedChannelText);
}

// ---- threads and pauses ----

void sleep_for(milliseconds d) { std::this_thread::sleep_for(d); }

namespace {
// Boxing the body lets a std::function travel through the single void* argument of pthread_create.
struct ThreadStart {
  std::function<void()> body;
};

// The unique_ptr takes over the box, so it is freed when the body returns; if creation fails,
// start_detached_thread deletes the box itself.
void* run_thread(void* p) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(p));
  start->body();
  return nullptr;
}

// Clamps the delay to the largest count milliseconds::rep can hold, so a huge uint64 does not wrap
// to a negative count in the cast; with a signed 64-bit rep, UINT64_MAX becomes INT64_MAX ms.
milliseconds delay_of(std::uint64_t ms) {
  const auto cap = static_cast<std::uint64_t>(std::numeric_limits<milliseconds::rep>::max());
  return milliseconds(static_cast<milliseconds::rep>(std::min(ms, cap)));
}
}  // namespace

// Returns false only when attribute setup or pthread_create fails; the results of the stack size
// and detach calls are not checked. A detached thread is never joined, and its resources go when
// it ends.
bool start_detached_thread(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The box is on the heap because the thread may run after this function returns; run_thread owns
  // it only once creation succeeded.
  auto* start = new ThreadStart{std::move(body)};
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run_thread, start);
  // The attributes are only read at creation, so they are destroyed right away whatever rc is.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return false;
  }
  return true;
}

// ---- the paste ----

namespace {

constexpr char kSourceFailed[] = "no connection could be established: (failed creating event source)";
constexpr char kPressFailed[] = "simulating input failed: (failed creating event to press the key)";
constexpr char kReleaseFailed[] = "simulating input failed: (failed creating event to release the key)";

// The keys of one paste that are down; whatever is still down at the end is let go.
class KeyContext {
 public:
  // sleep_ is a reference, so the Sleep passed in must outlive this context; type_control_v gets
  // the backend's sleep, which does.
  KeyContext(platform::KeySource& source, const Sleep& sleep) : source_(source), sleep_(sleep) {}

  // Each key event is preceded by a KEY_EVENT_PAUSE_MS pause. Only a press the source accepted is
  // recorded as held, so a refused press is never released later.
  Status press(PasteKey key) {
    sleep_(milliseconds(KEY_EVENT_PAUSE_MS));
    if (!source_.send(key, true)) return err(kPressFailed);
    held_.push_back(key);
    return {};
  }

  // A refused release keeps the key in held_, so end tries it once more; remove drops every copy
  // of the key.
  Status release(PasteKey key) {
    sleep_(milliseconds(KEY_EVENT_PAUSE_MS));
    if (!source_.send(key, false)) return err(kReleaseFailed);
    held_.erase(std::remove(held_.begin(), held_.end(), key), held_.end());
    return {};
  }

  // Send results are ignored here because the error already answered is the one reported; a key
  // refused again stays down.
  void end() {
    for (PasteKey key : held_) {
      sleep_(milliseconds(KEY_EVENT_PAUSE_MS));
      (void)source_.send(key, false);
    }
    held_.clear();
  }

 private:
  platform::KeySource& source_;
  const Sleep& sleep_;
  std::vector<PasteKey> held_;
};

// Sends Control down, V down, V up and Control up, then end lets go of leftovers. When Control
// down is refused, nothing else is sent. When V up is refused, Control still goes up, end retries
// V, and the answer is the release error.
Status type_control_v(platform::KeySource& source, const Sleep& sleep) {
  KeyContext keys(source, sleep);
  Status answer = keys.press(PasteKey::Control);
  if (answer) {
    Status v = keys.press(PasteKey::V);
    if (v) v = keys.release(PasteKey::V);
    // Control goes up even when the "v" stroke failed, so it is not left held.
    Status up = keys.release(PasteKey::Control);
    // The V stroke's error wins because it came first; when V went through, the answer is the
    // result of Control's release.
    answer = !v ? std::move(v) : std::move(up);
  }
  keys.end();
  return answer;
}

// Stops at the first failing step and undoes nothing: from the clipboard write on, the clipboard
// keeps the new text even when the keys fail. Empty text succeeds before anything is asked, the
// permission check included.
Status paste(const std::string& text, std::uint64_t restore_delay_ms, PasteBackend& b) {
  if (text.empty()) return {};
  if (Status s = b.permission->check(); !s) return s;
  if (Status s = b.clipboard->open(); !s) return s;
  // No text (an image, files) or a failed read: nothing to put back later.
  std::optional<std::string> previous = b.clipboard->read_text();
  if (Status s = b.clipboard->write_text(text); !s) return s;
  // A PASTE_SETTLE_MS pause comes between writing the clipboard and typing the keys.
  b.sleep(milliseconds(PASTE_SETTLE_MS));
  std::unique_ptr<platform::KeySource> source = b.keys->create_source();
  if (!source) return err(kSourceFailed);
  Status keyed = type_control_v(*source, b.sleep);
  // The key source is released before any restore starts, as the logged order shows.
  source.reset();
  if (!keyed) return keyed;
  // A restore starts only after the keys went through and there was earlier text; its delay is the
  // one the request gave.
  if (previous) b.start_restore(ClipboardRestore{text, std::move(*previous), restore_delay_ms});
  return {};
}

}  // namespace

// send runs exactly once per request, whatever paste answers, so the waiting worker always wakes.
void paste_text(PasteRequest request, PasteBackend& backend) {
  request.reply.send(paste(request.text, request.restore_delay_ms, backend));
}

Status inject_text(platform::MainThread& main_thread, PasteBackend& backend, std::string text,
                   std::uint64_t restore_delay_ms) {
  // The request lives in a shared_ptr because the posted std::function must be copyable, while the
  // sender inside PasteRequest can only be moved.
  auto [sender, receiver] = paste_reply_channel();
  auto request = std::make_shared<PasteRequest>(PasteRequest{std::move(sender), std::move(text), restore_delay_ms});
  PasteBackend* b = &backend;  // outlives the wait below, which outlives the task
  // If the post is refused, paste never runs and the worker returns the hand-off error without
  // waiting.
  if (!main_thread.post([request, b] { paste_text(std::move(*request), *b); })) return err(kHandOffRefusedText);
  request.reset();  // the queue's copy is now the only one, so dropping it closes the channel
  // Answers paste's Status, or the closed-channel error when the queue drops the task without
  // running it.
  return receiver.wait();
}

void restore_clipboard(ClipboardRestore restore, const std::shared_ptr<platform::MainThread>& main_thread,
                       const std::weak_ptr<platform::Clipboard>& clipboard, const Sleep& sleep) {
  // The delay is slept on the restore's own thread, so the main loop keeps running meanwhile.
  sleep(delay_of(restore.delay_ms));
  // The clipboard belongs to the main thread: compare and write there, in one step, so that no
  // other main-thread work comes between the two. A loop that has ended takes nothing.
  (void)main_thread->post([restore = std::move(restore), clipboard] {
    // The restore holds only a weak reference, so a clipboard already gone by now means nothing is
    // written.
    auto cb = clipboard.lock();
    if (!cb || !cb->open()) return;
    std::optional<std::string> now = cb->read_text();
    // The comparison is byte for byte: any change, even one more byte or the same letters in other
    // bytes, leaves the newer text. When previous equals injected, the write still happens.
    if (!now || *now != restore.injected) return;
    (void)cb->write_text(restore.previous);
  });
}

std::shared_ptr<PasteBackend> make_paste_backend(std::shared_ptr<platform::MainThread> main_thread,
                                                 std::shared_ptr<platform::Clipboard> clipboard,
                                                 std::shared_ptr<platform::KeySynth> keys,
                                                 std::shared_ptr<platform::InputPermission> permission) {
  // sleep keeps its default, sleep_for.
  auto b = std::make_shared<PasteBackend>();
  b->main_thread = std::move(main_thread);
  b->clipboard = std::move(clipboard);
  b->keys = std::move(keys);
  b->permission = std::move(permission);
  // Restores hold the clipboard weakly, so a pending restore never keeps it alive; the main thread
  // is held strongly.
  std::weak_ptr<platform::Clipboard> weak_clipboard = b->clipboard;
  b->start_restore = [mt = b->main_thread, weak_clipboard](ClipboardRestore r) {
    // Each restore gets its own detached thread with a kRestoreThreadStack stack, which takes
    // ownership of the ClipboardRestore.
    bool started = start_detached_thread(kRestoreThreadStack, [r = std::move(r), mt, weak_clipboard]() mutable {
      restore_clipboard(std::move(r), mt, weak_clipboard, sleep_for);
    });
    // The paste itself succeeded; only the earlier text is not coming back.
    if (!started) std::fprintf(stderr, "[inject] clipboard restore skipped: no thread could be started\n");
  };
  return b;
}

}  // namespace vz::engine
