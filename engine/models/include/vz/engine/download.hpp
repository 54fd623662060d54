#pragma once
// Model download over HTTPS from the one allowed host into the models folder.
#include <optional>
#include <string>
#include <string_view>

#include "vz/foundation/result.hpp"
#include "vz/engine/download_settings.hpp"
#include "vz/engine/models.hpp"

namespace vz::engine {

// Answers the target path as text; an existing target is answered without fetching anything.
// Blocks its thread for the whole transfer. Two calls for the same target (or for targets that
// share a partial file) run one after the other within the process: the later one then finds
// the finished file and answers at once.
Result<std::string> download_model(const DownloadSettings& settings, const Environment& env,
                                   std::string_view url, std::string_view file);

// "download failed: HTTP 404 Not Found"; "<unknown status code>" without a standard phrase.
std::string status_failure_text(long code);

}  // namespace vz::engine
