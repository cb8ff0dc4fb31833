/*
 * Tests the minisign support: MinisignPublicKey and MinisignSignature parse plain or
 * base64-wrapped files, and MinisignVerifier, created from both, takes the data through update
 * calls and gives the verdict from finish. MinisignSigner from the test support makes keys and
 * signatures, with SignOptions forcing a different key id or the legacy non-prehashed form. Each
 * refusal is checked by its exact message, and a last test runs the installed minisign tool so
 * both sides must accept each other's files.
 */
#include "support/minisign.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/minisign_signer.h"
#include "testing/sandbox.h"

extern char** environ;

namespace quillmar::support {
namespace {

using ::quillmar::support::encode_base64;
using ::quillmar::testing::flip_base64_byte;
using ::quillmar::testing::line_at;
using ::quillmar::testing::MinisignSigner;
using ::quillmar::testing::replace_line;
using ::quillmar::testing::Sandbox;
using ::quillmar::testing::SignOptions;

constexpr const char* kMinisignTool = "/usr/bin/minisign";

// Takes the full path a caller takes: parse the key, parse the signature, create the verifier,
// stream the data, finish, returning the first error met.
Result<void> verify(const MinisignSigner& signer, std::string_view data,
                    const std::string& signature_file) {
  auto key = MinisignPublicKey::parse(signer.public_key_file());
  if (!key)
    return std::unexpected(key.error());
  auto signature = MinisignSignature::parse(signature_file);
  if (!signature)
    return std::unexpected(signature.error());
  auto verifier = MinisignVerifier::create(*key, *signature);
  if (!verifier)
    return std::unexpected(verifier.error());
  // Fed in uneven pieces, as a download arrives.
  for (std::size_t at = 0; at < data.size(); at += 7)
    verifier->update(data.substr(at, 7));
  // For 100000 bytes the loop makes 14286 update calls, the last with 5 bytes; for empty data it
  // makes none and finish alone decides.
  return verifier->finish();
}

// Spawns args[0] by its path, without searching PATH, and waits for it; returns the exit status,
// or -1 if the spawn fails or the process does not exit normally.
int run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // posix_spawn takes mutable char pointers, so the strings are copied and kept alive until the
  // call returns; the array ends with the required null pointer.
  std::vector<std::string> owned = args;
  for (auto& arg : owned)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MinisignTest, KeyIdIsPrintedAsMinisignPrintsIt) {
  // The text lists the eight bytes last first, as the wrong-key-id case below also shows with 1..8
  // printed as 0807060504030201.
  const MinisignKeyId id = {0x4A, 0x8A, 0x65, 0x15, 0x09, 0x30, 0xE3, 0x37};
  EXPECT_EQ(minisign_key_id_text(id), "37E3300915658A4A");
}

TEST(MinisignTest, ParsesTheProductKeyFileForm) {
  // A key file as the minisign tool writes it, base64-encoded as a whole.
  const std::string file =
      "untrusted comment: minisign public key 37E3300915658A4A\n"
      "RWRKimUVCTDjN10sYiCWgoC3FDFv6Ul6tM1fuXKx6YJukeY4pZNIj7re\n";
  // parse_base64_file takes the whole key file, comment line included, encoded as base64.
  auto key = MinisignPublicKey::parse_base64_file(encode_base64(file));
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(minisign_key_id_text(key->key_id), "37E3300915658A4A");
  EXPECT_EQ(key->key[0], 0x5D);
}

TEST(MinisignTest, AcceptsAGoodSignatureStreamed) {
  MinisignSigner signer;
  const std::string data(100000, 'q');
  // Both a 100000-byte input and empty input must verify.
  EXPECT_TRUE(verify(signer, data, signer.sign(data)));
  EXPECT_TRUE(verify(signer, "", signer.sign("")));
}

TEST(MinisignTest, RefusesEveryTampering) {
  MinisignSigner signer;
  MinisignSigner stranger;
  const std::string data = "#!/bin/sh\necho installer\n";
  const std::string good = signer.sign(data);
  struct Case {
    std::string name;
    std::string data;
    std::string signature;
    std::string message;
  };
  std::string flipped_data = data;
  // Byte 3 of "#!/bin/sh" is 'b'; xor with 0x20 turns it into 'B', a one-byte change.
  flipped_data[3] ^= 0x20;
  const std::string wrong_id =
      signer.sign(data, SignOptions{.key_id = MinisignKeyId{1, 2, 3, 4, 5, 6, 7, 8}});
  // Signature lines count from 0: untrusted comment, signature, trusted comment, global signature.
  // A changed data byte or signature line fails the signature check; a foreign key id is reported
  // with both ids, even when the trusted key made the signature; a changed trusted comment or
  // global signature fails the global check; the non-prehashed form is refused outright.
  const Case cases[] = {
      {"flipped data byte", flipped_data, good, "the signature does not match the file"},
      {"flipped signature byte", data,
       replace_line(good, 1, flip_base64_byte(line_at(good, 1), 40)),
       "the signature does not match the file"},
      {"another key", data, stranger.sign(data),
       "the signature was made with key " + minisign_key_id_text(stranger.key_id()) +
           ", not with the trusted key " + minisign_key_id_text(signer.key_id())},
      {"wrong key id", data, wrong_id,
       "the signature was made with key 0807060504030201, not with the trusted key " +
           minisign_key_id_text(signer.key_id())},
      {"tampered trusted comment", data,
       replace_line(good, 2, "trusted comment: timestamp:1781000000\tfile:evil"),
       "the signature's trusted comment has been tampered with"},
      {"flipped global signature", data,
       replace_line(good, 3, flip_base64_byte(line_at(good, 3), 0)),
       "the signature's trusted comment has been tampered with"},
      {"legacy signature", data, signer.sign(data, SignOptions{.prehashed = false}),
       "legacy minisign signatures (not prehashed) are not accepted"},
  };
  for (const auto& c : cases) {
    auto result = verify(signer, c.data, c.signature);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
}

TEST(MinisignTest, MalformedFilesGetClearErrors) {
  MinisignSigner signer;
  const std::string good = signer.sign("x");
  const std::pair<std::string, std::string> signatures[] = {
      {"",
       "expected an untrusted comment, the signature, a trusted comment and the global "
       "signature"},
      {replace_line(good, 0, "comment: x"),
       "expected an untrusted comment, the signature, a "
       "trusted comment and the global signature"},
      {replace_line(good, 2, "trusted: x"),
       "expected an untrusted comment, the signature, a "
       "trusted comment and the global signature"},
      {replace_line(good, 1, "not base64!"), "a line is not the base64 of 74 bytes"},
      {replace_line(good, 1, encode_base64("EDshort")), "a line is not the base64 of 74 bytes"},
      {replace_line(good, 3, encode_base64("short")), "a line is not the base64 of 64 bytes"},
      {replace_line(good, 1, encode_base64("XX" + std::string(72, 'a'))),
       "unknown signature algorithm"},
  };
  for (const auto& [text, reason] : signatures) {
    auto parsed = MinisignSignature::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), "invalid minisign signature: " + reason);
  }
  // A wrapped file that is not base64 gets its own message, distinct from a bad line.
  EXPECT_EQ(MinisignSignature::parse_base64_file("%%%").error().message(),
            "invalid minisign signature: the signature file is not valid base64");

  // A key file needs its comment line; the key line must decode to 42 bytes, so "Ed" plus 39 bytes
  // fails on length, while "Xy" plus 40 has the length and fails on the algorithm.
  const std::pair<std::string, std::string> keys[] = {
      {"RWRKimUVCTDjN10sYiCWgoC3FDFv6Ul6tM1fuXKx6YJukeY4pZNIj7re\n",
       "expected an untrusted comment line and a key line"},
      {"untrusted comment: k\n" + encode_base64("Ed" + std::string(39, 'k')) + "\n",
       "a line is not the base64 of 42 bytes"},
      {"untrusted comment: k\n" + encode_base64("Xy" + std::string(40, 'k')) + "\n",
       "not an Ed25519 key"},
  };
  for (const auto& [text, reason] : keys) {
    auto parsed = MinisignPublicKey::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), "invalid minisign public key: " + reason);
  }
  EXPECT_EQ(MinisignPublicKey::parse_base64_file("not base64").error().message(),
            "invalid minisign public key: the key file is not valid base64");
}

// The minisign tool and this code must agree both ways.
TEST(MinisignTest, AgreesWithTheMinisignTool) {
  // Skipped rather than failed where the tool is not installed at that path.
  if (access(kMinisignTool, X_OK) != 0)
    GTEST_SKIP() << "the minisign tool is not installed";
  Sandbox box;
  const std::string data = "package bytes\n" + std::string(5000, 'z');
  const auto file = box.write("package", data);

  // Signed here, verified by the tool.
  MinisignSigner signer;
  const auto ours_pub = box.write("ours.pub", signer.public_key_file());
  const auto ours_sig = box.write("ours.minisig", signer.sign(data));
  // The tool must accept our public key and signature for the package.
  EXPECT_EQ(run_tool({kMinisignTool, "-V", "-q", "-H", "-p", ours_pub, "-x", ours_sig, "-m", file}),
            0);
  // Signed over the data plus "x", so the tool must exit nonzero for the real file.
  const auto bad_sig = box.write("bad.minisig", signer.sign(data + "x"));
  EXPECT_NE(run_tool({kMinisignTool, "-V", "-q", "-p", ours_pub, "-x", bad_sig, "-m", file}), 0);

  // Signed by the tool, verified here.
  const auto tool_pub = box / "tool.pub";
  const auto tool_sec = box / "tool.key";
  // The tool makes a key pair, then signs with the trusted comment given by -t; its signature
  // lands beside the file as package.minisig.
  ASSERT_EQ(run_tool({kMinisignTool, "-G", "-W", "-p", tool_pub, "-s", tool_sec}), 0);
  ASSERT_EQ(run_tool({kMinisignTool, "-S", "-s", tool_sec, "-m", file, "-t", "release 1.6.0"}), 0);
  auto key = MinisignPublicKey::parse(box.read("tool.pub"));
  ASSERT_TRUE(key) << key.error().message();
  auto signature = MinisignSignature::parse(box.read("package.minisig"));
  ASSERT_TRUE(signature) << signature.error().message();
  // The trusted comment reads back as given to the tool.
  EXPECT_EQ(signature->trusted_comment, "release 1.6.0");
  auto verifier = MinisignVerifier::create(*key, *signature);
  ASSERT_TRUE(verifier) << verifier.error().message();
  // Fed whole here, unlike the 7-byte pieces in verify.
  verifier->update(data);
  EXPECT_TRUE(verifier->finish());

  // A second verifier from the same key and signature must refuse the data with one extra byte.
  auto tampered = MinisignVerifier::create(*key, *signature);
  tampered->update(data + "!");
  EXPECT_FALSE(tampered->finish());
}

}  // namespace
}  // namespace quillmar::support
