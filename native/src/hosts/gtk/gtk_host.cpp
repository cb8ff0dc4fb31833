#include "hosts/gtk/gtk_host.h"

#include <gtk/gtk.h>

#include "hosts/gtk/gtk_platform.h"
#include "hosts/gtk/quirks.h"
#include "platform/quit_signals.h"
#include "support/logging.h"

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
  // A session that ends or a Ctrl-C quits as the tray's Quit does.
  auto signals = platform::QuitSignals::start([&platform, core](int signo) {
    platform.post([core, signo] {
      support::logger(support::targets::kShell)
          ->info("Received {}, quitting", platform::signal_name(signo));
      core->exit(0);
    });
  });
  if (!signals)
    return std::unexpected(signals.error());
  gtk_main();
  return {};
}

}  // namespace quillmar::hosts::gtk
