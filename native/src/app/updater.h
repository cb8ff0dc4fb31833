#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "app/update_installer.h"
#include "app/update_manifest.h"
#include "support/error.h"
#include "support/http_client.h"
#include "support/minisign.h"
#include "support/semver.h"

namespace quillmar::app {

struct UpdaterConfig {
  std::string endpoint;
  // The base64 of a minisign public key file.
  std::string pubkey;
  std::string current_version;
  // Packages over plain HTTP (test hosts only); otherwise only HTTPS package addresses
  // are accepted.
  bool allow_http_packages = false;
};

// An update offered by the manifest: a newer version than the running one.
struct Update {
  std::string current_version;
  std::string version;
  std::optional<std::string> body;
  std::optional<std::string> date;
  UpdatePackage package;
};

struct DownloadObserver {
  // Every chunk received: its length and the announced length of the package, if any.
  std::function<void(std::size_t length, std::optional<std::uint64_t> total)> on_chunk;
  std::function<void()> on_finished;
};

// Checks the manifest at the configured endpoint, and downloads, verifies and installs
// packages signed with the configured minisign key. Thread-safe.
class Updater {
 public:
  // Fails when the configuration is unusable (no endpoint, a bad key).
  static support::Result<Updater> create(UpdaterConfig config);

  // An update when the manifest offers a newer version than the running one.
  support::Result<std::optional<Update>> check(std::stop_token stop = {}) const;

  // Downloads the package into a new folder inside `private_dir`, verifies its
  // signature, makes it executable, starts it and then calls `launcher.exit(0)`.
  // Nothing executable is written before the signature verifies. Returns only when
  // that exit returns.
  support::Result<void> download_and_install(const Update& update, const DownloadObserver& observer,
                                             const std::filesystem::path& private_dir,
                                             const InstallerLauncher& launcher,
                                             std::stop_token stop = {}) const;

 private:
  Updater(UpdaterConfig config, support::SemVer current, support::MinisignPublicKey key,
          support::HttpClient http)
      : config_(std::move(config)),
        current_(std::move(current)),
        key_(key),
        http_(std::move(http)) {}

  bool allowed_package_address(std::string_view url) const;

  UpdaterConfig config_;
  support::SemVer current_;
  support::MinisignPublicKey key_;
  support::HttpClient http_;
};

}  // namespace quillmar::app
