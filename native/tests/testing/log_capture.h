#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

namespace quillmar::testing {

struct LogRecord {
  spdlog::level::level_enum level;
  std::string target;
  std::string message;
};

// Captures every record of every program target at debug level and above while it
// lives; the loggers' sinks and levels are restored afterwards.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // True when a record with this target, level and exact message was written.
  bool contains(spdlog::level::level_enum level, const std::string& target,
                const std::string& message) const;
  // True when some record's message contains `text`.
  bool any_contains(const std::string& text) const;
  std::string dump() const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  struct Saved {
    std::shared_ptr<spdlog::logger> logger;
    spdlog::level::level_enum level;
    std::vector<std::pair<spdlog::sink_ptr, spdlog::level::level_enum>> sinks;
  };
  std::vector<Saved> saved_;
};

}  // namespace quillmar::testing
