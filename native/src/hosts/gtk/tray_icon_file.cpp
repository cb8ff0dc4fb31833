/*
 * Turns a shell icon's RGBA pixels into a PNG that AppIndicator can load by name. icon_pixbuf
 * wraps the pixels without copying them. write_tray_icon checks them, makes the private folder,
 * encodes the PNG in memory and swaps the file in whole, then returns the folder and name for the
 * indicator. Every failure comes back as an error carrying the GLib or file message.
 */
#include "hosts/gtk/tray_icon_file.h"

#include "support/files.h"

namespace quillmar::hosts::gtk {
namespace {

constexpr char kIconName[] = "quillmar-tray";

}  // namespace

GObjectPtr<GdkPixbuf> icon_pixbuf(const shell::Icon& icon) {
  // Eight bits per channel with alpha, so each row is width * 4 bytes; a 22-pixel row is 88 bytes.
  // No free function is given, so the pixbuf never frees the pixels.
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_data(
      icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
}

support::Result<TrayIconFile> write_tray_icon(const shell::Icon& icon,
                                              const std::filesystem::path& folder) {
  // Checked before any folder is made or file touched.
  if (icon.rgba == nullptr || icon.width == 0 || icon.height == 0)
    return support::fail("the tray icon has no pixels");
  if (auto made = support::create_private_dir(folder); !made)
    return std::unexpected(made.error());

  GError* raw_error = nullptr;
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(icon_pixbuf(icon).get(), &buffer, &size, "png", &raw_error,
                                 nullptr)) {
    GErrorPtr error(raw_error);
    return support::fail("Failed to write the tray icon: " +
                         error_text(error.get(), "unknown error"));
  }
  const GCharPtr png(buffer);
  // Replaced whole, so that a tray that reads it meanwhile never sees half an image.
  const auto file = folder / (std::string(kIconName) + ".png");
  if (auto written = support::write_file_atomic(file, std::string_view(png.get(), size));
      !written) {
    return support::fail("Failed to write the tray icon: " + written.error().message());
  }
  // The name has no ".png", the form AppIndicator looks icons up by.
  return TrayIconFile{folder, kIconName};
}

}  // namespace quillmar::hosts::gtk
