/*
 * Maps each game flavor to its four text forms and decides the flavor of a log file. forms keeps
 * one constant table per flavor, and the four form accessors read from it. detect_flavor reads up
 * to five lines of the file and takes the project field of the first valid UTF-8 line that holds
 * both COMBAT_LOG_VERSION and "PROJECT_ID,". It falls back to flavor_from_path when the file does
 * not open or no such line is found.
 */
#include "watcher/wow_flavor.h"

#include <algorithm>
#include <string>

#include "support/line_file.h"
#include "support/utf8.h"

namespace quillmar::watcher {
namespace {

constexpr int kHeaderLines = 5;

struct Forms {
  std::string_view log;
  std::string_view display;
  std::string_view json;
  std::string_view folder;
};

const Forms& forms(WowFlavor flavor) {
  static constexpr Forms kRetail{"Retail", "Retail", "retail", "_retail_"};
  static constexpr Forms kClassic{"Classic", "Classic", "classic", "_classic_"};
  static constexpr Forms kClassicEra{"ClassicEra", "Classic Era", "classic_era", "_classic_era_"};
  // Any value outside the listed flavors also falls through to Retail.
  switch (flavor) {
    case WowFlavor::kClassic:
      return kClassic;
    case WowFlavor::kClassicEra:
      return kClassicEra;
    case WowFlavor::kRetail:
      break;
  }
  return kRetail;
}

// The decision of one header line: nullopt when it holds no project field.
std::optional<WowFlavor> flavor_from_header(std::string_view line) {
  constexpr std::string_view kProject = "PROJECT_ID,";
  if (line.find("COMBAT_LOG_VERSION") == std::string_view::npos)
    return std::nullopt;
  const auto at = line.find(kProject);
  if (at == std::string_view::npos)
    return std::nullopt;
  const auto digits_at = at + kProject.size();
  auto end = digits_at;
  // Reads the run of digits after "PROJECT_ID,"; only "2" and "5" name other flavors, so "1", an
  // empty field or a longer number such as "25" give Retail.
  while (end < line.size() && line[end] >= '0' && line[end] <= '9')
    ++end;
  const auto digits = line.substr(digits_at, end - digits_at);
  if (digits == "2")
    return WowFlavor::kClassicEra;
  if (digits == "5")
    return WowFlavor::kClassic;
  return WowFlavor::kRetail;
}

}  // namespace

std::string_view log_form(WowFlavor flavor) {
  return forms(flavor).log;
}
std::string_view display_name(WowFlavor flavor) {
  return forms(flavor).display;
}
std::string_view json_form(WowFlavor flavor) {
  return forms(flavor).json;
}
std::string_view install_folder(WowFlavor flavor) {
  return forms(flavor).folder;
}

std::optional<WowFlavor> flavor_from_json(std::string_view text) {
  // The match is exact and case-sensitive, so "Retail" or "retail " gives nullopt.
  for (const auto flavor : kAllFlavors)
    if (json_form(flavor) == text)
      return flavor;
  return std::nullopt;
}

WowFlavor flavor_from_path(const std::filesystem::path& path) {
  std::string text = support::utf8_lossy(path.native());
  // Slashes are unified and ASCII letters lowered, so a path with "/_Classic_/" matches
  // "_classic_"; bytes outside A-Z are left unchanged.
  std::ranges::replace(text, '/', '\\');
  std::ranges::transform(text, text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  // The era name is tested first because it also contains "_classic_".
  if (text.find("_classic_era_") != std::string::npos)
    return WowFlavor::kClassicEra;
  if (text.find("_classic_") != std::string::npos)
    return WowFlavor::kClassic;
  return WowFlavor::kRetail;
}

WowFlavor detect_flavor(const std::filesystem::path& path) {
  if (auto reader = support::LineFileReader::open(path)) {
    for (int read = 0; read < kHeaderLines; ++read) {
      auto line = reader->next();
      // A failed read or the end of the file ends the scan early.
      if (!line || !*line)
        break;
      std::string_view text = **line;
      if (text.ends_with('\r'))
        text.remove_suffix(1);
      // A line that is not valid UTF-8 is skipped, but it still counts toward the five.
      if (!support::is_valid_utf8(text))
        continue;
      if (const auto flavor = flavor_from_header(text))
        return *flavor;
    }
  }
  // Reached when the file does not open or none of the lines read decides the flavor.
  return flavor_from_path(path);
}

}  // namespace quillmar::watcher
