#pragma once
// Everything the shell is built from, in one value that start-up hands over.
#include "vz/config/access.hpp"
#include "vz/config/app_config.hpp"
#include "vz/config/asset_table.hpp"

namespace vz::config {

struct AppContext {
  AppConfig config;
  EmbeddedAssetTable assets;
  PackageInfo package_info;
  WindowIcon default_window_icon;
  AccessRules access;
};

// Built from constants only: no file, no environment. Same result on every run.
AppContext generated_context();

}  // namespace vz::config
