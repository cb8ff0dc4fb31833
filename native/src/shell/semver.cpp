/*
 * Parses and prints semantic versions. The build part after the first '+' is split off first, then
 * the pre-release part after the first '-', and each must be dot-separated identifiers; the rest
 * must be exactly three decimal numbers without leading zeros. Every failure reports the whole
 * input text.
 */
#include "shell/semver.h"

#include <charconv>
#include <vector>

namespace quillmar::shell {
namespace {

// Rejects an empty part, any non-digit, a value too large for 64 bits (from_chars reports this as
// an error) and a leading zero: "0" passes, "01" fails.
support::Result<std::uint64_t> parse_number(std::string_view part, std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || error != std::errc() || end != part.data() + part.size() ||
      (part.size() > 1 && part.front() == '0')) {
    return support::fail("invalid semantic version `" + std::string(text) + "`");
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view part) {
  if (part.empty())
    return false;
  std::size_t length = 0;
  for (const char c : part) {
    if (c == '.') {
      if (length == 0)
        return false;
      length = 0;
      continue;
    }
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok)
      return false;
    ++length;
  }
  // Catches a trailing dot: "rc." ends with a length of 0.
  return length > 0;
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty())
    out += "-" + pre_release;
  if (!build.empty())
    out += "+" + build;
  return out;
}

support::Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  // The build part is cut off first, so a '-' inside it is not read as a pre-release: "1.2.3+b-5"
  // gives build "b-5" and no pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build))
      return support::fail("invalid semantic version `" + std::string(text) + "`");
    core = core.substr(0, plus);
  }
  // Only the first '-' splits, so the pre-release part may contain dashes: "1.0.0-alpha-1" gives
  // "alpha-1".
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre_release))
      return support::fail("invalid semantic version `" + std::string(text) + "`");
    core = core.substr(0, dash);
  }
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto dot = core.find('.', at);
    parts.push_back(core.substr(at, dot == std::string_view::npos ? dot : dot - at));
    if (dot == std::string_view::npos)
      break;
    at = dot + 1;
  }
  if (parts.size() != 3)
    return support::fail("invalid semantic version `" + std::string(text) + "`");
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto number = parse_number(parts[i], text);
    if (!number)
      return std::unexpected(number.error());
    *fields[i] = *number;
  }
  return version;
}

}  // namespace quillmar::shell
