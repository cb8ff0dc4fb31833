#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmar::tools {

// The program's emblem: a gold ring around a quill. Pixels are 8-bit RGBA, rows top to
// bottom, not premultiplied.
std::vector<std::uint8_t> draw_icon(int side);

// The logo: the emblem on a dark background that glows warm in the middle and fades to
// black at the edges.
std::vector<std::uint8_t> draw_logo(int side);

// A PNG file (8-bit RGBA, no interlace) of the pixels.
std::string encode_png(const std::vector<std::uint8_t>& rgba, int width, int height);

}  // namespace quillmar::tools
