/*
 * Implements the desktop fakes. Each clipboard access, key-source creation, key event and
 * permission check first appends a line to the shared EventLog, then does its work. Public flags
 * decide whether a step fails. The log and the clipboard text each have their own mutex, so tests
 * may touch them from other threads.
 */
#include "vz/platform/fakes/desktop_fakes.hpp"

namespace vz::platform::fakes {

void EventLog::add(std::string line) {
  std::lock_guard<std::mutex> g(m_);
  lines_.push_back(std::move(line));
}

// Returns a copy, so the caller reads a snapshot without holding the lock.
std::vector<std::string> EventLog::lines() const {
  std::lock_guard<std::mutex> g(m_);
  return lines_;
}

void EventLog::clear() {
  std::lock_guard<std::mutex> g(m_);
  lines_.clear();
}

Status MemoryClipboard::open() {
  log_->add("clipboard open");
  if (!can_open) return err("The selected clipboard is not supported with the current system configuration.");
  return {};
}

std::optional<std::string> MemoryClipboard::read_text() {
  log_->add("clipboard read");
  std::lock_guard<std::mutex> g(m_);
  return text_;
}

Status MemoryClipboard::write_text(std::string_view text) {
  // Logged before the failure check, so a refused write still appears in the log together with its
  // text.
  log_->add("clipboard write " + std::string(text));
  if (write_fails) return err("Unknown error while interacting with the clipboard: refused by the fake");
  std::lock_guard<std::mutex> g(m_);
  text_ = std::string(text);
  return {};
}

void MemoryClipboard::set(std::optional<std::string> text) {
  std::lock_guard<std::mutex> g(m_);
  text_ = std::move(text);
}

std::optional<std::string> MemoryClipboard::get() const {
  std::lock_guard<std::mutex> g(m_);
  return text_;
}

namespace {
class RecordingSource final : public KeySource {
 public:
  RecordingSource(std::shared_ptr<EventLog> log, std::set<std::pair<PasteKey, bool>> failing)
      : log_(std::move(log)), failing_(std::move(failing)) {}
  // Destruction is logged, so the log shows where a paste's key source ends relative to the key
  // events.
  ~RecordingSource() override { log_->add("source released"); }

  bool send(PasteKey key, bool down) override {
    std::string line = std::string(down ? "down " : "up ") + (key == PasteKey::Control ? "Control" : "V");
    // A listed event is logged with a "refused " prefix and reports failure; for example, {V,
    // true} turns "down V" into "refused down V".
    if (failing_.count({key, down})) {
      log_->add("refused " + line);
      return false;
    }
    log_->add(line);
    return true;
  }

 private:
  std::shared_ptr<EventLog> log_;
  std::set<std::pair<PasteKey, bool>> failing_;
};
}  // namespace

std::unique_ptr<KeySource> RecordingKeySynth::create_source() {
  log_->add("source create");
  // Creation is logged even when it fails.
  if (source_fails) return nullptr;
  // The failing set is copied, so changing it later does not affect a source that already exists.
  return std::make_unique<RecordingSource>(log_, failing);
}

Status SwitchableGate::check() {
  log_->add("permission check");
  if (!allowed) return err(refusal);
  return {};
}

}  // namespace vz::platform::fakes
