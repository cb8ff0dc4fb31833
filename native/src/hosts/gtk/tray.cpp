#include "hosts/gtk/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "hosts/gtk/glib_util.h"
#include "hosts/gtk/tray_icon_file.h"
#include "support/logging.h"

namespace quillmar::hosts::gtk {
namespace {

// The icon a tray shows when ours could not be written.
constexpr char kFallbackIconName[] = "application-x-executable";
constexpr char kItemIdKey[] = "quillmar-item-id";

auto log() {
  return support::logger(support::targets::kTray);
}

}  // namespace

struct Tray::Icon {
  shell::TrayIconOptions options;
  AppIndicator* indicator = nullptr;
  GtkMenu* menu = nullptr;  // one reference held here
};

Tray::Tray(std::filesystem::path icon_folder) : icon_folder_(std::move(icon_folder)) {}

Tray::~Tray() {
  for (auto& [id, icon] : icons_) {
    g_object_unref(icon->indicator);
    if (icon->menu != nullptr)
      g_object_unref(icon->menu);
  }
}

support::Result<void> Tray::create(const shell::TrayIconOptions& options) {
  if (icons_.contains(options.id))
    return support::fail("a tray icon with the id " + options.id + " exists");

  auto file = write_tray_icon(options.icon, icon_folder_);
  if (!file)
    log()->warn("{}; the tray shows a stock icon", file.error().message());
  const std::string icon_name = file ? file->name : kFallbackIconName;

  auto icon = std::make_shared<Icon>();
  icon->options = options;
  // The indicator's id names the program to the tray, so it carries the program's name.
  const std::string indicator_id = "quillmar-" + options.id;
  icon->indicator = app_indicator_new(indicator_id.c_str(), icon_name.c_str(),
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (icon->indicator == nullptr)
    return support::fail("Failed to create the tray icon " + options.id);
  if (file)
    app_indicator_set_icon_theme_path(icon->indicator, file->folder.c_str());
  // StatusNotifierItem has no tooltip in AppIndicator: the text goes to the icon's
  // description, which trays read out or show in place of one.
  app_indicator_set_icon_full(icon->indicator, icon_name.c_str(), options.tooltip.c_str());
  app_indicator_set_title(icon->indicator, options.title.c_str());
  icon->menu = build_menu(icon, options.menu);
  app_indicator_set_menu(icon->indicator, icon->menu);
  app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_ACTIVE);
  icons_.emplace(options.id, std::move(icon));
  return {};
}

support::Result<void> Tray::set_menu(std::string_view id, const shell::Menu& menu) {
  const auto it = icons_.find(id);
  if (it == icons_.end())
    return support::fail("tray icon not found: " + std::string(id));
  auto& icon = it->second;
  GtkMenu* old = icon->menu;
  icon->menu = build_menu(icon, menu);
  icon->options.menu = menu;
  app_indicator_set_menu(icon->indicator, icon->menu);
  if (old != nullptr)
    g_object_unref(old);
  return {};
}

GtkMenu* Tray::build_menu(const std::shared_ptr<Icon>& icon, const shell::Menu& menu) {
  GtkWidget* widget = gtk_menu_new();
  g_object_ref_sink(widget);
  for (const auto& entry : menu) {
    GtkWidget* item = nullptr;
    if (entry.kind == shell::MenuItem::Kind::kSeparator) {
      item = gtk_separator_menu_item_new();
    } else {
      // Plain labels: no mnemonics, so "Upload Log..." shows as written.
      item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
      // The handler runs after the menu's own signal has finished, as it may replace
      // this very menu (sign-out) or end the process.
      auto* weak = new std::weak_ptr<Icon>(icon);
      g_signal_connect_data(
          item, "activate", as_callback([](GtkMenuItem* item, gpointer data) {
            const auto* weak = static_cast<std::weak_ptr<Icon>*>(data);
            const char* id =
                static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
            auto icon = weak->lock();
            if (!icon || id == nullptr || !icon->options.on_menu_event)
              return;
            auto handler = icon->options.on_menu_event;
            post_to_main_loop([handler, event = shell::TrayMenuEvent{id}] { handler(event); });
          }),
          weak, +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Icon>*>(data); },
          GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), item);
    gtk_widget_show(item);
  }
  return GTK_MENU(widget);
}

AppIndicator* Tray::indicator(std::string_view id) const {
  const auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second->indicator;
}

GtkMenu* Tray::menu(std::string_view id) const {
  const auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second->menu;
}

}  // namespace quillmar::hosts::gtk
