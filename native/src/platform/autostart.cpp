#include "platform/autostart.h"

#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "config/build_config.h"
#include "platform/app_dirs.h"
#include "support/files.h"
#include "support/utf8.h"

namespace quillmar::platform {
namespace {

bool is_unwritable_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f;
}

// Exec holds the path as one quoted argument. Three layers of escaping apply, innermost
// first: inside the quotes `"`, `` ` ``, `$` and `\` take a backslash; a literal `%` is
// written `%%`; and the key file's string escapes double every backslash and spell tab,
// line feed and carriage return (freedesktop.org Desktop Entry rules, "The Exec key").
std::string exec_value(std::string_view program) {
  std::string out = "\"";
  for (const char c : program) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

// mkdir -p, giving new folders mode 0700 and leaving existing ones alone.
support::Result<void> create_folders(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
      return support::fail(support::errno_text(errno));
  }
  return {};
}

}  // namespace

support::Result<std::filesystem::path> current_exe_path() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
      return support::fail(support::errno_text(errno));
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
    buffer.resize(buffer.size() * 2);
  }
}

support::Result<std::filesystem::path> autostart_entry_path(const EnvLookup& env) {
  auto base = config_home(env);
  if (!base)
    return base;
  std::string name(config::kProductName);
  name += ".desktop";
  return *base / "autostart" / name;
}

support::Result<std::string> autostart_entry_text(const std::filesystem::path& program) {
  const std::string& path = program.native();
  if (!support::is_valid_utf8(path))
    return support::fail("the program's path is not valid UTF-8");
  for (const char c : path) {
    if (is_unwritable_control(c))
      return support::fail("the program's path holds a control character");
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quillmar Desktop\n"
         "Exec=" +
         exec_value(path) +
         "\n"
         "Terminal=false\n";
}

support::Result<void> write_autostart_entry(const std::filesystem::path& entry,
                                            std::string_view text) {
  if (auto made = create_folders(entry.parent_path()); !made)
    return made;
  return support::write_file_atomic(entry, text);
}

support::Result<bool> remove_autostart_entry(const std::filesystem::path& entry) {
  if (::unlink(entry.c_str()) == 0)
    return true;
  // ENOTDIR: a folder on the way is a file, so no entry can be there either.
  if (errno == ENOENT || errno == ENOTDIR)
    return false;
  return support::fail(support::errno_text(errno));
}

}  // namespace quillmar::platform
