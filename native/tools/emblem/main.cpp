// quillmar-emblem: draws the program's emblem.
//
//   quillmar-emblem icon OUT.rgba   the default window icon: 256 x 256 raw RGBA pixels
//   quillmar-emblem logo OUT.png    the logo of the pages (src/renderer/logo.png)
//   quillmar-emblem icon-png OUT.png SIDE   the emblem as a PNG of the given side
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "emblem/emblem.h"

namespace {

void write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillmar::tools;
  if (argc < 3) {
    std::cerr << "usage: quillmar-emblem icon OUT.rgba | logo OUT.png | icon-png OUT.png SIDE\n";
    return 2;
  }
  const std::string mode = argv[1];
  try {
    if (mode == "icon") {
      const auto pixels = draw_icon(256);
      write(argv[2], std::string(pixels.begin(), pixels.end()));
    } else if (mode == "logo") {
      write(argv[2], encode_png(draw_logo(1024), 1024, 1024));
    } else if (mode == "icon-png" && argc >= 4) {
      const int side = std::atoi(argv[3]);
      write(argv[2], encode_png(draw_icon(side), side, side));
    } else {
      std::cerr << "unknown mode " << mode << "\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "quillmar-emblem: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
