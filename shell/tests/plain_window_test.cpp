/*
 * Checks two pieces of a plain window. plain_navigation sorts an address into loading it, handing
 * it to the program as a deep link, or refusing it. icon_pixbufs and icon_pngs turn the built-in
 * window icon into one picture per entry of kIconSizes.
 */
#include "plain_window.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "window_icon.hpp"

using namespace vz;
using namespace vz::shell;

TEST(PlainWindow, LoadsWebPagesHandsBackTheProgramsLinksAndRefusesTheRest) {
  struct Case {
    const char* uri;
    PlainNavigation expected;
  };
  // Schemes match without regard to case, for web schemes and the deep-link scheme alike; a scheme
  // that merely starts with the deep-link name is refused.
  const Case cases[] = {
      {"https://ostrel.example/login?state=1", PlainNavigation::kLoad},
      {"HTTPS://ostrel.example/", PlainNavigation::kLoad},
      {"http://ostrel.example/", PlainNavigation::kLoad},
      {"about:blank", PlainNavigation::kLoad},
      {"data:text/html,<p>x</p>", PlainNavigation::kLoad},
      {"blob:https://ostrel.example/0f1e", PlainNavigation::kLoad},
      {"vezirivivur://auth?token=t&state=s", PlainNavigation::kDeepLink},
      {"VeziriVivur://auth?token=t", PlainNavigation::kDeepLink},
      // The program's own schemes, local files and anything unknown stay out.
      {"vz://localhost/index.html", PlainNavigation::kRefuse},
      {"vzipc://localhost/plugin%3Aapp%7Cversion", PlainNavigation::kRefuse},
      {"file:///etc/passwd", PlainNavigation::kRefuse},
      {"ftp://ostrel.example/", PlainNavigation::kRefuse},
      {"vezirivivurx://auth", PlainNavigation::kRefuse},
      {"no scheme at all", PlainNavigation::kRefuse},
      {"", PlainNavigation::kRefuse},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_navigation(c.uri), c.expected) << c.uri;
}

TEST(ShellWindowIcon, EverySizeFromTheBuiltInPictureAndThe32PixelOneUnchanged) {
  const config::WindowIcon icon = config::default_window_icon();
  GList* list = icon_pixbufs(icon);
  // One pixbuf per size, in the order of kIconSizes.
  ASSERT_EQ(g_list_length(list), std::size(kIconSizes));
  int i = 0;
  for (GList* l = list; l; l = l->next, ++i) {
    auto* p = GDK_PIXBUF(l->data);
    EXPECT_EQ(gdk_pixbuf_get_width(p), kIconSizes[i]);
    EXPECT_EQ(gdk_pixbuf_get_height(p), kIconSizes[i]);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(p));
    // The 32 pixel size is compared byte for byte with the source, so it must be the built-in
    // picture itself rather than a scaled copy.
    if (kIconSizes[i] == 32) {
      const guint8* px = gdk_pixbuf_read_pixels(p);
      const int stride = gdk_pixbuf_get_rowstride(p);
      for (int y = 0; y < 32; ++y) {
        // Rows are compared one at a time because the pixbuf's rowstride may exceed 32 * 4 bytes,
        // while icon.rgba holds its rows packed.
        ASSERT_EQ(std::memcmp(px + y * stride, icon.rgba.data() + y * 32 * 4, 32 * 4), 0) << "row " << y;
      }
    }
  }
  // The list holds a reference to each pixbuf, dropped here with the list itself.
  g_list_free_full(list, g_object_unref);

  // Each PNG reads back as the picture of its size.
  const auto pngs = icon_pngs(icon);
  ASSERT_EQ(pngs.size(), std::size(kIconSizes));
  for (std::size_t k = 0; k < pngs.size(); ++k) {
    EXPECT_EQ(pngs[k].size, kIconSizes[k]);
    // Each PNG is decoded from memory to check that it reads back as a picture of the stated
    // width.
    GInputStream* in = g_memory_input_stream_new_from_data(pngs[k].png.data(), static_cast<gssize>(pngs[k].png.size()), nullptr);
    GdkPixbuf* read = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
    g_object_unref(in);
    ASSERT_NE(read, nullptr) << pngs[k].size;
    EXPECT_EQ(gdk_pixbuf_get_width(read), kIconSizes[k]);
    g_object_unref(read);
  }
}

TEST(ShellWindowIcon, APictureOfTheWrongSizeGivesNoIcon) {
  config::WindowIcon broken = config::default_window_icon();
  // 100 bytes cannot hold a 32 by 32 RGBA picture, which takes 4096.
  broken.rgba.resize(100);
  // A picture of the wrong size yields no list and no PNGs at all.
  EXPECT_EQ(icon_pixbufs(broken), nullptr);
  EXPECT_TRUE(icon_pngs(broken).empty());
}
