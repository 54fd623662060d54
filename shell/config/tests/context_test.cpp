/*
 * Checks generated_context(), the AppContext the shell is built from: its config, package info,
 * icon, access list and asset table, against fixed expected values. The main window's URL with a
 * leading "/" must find the page asset at kPagePath. That page must start with a doctype, and
 * every asset must decompress. Two calls must give equal values backed by the same asset storage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "vz/config/context.hpp"

using namespace vz::config;

TEST(GeneratedContext, HoldsEverythingTheShellIsBuiltFrom) {
  const AppContext ctx = generated_context();
  EXPECT_EQ(ctx.config.product_name, "VeziriVivur");
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  EXPECT_EQ(ctx.package_info.package_name, "vezirivivur");
  // 4096 bytes of RGBA is 1024 pixels at four bytes each.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx.access.allowed.size(), 146u);
  // One request that should be allowed must pass decide_access against the generated access list.
  EXPECT_TRUE(decide_access(ctx.access, AccessRequest{"plugin:window|hide", "main", "main", true, ""}).ok());
}

// Whether the web UI has been built or not, the main window's page is there to serve.
TEST(GeneratedContext, ServesThePageOfTheMainWindow) {
  const AppContext ctx = generated_context();
  const EmbeddedAsset* page = ctx.assets.find("/" + ctx.config.windows[0].url);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->path, EmbeddedAssetTable::kPagePath);
  EXPECT_EQ(page->content_type, "text/html");
  auto html = decompress(*page);
  ASSERT_TRUE(html.ok()) << html.error();
  std::string head = html->substr(0, 15);
  // Lowercasing lets "<!DOCTYPE html>" match too; 15 is the length of "<!doctype html>".
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(head, "<!doctype html>");
  for (const EmbeddedAsset& a : ctx.assets.entries()) {
    auto bytes = decompress(a);
    EXPECT_TRUE(bytes.ok()) << a.path;
  }
}

TEST(GeneratedContext, SameOnEveryCall) {
  const AppContext a = generated_context();
  const AppContext b = generated_context();
  EXPECT_EQ(a.config.content_security_policy, b.config.content_security_policy);
  EXPECT_EQ(a.config.plugins, b.config.plugins);
  EXPECT_EQ(a.access.allowed, b.access.allowed);
  // Equal data() pointers show both contexts view the same entry array, not separate copies.
  EXPECT_EQ(a.assets.entries().data(), b.assets.entries().data());
}
