/*
 * Recognizes the game's executables by name, ignoring ASCII case, against a retail list and a
 * classic list. It also reduces a process table to the distinct game names it contains. Those
 * names then feed running_games, which tells which flavors run, and bracketed_names, which formats
 * them for the log.
 */
#include "watcher/game_processes.h"

#include <algorithm>
#include <array>

#include "support/ascii.h"
#include "support/logging.h"

namespace quillmar::watcher {
namespace {

constexpr std::array<std::string_view, 8> kRetailNames = {
    "Wow", "Wow.exe", "Wow-64", "Wow-64.exe", "WowT", "WowT.exe", "WowB", "WowB.exe"};
constexpr std::array<std::string_view, 2> kClassicNames = {"WowClassic", "WowClassic.exe"};

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::ranges::any_of(
      names, [&](std::string_view game) { return support::equal_ignoring_ascii_case(name, game); });
}

}  // namespace

bool is_game_executable(std::string_view name) {
  return is_one_of(name, kRetailNames) || is_one_of(name, kClassicNames);
}

// Each process may carry several names; every one is checked, and the linear search keeps only the
// first occurrence of each exact spelling, so "Wow.exe" and "WOW.EXE" both stay.
std::vector<std::string> running_game_names(const std::vector<platform::ProcessEntry>& processes) {
  std::vector<std::string> found;
  for (const auto& process : processes) {
    for (const auto& name : process.names) {
      if (is_game_executable(name) && std::ranges::find(found, name) == found.end())
        found.push_back(name);
    }
  }
  return found;
}

RunningGames running_games(const std::vector<std::string>& names) {
  RunningGames running;
  for (const auto& name : names) {
    // A flavor flag, once set, stays set: {"wow.exe", "WOWCLASSIC"} gives retail and classic both
    // true.
    running.retail = running.retail || is_one_of(name, kRetailNames);
    running.classic = running.classic || is_one_of(name, kClassicNames);
  }
  return running;
}

std::string bracketed_names(const std::vector<std::string>& names) {
  std::string text = "[";
  for (const auto& name : names) {
    // Once a name has been added past the opening bracket, a separator goes before each further
    // name.
    if (text.size() > 1)
      text += ", ";
    text += support::log_quoted(name);
  }
  return text + "]";
}

}  // namespace quillmar::watcher
