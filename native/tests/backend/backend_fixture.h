#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/sign_in_hooks.h"
#include "app/tray.h"
#include "backend/api_client.h"
#include "backend/auth_manager.h"
#include "backend/browser_sign_in.h"
#include "backend/saved_sign_in.h"
#include "backend/token_refresh.h"
#include "support/logging.h"
#include "testing/app_harness.h"
#include "testing/fake_backend.h"
#include "testing/log_capture.h"
#include "testing/played_browser.h"
#include "testing/sandbox.h"

namespace quillmar::backend {

// The application state against the fake backend (API and web base), with an
// application-data folder in a sandbox, the overlay and the tray icon, a played
// browser, two free callback ports and the token key in a key file.
class BackendTest : public ::testing::Test {
 protected:
  BackendTest() {
    AuthEnvironment env;
    env.open_browser = browser.opener();
    env.callback_ports = ports;
    env.protection = protection;
    h = std::make_unique<testing::AppHarness>(
        app::Addresses{.api_base_url = fake.base_url(), .web_base_url = fake.base_url()},
        std::nullopt, std::move(env));
    h->shell->set_app_data_dir(app_dir());
    h->shell->add_window("overlay", false);
    shell::TrayIconOptions tray;
    tray.id = "main";
    tray.menu = app::build_tray_menu(false);
    (void)h->shell->create_tray_icon(std::move(tray));
  }

  std::filesystem::path app_dir() const { return sandbox.path() / "com.quillmar.desktop"; }
  std::filesystem::path config_path() const { return app_dir() / "quillmar-config.json"; }

  // Signed in with `token` in the AuthState and in the ApiClient's slot, the
  // application handle stored, the fake accepting `token`.
  void sign_in(const std::string& token, std::optional<std::int64_t> expires_at = std::nullopt) {
    std::filesystem::create_directories(app_dir());
    {
      auto manager = h->state->auth_manager->lock();
      manager->app = h->shell;
      auto record = manager->state->lock();
      record->is_authenticated = true;
      record->user_id = "user-1";
      record->access_token = token;
      record->refresh_token = token;
      record->expires_at = expires_at;
    }
    h->state->api_client->lock()->set_token(token);
    fake.set_current_token(token);
  }

  AuthState auth_state() { return h->state->auth_manager->lock()->state->snapshot(); }
  std::optional<std::string> api_slot() { return *h->state->api_client->lock()->token->lock(); }
  std::optional<std::string> uploader_slot() {
    return *h->state->file_uploader->lock()->token->lock();
  }

  // The Authorization values the fake received, in order.
  std::vector<std::string> authorizations() const {
    std::vector<std::string> out;
    for (const auto& request : fake.requests())
      out.push_back(request.header("Authorization").value_or("<none>"));
    return out;
  }

  // True when no log record at any level carries `secret`.
  bool never_logged(const std::string& secret) const { return !logs.any_contains(secret); }

  testing::LogCapture logs;
  testing::FakeBackend fake;
  testing::Sandbox sandbox;
  testing::PlayedBrowser browser;
  std::vector<std::uint16_t> ports = testing::free_loopback_ports(2);
  std::shared_ptr<platform::TokenProtection> protection =
      std::make_shared<platform::TokenProtection>(nullptr);
  std::unique_ptr<testing::AppHarness> h;
};

}  // namespace quillmar::backend
