/*
 * Tests the three update commands — check_for_updates, check_for_updates_detailed and
 * download_and_install_update — through the app harness, against a local update server and a
 * minisign test signer. text_of turns each CommandReply into JSON text or into "error: " plus the
 * message, so every expectation is a plain string. The installer launcher's start and exit are
 * replaced by recorders, so a successful install records the installer path and exit code 0 while
 * the test process keeps running. The tests cover version comparison, progress and status events,
 * signature checks, size and nesting limits, configuration errors, one-install-at-a-time locking
 * and a real launch.
 */
#include "app/update_commands.h"

#include <atomic>
#include <future>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/update_checker.h"
#include "support/files.h"
#include "support/logging.h"
#include "testing/app_harness.h"
#include "testing/log_capture.h"
#include "testing/minisign_signer.h"
#include "testing/sandbox.h"
#include "testing/update_server.h"
#include "testing/wait_for.h"

namespace quillmar::app {
namespace {

using ::quillmar::testing::AppHarness;
using ::quillmar::testing::flip_base64_byte;
using ::quillmar::testing::line_at;
using ::quillmar::testing::LogCapture;
using ::quillmar::testing::manifest_json;
using ::quillmar::testing::MinisignSigner;
using ::quillmar::testing::replace_line;
using ::quillmar::testing::Sandbox;
using ::quillmar::testing::SignOptions;
using ::quillmar::testing::UpdateServer;
namespace json = support::json;

// Over 10000 bytes long, so the byte flipped at offset 5000 by the tamper test falls inside the
// package.
const std::string kInstaller = "#!/bin/sh\n# installer\n" + std::string(10000, '#') + "\nexit 0\n";

std::string text_of(const shell::CommandReply& reply) {
  // A failed reply is expected to carry its message as a JSON string in value.
  return reply.ok ? json::write(reply.value) : "error: " + reply.value.get<std::string>();
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // Keeps the permission bits only, so owner-only access compares as 0700.
  return info.st_mode & 07777;
}

// The mutex guards started and exits because the launcher callbacks run inside the command,
// possibly on another thread than the test.
struct UpdateCommandsTest : ::testing::Test {
  MinisignSigner signer;
  UpdateServer server;
  Sandbox temp;
  LogCapture logs;
  std::mutex mutex;
  std::vector<std::filesystem::path> started;
  std::vector<int> exits;
  // Last, so that its runtime stops before the rest goes.
  std::unique_ptr<AppHarness> harness;

  void SetUp() override { make_harness(true, signer.public_key_base64()); }

  void make_harness(bool http_packages, std::string pubkey, std::string endpoint = std::string()) {
    // The old harness is destroyed first so its runtime stops before a new one uses the same temp
    // folder. An empty endpoint means the test server's manifest URL, and http_packages false is
    // the product setting.
    harness.reset();
    harness = std::make_unique<AppHarness>(
        Addresses{.update_endpoint = endpoint.empty() ? server.manifest_url() : endpoint,
                  .updater_pubkey = std::move(pubkey),
                  .update_packages_over_http = http_packages},
        temp.path());
    // start records the installer path and succeeds, and exit records the code instead of ending
    // the process. The test can therefore check both after the command answers.
    harness->services.update_installer.launcher = {
        .start = [this](const std::filesystem::path& installer) -> support::Result<void> {
          std::lock_guard lock(mutex);
          started.push_back(installer);
          return {};
        },
        .exit =
            [this](int code) {
              std::lock_guard lock(mutex);
              exits.push_back(code);
            },
    };
  }

  // Offers version 1.6.0 with `package` signed by `signature` (by default a good one).
  void offer(const std::string& package, std::optional<std::string> notes = "Faster uploads",
             std::optional<std::string> signature = std::nullopt) {
    // By default the package is signed correctly. A test passes its own signature to serve a
    // tampered or unparsable one alongside the same package.
    server.set_manifest(manifest_json("1.6.0", notes, server.package_url(),
                                      signature.value_or(signer.sign_base64(package))));
    server.set_package(package);
  }

  std::string call(const std::string& name) { return text_of(*harness->call(name)); }

  std::vector<std::string> events() const {
    std::vector<std::string> out;
    // Events are flattened to "name payload" so whole sequences compare as strings.
    for (const auto& e : harness->shell->events())
      out.push_back(e.event + " " + e.payload);
    return out;
  }

  bool info(const std::string& message) {
    return logs.contains(spdlog::level::info, "quillmar_lib", message);
  }
  bool error(const std::string& message) {
    return logs.contains(spdlog::level::err, "quillmar_lib", message);
  }
  // A failed install must leave the temp folder empty, with no partial download or installer
  // folder.
  bool temp_is_empty() const { return std::filesystem::is_empty(temp.path()); }
};

TEST_F(UpdateCommandsTest, TheSameOrAnOlderVersionIsNoUpdate) {
  // None of these is newer than 1.5.4: an equal version, an older one, a prerelease of 1.5.4, and
  // a v-prefixed form with build metadata that counts as equal. The detailed answer then repeats
  // the current version with empty notes, and the download fails without fetching the package.
  for (const char* version : {"1.5.4", "1.5.3", "1.5.4-rc.1", "v1.5.4+linux"}) {
    server.set_manifest(manifest_json(version, "notes", server.package_url(), "sig"));
    EXPECT_EQ(call("check_for_updates"), "null") << version;
    EXPECT_EQ(call("check_for_updates_detailed"),
              R"({"available":false,"version":"1.5.4","notes":"","current_version":"1.5.4"})")
        << version;
    EXPECT_EQ(call("download_and_install_update"), "error: No update available") << version;
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(server.requests("/packages/quillmar-installer"), 0u);
  EXPECT_TRUE(info("Manual update check triggered"));
  EXPECT_TRUE(info("No updates available (current version is latest)"));
  EXPECT_TRUE(info("Detailed update check triggered"));
  EXPECT_TRUE(info("No updates available (current: 1.5.4)"));
  EXPECT_TRUE(info("Starting update download..."));
  EXPECT_TRUE(info("No update available to download"));
}

TEST_F(UpdateCommandsTest, ANewerVersionWithNotes) {
  offer(kInstaller, "Faster uploads");
  // A plain check answers the new version as a JSON string and sends one update-available event.
  EXPECT_EQ(call("check_for_updates"), R"("1.6.0")");
  EXPECT_EQ(
      events(),
      (std::vector<std::string>{
          R"(update-available {"body":"Faster uploads","currentVersion":"1.5.4","newVersion":"1.6.0"})"}));
  EXPECT_TRUE(info("Update available: 1.5.4 -> 1.6.0"));

  harness->shell->clear_calls();
  EXPECT_EQ(
      call("check_for_updates_detailed"),
      R"({"available":true,"version":"1.6.0","notes":"Faster uploads","current_version":"1.5.4"})");
  // The manual checks send no further event and open no window.
  EXPECT_TRUE(harness->shell->calls().empty());
}

TEST_F(UpdateCommandsTest, ANewerVersionWithoutNotes) {
  // Without notes, the event body is null while the detailed answer substitutes a fixed text.
  offer(kInstaller, std::nullopt);
  EXPECT_EQ(call("check_for_updates"), R"("1.6.0")");
  EXPECT_EQ(
      events(),
      (std::vector<std::string>{
          R"(update-available {"body":null,"currentVersion":"1.5.4","newVersion":"1.6.0"})"}));
  EXPECT_EQ(
      call("check_for_updates_detailed"),
      R"({"available":true,"version":"1.6.0","notes":"New version available with improvements and bug fixes.","current_version":"1.5.4"})");
}

TEST_F(UpdateCommandsTest, DownloadsVerifiesAndStartsTheInstallerThenExits) {
  offer(kInstaller);
  EXPECT_EQ(call("download_and_install_update"), "null");

  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(exits, std::vector<int>{0});
  const auto installer = started[0];
  // The installer lies in a folder directly inside the temp root. Both that folder and the file
  // are owner-only (0700), and the file holds the exact package bytes.
  EXPECT_EQ(installer.parent_path().parent_path(), temp.path());
  EXPECT_EQ(mode_of(installer), 0700u);
  EXPECT_EQ(mode_of(installer.parent_path()), 0700u);
  EXPECT_EQ(support::read_file(installer).value(), kInstaller);
  // The installer runs on from its folder: a clean exit leaves that alone.
  harness->services.temp_dir.remove();
  EXPECT_EQ(support::read_file(installer).value(), kInstaller);

  // Progress counts up to the whole package, with its announced length each time.
  const auto all = harness->shell->events();
  ASSERT_GE(all.size(), 3u);
  std::uint64_t last = 0;
  // Every event except the last two is update-progress. Each has a strictly larger progress value
  // and a total equal to the package length; i + 2 < size stops before the last two without
  // unsigned underflow.
  for (std::size_t i = 0; i + 2 < all.size(); ++i) {
    ASSERT_EQ(all[i].event, "update-progress");
    const auto payload = json::parse_strict(all[i].payload).value();
    // The payload text must begin with the progress key, so key order is part of the format.
    EXPECT_EQ(all[i].payload.substr(0, 12), R"({"progress":)");
    EXPECT_GT(payload["progress"].get<std::uint64_t>(), last);
    last = payload["progress"].get<std::uint64_t>();
    EXPECT_EQ(payload["total"], kInstaller.size());
  }
  EXPECT_EQ(last, kInstaller.size());
  // The install ends with an "Installing update..." status and then update-ready with a null
  // payload, after which exit(0) was recorded.
  EXPECT_EQ(all[all.size() - 2].event + " " + all[all.size() - 2].payload,
            R"(update-status "Installing update...")");
  EXPECT_EQ(all.back().event + " " + all.back().payload, "update-ready null");

  for (const char* line : {"Starting update download...", "Downloading update 1.5.4 -> 1.6.0",
                           "Download complete, installing...", "Update installed successfully"}) {
    EXPECT_TRUE(info(line)) << line;
  }
}

TEST_F(UpdateCommandsTest, WithoutAContentLengthTheTotalIsZero) {
  offer(kInstaller);
  // The package is served without a Content-Length, so every progress event reports a total of 0
  // while progress still reaches the full size.
  server.set_package(kInstaller, /*with_length=*/false, 200, 1000);
  EXPECT_EQ(call("download_and_install_update"), "null");
  std::uint64_t last = 0;
  for (const auto& e : harness->shell->events()) {
    if (e.event != "update-progress")
      continue;
    const auto payload = json::parse_strict(e.payload).value();
    EXPECT_EQ(payload["total"], 0);
    last = payload["progress"].get<std::uint64_t>();
  }
  EXPECT_EQ(last, kInstaller.size());
  EXPECT_EQ(started.size(), 1u);
}

TEST_F(UpdateCommandsTest, ATamperedUpdateIsRefusedAndNothingIsLeftBehind) {
  const std::string good = signer.sign(kInstaller);
  const auto trusted_key = support::minisign_key_id_text(signer.key_id());
  std::string flipped_package = kInstaller;
  flipped_package[5000] ^= 0x01;
  struct Case {
    std::string name;
    std::string package;
    std::string signature;
    std::string reason;
    bool downloaded;
  };
  // The downloaded flag separates faults found from the signature alone (a foreign key id or an
  // unparsable file, no package request) from faults that need the package bytes: a flipped
  // signature byte, a flipped package byte or an altered trusted comment.
  const Case cases[] = {
      {"flipped signature byte", kInstaller,
       replace_line(good, 1, flip_base64_byte(line_at(good, 1), 20)),
       "signature verification failed: the signature does not match the file", true},
      {"flipped package byte", flipped_package, good,
       "signature verification failed: the signature does not match the file", true},
      {"wrong key id", kInstaller,
       signer.sign(kInstaller,
                   SignOptions{.key_id = support::MinisignKeyId{9, 9, 9, 9, 9, 9, 9, 9}}),
       "signature verification failed: the signature was made with key 0909090909090909, not "
       "with the trusted key " +
           trusted_key,
       false},
      {"tampered trusted comment", kInstaller,
       replace_line(good, 2, "trusted comment: timestamp:1781000000\tfile:other"),
       "signature verification failed: the signature's trusted comment has been tampered with",
       true},
      {"not a signature", kInstaller, "garbage\n",
       "invalid minisign signature: expected an untrusted comment, the signature, a trusted "
       "comment and the global signature",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = server.requests("/packages/quillmar-installer");
    // The manifest carries the signature file base64-encoded, so the raw text of each case is
    // encoded here.
    offer(c.package, "notes", support::encode_base64(c.signature));
    // Each refusal is answered as an error, sent as a final update-error event whose payload is
    // the reason as a JSON string, logged, and leaves the temp folder empty.
    EXPECT_EQ(call("download_and_install_update"), "error: Failed to install update: " + c.reason);
    const auto sent = events();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "update-error " + json::write(json::Json(c.reason)));
    EXPECT_EQ(server.requests("/packages/quillmar-installer") - before, c.downloaded ? 1u : 0u);
    EXPECT_TRUE(error("Failed to install update: " + c.reason));
    EXPECT_TRUE(temp_is_empty());
    // A fresh shell per case keeps events() limited to that case's events.
    harness->shell = std::make_shared<testing::RecordingShell>();
  }
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(exits.empty());
}

TEST_F(UpdateCommandsTest, FailedDownloadsAnswerTheStatus) {
  for (const auto& [status, text] :
       {std::pair{404, "404 Not Found"}, std::pair{500, "500 Internal Server Error"}}) {
    offer(kInstaller);
    // The package request answers with an error status. The reason names the status and its text,
    // no progress is reported for the error body, and nothing stays in the temp folder.
    server.set_package("server error page", true, status);
    const std::string reason = std::string("Download request failed with status: ") + text;
    EXPECT_EQ(call("download_and_install_update"), "error: Failed to install update: " + reason);
    EXPECT_EQ(events().back(), "update-error " + json::write(json::Json(reason)));
    for (const auto& e : events())
      EXPECT_NE(e.rfind("update-progress", 0), 0u) << "no progress for an error page";
    EXPECT_TRUE(temp_is_empty());
  }
  EXPECT_TRUE(started.empty());
}

TEST_F(UpdateCommandsTest, FailedChecksAnswerTheirTextsAndTheDownloadSendsTheReason) {
  struct Case {
    std::string body;
    int status;
    std::string reason;
  };
  // The manifest must offer a package under this platform's key. A manifest offering only another
  // platform's package fails with "offers no package for" followed by that key.
  const std::string platform(update_platform());
  const Case cases[] = {
      {"gone", 404, "Manifest request failed with status: 404 Not Found"},
      {"oops", 500, "Manifest request failed with status: 500 Internal Server Error"},
      {"{not json", 200, "invalid update manifest: "},
      {R"({"platforms":{}})", 200, "invalid update manifest: missing field `version`"},
      {R"({"version":"1.6","platforms":{}})", 200,
       "invalid update manifest: `version` is not a semantic version: \"1.6\""},
      {R"({"version":"1.6.0","notes":7,"platforms":{}})", 200,
       "invalid update manifest: `notes`: invalid type: integer `7`, expected a string"},
      {R"({"version":"1.6.0"})", 200, "invalid update manifest: missing field `platforms`"},
      {R"({"version":"1.6.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})",
       200, "the update manifest offers no package for " + platform},
      {R"({"version":"1.6.0","platforms":{")" + platform + R"(":{"signature":"s"}}})", 200,
       "invalid update manifest: `platforms." + platform + "`: missing field `url`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.set_manifest(c.body, c.status);
    harness->shell = std::make_shared<testing::RecordingShell>();
    const auto check = call("check_for_updates");
    // A prefix match, because the JSON parse error continues after "invalid update manifest: ".
    EXPECT_EQ(check.rfind("error: Update check failed: " + c.reason, 0), 0u) << check;
    EXPECT_EQ(call("check_for_updates_detailed"), check);
    EXPECT_TRUE(events().empty());
    // The download answers with the same failed-check text, but unlike the checks it also sends
    // exactly one update-error event whose payload starts with the reason.
    EXPECT_EQ(call("download_and_install_update"), check);
    const auto sent = harness->shell->events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, "update-error");
    EXPECT_EQ(json::parse_strict(sent[0].payload)->get<std::string>().rfind(c.reason, 0), 0u)
        << sent[0].payload;
    // substr(7) drops the "error: " prefix, leaving the logged message.
    EXPECT_TRUE(error(check.substr(7)));
  }
}

// A manifest or a package too large (or too deep) for its job is refused: the package
// before anything of it is written.
TEST_F(UpdateCommandsTest, OversizedOrDeepManifestsAndOversizedPackagesAreRefused) {
  // 2 << 20 is 2097152 characters of notes, over the 1048576-byte manifest limit. 100000 nested
  // brackets exceed the 128-level nesting limit.
  const std::pair<std::string, std::string> manifests[] = {
      {manifest_json("1.6.0", std::string(2 << 20, 'n'), server.package_url(), "sig"),
       "could not fetch the update manifest: the response is larger than 1048576 bytes"},
      {R"({"version":"1.6.0","platforms":{},"notes":null,"x":)" + std::string(100000, '[') +
           std::string(100000, ']') + "}",
       "invalid update manifest: nesting deeper than 128 levels"},
  };
  for (const auto& [manifest, reason] : manifests) {
    server.set_manifest(manifest);
    EXPECT_EQ(call("check_for_updates"), "error: Update check failed: " + reason);
  }

  offer(kInstaller);
  // The package announces 2 << 30 = 2147483648 bytes, over the 268435456-byte limit. It is refused
  // from the announced length alone: no progress event, only update-error, and an empty temp
  // folder.
  server.set_package_announcing(kInstaller, std::uint64_t{2} << 30);
  const std::string reason =
      "the update download failed: the response is larger than 268435456 bytes";
  EXPECT_EQ(call("download_and_install_update"), "error: Failed to install update: " + reason);
  EXPECT_EQ(events(), std::vector<std::string>{"update-error " + json::write(json::Json(reason))});
  EXPECT_TRUE(temp_is_empty());
  EXPECT_TRUE(started.empty());
}

TEST_F(UpdateCommandsTest, AnUnreachableServerIsACheckFailure) {
  // Port 1 on loopback is expected to refuse the connection. Only the prefix is checked because
  // the transport's error text follows it.
  make_harness(true, signer.public_key_base64(), "http://127.0.0.1:1/desktop/latest.json");
  EXPECT_EQ(call("check_for_updates")
                .rfind("error: Update check failed: could not fetch the update manifest: ", 0),
            0u);
}

TEST_F(UpdateCommandsTest, AnUnusableConfigurationFailsToGetTheUpdater) {
  // An invalid key makes all three commands fail while getting the updater, before contacting the
  // server and without sending events.
  const std::pair<std::string, std::string> configurations[] = {
      {"not base64", "invalid minisign public key: the key file is not valid base64"},
      {"", "invalid minisign public key: expected an untrusted comment line and a key line"},
  };
  for (const auto& [pubkey, reason] : configurations) {
    make_harness(true, pubkey);
    for (const char* command :
         {"check_for_updates", "check_for_updates_detailed", "download_and_install_update"}) {
      EXPECT_EQ(call(command), "error: Failed to get updater: " + reason) << command;
    }
    EXPECT_TRUE(events().empty());
  }
  offer(kInstaller);
  make_harness(true, signer.public_key_base64());
  // An empty endpoint fails the same way, and the manifest is never requested.
  harness->services.addresses.update_endpoint.clear();
  EXPECT_EQ(call("check_for_updates"),
            "error: Failed to get updater: no update endpoint is configured");
  EXPECT_EQ(server.requests("/desktop/latest.json"), 0u);
}

// The product accepts packages over HTTPS only; the test host allows plain HTTP.
TEST_F(UpdateCommandsTest, APlainHttpPackageIsRefusedInTheProductConfiguration) {
  offer(kInstaller);
  // With HTTPS required, the plain-HTTP package address from the test server is rejected when the
  // manifest is checked. The download therefore reports a failed check with one update-error event
  // and never requests the package.
  make_harness(false, signer.public_key_base64());
  const std::string reason = "the update package address is not an HTTPS address";
  EXPECT_EQ(call("check_for_updates"), "error: Update check failed: " + reason);
  EXPECT_EQ(call("download_and_install_update"), "error: Update check failed: " + reason);
  EXPECT_EQ(events(),
            (std::vector<std::string>{"update-error " + json::write(json::Json(reason))}));
  EXPECT_EQ(server.requests("/packages/quillmar-installer"), 0u);
  EXPECT_TRUE(started.empty());
}

TEST_F(UpdateCommandsTest, InstallsNeverRunTwiceAtOnce) {
  offer(kInstaller);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> starts = 0;
  // start blocks on the shared future, keeping the first install in progress while a second call
  // is made.
  harness->services.update_installer.launcher.start =
      [&](const std::filesystem::path&) -> support::Result<void> {
    ++starts;
    released.wait();
    return {};
  };
  // start_call runs the command without waiting; the poll below ensures the first install has
  // reached start.
  auto first = harness->start_call("download_and_install_update", json::Json::object());
  ASSERT_TRUE(testing::wait_for([&] { return starts.load() == 1; }));

  // The overlapping call fails at once with an error and sends no update-error event, leaving the
  // running install's event stream untouched.
  EXPECT_EQ(call("download_and_install_update"),
            "error: Failed to install update: another update is already being installed");
  EXPECT_TRUE(error("Failed to install update: another update is already being installed"));
  for (const auto& e : events())
    EXPECT_NE(e.rfind("update-error", 0), 0u) << "the first download is still running";

  release.set_value();
  EXPECT_EQ(text_of(first->get()), "null");
  EXPECT_EQ(starts.load(), 1);
  // Once the first has ended, the next may run.
  EXPECT_EQ(call("download_and_install_update"), "null");
  EXPECT_EQ(starts.load(), 2);
}

// The real start: the verified installer runs, detached, from the private folder.
TEST_F(UpdateCommandsTest, TheInstallerReallyRuns) {
  const auto marker = temp.path() / "installer-ran";
  // The script writes its own path ($0) into the marker, showing where the installer ran from.
  const std::string installer = "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n";
  offer(installer);
  // Only start is the real launcher; exit is still the recorder, so the test process survives the
  // install.
  harness->services.update_installer.launcher.start = InstallerLauncher{}.start;
  EXPECT_EQ(call("download_and_install_update"), "null");
  EXPECT_EQ(exits, std::vector<int>{0});
  // The shell creates the marker before it writes the line into it.
  std::string ran_from;
  // The install answers before the detached script finishes, so the marker is polled until its
  // line is complete.
  ASSERT_TRUE(testing::wait_for([&] {
    ran_from = support::read_file(marker).value_or("");
    return ran_from.ends_with('\n');
  }));
  // The path starts with the temp root followed by "/update-", which is the private folder the
  // installer was saved into.
  EXPECT_EQ(ran_from.rfind(temp.path().string() + "/update-", 0), 0u) << ran_from;
}

}  // namespace
}  // namespace quillmar::app
