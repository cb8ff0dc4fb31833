#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillmar::tools {

// One entry of the table: its key ("/index.html") and its body as served, before
// compression (markup already carries the nonce placeholders).
struct PreparedAsset {
  std::string body;
  std::vector<std::string> page_hashes;  // markup only
};

struct PreparedTable {
  std::map<std::string, PreparedAsset> assets;  // in key order
  std::vector<std::string> global_hashes;       // one per script file, in key order
};

// The whole file; throws std::runtime_error when it cannot be read.
std::string read_whole_file(const std::filesystem::path& path);

// Every regular file below the folders becomes an entry keyed by its path below its
// folder with a leading "/". Throws std::runtime_error when two folders hold the same
// path or a file cannot be read.
PreparedTable prepare_table(const std::vector<std::filesystem::path>& folders);

// brotli at its best quality.
std::string brotli_compress(const std::string& body);

// The source of `shell::AssetTable <function>()` with the compressed bodies in
// constant data.
std::string asset_table_source(const std::string& function, const PreparedTable& table);

}  // namespace quillmar::tools
