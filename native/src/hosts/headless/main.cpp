// quillmar-headless: the real program over the test host, for browser tests and
// development. Only this binary takes the backend addresses from its command line or
// environment (QUILLMAR_API_BASE_URL, QUILLMAR_WEB_BASE_URL, QUILLMAR_UPDATE_ENDPOINT);
// the command line wins. It writes only into the folders it is given: the settings and
// the saved sign-in into --data-dir, start with the session below --config-home (as
// $XDG_CONFIG_HOME/autostart would be); without them it writes neither.
//
//   quillmar-headless [--port N] [--ready-file PATH] [--data-dir DIR] [--config-home DIR]
//                     [--api-base-url URL] [--web-base-url URL] [--update-endpoint URL]
//                     [--updater-pubkey KEY] [--played-browser]
//
// --played-browser: the sign-in opens no browser; the address is recorded as the
// operation "open_browser" for a test to play the browser with.
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/startup.h"
#include "hosts/headless/headless_host.h"
#include "platform/autostart.h"
#include "platform/token_protection.h"
#include "shell/context.h"
#include "shell/embedded.h"
#include "support/clock.h"
#include "support/runtime.h"

namespace {

using namespace quillmar;

int usage() {
  std::cerr << "usage: quillmar-headless [--port N] [--ready-file PATH] [--data-dir DIR] "
               "[--config-home DIR] [--api-base-url URL] [--web-base-url URL] "
               "[--update-endpoint URL] [--updater-pubkey KEY] [--played-browser]\n";
  return 2;
}

void from_env(std::string& value, const char* name) {
  if (const char* set = std::getenv(name); set != nullptr && *set != '\0')
    value = set;
}

}  // namespace

int main(int argc, char** argv) {
  hosts::headless::HeadlessOptions options;
  app::Addresses addresses = app::product_addresses();
  // Not configured (and so never written) unless a folder is given.
  platform::Autostart autostart;
  from_env(addresses.api_base_url, "QUILLMAR_API_BASE_URL");
  from_env(addresses.web_base_url, "QUILLMAR_WEB_BASE_URL");
  from_env(addresses.update_endpoint, "QUILLMAR_UPDATE_ENDPOINT");
  from_env(addresses.updater_pubkey, "QUILLMAR_UPDATER_PUBKEY");

  bool played_browser = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--played-browser") {
      played_browser = true;
      continue;
    }
    if (i + 1 >= argc)
      return usage();
    const std::string value = argv[++i];
    if (arg == "--port") {
      unsigned port = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (error != std::errc() || end != value.data() + value.size() || port > 65535)
        return usage();
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--ready-file") {
      options.ready_file = value;
    } else if (arg == "--data-dir") {
      options.data_dir = std::filesystem::absolute(value);
    } else if (arg == "--config-home") {
      // This folder alone: no other variable (HOME) is answered to fall back on.
      autostart.env = [config_home = std::filesystem::absolute(value).string()](
                          const std::string& name) -> std::optional<std::string> {
        if (name == "XDG_CONFIG_HOME")
          return config_home;
        return std::nullopt;
      };
      autostart.exe_path = platform::current_exe_path;
    } else if (arg == "--api-base-url") {
      addresses.api_base_url = value;
    } else if (arg == "--web-base-url") {
      addresses.web_base_url = value;
    } else if (arg == "--update-endpoint") {
      addresses.update_endpoint = value;
    } else if (arg == "--updater-pubkey") {
      addresses.updater_pubkey = value;
    } else {
      return usage();
    }
  }

  addresses.update_packages_over_http = addresses.update_endpoint.starts_with("http://");

  hosts::headless::HeadlessHost host(std::move(options));
  support::SystemClock clock;
  support::Runtime runtime;
  app::run(app::RunOptions{
      .host = host,
      .build_context =
          [] {
            return std::make_shared<const shell::AppContext>(
                shell::build_app_context(shell::embedded_asset_table()));
          },
      .clock = clock,
      .runtime = runtime,
      .addresses = std::move(addresses),
      .autostart = std::move(autostart),
      .open_browser = played_browser ? host.platform().played_browser() : platform::BrowserOpener(),
      // The key that protects the saved tokens stays in the data folder it is given,
      // never in the user's Secret Service.
      .token_protection = std::make_shared<platform::TokenProtection>(nullptr),
  });
  return 0;
}
