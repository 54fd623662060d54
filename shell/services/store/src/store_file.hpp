#pragma once
// One store's file: read whole, and written whole through a temporary file beside it that is
// renamed over it, so that the file on disk is always one complete save or the one before.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "vz/foundation/result.hpp"

namespace vz::shell {

struct StoreFile {
  enum State { Missing, Corrupt, Object } state = Missing;
  nlohmann::ordered_json object;  // when Object
};

// Missing when the file or a folder on its way does not exist; Corrupt when it is not a JSON
// object. Any other failure (a link on the way, permissions, not a regular file) is an error.
Result<StoreFile> read_store_file(const std::filesystem::path& root, const std::vector<std::string>& comps,
                                  std::string_view shown);

// The object pretty-printed with two spaces per level and a final newline. Folders on the way are
// made. The temporary file is "." + name + ".tmp" beside the store; it is written, flushed to the
// disk, renamed over the store and the folder flushed: the rename is the commit.
Status write_store_file(const std::filesystem::path& root, const std::vector<std::string>& comps,
                        std::string_view shown, const nlohmann::ordered_json& object);

// Values nest at most this many arrays and objects deep, and a file one more (its own object).
// Writing and copying JSON recurses once a level, so deeper ones would end the program.
inline constexpr std::size_t kStoreMaxDepth = 128;
// Whether the JSON text nests no deeper than `max_depth` arrays and objects (strings honoured).
bool nests_within(std::string_view json_text, std::size_t max_depth);
// "nested deeper than 128 levels"
std::string too_deep_text();

std::string store_temp_name(const std::string& name);
std::string store_text(const nlohmann::ordered_json& object);

// reload of a file that is not a JSON object: "PATH: not a JSON object; the store keeps what it holds"
std::string corrupt_reload_text(std::string_view shown);

}  // namespace vz::shell
