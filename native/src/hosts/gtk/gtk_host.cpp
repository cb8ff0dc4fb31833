#include "hosts/gtk/gtk_host.h"

#include <optional>

#include <gtk/gtk.h>

#include "hosts/gtk/gtk_platform.h"
#include "hosts/gtk/quirks.h"
#include "hosts/gtk/single_instance.h"
#include "platform/app_dirs.h"
#include "platform/instance_lock.h"
#include "platform/quit_signals.h"
#include "support/logging.h"

namespace quillmar::hosts::gtk {
namespace {

auto log() {
  return support::logger(support::targets::kShell);
}

}  // namespace

GtkHost::GtkHost(int argc, char** argv) : argc_(argc), argv_(argv) {}

shell::Result<void> GtkHost::run(std::shared_ptr<const shell::AppContext> context,
                                 shell::SetupHook setup, shell::InvokeHandler invoke) {
  GtkPlatformOptions options;
  for (int i = 0; i < argc_; ++i)
    options.argv.emplace_back(argv_[i]);

  quirks::prefer_x11_backend();
  if (!gtk_init_check(&argc_, &argv_))
    return support::fail("cannot open a display (an X11 or Wayland session is needed)");

  // One program per user: a second one would follow the same log and write the same
  // settings. A later start shows the running program's overlay and ends with 0.
  SingleInstance instance{context->config.identifier, context->package.name};
  switch (instance.outcome()) {
    case SingleInstance::Outcome::kOwner:
      break;
    case SingleInstance::Outcome::kRemote:
      log()->info("Quillmar is already running: showing its overlay");
      instance.activate_owner();
      return {};
    case SingleInstance::Outcome::kOwnerSilent:
      log()->warn("{}: this start goes on only if the data folder is free", instance.problem());
      break;
    case SingleInstance::Outcome::kUnregistered:
      log()->warn("{}: a later start of the program cannot find this one", instance.problem());
      break;
  }
  // The data folder's lock refuses a second program that the bus cannot tell of (no
  // session bus, a silent owner, another session of the same user).
  std::optional<platform::InstanceLock> data_lock;
  if (auto data_dir = platform::app_data_dir(options.env)) {
    auto locked = platform::InstanceLock::acquire(*data_dir);
    if (!locked)
      return std::unexpected(locked.error());
    data_lock.emplace(std::move(*locked));
  }
  options.before_relaunch = [&instance] { instance.release(); };

  GtkPlatform platform(std::move(options));
  auto core = shell::Core::create(std::move(context), platform, std::move(invoke));
  platform.attach(core);
  instance.on_activate([core] { core->second_start(); });
  if (auto started = core->start(setup); !started)
    return started;
  // A session that ends or a Ctrl-C quits as the tray's Quit does.
  auto signals = platform::QuitSignals::start([&platform, core](int signo) {
    platform.post([core, signo] {
      log()->info("Received {}, quitting", platform::signal_name(signo));
      core->exit(0);
    });
  });
  if (!signals)
    return std::unexpected(signals.error());
  gtk_main();
  return {};
}

}  // namespace quillmar::hosts::gtk
