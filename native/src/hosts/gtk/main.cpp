// The desktop program: the application core on the GTK host.
#include <memory>

#include "app/startup.h"
#include "hosts/gtk/gtk_host.h"
#include "shell/context.h"
#include "shell/embedded.h"
#include "support/clock.h"
#include "support/runtime.h"

int main(int argc, char** argv) {
  using namespace quillmar;
  hosts::gtk::GtkHost host(argc, argv);
  support::SystemClock clock;
  support::Runtime runtime;
  // The shell context is built only when app::run calls build_context; host, clock and runtime
  // live on main's stack through the whole run, and main returns 0 whenever app::run comes back.
  app::run(app::RunOptions{
      .host = host,
      .build_context =
          [] {
            return std::make_shared<const shell::AppContext>(
                shell::build_app_context(shell::embedded_asset_table()));
          },
      .clock = clock,
      .runtime = runtime,
      .addresses = app::product_addresses(),
  });
  return 0;
}
