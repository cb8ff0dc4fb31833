#include "platform/token_protection.h"

#include <cstdlib>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/secret_service_key_store.h"
#include "support/logging.h"
#include "testing/sandbox.h"

namespace quillmar::platform {
namespace {

// A Secret Service stand-in: answers with what it keeps, or does not answer.
class MemoryKeyStore final : public KeyStore {
 public:
  bool answers = true;
  bool refuses_saves = false;
  std::optional<SecretKey> kept;
  int saves = 0;

  support::Result<std::optional<SecretKey>> load() override {
    if (!answers)
      return support::fail("The name org.freedesktop.secrets was not provided");
    return kept;
  }
  support::Result<void> save(const SecretKey& key) override {
    if (!answers || refuses_saves)
      return support::fail("cannot store");
    kept = key;
    ++saves;
    return {};
  }
};

class TokenProtectionTest : public ::testing::Test {
 protected:
  std::filesystem::path key_file() const { return sandbox.path() / "quillmar-token.key"; }

  testing::Sandbox sandbox;
  std::shared_ptr<MemoryKeyStore> service = std::make_shared<MemoryKeyStore>();
};

TEST_F(TokenProtectionTest, SealsUnderTheSecretServiceKeyWhenOneAnswers) {
  TokenProtection protection(service);
  auto sealed = protection.protect("token-1", sandbox.path());
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(sealed->starts_with("qmsealed1:"));
  EXPECT_EQ(sealed->find("token-1"), std::string::npos);
  EXPECT_EQ(service->saves, 1);
  EXPECT_FALSE(std::filesystem::exists(key_file()));
  EXPECT_EQ(protection.unprotect(*sealed, sandbox.path()), "token-1");
  // The same key is used again, never replaced.
  ASSERT_TRUE(protection.protect("token-2", sandbox.path()));
  EXPECT_EQ(service->saves, 1);
}

TEST_F(TokenProtectionTest, WhereNoServiceAnswersTheKeyFileServes) {
  service->answers = false;
  TokenProtection protection(service);
  auto sealed = protection.protect("token-1", sandbox.path());
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(std::filesystem::exists(key_file()));
  struct stat info {};
  ASSERT_EQ(::stat(key_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(protection.unprotect(*sealed, sandbox.path()), "token-1");

  // Later the service answers (with no key of its own): what the file's key sealed
  // still opens.
  service->answers = true;
  EXPECT_EQ(TokenProtection(service).unprotect(*sealed, sandbox.path()), "token-1");
}

TEST_F(TokenProtectionTest, AServiceThatRefusesTheNewKeyFallsBackToTheFile) {
  service->refuses_saves = true;
  TokenProtection protection(service);
  auto sealed = protection.protect("t", sandbox.path());
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(std::filesystem::exists(key_file()));
  EXPECT_EQ(protection.unprotect(*sealed, sandbox.path()), "t");
}

TEST_F(TokenProtectionTest, ValuesThatDoNotOpen) {
  TokenProtection protection(nullptr);
  auto sealed = protection.protect("secret", sandbox.path());
  ASSERT_TRUE(sealed);
  struct Case {
    std::string value;
    std::optional<std::string> token;
  };
  std::string tampered = *sealed;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  const std::vector<Case> cases = {
      {"plain-token", "plain-token"}, {"", ""},
      {tampered, std::nullopt},       {"qmsealed1:not base64!", std::nullopt},
      {"qmsealed1:", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(protection.unprotect(c.value, sandbox.path()), c.token) << c.value;

  // Another user's key (a new key file) opens nothing sealed before.
  std::filesystem::remove(key_file());
  ASSERT_TRUE(protection.protect("other", sandbox.path()));
  EXPECT_EQ(protection.unprotect(*sealed, sandbox.path()), std::nullopt);
}

TEST_F(TokenProtectionTest, ADamagedKeyFileIsReplacedAndAMissingFolderFails) {
  TokenProtection protection(nullptr);
  sandbox.write("quillmar-token.key", "short");
  auto sealed = protection.protect("t", sandbox.path());
  ASSERT_TRUE(sealed);
  EXPECT_EQ(std::filesystem::file_size(key_file()), 32u);
  EXPECT_EQ(protection.unprotect(*sealed, sandbox.path()), "t");

  auto failed = protection.protect("t", sandbox.path() / "gone");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "No such file or directory (os error 2)");
}

// A FIFO in place of the key file is never read: sealing fails with a clear error, and
// opening tries the other places.
TEST_F(TokenProtectionTest, AKeyFileThatIsNotARegularFileIsNotRead) {
  ASSERT_EQ(::mkfifo(key_file().c_str(), 0600), 0);
  TokenProtection protection(nullptr);
  auto failed = protection.protect("t", sandbox.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            support::log_quoted(key_file().string()) + " is not a regular file");
  EXPECT_EQ(
      protection.unprotect("qmsealed1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                           sandbox.path()),
      std::nullopt);
  EXPECT_FALSE(std::filesystem::is_regular_file(key_file()));
}

// The real Secret Service layer, with no session bus to answer: an error, not a hang,
// so that the key file takes over.
TEST(SecretServiceKeyStoreTest, NoServiceAnswers) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-quillmar-bus", 1);
  ::unsetenv("DISPLAY");
  auto store = secret_service_key_store();
  auto loaded = store->load();
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(store->save(SecretKey{}));
}

}  // namespace
}  // namespace quillmar::platform
