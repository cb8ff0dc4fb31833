// quillmar-embed: turns files into constant data compiled into the program.
//
//   quillmar-embed blobs  --function NS::name --output OUT.cpp KEY=PATH...
//   quillmar-embed assets --function NS::name --output OUT.cpp FOLDER...
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "embed/asset_table.h"
#include "embed/blobs.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmar::tools;

// Writes only when the text changed, so that an unchanged table is not compiled again.
void write_if_changed(const fs::path& path, const std::string& text) {
  // read_whole_file throws if the file exists but cannot be read, and main turns that into exit
  // code 1.
  if (fs::exists(path) && read_whole_file(path) == text)
    return;
  // Writing to a sibling file and renaming it means a failed write never leaves a half-written
  // output at the real path.
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream's state is checked inside the scope, before its destructor closes the file.
    if (!out)
      throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

int usage() {
  std::cerr << "usage: quillmar-embed blobs|assets --function NS::name --output OUT.cpp "
               "(KEY=PATH...|FOLDER...)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return usage();
  const std::string mode = argv[1];
  std::string function;
  std::string output;
  std::vector<std::string> inputs;
  // A flag takes the next argument only when one follows, so a trailing "--function" with no value
  // becomes an input. Flags may sit anywhere among the inputs.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--function" && i + 1 < argc) {
      function = argv[++i];
    } else if (arg == "--output" && i + 1 < argc) {
      output = argv[++i];
    } else {
      inputs.push_back(arg);
    }
  }
  // All three are required, so a run with no inputs prints the usage text instead of writing an
  // empty table.
  if (function.empty() || output.empty() || inputs.empty())
    return usage();
  try {
    std::string source;
    if (mode == "blobs") {
      std::vector<std::pair<std::string, std::string>> files;
      for (const auto& input : inputs) {
        // The split is at the first '=', so a key cannot contain '=' but a path can.
        const auto eq = input.find('=');
        if (eq == std::string::npos)
          return usage();
        files.emplace_back(input.substr(0, eq), read_whole_file(input.substr(eq + 1)));
      }
      source = blobs_source(function, files);
    } else if (mode == "assets") {
      // prepare_table throws when two folders hold the same relative path, and that ends the run
      // with exit code 1.
      std::vector<fs::path> folders(inputs.begin(), inputs.end());
      source = asset_table_source(function, prepare_table(folders));
    } else {
      return usage();
    }
    // The exit codes are 2 for bad usage, 1 for a failure while reading or writing, and 0 for
    // success, including when nothing needed writing.
    write_if_changed(output, source);
  } catch (const std::exception& e) {
    std::cerr << "quillmar-embed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
