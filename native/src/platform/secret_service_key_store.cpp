// The Secret Service through libsecret. Only this file knows glib.
#include "platform/secret_service_key_store.h"

#include <vector>

#include <libsecret/secret.h>
#include <sodium.h>

#include "support/base64.h"

namespace quillmar::platform {
namespace {

constexpr const char* kApplication = "com.quillmar.desktop";

// A static local, built once, with a single string attribute "application"; the attribute list
// ends at the entry with a null name.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.quillmar.desktop.TokenKey",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &kSchema;
}

// Takes ownership of `error` and frees it. A null error, as from a store that returned false
// without one, gives the fixed text.
std::string take_message(GError* error) {
  std::string message = error && error->message ? error->message : "unknown Secret Service error";
  if (error)
    g_error_free(error);
  return message;
}

class SecretServiceKeyStore final : public KeyStore {
 public:
  // A lookup error is a failure. No item, or an item that does not decode to exactly a key's size,
  // both give an empty optional rather than an error.
  support::Result<std::optional<SecretKey>> load() override {
    GError* error = nullptr;
    gchar* stored = secret_password_lookup_sync(schema(), nullptr, &error, "application",
                                                kApplication, nullptr);
    if (error)
      return support::fail(take_message(error));
    if (!stored)
      return std::optional<SecretKey>();
    auto bytes = support::decode_base64(stored);
    secret_password_free(stored);
    // The decoded bytes are wiped on every path that drops them, including a wrong size.
    if (!bytes || bytes->size() != SecretKey().size()) {
      if (bytes)
        sodium_memzero(bytes->data(), bytes->size());
      return std::optional<SecretKey>();
    }
    SecretKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    sodium_memzero(bytes->data(), bytes->size());
    return std::optional<SecretKey>(key);
  }

  support::Result<void> save(const SecretKey& key) override {
    // The key is stored as base64 text, since the Secret Service password here is a string.
    std::string text = support::encode_base64(
        std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, "Quillmar Desktop token key", text.c_str(), nullptr,
        &error, "application", kApplication, nullptr);
    // Wiped at once, whether or not the store succeeded.
    sodium_memzero(text.data(), text.size());
    if (error || !stored)
      return support::fail(take_message(error));
    return {};
  }
};

}  // namespace

std::shared_ptr<KeyStore> secret_service_key_store() {
  // Each call returns a new store; it holds no state of its own.
  return std::make_shared<SecretServiceKeyStore>();
}

}  // namespace quillmar::platform
