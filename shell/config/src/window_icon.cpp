// The default window icon: a microphone in the page background colour on an orange disc, drawn
// with 4 x 4 samples a pixel so its edges are smooth at 32 pixels.
#include <algorithm>
#include <cmath>

#include "vz/config/app_config.hpp"

namespace vz::config {

namespace {

struct Rgb {
  double r, g, b;
};
constexpr Rgb kDisc{0xff, 0x6b, 0x35};
constexpr Rgb kGlyph{0x0a, 0x0a, 0x0f};

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool in_disc(double x, double y) { return std::hypot(x - 16.0, y - 16.0) <= 15.0; }

bool in_glyph(double x, double y) {
  // Capsule of the microphone head.
  if (segment_distance(x, y, 16.0, 9.5, 16.0, 14.5) <= 3.5) return true;
  // The holder: the lower half of a ring around the head.
  const double r = std::hypot(x - 16.0, y - 14.5);
  if (y >= 14.5 && std::abs(r - 6.5) <= 1.0) return true;
  // Stem and foot.
  if (x >= 15.0 && x <= 17.0 && y >= 21.0 && y <= 24.5) return true;
  if (x >= 12.0 && x <= 20.0 && y >= 24.0 && y <= 26.0) return true;
  return false;
}

}  // namespace

WindowIcon default_window_icon() {
  constexpr int kSamples = 4;
  WindowIcon icon;
  icon.rgba.resize(std::size_t{WindowIcon::kSize} * WindowIcon::kSize * 4);
  for (uint32_t py = 0; py < WindowIcon::kSize; ++py) {
    for (uint32_t px = 0; px < WindowIcon::kSize; ++px) {
      int disc = 0, glyph = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = px + (sx + 0.5) / kSamples;
          const double y = py + (sy + 0.5) / kSamples;
          if (!in_disc(x, y)) continue;
          ++disc;
          if (in_glyph(x, y)) ++glyph;
        }
      }
      uint8_t* out = &icon.rgba[(std::size_t{py} * WindowIcon::kSize + px) * 4];
      if (disc == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      // Colour is the mix over the covered part; alpha is the disc's coverage.
      const double g = static_cast<double>(glyph) / disc;
      out[0] = static_cast<uint8_t>(std::lround(kDisc.r * (1 - g) + kGlyph.r * g));
      out[1] = static_cast<uint8_t>(std::lround(kDisc.g * (1 - g) + kGlyph.g * g));
      out[2] = static_cast<uint8_t>(std::lround(kDisc.b * (1 - g) + kGlyph.b * g));
      out[3] = static_cast<uint8_t>(std::lround(255.0 * disc / (kSamples * kSamples)));
    }
  }
  return icon;
}

}  // namespace vz::config
