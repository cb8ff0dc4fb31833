#include "hosts/gtk/tray_icon_file.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "hosts/gtk/glib_util.h"
#include "support/files.h"

namespace quillmar::hosts::gtk {
namespace {

constexpr char kIconName[] = "quillmar-tray";

}  // namespace

support::Result<TrayIconFile> write_tray_icon(const shell::Icon& icon,
                                              const std::filesystem::path& folder) {
  if (icon.rgba == nullptr || icon.width == 0 || icon.height == 0)
    return support::fail("the tray icon has no pixels");
  if (auto made = support::create_private_dir(folder); !made)
    return std::unexpected(made.error());

  // The pixels stay in constant data; the pixbuf only refers to them.
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
      icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  const auto file = folder / (std::string(kIconName) + ".png");
  const auto partial = folder / (std::string(kIconName) + ".png.partial");
  GError* raw_error = nullptr;
  if (!gdk_pixbuf_save(pixbuf.get(), partial.c_str(), "png", &raw_error, nullptr)) {
    GErrorPtr error(raw_error);
    return support::fail("Failed to write the tray icon: " +
                         error_text(error.get(), "unknown error"));
  }
  // Replaced whole, so that a tray that reads it meanwhile never sees half an image.
  std::error_code ec;
  std::filesystem::rename(partial, file, ec);
  if (ec)
    return support::fail("Failed to write the tray icon: " + ec.message());
  return TrayIconFile{folder, kIconName};
}

}  // namespace quillmar::hosts::gtk
