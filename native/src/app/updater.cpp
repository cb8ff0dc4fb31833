/*
 * Checks the update manifest, then downloads, verifies and starts a signed installer.
 * Updater::create validates the configuration once and builds one HTTP client with manifest-sized
 * limits. check and download_and_install both send through that client, and the download overrides
 * the timeout and body limit on its own request. During the download, each chunk is written to a
 * private PackageFile and fed to the minisign verifier in the same callback, so the signature is
 * checked without reading the file again. Only after it verifies is the file made executable,
 * started and kept, and the program then ended through launcher.exit.
 */
#include "app/updater.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/build_config.h"
#include "support/files.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
using support::fail;
using support::Result;

// These become the client-wide defaults in create. The download request replaces the total timeout
// and the body limit with its own.
constexpr auto kManifestTimeout = 30s;
constexpr auto kConnectTimeout = 10s;
// A whole package over a slow line; a stalled transfer still ends.
constexpr auto kDownloadTimeout = 30min;
// A manifest is a few hundred bytes; a package is an installer of some tens of MiB.
// Beyond these the answer is refused (a package before it is written whole).
constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;
constexpr std::uint64_t kMaxPackageBytes = 256 * 1024 * 1024;
// The fixed name of the package file inside its private folder; path() joins it to the folder.
constexpr std::string_view kInstallerName = "quillmar-update-installer";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i])
      return false;
  }
  return true;
}

// The downloaded package: a 0600 file in a folder of its own (0700) that is removed
// again unless the installer was started from it.
class PackageFile {
 public:
  // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the folder with mode
  // 0700, so afterwards `pattern` holds the real path. O_EXCL and O_NOFOLLOW make open fail rather
  // than reuse a file or follow a link already at that name.
  static Result<PackageFile> create(const std::filesystem::path& private_dir) {
    std::string pattern = (private_dir / "update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      return fail("could not create a folder for the update: " + support::errno_text(errno));
    // The object exists before the open, so on the failure return its destructor removes the
    // folder that was just made.
    PackageFile file(pattern);
    file.fd_ =
        ::open(file.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file.fd_ < 0)
      return fail("could not create the update file: " + support::errno_text(errno));
    return file;
  }

  // The source gives up its folder and descriptor. Only the object moved into will close the file
  // and remove the folder, even though the Result that holds it is moved.
  PackageFile(PackageFile&& other) noexcept
      : folder_(std::exchange(other.folder_, {})), fd_(std::exchange(other.fd_, -1)) {}
  PackageFile& operator=(PackageFile&&) = delete;
  // The file is closed before its folder is removed, and removal errors are dropped because a
  // destructor cannot report them. After keep(), `folder_` is empty and nothing is removed.
  ~PackageFile() {
    close_file();
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  std::filesystem::path path() const { return folder_ / kInstallerName; }

  Result<void> write(std::string_view bytes) {
    if (auto written = support::write_all(fd_, bytes); !written)
      return fail("could not write the update file: " + written.error().message());
    return {};
  }

  // Only after the signature verified. Closed first: Linux refuses to run a file that
  // is still open for writing.
  Result<void> make_executable() {
    // fchmod works through the open descriptor, so the mode changes on the file that was just
    // written and not on whatever the path names by now.
    if (::fchmod(fd_, 0700) != 0)
      return fail("could not make the update executable: " + support::errno_text(errno));
    // The close result is checked because POSIX close can report a write that failed earlier, so
    // it is reported as a write error.
    if (!close_file())
      return fail("could not write the update file: " + support::errno_text(errno));
    return {};
  }

  // The installer runs from the folder now: leave it in place.
  void keep() { folder_.clear(); }

 private:
  explicit PackageFile(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Returns true when the file is already closed, so the destructor does not close it a second
  // time after make_executable.
  bool close_file() {
    if (fd_ < 0)
      return true;
    return ::close(std::exchange(fd_, -1)) == 0;
  }

  std::filesystem::path folder_;
  int fd_ = -1;
};

}  // namespace

// The checks run in order: an empty endpoint, then the running version, which must parse as a
// SemVer, then the public key. Only then is the client built, so a bad configuration never creates
// one.
Result<Updater> Updater::create(UpdaterConfig config) {
  if (config.endpoint.empty())
    return fail("no update endpoint is configured");
  auto current = support::SemVer::parse(config.current_version);
  if (!current)
    return fail("the program's version is " + current.error().message());
  auto key = support::MinisignPublicKey::parse_base64_file(config.pubkey);
  if (!key)
    return std::unexpected(key.error());
  auto http = support::HttpClient::create({.timeout = kManifestTimeout,
                                           .connect_timeout = kConnectTimeout,
                                           .user_agent = std::string(config::kUserAgent),
                                           .max_body_bytes = kMaxManifestBytes});
  if (!http)
    return std::unexpected(http.error());
  return Updater(std::move(config), std::move(*current), *key, std::move(*http));
}

bool Updater::allowed_package_address(std::string_view url) const {
  return starts_with_ignoring_case(url, "https://") ||
         (config_.allow_http_packages && starts_with_ignoring_case(url, "http://"));
}

// Sends through the shared client with the manifest timeout and size limit. Cancelling `stop` ends
// the request, which then returns as a fetch error.
Result<std::optional<Update>> Updater::check(std::stop_token stop) const {
  support::HttpRequest request{.url = config_.endpoint};
  request.headers = {{"Accept", "application/json"}};
  request.cancel = std::move(stop);
  auto response = http_.send(request);
  if (!response)
    return fail("could not fetch the update manifest: " + response.error().message());
  if (!response->success()) {
    return fail("Manifest request failed with status: " + support::status_text(response->status));
  }
  auto manifest = UpdateManifest::parse(response->body, update_platform());
  if (!manifest)
    return std::unexpected(manifest.error());
  // An equal or older version is "no update", not an error; for example, running 1.6.0 against a
  // manifest of 1.6.0 yields an empty optional. Because this test comes first, an old manifest
  // with no package for this platform still counts as no update.
  if (manifest->version <= current_)
    return std::optional<Update>();
  if (!manifest->package) {
    return fail("the update manifest offers no package for " + std::string(update_platform()));
  }
  if (!allowed_package_address(manifest->package->url))
    return fail("the update package address is not an HTTPS address");
  // The version is written out again from the parsed SemVer rather than copied from the manifest
  // text. `notes` and `pub_date` become `body` and `date`.
  return std::optional<Update>(Update{config_.current_version, manifest->version.to_string(),
                                      std::move(manifest->notes), std::move(manifest->pub_date),
                                      std::move(*manifest->package)});
}

Result<void> Updater::download_and_install(const Update& update, const DownloadObserver& observer,
                                           const std::filesystem::path& private_dir,
                                           const InstallerLauncher& launcher,
                                           std::stop_token stop) const {
  // A signature by another key is refused before anything is downloaded.
  auto signature = support::MinisignSignature::parse_base64_file(update.package.signature);
  if (!signature)
    return std::unexpected(signature.error());
  // The verifier is fed the body in pieces as it arrives, and `finish` gives the verdict once the
  // download has ended.
  auto verifier = support::MinisignVerifier::create(key_, *signature);
  if (!verifier)
    return fail("signature verification failed: " + verifier.error().message());

  auto file = PackageFile::create(private_dir);
  if (!file)
    return std::unexpected(file.error());

  // A failed write can only stop the transfer by returning false, so its error is carried out
  // here. It is checked before the response so that the disk error is reported instead of whatever
  // the client returns for the stopped transfer.
  std::optional<support::Error> write_error;
  support::HttpRequest request{.url = update.package.url};
  request.headers = {{"Accept", "application/octet-stream"}};
  request.timeout = kDownloadTimeout;
  request.max_body_bytes = kMaxPackageBytes;
  request.cancel = std::move(stop);
  // For each chunk the order is: write it, feed it to the verifier, then report progress. `total`
  // is the length the client passes on, which may be absent.
  request.on_body_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
    if (auto written = file->write(chunk); !written) {
      write_error = written.error();
      return false;
    }
    verifier->update(chunk);
    if (observer.on_chunk)
      observer.on_chunk(chunk.size(), total);
    return true;
  };
  auto response = http_.send(request);
  if (write_error)
    return fail(*write_error);
  if (!response)
    return fail("the update download failed: " + response.error().message());
  if (!response->success()) {
    return fail("Download request failed with status: " + support::status_text(response->status));
  }
  // Called after a complete transfer but before verification, so a signature that then fails still
  // follows it.
  if (observer.on_finished)
    observer.on_finished();

  // On this failure, and on every failed return below, `file` goes out of scope and its folder is
  // removed along with the unverified package.
  if (auto verified = verifier->finish(); !verified)
    return fail("signature verification failed: " + verified.error().message());
  if (auto executable = file->make_executable(); !executable)
    return executable;
  if (auto started = launcher.start(file->path()); !started)
    return fail("could not start the update installer: " + started.error().message());
  // Kept before exit so that, when a test's exit returns, the destructor leaves the folder the
  // installer is running from.
  file->keep();
  launcher.exit(0);
  // Reached only when `launcher.exit` returns, that is, under a test's replacement.
  return {};
}

}  // namespace quillmar::app
