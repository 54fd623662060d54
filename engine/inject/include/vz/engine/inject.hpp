#pragma once
// Pasting a text into the focused application: the text goes on the clipboard, Control+V is
// typed, and later the clipboard's earlier text is put back unless someone changed it meanwhile.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vz/foundation/result.hpp"
#include "vz/platform/desktop.hpp"
#include "vz/platform/main_thread.hpp"

namespace vz::engine {

inline constexpr std::uint64_t DEFAULT_RESTORE_DELAY_MS = 500;
inline constexpr std::uint64_t PASTE_SETTLE_MS = 30;
inline constexpr std::uint64_t KEY_EVENT_PAUSE_MS = 20;

inline constexpr char kClosedChannelText[] = "receiving on a closed channel";
inline constexpr char kHandOffRefusedText[] = "runtime error: failed to send message to the webview";

// One answer from the main thread to the waiting worker. Destroying the sender without an
// answer closes the channel, which the receiver reports.
class PasteReplySender;
class PasteReplyReceiver;
std::pair<PasteReplySender, PasteReplyReceiver> paste_reply_channel();

class PasteReplySender {
 public:
  PasteReplySender(PasteReplySender&&) noexcept = default;
  PasteReplySender& operator=(PasteReplySender&&) noexcept;
  ~PasteReplySender();
  void send(Status answer);

  struct State;

 private:
  friend std::pair<PasteReplySender, PasteReplyReceiver> paste_reply_channel();
  explicit PasteReplySender(std::shared_ptr<State> s) : state_(std::move(s)) {}
  void close();
  std::shared_ptr<State> state_;
};

class PasteReplyReceiver {
 public:
  // Blocks until the answer, or until the sender is gone without one.
  Status wait();

 private:
  friend std::pair<PasteReplySender, PasteReplyReceiver> paste_reply_channel();
  explicit PasteReplyReceiver(std::shared_ptr<PasteReplySender::State> s) : state_(std::move(s)) {}
  std::shared_ptr<PasteReplySender::State> state_;
};

struct PasteRequest {
  PasteReplySender reply;
  std::string text;
  std::uint64_t restore_delay_ms = DEFAULT_RESTORE_DELAY_MS;
};

struct ClipboardRestore {
  std::string injected;
  std::string previous;
  std::uint64_t delay_ms = 0;
};

using Sleep = std::function<void(std::chrono::milliseconds)>;
void sleep_for(std::chrono::milliseconds d);

// What a paste needs from the desktop. Built on the main thread; paste_text uses it there.
struct PasteBackend {
  std::shared_ptr<platform::MainThread> main_thread;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::KeySynth> keys;
  std::shared_ptr<platform::InputPermission> permission;
  Sleep sleep = sleep_for;
  // Starts the restore off the main thread; by default a detached thread of its own.
  std::function<void(ClipboardRestore)> start_restore;
};

// A backend over the given desktop pieces whose restores run on detached threads.
std::shared_ptr<PasteBackend> make_paste_backend(std::shared_ptr<platform::MainThread> main_thread,
                                                 std::shared_ptr<platform::Clipboard> clipboard,
                                                 std::shared_ptr<platform::KeySynth> keys,
                                                 std::shared_ptr<platform::InputPermission> permission);

// On a worker: hands the paste to the main thread and waits for its answer, without a limit.
Status inject_text(platform::MainThread& main_thread, PasteBackend& backend, std::string text,
                   std::uint64_t restore_delay_ms);

// On the main thread: does the paste and sends its answer on the request's channel.
void paste_text(PasteRequest request, PasteBackend& backend);

// The restore: waits the delay, then on the main thread puts `previous` back when the
// clipboard still holds exactly `injected`. Reports nothing.
void restore_clipboard(ClipboardRestore restore, const std::shared_ptr<platform::MainThread>& main_thread,
                       const std::weak_ptr<platform::Clipboard>& clipboard, const Sleep& sleep);

// Runs `body` on a new detached thread with the given stack size; false when none could be started.
bool start_detached_thread(std::size_t stack_bytes, std::function<void()> body);

inline constexpr std::size_t kRestoreThreadStack = 2 * 1024 * 1024;

}  // namespace vz::engine
