/*
 * Shows the desktop's file or folder picker without blocking and hands the chosen paths to a
 * callback. pick_files configures a GtkFileChooserNative from the options: the action and title
 * follow the directory and multiple flags, each filter's extensions become case-insensitive globs,
 * and an existing default path sets where it opens. The callback travels to on_response inside a
 * heap Pending whose ownership passes with the signal; on_response frees it and drops the dialog's
 * reference before calling it.
 */
#include "hosts/gtk/file_dialogs.h"

#include <filesystem>
#include <memory>

#include <gtk/gtk.h>

#include "hosts/gtk/glib_util.h"

namespace quillmar::hosts::gtk {
namespace {

// A glob that matches the extension in any letter case ("txt" -> "*.[tT][xX][tT]").
std::string extension_pattern(const std::string& extension) {
  // A lone "*" stays a plain match-all, so "*" gives "*" and also admits files without an
  // extension.
  if (extension == "*")
    return "*";
  std::string pattern = "*.";
  for (const char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

std::string default_title(const shell::FileDialogOptions& options) {
  if (!options.title.empty())
    return options.title;
  if (options.directory)
    return options.multiple ? "Select Folders" : "Select Folder";
  return options.multiple ? "Select Files" : "Select File";
}

// A default path the picker starts in: a folder as it is, a file by its folder and
// name; one that does not exist here (such as a Windows path) is left out.
void apply_default_path(GtkFileChooser* chooser, const std::string& path) {
  // The error_code overloads keep a missing or unreadable path from throwing: both tests come out
  // false and the picker keeps its own start folder.
  std::error_code ec;
  const std::filesystem::path given(path);
  if (std::filesystem::is_directory(given, ec))
    gtk_file_chooser_set_current_folder(chooser, given.c_str());
  else if (std::filesystem::exists(given, ec))
    gtk_file_chooser_set_filename(chooser, given.c_str());
}

struct Pending {
  std::function<void(shell::FileDialogAnswer)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::vector<std::string>> chosen;
  // Any other response, such as a cancel or a closed picker, leaves chosen empty so done receives
  // nullopt.
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it != nullptr; it = it->next) {
      // Each name is copied into the vector before its GLib string is freed.
      chosen->emplace_back(static_cast<const char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  g_object_unref(dialog);
  pending->done(std::move(chosen));
}

}  // namespace

void pick_files(const shell::FileDialogOptions& options,
                std::function<void(shell::FileDialogAnswer)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(default_title(options).c_str(),
                                                             nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const auto& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the filter
  }
  if (options.default_path)
    apply_default_path(chooser, *options.default_path);

  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
  g_signal_connect(dialog, "response", G_CALLBACK(&on_response), new Pending{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace quillmar::hosts::gtk
