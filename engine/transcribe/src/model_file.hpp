#pragma once
// What the recogniser's loader takes for granted about a model file, checked before the file is
// handed to it. Its loader reads sizes and counts from the file without bounds, asserts on the
// relations between the widths (or, built without assertions, runs on with sizes that do not
// fit together) and accepts a tensor table with gaps. A file that passes here is one the loader
// reads within bounds into a model whose every tensor has the shape its graphs expect.
#include <string>

namespace vz::engine {

enum class ModelFileVerdict {
  Usable,
  Unusable,    // missing, unreadable, or not a consistent model
  NotRegular,  // a folder, FIFO, device or socket (links followed)
};

struct ModelFileCheck {
  ModelFileVerdict verdict = ModelFileVerdict::Usable;
  std::string reason;  // for the diagnostic line
};

// Never blocks on a FIFO or a device: the path is looked at before it is opened, and opened
// without waiting.
ModelFileCheck check_model_file(const char* path);

// Nothing wrong: an empty text. Otherwise what is wrong with the open file as a model.
std::string whisper_model_problem(int fd);

}  // namespace vz::engine
