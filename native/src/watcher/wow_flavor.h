#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillmar::watcher {

// The game flavor of a combat log or an installation.
enum class WowFlavor { kRetail, kClassic, kClassicEra };

// Every flavor, in the order installations are searched.
inline constexpr WowFlavor kAllFlavors[] = {WowFlavor::kRetail, WowFlavor::kClassic,
                                            WowFlavor::kClassicEra};

// "Retail", "Classic", "ClassicEra": the form in log lines and status texts.
std::string_view log_form(WowFlavor flavor);
// "Retail", "Classic", "Classic Era": the form shown to the user.
std::string_view display_name(WowFlavor flavor);
// "retail", "classic", "classic_era": the form in every JSON answer and event.
std::string_view json_form(WowFlavor flavor);
// "_retail_", "_classic_", "_classic_era_": the installation's sub-folder.
std::string_view install_folder(WowFlavor flavor);

// The flavor of a JSON form; nullopt for any other text.
std::optional<WowFlavor> flavor_from_json(std::string_view text);

// The flavor of a log file from the project field of its header within its first five
// lines, or failing that from its path. Never fails.
WowFlavor detect_flavor(const std::filesystem::path& path);

// The path test alone: "_classic_era_" or "_classic_" anywhere in the path, compared
// without regard to case or the kind of slash.
WowFlavor flavor_from_path(const std::filesystem::path& path);

}  // namespace quillmar::watcher
