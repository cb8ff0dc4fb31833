/*
 * Parses, prints and orders semantic versions. parse works from the right: build metadata after
 * the first "+", then pre-release identifiers after the first "-", leaving three numeric core
 * parts. The core can hold neither sign, so the first one found is the separator. Ordering
 * compares the core numerically, then pre-release identifiers one by one; build metadata takes no
 * part.
 */
#include "support/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace quillmar::support {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Always returns at least one part: empty text gives one empty part, and "1..2" gives "1", "",
// "2", which the callers' non-empty checks then reject.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos)
      return parts;
    text.remove_prefix(at + 1);
  }
}

// A numeric part: digits without a leading zero (0 itself is fine), within 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0'))
    return false;
  // from_chars reports a value above 2^64-1 as out of range, so such a number fails instead of
  // wrapping.
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  return error == std::errc() && end == s.data() + s.size();
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  // Numbers are compared without converting them: "9" is shorter than "10", so it is less.
  if (a_numeric && b_numeric) {
    // Valid numeric identifiers have no leading zeros: the longer one is larger.
    if (a.size() != b.size())
      return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below an alphanumeric one, as "1" does before "alpha".
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  const auto invalid = [&] {
    return fail("not a semantic version: \"" + std::string(text) + "\"");
  };
  std::string_view rest = text;
  if (rest.starts_with('v'))
    rest.remove_prefix(1);

  SemVer version;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const auto build = rest.substr(plus + 1);
    for (const auto part : split(build, '.')) {
      // An empty build such as "1.0.0+" splits into one empty part and fails here, as does a
      // second "+".
      if (!is_identifier(part))
        return invalid();
    }
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (const auto part : split(rest.substr(dash + 1), '.')) {
      // A numeric pre-release identifier may not have a leading zero, so "01" fails while "0" and
      // "0a" pass.
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part.front() == '0'))
        return invalid();
      version.prerelease.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], version.major) ||
      !parse_number(core[1], version.minor) || !parse_number(core[2], version.patch)) {
    return invalid();
  }
  return version;
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // The first identifier follows "-" and the rest follow "."; the build is printed as it was
  // stored.
  for (std::size_t i = 0; i < prerelease.size(); ++i)
    out += (i == 0 ? "-" : ".") + prerelease[i];
  if (!build.empty())
    out += "+" + build;
  return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0)
    return c;
  // A release ranks above its pre-releases.
  if (a.prerelease.empty() || b.prerelease.empty())
    return a.prerelease.empty() <=> b.prerelease.empty();
  // Both lists are non-empty here. The first differing identifier decides; if one list is a prefix
  // of the other, the longer one ranks higher, so 1.0.0-alpha < 1.0.0-alpha.1.
  const auto common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_identifiers(a.prerelease[i], b.prerelease[i]); c != 0)
      return c;
  }
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace quillmar::support
