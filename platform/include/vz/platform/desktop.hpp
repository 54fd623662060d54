#pragma once
// What pasting into another application needs from the desktop: the clipboard's plain text,
// synthetic key strokes, and the check that input synthesis is possible at all.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vz/foundation/result.hpp"

namespace vz::platform {

// The system clipboard, plain text only. Used on the main thread.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Fails with the text to show when there is no clipboard to work with.
  virtual Status open() = 0;
  // The plain text of the clipboard; nothing when it holds no text or the read fails.
  virtual std::optional<std::string> read_text() = 0;
  // Makes `text` the clipboard's plain text; the error text names what went wrong.
  virtual Status write_text(std::string_view text) = 0;
};

// The two keys of the paste stroke.
enum class PasteKey { Control, V };

// The event source of one paste: created for it and released after it.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Sends one key event; false when it could not be created or delivered.
  virtual bool send(PasteKey key, bool down) = 0;
};

class KeySynth {
 public:
  virtual ~KeySynth() = default;
  // Nothing when no event source can be had.
  virtual std::unique_ptr<KeySource> create_source() = 0;
};

// Whether this process may type into other applications; the error text says what is missing
// and how to get it.
class InputPermission {
 public:
  virtual ~InputPermission() = default;
  virtual Status check() = 0;
};

}  // namespace vz::platform
