#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "shell/shell.h"
#include "support/error.h"

typedef struct _AppIndicator AppIndicator;

namespace quillmar::hosts::gtk {

// Tray icons through Ayatana AppIndicator (StatusNotifierItem). AppIndicator reports
// no clicks on the icon itself, only the menu's items: the icon handler of the options
// is kept but never called. Main thread only.
class Tray {
 public:
  // `icon_folder` receives the icon image (see write_tray_icon).
  explicit Tray(std::filesystem::path icon_folder);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  support::Result<void> create(const shell::TrayIconOptions& options);
  // Replaces the icon's menu with a new one built from `menu`.
  support::Result<void> set_menu(std::string_view id, const shell::Menu& menu);

  // The icon's indicator and current menu (nullptr for an unknown id).
  AppIndicator* indicator(std::string_view id) const;
  GtkMenu* menu(std::string_view id) const;

 private:
  struct Icon;
  GtkMenu* build_menu(const std::shared_ptr<Icon>& icon, const shell::Menu& menu);

  std::filesystem::path icon_folder_;
  std::map<std::string, std::shared_ptr<Icon>, std::less<>> icons_;
};

}  // namespace quillmar::hosts::gtk
