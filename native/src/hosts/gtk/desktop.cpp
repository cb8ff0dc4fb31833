/*
 * Holds the GTK host's desktop services: writing clipboard text, opening an address or path with
 * the default application, and restarting the program in place. Each one reports failure as a
 * Result with GLib's error text or errno's text.
 */
#include "hosts/gtk/desktop.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "hosts/gtk/glib_util.h"
#include "support/files.h"

namespace quillmar::hosts::gtk {
namespace {

// The kernel's link to the running executable; it is also the fallback file to exec.
constexpr char kSelf[] = "/proc/self/exe";

}  // namespace

support::Result<void> write_clipboard_text(const std::string& text) {
  // This is the regular clipboard, not the primary selection.
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr)
    return support::fail("the clipboard is not available");
  // The length is passed explicitly, so the text need not end at its first NUL.
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  return {};
}

support::Result<void> open_with_default_handler(const std::string& target) {
  GError* raw_error = nullptr;
  // A path is opened as the file: address of it.
  std::string uri = target;
  // Only absolute paths are converted to file: URIs; any other string is handed over as an
  // address.
  if (g_path_is_absolute(target.c_str())) {
    GCharPtr file_uri(g_filename_to_uri(target.c_str(), nullptr, &raw_error));
    if (!file_uri) {
      GErrorPtr error(raw_error);
      return support::fail(error_text(error.get(), "invalid path"));
    }
    uri = file_uri.get();
  }
  // With no launch context, the error text falls back to the given message when GLib gives none.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    return support::fail(error_text(error.get(), "no application opens this address"));
  }
  return {};
}

std::string relaunch_target(const std::string& link_text,
                            const std::function<bool(const std::string&)>& exists) {
  constexpr std::string_view kDeleted = " (deleted)";
  std::string path = link_text;
  // Example: "/opt/q/quillmar (deleted)" becomes "/opt/q/quillmar" if that file exists; otherwise
  // /proc/self/exe is used.
  if (path.ends_with(kDeleted))
    path.resize(path.size() - kDeleted.size());
  return !path.empty() && exists(path) ? path : std::string(kSelf);
}

support::Result<void> relaunch_program(const std::vector<std::string>& argv) {
  std::error_code ec;
  const auto link = std::filesystem::read_symlink(kSelf, ec);
  const std::string program =
      relaunch_target(ec ? std::string() : link.string(),
                      [](const std::string& p) { return ::access(p.c_str(), X_OK) == 0; });
  std::vector<char*> args;
  // execv needs a mutable char*, so a fallback argv[0] is kept in static storage for when no
  // arguments are given.
  static char kProgram[] = "quillmar";
  if (argv.empty())
    args.push_back(kProgram);
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Buffered output is flushed, because execv discards the process image along with any unflushed
  // stdio buffers.
  std::fflush(nullptr);
  ::execv(program.c_str(), args.data());
  // execv only returns on failure, so reaching this line means errno describes the error.
  return support::fail("Failed to restart the program: " + support::errno_text(errno));
}

}  // namespace quillmar::hosts::gtk
