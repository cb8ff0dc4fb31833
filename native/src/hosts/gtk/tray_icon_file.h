#pragma once

#include <filesystem>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "hosts/gtk/glib_util.h"
#include "shell/shell.h"
#include "support/error.h"

namespace quillmar::hosts::gtk {

// The icon's pixels as a pixbuf that refers to them: they stay in constant data.
GObjectPtr<GdkPixbuf> icon_pixbuf(const shell::Icon& icon);

// AppIndicator takes an icon by name from a folder, not as pixels: the icon is written
// once as "<folder>/<name>.png" (the folder made private) and shown by that name.
struct TrayIconFile {
  std::filesystem::path folder;
  std::string name;
};

support::Result<TrayIconFile> write_tray_icon(const shell::Icon& icon,
                                              const std::filesystem::path& folder);

}  // namespace quillmar::hosts::gtk
