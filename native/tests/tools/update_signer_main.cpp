// Signs update packages for browser tests with a key pair made at run time, as the
// minisign tool would. Prints one JSON object: the manifest's platform key for this
// build, the public key in the updater's configured form, and one signature (in the
// manifest's form) per file, in argument order.
//
//   quillmar-update-signer FILE...
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/update_manifest.h"
#include "support/json.h"
#include "testing/minisign_signer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: quillmar-update-signer FILE...\n";
    return 2;
  }
  const quillmar::testing::MinisignSigner signer;
  quillmar::support::json::Ordered out = quillmar::support::json::Ordered::object();
  out["platform"] = std::string(quillmar::app::update_platform());
  out["pubkey"] = signer.public_key_base64();
  out["signatures"] = quillmar::support::json::Ordered::array();
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::cerr << "cannot read " << argv[i] << "\n";
      return 1;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    out["signatures"].push_back(signer.sign_base64(bytes.str()));
  }
  std::cout << quillmar::support::json::write(out) << std::endl;
  return 0;
}
