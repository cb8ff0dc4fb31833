/*
 * Turns the update manifest's JSON text into an UpdateManifest for one platform, and names the
 * platform this build asks for. parse requires an object root with a `version` string that parses
 * as a SemVer, reads `notes` and `pub_date` when present, then looks up only the requested
 * platform's entry under `platforms` and decodes its `url` and `signature`. Every failure comes
 * back as one error that starts with "invalid update manifest: " and names the field at fault. A
 * `platforms` object without the requested entry is not an error; it leaves `package` empty.
 */
#include "app/update_manifest.h"

#include "support/json.h"

namespace quillmar::app {
namespace {

namespace json = support::json;

// Both keys are required strings, and the first one missing or of the wrong type decides the
// error. The error is passed up without a prefix, because parse adds the platform's path to it.
support::Result<UpdatePackage> decode_package(const json::Json& entry) {
  if (auto object = json::expect_object(entry); !object)
    return std::unexpected(object.error());
  auto url = json::field<std::string>(entry, "url");
  if (!url)
    return std::unexpected(url.error());
  auto signature = json::field<std::string>(entry, "signature");
  if (!signature)
    return std::unexpected(signature.error());
  return UpdatePackage{std::move(*url), std::move(*signature)};
}

}  // namespace

// Chosen at compile time from the target architecture. Any other architecture gets
// "linux-unknown", which matches only a manifest that uses that exact key.
std::string_view update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

support::Result<UpdateManifest> UpdateManifest::parse(std::string_view text,
                                                      std::string_view platform) {
  const auto invalid = [](const std::string& reason) {
    return support::fail("invalid update manifest: " + reason);
  };
  auto root = json::parse_strict(text);
  if (!root)
    return invalid(root.error().message());
  if (auto object = json::expect_object(*root); !object)
    return invalid(object.error().message());

  UpdateManifest manifest;
  auto version_text = json::field<std::string>(*root, "version");
  if (!version_text)
    return invalid(version_text.error().message());
  auto version = support::SemVer::parse(*version_text);
  if (!version)
    return invalid("`version` is " + version.error().message());
  manifest.version = std::move(*version);

  auto notes = json::optional_field<std::string>(*root, "notes");
  if (!notes)
    return invalid("`notes`: " + notes.error().message());
  manifest.notes = std::move(*notes);
  auto pub_date = json::optional_field<std::string>(*root, "pub_date");
  if (!pub_date)
    return invalid("`pub_date`: " + pub_date.error().message());
  manifest.pub_date = std::move(*pub_date);

  auto platforms = json::field<json::Json>(*root, "platforms");
  if (!platforms)
    return invalid(platforms.error().message());
  if (auto object = json::expect_object(*platforms); !object)
    return invalid("`platforms`: " + object.error().message());
  // The lookup is by exact key, and entries for other platforms are never decoded, so a malformed
  // entry for another platform does not fail the parse. For example, a manifest with only
  // "linux-aarch64" leaves `package` empty on an x86_64 build.
  if (const auto entry = platforms->find(platform); entry != platforms->end()) {
    auto package = decode_package(*entry);
    if (!package)
      return invalid("`platforms." + std::string(platform) + "`: " + package.error().message());
    manifest.package = std::move(*package);
  }
  return manifest;
}

}  // namespace quillmar::app
