/*
 * Describes windows as configuration records. to_json writes every WindowConfig member under its
 * camelCase key into an ordered JSON object, so keys come out in the order written here and unset
 * optionals become null. overlay_window_config builds the overlay window by changing a few
 * defaults of a fresh WindowConfig.
 */
#include "shell/window_config.h"

#include "config/build_config.h"

namespace quillmar::shell {
namespace {

// Maps an empty optional to JSON null and otherwise converts the held value, so every optional key
// is still written.
template <class T>
support::json::Ordered optional_json(const std::optional<T>& value) {
  if (!value)
    return nullptr;
  return *value;
}

}  // namespace

// The assignment order below fixes the key order of the output, because Ordered keeps insertion
// order.
support::json::Ordered to_json(const WindowConfig& w) {
  support::json::Ordered out = support::json::Ordered::object();
  out["label"] = w.label;
  out["create"] = w.create;
  out["url"] = w.url;
  out["userAgent"] = optional_json(w.user_agent);
  out["dragDropEnabled"] = w.drag_drop_enabled;
  out["center"] = w.center;
  out["x"] = optional_json(w.x);
  out["y"] = optional_json(w.y);
  out["width"] = w.width;
  out["height"] = w.height;
  out["minWidth"] = optional_json(w.min_width);
  out["minHeight"] = optional_json(w.min_height);
  out["maxWidth"] = optional_json(w.max_width);
  out["maxHeight"] = optional_json(w.max_height);
  out["preventOverflow"] = optional_json(w.prevent_overflow);
  out["resizable"] = w.resizable;
  out["maximizable"] = w.maximizable;
  out["minimizable"] = w.minimizable;
  out["closable"] = w.closable;
  out["title"] = w.title;
  out["fullscreen"] = w.fullscreen;
  out["focus"] = w.focus;
  out["focusable"] = w.focusable;
  out["transparent"] = w.transparent;
  out["maximized"] = w.maximized;
  out["visible"] = w.visible;
  out["decorations"] = w.decorations;
  out["alwaysOnBottom"] = w.always_on_bottom;
  out["alwaysOnTop"] = w.always_on_top;
  out["visibleOnAllWorkspaces"] = w.visible_on_all_workspaces;
  out["contentProtected"] = w.content_protected;
  out["skipTaskbar"] = w.skip_taskbar;
  out["windowClassname"] = optional_json(w.window_classname);
  out["theme"] = optional_json(w.theme);
  out["titleBarStyle"] = w.title_bar_style;
  // The position pair becomes a two-element array [first, second], or null when it is unset.
  out["trafficLightPosition"] = w.traffic_light_position
                                    ? support::json::Ordered{w.traffic_light_position->first,
                                                             w.traffic_light_position->second}
                                    : support::json::Ordered(nullptr);
  out["hiddenTitle"] = w.hidden_title;
  out["acceptFirstMouse"] = w.accept_first_mouse;
  out["tabbingIdentifier"] = optional_json(w.tabbing_identifier);
  out["additionalBrowserArgs"] = optional_json(w.additional_browser_args);
  out["shadow"] = w.shadow;
  // window_effects is stored as a Json, so it is dumped to text and parsed again to turn it into
  // an Ordered value.
  out["windowEffects"] =
      w.window_effects ? support::json::Ordered::parse(w.window_effects->dump()) : nullptr;
  out["incognito"] = w.incognito;
  out["parent"] = optional_json(w.parent);
  out["proxyUrl"] = optional_json(w.proxy_url);
  out["zoomHotkeysEnabled"] = w.zoom_hotkeys_enabled;
  out["browserExtensionsEnabled"] = w.browser_extensions_enabled;
  out["useHttpsScheme"] = w.use_https_scheme;
  out["devtools"] = optional_json(w.devtools);
  out["backgroundColor"] = optional_json(w.background_color);
  out["backgroundThrottling"] = optional_json(w.background_throttling);
  out["javascriptDisabled"] = w.javascript_disabled;
  out["allowLinkPreview"] = w.allow_link_preview;
  out["disableInputAccessoryView"] = w.disable_input_accessory_view;
  out["dataDirectory"] = optional_json(w.data_directory);
  out["dataStoreIdentifier"] = optional_json(w.data_store_identifier);
  out["scrollBarStyle"] = w.scroll_bar_style;
  return out;
}

// Every member not set here keeps the default from WindowConfig, such as create = true and center
// = false.
WindowConfig overlay_window_config() {
  WindowConfig w;
  w.label = "overlay";
  w.url = "overlay.html";
  w.drag_drop_enabled = false;
  // The overlay sits at the fixed logical position (20, 20) with a 390 by 64 size, and center
  // stays false.
  w.x = 20;
  w.y = 20;
  w.width = 390;
  w.height = 64;
  w.resizable = false;
  w.title = std::string(config::kProductName);
  w.transparent = true;
  // Created hidden, transparent, undecorated, on top of other windows and absent from the taskbar.
  // Showing it is left to later window calls.
  w.visible = false;
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.shadow = false;
  return w;
}

}  // namespace quillmar::shell
