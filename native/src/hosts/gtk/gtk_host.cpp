#include "hosts/gtk/gtk_host.h"

#include <gtk/gtk.h>

#include "hosts/gtk/gtk_platform.h"
#include "hosts/gtk/quirks.h"

namespace quillmar::hosts::gtk {

GtkHost::GtkHost(int argc, char** argv) : argc_(argc), argv_(argv) {}

shell::Result<void> GtkHost::run(std::shared_ptr<const shell::AppContext> context,
                                 shell::SetupHook setup, shell::InvokeHandler invoke) {
  GtkPlatformOptions options;
  for (int i = 0; i < argc_; ++i)
    options.argv.emplace_back(argv_[i]);

  quirks::prefer_x11_backend();
  if (!gtk_init_check(&argc_, &argv_))
    return support::fail("cannot open a display (an X11 or Wayland session is needed)");

  GtkPlatform platform(std::move(options));
  auto core = shell::Core::create(std::move(context), platform, std::move(invoke));
  platform.attach(core);
  if (auto started = core->start(setup); !started)
    return started;
  gtk_main();
  return {};
}

}  // namespace quillmar::hosts::gtk
