#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_table.h"

namespace quillmar::watcher {

// A fresh look at the running processes: app/ refreshes the process monitor's shared
// table (locking the monitor, then the table) and hands out a copy.
using ProcessSnapshot = std::function<std::vector<platform::ProcessEntry>()>;

// Which flavors of the game run. Classic and Classic Era share their executable.
struct RunningGames {
  bool retail = false;
  bool classic = false;
};

// One of the game's ten executable names, ignoring ASCII case.
bool is_game_executable(std::string_view name);

// The names of the processes (as the table gives them) that are one of the game's ten
// executable names, ignoring ASCII case; each distinct name once, in table order.
std::vector<std::string> running_game_names(const std::vector<platform::ProcessEntry>& processes);

// Retail: "Wow", "Wow-64", "WowT", "WowB", each also with ".exe"; classic:
// "WowClassic" and "WowClassic.exe"; ignoring ASCII case.
RunningGames running_games(const std::vector<std::string>& names);

// The names as the log writes them: ["Wow.exe", "WowClassic.exe"].
std::string bracketed_names(const std::vector<std::string>& names);

}  // namespace quillmar::watcher
