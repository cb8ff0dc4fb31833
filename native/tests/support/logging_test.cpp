/*
 * Tests the logging setup: LogFilter parses a comma-separated spec into a level per target,
 * parse_log_style reads the style setting, and the sink installed by init_logging writes each
 * record as one line with control characters escaped. StderrToFile points file descriptor 2 at a
 * file so that sink's output can be read back, and log_quoted is checked for the quoting applied
 * to paths and other outside text.
 */
#include "support/logging.h"

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/sandbox.h"

namespace quillmar::support {
namespace {

using spdlog::level::level_enum;
namespace lvl = spdlog::level;

TEST(LogFilterTest, LevelsPerTarget) {
  struct Case {
    const char* spec;
    std::string_view target;
    level_enum expected;
  };
  // The rows show the rules: an empty spec means errors only; a bare level sets the default;
  // target=level covers that target and its ::-separated children, the most specific directive
  // winning in either order; a prefix must end at a :: boundary; level names ignore case; a bare
  // target means trace; a directive with an unknown level is ignored; spaces are trimmed; a target
  // nothing covers is off.
  const Case cases[] = {
      {"info", targets::kLib, lvl::info},
      {"info", targets::kAuth, lvl::info},
      {"", targets::kLib, lvl::err},
      {"quillmar_lib=debug", targets::kAuth, lvl::debug},
      {"quillmar_lib=debug", targets::kShell, lvl::off},
      {"warn,quillmar_lib::auth=trace", targets::kAuth, lvl::trace},
      {"warn,quillmar_lib::auth=trace", targets::kLib, lvl::warn},
      {"quillmar_lib=info,quillmar_lib::tray=error", targets::kTray, lvl::err},
      {"quillmar_lib::tray=error,quillmar_lib=info", targets::kTray, lvl::err},
      {"quillmar_lib::tray=error,quillmar_lib=info", targets::kSettings, lvl::info},
      // "quillmar_li" is no path prefix of "quillmar_lib".
      {"quillmar_li=debug", targets::kLib, lvl::off},
      {"DEBUG", targets::kLib, lvl::debug},
      {"quillmar_lib", targets::kLib, lvl::trace},
      {"quillmar_lib=nonsense,info", targets::kLib, lvl::info},
      {" info , quillmar_lib::auth = off ", targets::kAuth, lvl::off},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogFilter::parse(c.spec).level_for(c.target), c.expected)
        << "'" << c.spec << "' for " << c.target;
  }
  EXPECT_EQ(LogFilter::errors_only().level_for(targets::kLib), lvl::err);
}

TEST(LogStyleTest, Parses) {
  EXPECT_EQ(parse_log_style("always"), LogStyle::kAlways);
  EXPECT_EQ(parse_log_style("never"), LogStyle::kNever);
  EXPECT_EQ(parse_log_style("auto"), LogStyle::kAuto);
  // An empty setting falls back to kAuto.
  EXPECT_EQ(parse_log_style(""), LogStyle::kAuto);
}

TEST(LogCaptureTest, SeesRecordsOfEveryTarget) {
  // LogCapture receives debug records too, and sees each target under its full :: name.
  testing::LogCapture capture;
  logger(targets::kPullTracker)->debug("pull {}", 3);
  logger(targets::kLib)->info("hello");
  EXPECT_TRUE(capture.contains(lvl::debug, "quillmar_lib::pull_tracker", "pull 3"));
  EXPECT_TRUE(capture.contains(lvl::info, "quillmar_lib", "hello"));
}

}  // namespace
}  // namespace quillmar::support

namespace quillmar::support {
namespace {

// Standard error goes to a file while this lives.
class StderrToFile {
 public:
  // saved_ holds a duplicate of the original descriptor; stderr is flushed first so output
  // buffered before the swap still goes to the old target.
  explicit StderrToFile(const std::filesystem::path& path) : saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  // Flushes what was written during the redirect into the file, then restores the original
  // descriptor and closes the duplicate.
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  // A copy would restore and close saved_ twice.
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

 private:
  int saved_;
};

// Outside text in a record cannot end its line or reach the terminal as a control
// sequence: the program's own sink writes one line with every control character
// escaped.
TEST(LogOutputTest, ControlCharactersInARecordAreEscapedOnItsOneLine) {
  testing::Sandbox sandbox;
  using namespace std::string_literals;
  // Raw NUL, carriage return, line feed, escape, tab, other C0 bytes, DEL and the two-byte
  // sequence \xc2\x85, followed by valid UTF-8.
  const std::string outside =
      "r\0\r\nX: y\x1b[2J\t\x01\x1f\x7f\xc2\x85"
      "caf\xc3\xa9"s;
  {
    // The inner scope ends the redirect before the file is read, so everything written has been
    // flushed into it.
    StderrToFile redirect(sandbox / "stderr.txt");
    init_logging(LogFilter::parse("info"), LogStyle::kNever);
    logger(targets::kApiClient)->info("Report {} done", outside);
    logger(targets::kLib)->info("plain {}", "C:\\Logs");
  }
  // Puts logging back to errors only, so tests that follow do not log through the settings used
  // here.
  init_logging(LogFilter::errors_only(), LogStyle::kAuto);

  const std::string text = sandbox.read("stderr.txt");
  // Two records, two line feeds: a raw line feed from the argument would have made a third.
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  const std::string first = text.substr(0, text.find('\n') + 1);
  EXPECT_TRUE(
      first.ends_with(" INFO  quillmar_lib::api_client] Report "
                      "r\\0\\r\\nX: y\\u{1b}[2J\\t\\u{1}\\u{1f}\\u{7f}\\u{85}caf\xc3\xa9 done\n"))
      << first;
  // In a record a backslash is not a control character and stays single, unlike in log_quoted.
  EXPECT_TRUE(text.ends_with(" INFO  quillmar_lib] plain C:\\Logs\n")) << text;
}

TEST(QuotedTest, EscapesQuotesBackslashesAndControlCharacters) {
  // log_quoted wraps in double quotes and backslash-escapes quotes and backslashes; spaces need no
  // escaping, and a NUL placed after the others becomes \0.
  EXPECT_EQ(log_quoted("/home/u/a b"), "\"/home/u/a b\"");
  EXPECT_EQ(log_quoted("C:\\Logs\\a \"b\""), "\"C:\\\\Logs\\\\a \\\"b\\\"\"");
  EXPECT_EQ(log_quoted(std::string("\n\t\r\x01\x7f", 5) + std::string(1, '\0')),
            "\"\\n\\t\\r\\u{1}\\u{7f}\\0\"");
  EXPECT_EQ(log_quoted("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(log_quoted("a\xC2\x85"
                       "b"),
            "\"a\\u{85}b\"");
}

}  // namespace
}  // namespace quillmar::support
