/*
 * Copies records from every program target's logger into one shared in-memory sink while a
 * LogCapture lives. The constructor lowers each logger to debug and appends the sink. The query
 * methods work on a copy of the sink's records. The destructor removes the sink and puts back
 * every saved logger and sink level.
 */
#include "testing/log_capture.h"

#include <algorithm>

#include <spdlog/sinks/base_sink.h>

#include "support/logging.h"

namespace quillmar::testing {

// base_sink calls sink_it_ with its mutex held, and records() takes that same mutex to copy the
// list, so reads and writes from other threads do not overlap.
class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.push_back(LogRecord{msg.level,
                                 std::string(msg.logger_name.begin(), msg.logger_name.end()),
                                 std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  for (const auto target : support::targets::kAll) {
    auto log = support::logger(target);
    Saved saved{log, log->level(), {}};
    // The existing sinks keep printing only what they printed before.
    for (auto& sink : log->sinks()) {
      saved.sinks.emplace_back(sink, sink->level());
      // Raising each existing sink to at least the logger's old level keeps it from printing the
      // extra debug records; e.g. logger at warn and sink at trace leaves that sink at warn.
      sink->set_level(std::max(sink->level(), log->level()));
    }
    log->sinks().push_back(sink_);
    log->set_level(spdlog::level::debug);
    saved_.push_back(std::move(saved));
  }
}

LogCapture::~LogCapture() {
  for (auto& saved : saved_) {
    auto& sinks = saved.logger->sinks();
    // Every occurrence of the shared sink is removed before the saved levels are restored.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    for (auto& [sink, level] : saved.sinks)
      sink->set_level(level);
    saved.logger->set_level(saved.level);
  }
}

std::vector<LogRecord> LogCapture::records() const {
  return sink_->records();
}

bool LogCapture::contains(spdlog::level::level_enum level, const std::string& target,
                          const std::string& message) const {
  const auto all = records();
  return std::any_of(all.begin(), all.end(), [&](const LogRecord& r) {
    return r.level == level && r.target == target && r.message == message;
  });
}

bool LogCapture::any_contains(const std::string& text) const {
  const auto all = records();
  return std::any_of(all.begin(), all.end(),
                     [&](const LogRecord& r) { return r.message.find(text) != std::string::npos; });
}

std::string LogCapture::dump() const {
  std::string out;
  for (const auto& r : records()) {
    out += "[" + std::string(spdlog::level::to_string_view(r.level).data()) + " " + r.target +
           "] " + r.message + "\n";
  }
  return out;
}

}  // namespace quillmar::testing
