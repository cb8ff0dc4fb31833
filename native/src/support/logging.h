#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace quillmar::support {

// Log targets: the module that wrote a record.
namespace targets {
inline constexpr std::string_view kLib = "quillmar_lib";
inline constexpr std::string_view kLogWatcher = "quillmar_lib::log_watcher";
inline constexpr std::string_view kPullTracker = "quillmar_lib::pull_tracker";
inline constexpr std::string_view kApiClient = "quillmar_lib::api_client";
inline constexpr std::string_view kAuth = "quillmar_lib::auth";
inline constexpr std::string_view kFileUploader = "quillmar_lib::file_uploader";
inline constexpr std::string_view kSettings = "quillmar_lib::settings";
inline constexpr std::string_view kProcessMonitor = "quillmar_lib::process_monitor";
inline constexpr std::string_view kTray = "quillmar_lib::tray";
inline constexpr std::string_view kShell = "quillmar_shell";
inline constexpr std::string_view kAll[] = {kLib,  kLogWatcher,   kPullTracker, kApiClient,
                                            kAuth, kFileUploader, kSettings,    kProcessMonitor,
                                            kTray, kShell};
}  // namespace targets

// The filter: directives "level" or "target=level", comma-separated, as in
// QUILLMAR_LOG=info or QUILLMAR_LOG=warn,quillmar_lib::auth=debug. A target directive
// covers the target and every target below it ("a" covers "a::b"); the longest match
// wins. Without a variable only errors are printed; with one, targets no directive
// covers are silent.
class LogFilter {
 public:
  static LogFilter errors_only();
  // Unknown level names and empty directives are skipped, as a typo must not silence
  // the whole log.
  static LogFilter parse(std::string_view spec);

  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  std::optional<spdlog::level::level_enum> default_;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> directives_;
};

enum class LogStyle { kAuto, kAlways, kNever };
LogStyle parse_log_style(std::string_view text);

// Sets up every target's logger, writing to standard error. Called once at start-up;
// `filter` and `style` come from QUILLMAR_LOG and QUILLMAR_LOG_STYLE.
void init_logging(const LogFilter& filter, LogStyle style);
// Reads QUILLMAR_LOG and QUILLMAR_LOG_STYLE and calls init_logging.
void init_logging_from_env();

// A text or path as log records quote it: between double quotes, with backslash
// escapes ("C:\\Logs\\a \"b\"").
std::string log_quoted(std::string_view text);

// Control characters (C0, DEL and C1) written as escapes: "\n", "\r", "\t", "\0",
// others "\u{1b}". Every logger does this to its records' messages.
bool has_control_characters(std::string_view text);
std::string escape_control_characters(std::string_view text);

// The logger of a target. Before init_logging a logger that prints errors to standard
// error is created on first use.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace quillmar::support
