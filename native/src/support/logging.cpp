/*
 * Builds the program's spdlog loggers: one per target, each writing to standard error with a UTC
 * timestamp, a padded upper-case level name and the target name. LogFilter turns a comma-separated
 * spec into a default level and per-target directives, and init_logging asks it for each target's
 * level before replacing any logger already registered under that name. Every logger is an
 * EscapingLogger, which rewrites control characters in a record's message before the sinks see it;
 * the same escaping also backs log_quoted. logger() looks a target up in spdlog's registry and,
 * before init_logging has run, creates an error-level logger on demand.
 */
#include "support/logging.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace quillmar::support {
namespace {

// %^ and %$ bound the coloured range, so only the level name from the custom '*' flag is coloured.
// The trailing Z holds because make_logger builds the formatter with UTC time.
constexpr const char* kPattern = "[%Y-%m-%dT%H:%M:%S.%eZ %^%*%$ %n] %v";

// Upper-case level names padded to five, as "[... INFO  quillmar_lib] message".
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO ";
        break;
      case spdlog::level::warn:
        name = "WARN ";
        break;
      // err, critical and any other level fall here and print as ERROR.
      default:
        name = "ERROR";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // The flag holds no state, so a clone is simply a new instance.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
      {"off", spdlog::level::off},     {"error", spdlog::level::err},
      {"warn", spdlog::level::warn},   {"info", spdlog::level::info},
      {"debug", spdlog::level::debug}, {"trace", spdlog::level::trace}};
  // Matching folds ASCII letters only: "WARN" and "Warn" give warn. Only these six spellings are
  // accepted, so "err" or "warning" give nothing.
  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [name, level] : kLevels) {
    if (lower == name)
      return level;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive))
    return false;
  // The "::" check stops a plain prefix match: "quillmar_lib" covers "quillmar_lib" and
  // "quillmar_lib::auth", but not "quillmar_lib_x".
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// The length of the control character at text[i] (C0, DEL, or C1 written as UTF-8),
// 0 when there is none.
std::size_t control_length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7F)
    return 1;
  // C1 code points U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F in UTF-8, so they take two
  // bytes. A lone 0xC2 at the end of the text is not treated as a control character.
  if (c == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F)
      return 2;
  }
  return 0;
}

// Appends the escape of the control character at text[i] (control_length > 0).
void append_control_escape(std::string& out, std::string_view text, std::size_t i) {
  switch (text[i]) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      break;
  }
  unsigned code = static_cast<unsigned char>(text[i]);
  if (code == 0xC2)
    code = static_cast<unsigned char>(text[i + 1]);
  char escaped[12];
  std::snprintf(escaped, sizeof escaped, "\\u{%x}", code);
  out += escaped;
}

// Records carry outside text (backend values, paths from the pages, names from the
// combat log): a control character there could end the line and forge the next one,
// or drive the terminal. Escaped here, below every call site, before any sink.
class EscapingLogger final : public spdlog::logger {
 public:
  EscapingLogger(std::string name, spdlog::sink_ptr sink)
      : spdlog::logger(std::move(name), std::move(sink)) {}

  // The copy is made as an EscapingLogger, so clones keep escaping; only the name is changed
  // afterwards.
  std::shared_ptr<spdlog::logger> clone(std::string name) override {
    auto cloned = std::make_shared<EscapingLogger>(*this);
    cloned->name_ = std::move(name);
    return cloned;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    // Records without control characters go to the sinks as they are, with no copy made.
    if (!has_control_characters(payload)) {
      spdlog::logger::sink_it_(msg);
      return;
    }
    const std::string escaped = escape_control_characters(payload);
    // The payload is a view, so `escaped` must outlive the sink call; it lives until this function
    // returns.
    spdlog::details::log_msg copy = msg;
    copy.payload = escaped;
    spdlog::logger::sink_it_(copy);
  }
};

std::shared_ptr<spdlog::logger> make_logger(std::string_view target, spdlog::sink_ptr sink,
                                            spdlog::level::level_enum level) {
  auto log = std::make_shared<EscapingLogger>(std::string(target), std::move(sink));
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<LevelFlag>('*').set_pattern(kPattern);
  log->set_formatter(std::move(formatter));
  log->set_level(level);
  // Flushes after every record that passes the level, so output is not left waiting in a buffer.
  log->flush_on(spdlog::level::trace);
  return log;
}

}  // namespace

LogFilter LogFilter::errors_only() {
  LogFilter filter;
  filter.default_ = spdlog::level::err;
  return filter;
}

LogFilter LogFilter::parse(std::string_view spec) {
  LogFilter filter;
  while (!spec.empty()) {
    // Splits on commas and trims spaces and tabs around each part and around both sides of '='.
    // For example, "warn, quillmar_lib::auth = debug" gives the default warn and the directive
    // ("quillmar_lib::auth", debug).
    const auto comma = spec.find(',');
    const auto part = trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    if (part.empty())
      continue;
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(part)) {
        filter.default_ = *level;
      } else {
        // A bare word that is no level names a target at full verbosity.
        filter.directives_.emplace_back(std::string(part), spdlog::level::trace);
      }
      continue;
    }
    const auto target = trim(part.substr(0, eq));
    const auto level = parse_level(trim(part.substr(eq + 1)));
    // A part with an empty target or an unknown level, such as "=debug" or "a=loud", is dropped.
    if (target.empty() || !level)
      continue;
    filter.directives_.emplace_back(std::string(target), *level);
  }
  // A spec with nothing usable, such as "," or "a=loud", falls back to errors only, the same as
  // having no variable.
  if (!filter.default_ && filter.directives_.empty())
    filter.default_ = spdlog::level::err;
  return filter;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  std::size_t best_length = 0;
  std::optional<spdlog::level::level_enum> best;
  for (const auto& [directive, level] : directives_) {
    // The longest covering directive wins: for "quillmar_lib::auth",
    // "quillmar_lib=warn,quillmar_lib::auth=debug" gives debug. With >=, a later directive of
    // equal length overrides an earlier one, so "a=info,a=debug" gives debug.
    if (covers(directive, target) && (!best || directive.size() >= best_length)) {
      best = level;
      best_length = directive.size();
    }
  }
  if (best)
    return *best;
  // A spec with directives but no bare level leaves targets no directive covers at off.
  return default_.value_or(spdlog::level::off);
}

LogStyle parse_log_style(std::string_view text) {
  if (text == "always")
    return LogStyle::kAlways;
  if (text == "never")
    return LogStyle::kNever;
  // Any other text, including an unset variable, means automatic colour.
  return LogStyle::kAuto;
}

void init_logging(const LogFilter& filter, LogStyle style) {
  const auto mode = style == LogStyle::kAlways  ? spdlog::color_mode::always
                    : style == LogStyle::kNever ? spdlog::color_mode::never
                                                : spdlog::color_mode::automatic;
  // One sink is shared by every target, so records from all loggers are written through that
  // single _mt sink.
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  for (const auto target : targets::kAll) {
    // spdlog's register_logger throws when the name is already taken, for example by a logger that
    // logger() created before this call, so the old one is dropped first.
    spdlog::drop(std::string(target));
    spdlog::register_logger(make_logger(target, sink, filter.level_for(target)));
  }
}

void init_logging_from_env() {
  const char* spec = std::getenv("QUILLMAR_LOG");
  const char* style = std::getenv("QUILLMAR_LOG_STYLE");
  init_logging(spec ? LogFilter::parse(spec) : LogFilter::errors_only(),
               parse_log_style(style ? style : ""));
}

bool has_control_characters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (control_length(text, i) > 0)
      return true;
  }
  return false;
}

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    if (const auto length = control_length(text, i); length > 0) {
      append_control_escape(out, text, i);
      i += length;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string log_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Quotes and backslashes are escaped first so the quoted text stays unambiguous: a"b gives
    // "a\"b".
    if (text[i] == '"' || text[i] == '\\') {
      out += '\\';
      out += text[i++];
    } else if (const auto length = control_length(text, i); length > 0) {
      append_control_escape(out, text, i);
      i += length;
    } else {
      out += text[i++];
    }
  }
  out += '"';
  return out;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  if (auto existing = spdlog::get(std::string(target)))
    return existing;
  // spdlog's registry is the one place loggers live; creating one twice races, so the
  // lazy path is serialised.
  static std::mutex create_mutex;
  std::lock_guard lock(create_mutex);
  // Looked up again under the lock, as another thread may have created the logger between the two
  // lookups.
  if (auto existing = spdlog::get(std::string(target)))
    return existing;
  // A lazily created logger gets its own sink in automatic colour mode and logs errors only;
  // init_logging later drops it and registers a replacement.
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  auto created = make_logger(target, sink, spdlog::level::err);
  spdlog::register_logger(created);
  return created;
}

}  // namespace quillmar::support
