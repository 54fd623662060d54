#pragma once
// The table generated at build time from the web user interface's build output.
#include <span>

#include "vz/config/asset_table.hpp"

namespace vz::config {

std::span<const EmbeddedAsset> embedded_asset_entries();

}  // namespace vz::config
