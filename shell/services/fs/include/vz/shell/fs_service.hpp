#pragma once
// The file-system service ("fs"), confined to the application data folder: the one path pattern
// of its global scope, "$APPDATA/**", with $APPDATA the folder given here. A path outside it, or
// one that would reach outside through ".." or a symbolic link, is refused before anything is
// read or written. The commands' arguments and answers are in this folder's README.
#include <cstddef>
#include <filesystem>
#include <memory>

#include "vz/foundation/result.hpp"
#include "vz/shell/service.hpp"

namespace vz::shell {

// When `data_dir` is an error, every command answers that error's text.
std::shared_ptr<Service> make_fs_service(Result<std::filesystem::path> data_dir);

// Limits, so that a page cannot take the program's memory or descriptors.
inline constexpr std::size_t kFsMaxReadBytes = 64u << 20;  // read_file, read_text_file, one line
inline constexpr std::size_t kFsMaxOpenHandles = 64;       // open + read_text_file_lines

}  // namespace vz::shell
