#include "emblem/emblem.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include <zlib.h>

namespace quillmar::tools {
namespace {

struct Color {
  double r, g, b, a;
};

constexpr Color kGold{251, 191, 36, 1};
constexpr Color kGoldDark{245, 158, 11, 1};
constexpr Color kCream{254, 243, 199, 1};
constexpr Color kShaft{180, 83, 9, 1};
constexpr double kPi = 3.14159265358979323846;

Color mix(const Color& a, const Color& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

// "Over" compositing of straight-alpha colours.
Color over(const Color& top, const Color& bottom) {
  const double a = top.a + bottom.a * (1 - top.a);
  if (a <= 0)
    return {0, 0, 0, 0};
  auto channel = [&](double t, double b) { return (t * top.a + b * bottom.a * (1 - top.a)) / a; };
  return {channel(top.r, bottom.r), channel(top.g, bottom.g), channel(top.b, bottom.b), a};
}

// The emblem at a point of the square [-1, 1]^2 (y downwards); transparent outside it.
Color emblem_at(double x, double y) {
  Color out{0, 0, 0, 0};
  const double r = std::hypot(x, y);
  // The ring, shaded from the top-left to the bottom-right.
  if (std::abs(r - 0.8) < 0.085)
    out = over(mix(kGold, kGoldDark, (x + y + 1.6) / 3.2), out);

  // The quill, along the diagonal from the lower left to the upper right.
  const double ux = std::sqrt(0.5), uy = -std::sqrt(0.5);
  const double u = x * ux + y * uy;   // along the quill
  const double v = -x * uy + y * ux;  // across it
  const double t = (u + 0.5) / 1.15;  // 0 at the nib's end of the vane, 1 at the tip
  if (t > 0 && t < 1) {
    // The vane is broader towards the tip and curls slightly to one side.
    const double half = 0.2 * std::pow(std::sin(kPi * t), 0.7) * (0.55 + 0.45 * t);
    const double centre = 0.05 * std::sin(kPi * t);
    if (std::abs(v - centre) < half) {
      // Barbs: faint diagonal grooves across the vane.
      const double groove = 0.5 + 0.5 * std::sin((u * 2 + std::abs(v - centre)) * 60);
      Color vane = mix(kCream, kGold, 0.25 + 0.35 * std::abs(v - centre) / half);
      vane = mix(vane, kGoldDark, 0.12 * groove);
      out = over(vane, out);
    }
  }
  // The shaft runs through the vane and on into the nib.
  if (u > -0.72 && u < 0.62 &&
      std::abs(v - (t > 0 && t < 1 ? 0.05 * std::sin(kPi * t) : 0)) < 0.014)
    out = over(kShaft, out);
  if (u > -0.78 && u <= -0.5) {
    const double nib = 0.045 * (u + 0.78) / 0.28;
    if (std::abs(v) < nib)
      out = over(mix(kGoldDark, kShaft, 0.5), out);
  }
  return out;
}

// Averages 4 x 4 samples per pixel.
template <class Shade>
std::vector<std::uint8_t> render(int side, Shade shade) {
  if (side <= 0)
    throw std::invalid_argument("side must be positive");
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4);
  constexpr int kSamples = 4;
  for (int py = 0; py < side; ++py) {
    for (int px = 0; px < side; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = ((px + (sx + 0.5) / kSamples) / side) * 2 - 1;
          const double y = ((py + (sy + 0.5) / kSamples) / side) * 2 - 1;
          const Color c = shade(x, y);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      auto* p = &pixels[(static_cast<std::size_t>(py) * side + px) * 4];
      const double n = kSamples * kSamples;
      p[0] = static_cast<std::uint8_t>(a > 0 ? std::lround(r / a) : 0);
      p[1] = static_cast<std::uint8_t>(a > 0 ? std::lround(g / a) : 0);
      p[2] = static_cast<std::uint8_t>(a > 0 ? std::lround(b / a) : 0);
      p[3] = static_cast<std::uint8_t>(std::lround(255 * a / n));
    }
  }
  return pixels;
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>((value >> shift) & 0xff);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::vector<std::uint8_t> draw_icon(int side) {
  return render(side, emblem_at);
}

std::vector<std::uint8_t> draw_logo(int side) {
  return render(side, [](double x, double y) {
    const double r = std::min(1.0, std::hypot(x, y) / std::sqrt(2.0));
    const double glow = std::pow(1 - r, 2.2);
    const Color background{120 * glow + 4, 64 * glow + 3, 10 * glow + 2, 1};
    // The emblem at 70% of the logo's size.
    return over(emblem_at(x / 0.7, y / 0.7), background);
  });
}

std::string encode_png(const std::vector<std::uint8_t>& rgba, int width, int height) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (width * 4 + 1));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<std::size_t>(y) * width * 4]),
               static_cast<std::size_t>(width) * 4);
  }
  uLongf size = compressBound(raw.size());
  std::string compressed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK) {
    throw std::runtime_error("zlib compression failed");
  }
  compressed.resize(size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, none, none
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", compressed);
  put_chunk(png, "IEND", "");
  return png;
}

}  // namespace quillmar::tools
