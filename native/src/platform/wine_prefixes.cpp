/*
 * Finds the user's Wine prefixes in fixed places and maps Windows paths to files inside one.
 * find_wine_prefixes feeds candidates to a PrefixList, which keeps only folders that look like
 * prefixes, once each by canonical path. Steam roots expand through their library folders into
 * compatdata prefixes. resolve_windows_path picks the drive folder and normalises the components,
 * then walks them, falling back to case-insensitive matches.
 */
#include "platform/wine_prefixes.h"

#include <algorithm>
#include <set>
#include <string>

#include "platform/app_dirs.h"
#include "platform/steam_libraries.h"
#include "support/ascii.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// An unset, empty or relative value such as "dir/x" gives nullopt.
std::optional<fs::path> absolute_env(const EnvLookup& env, const char* name) {
  const auto value = env(name);
  if (!value || value->empty() || (*value)[0] != '/')
    return std::nullopt;
  return fs::path(*value);
}

// The sub-folders of `folder` in byte order of their names; none when it cannot be
// listed.
std::vector<fs::path> sub_folders(const fs::path& folder) {
  // A listing error ends the loop, keeping what was found so far. Sorting by path puts the names
  // in byte order, since all share one parent.
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (is_folder(it->path()))
      found.push_back(it->path());
  std::ranges::sort(found);
  return found;
}

// Collects prefixes, each real folder once.
class PrefixList {
 public:
  // When two candidates reach one folder through symlinks, only the first is kept; a candidate
  // that canonical cannot resolve is dropped.
  void add(const fs::path& candidate) {
    if (!is_wine_prefix(candidate))
      return;
    std::error_code error;
    auto real = fs::canonical(candidate, error);
    if (error || !seen_.insert(real).second)
      return;
    prefixes_.push_back(std::move(real));
  }
  void add_each_in(const fs::path& folder) {
    for (const auto& sub : sub_folders(folder))
      add(sub);
  }
  std::vector<fs::path> take() { return std::move(prefixes_); }

 private:
  std::set<fs::path> seen_;
  std::vector<fs::path> prefixes_;
};

void add_steam_prefixes(PrefixList& list, const std::vector<fs::path>& steam_roots) {
  // Libraries are deduplicated by canonical path across all roots, since several roots may lead to
  // one installation.
  std::set<fs::path> seen_libraries;
  for (const auto& root : steam_roots) {
    if (!is_folder(root))
      continue;
    for (const auto& library : steam_library_folders(root)) {
      std::error_code error;
      const auto real = fs::canonical(library, error);
      if (error || !seen_libraries.insert(real).second)
        continue;
      for (const auto& game : sub_folders(real / "steamapps" / "compatdata"))
        list.add(game / "pfx");
    }
  }
}

}  // namespace

bool is_wine_prefix(const fs::path& folder) {
  // Either sub-folder suffices. is_directory follows symlinks, so a link to a folder counts.
  return is_folder(folder / "drive_c") || is_folder(folder / "dosdevices");
}

std::vector<fs::path> find_wine_prefixes(const EnvLookup& env) {
  PrefixList list;
  if (const auto prefix = absolute_env(env, "WINEPREFIX"))
    list.add(*prefix);
  const auto home = absolute_env(env, "HOME");
  const auto data = data_home(env);
  if (home)
    list.add(*home / ".wine");
  if (home)
    list.add_each_in(*home / "Games");

  std::vector<fs::path> steam_roots;
  if (data)
    steam_roots.push_back(*data / "Steam");
  if (home) {
    steam_roots.push_back(*home / ".steam" / "steam");
    steam_roots.push_back(*home / ".steam" / "root");
    steam_roots.push_back(*home / ".var/app/com.valvesoftware.Steam/.local/share/Steam");
  }
  add_steam_prefixes(list, steam_roots);

  // Sources are added in the documented order, so a prefix reachable from two sources keeps the
  // place of the first.
  if (data)
    list.add_each_in(*data / "bottles" / "bottles");
  if (home) {
    list.add_each_in(*home / ".var/app/com.usebottles.bottles/data/bottles/bottles");
    const auto heroic = *home / "Games" / "Heroic" / "Prefixes";
    list.add_each_in(heroic);
    list.add_each_in(heroic / "default");
  }
  return list.take();
}

// For example "c:" and "D:\Games" pass, while "C:x", "1:\" and "\\server\share" fail.
bool is_windows_path(std::string_view text) {
  if (text.size() < 2 || text[1] != ':')
    return false;
  const char drive = support::fold_ascii(text[0]);
  return drive >= 'a' && drive <= 'z' && (text.size() == 2 || text[2] == '\\' || text[2] == '/');
}

std::optional<fs::path> resolve_windows_path(const fs::path& prefix,
                                             std::string_view windows_path) {
  if (!is_windows_path(windows_path))
    return std::nullopt;
  const char drive = support::fold_ascii(windows_path[0]);
  // The drive folder is dosdevices/ followed by the lower-case letter and a colon, so "D:\x" looks
  // in dosdevices/d:. Only C: falls back to drive_c.
  fs::path current = prefix / "dosdevices" / std::string{drive, ':'};
  if (!is_folder(current) && drive == 'c')
    current = prefix / "drive_c";
  if (!is_folder(current))
    return std::nullopt;

  // Components, with "." dropped and ".." taking back the one before (never above the
  // drive), as Windows reads a path.
  std::vector<std::string> components;
  // "C:\a\.\b\..\c" yields the components a and c; a ".." at the drive root is dropped.
  std::string_view rest = windows_path.substr(2);
  while (!rest.empty()) {
    const auto end = rest.find_first_of("\\/");
    const auto component = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (component.empty() || component == ".")
      continue;
    if (component == "..") {
      if (!components.empty())
        components.pop_back();
      continue;
    }
    components.emplace_back(component);
  }

  for (const auto& component : components) {
    std::error_code error;
    // An exact name wins. Otherwise the first entry that matches ignoring ASCII case, in listing
    // order, is taken.
    if (fs::exists(current / component, error)) {
      current /= component;
      continue;
    }
    std::optional<fs::path> match;
    for (fs::directory_iterator it(current, error), end; !error && it != end; it.increment(error)) {
      if (support::equal_ignoring_ascii_case(it->path().filename().native(), component)) {
        match = it->path();
        break;
      }
    }
    if (!match)
      return std::nullopt;
    current = std::move(*match);
  }
  std::error_code error;
  // canonical fails on a dangling link, which gives nullopt. A link such as a drive letter that
  // points outside the prefix yields a path outside it.
  auto real = fs::canonical(current, error);
  if (error)
    return std::nullopt;
  return real;
}

}  // namespace quillmar::platform
