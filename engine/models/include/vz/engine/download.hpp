#pragma once
// Model download over HTTPS from the one allowed host into the models folder.
#include <optional>
#include <string>
#include <string_view>

#include "vz/foundation/result.hpp"
#include "vz/engine/download_settings.hpp"
#include "vz/engine/models.hpp"

namespace vz::engine {

inline constexpr char kPartialNameText[] = "invalid file name: names ending in .part are kept for partial downloads";
inline constexpr char kLinkOutsideText[] = "the model file is a link that leads outside the models folder";
inline constexpr char kPartialNotFileText[] = "the partial file in the models folder is not a regular file";

// Answers the target path as text; an existing target is answered without fetching anything,
// unless it is a link that leads out of the models folder (refused with kLinkOutsideText).
// Blocks its thread for the whole transfer. Two calls for the same target (or for targets that
// share a partial file) run one after the other, also from two processes, as the partial file
// is locked (flock) for the whole download: the later one then finds the finished file and
// answers at once. The partial file is never written through a link: a link in its place is
// removed first. Names ending in ".part" are refused (kPartialNameText): such a name is
// another download's partial file.
Result<std::string> download_model(const DownloadSettings& settings, const Environment& env,
                                   std::string_view url, std::string_view file);

// "download failed: HTTP 404 Not Found"; "<unknown status code>" without a standard phrase.
std::string status_failure_text(long code);

}  // namespace vz::engine
