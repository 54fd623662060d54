/*
 * Assembles the application context from the config, the embedded asset table, the package info,
 * the window icon and the default access rules.
 */
#include "vz/config/context.hpp"

#include "vz/config/embedded_assets.hpp"

namespace vz::config {

AppContext generated_context() {
  AppContext ctx;
  ctx.config = app_config();
  ctx.assets = EmbeddedAssetTable(embedded_asset_entries());
  ctx.package_info = package_info();
  ctx.default_window_icon = default_window_icon();
  ctx.access = default_access_rules();
  return ctx;
}

}  // namespace vz::config
