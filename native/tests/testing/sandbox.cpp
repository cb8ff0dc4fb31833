/*
 * Creates a unique temporary folder per test under $TMPDIR (or /tmp) and deletes it with its
 * contents on destruction, and lets death tests point $TMPDIR into such a folder while a
 * ChildTempFolder lives.
 */
#include "testing/sandbox.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <stdlib.h>

namespace quillmar::testing {

Sandbox::Sandbox() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp rewrites the trailing X's in place, so it
  // needs the mutable, NUL-terminated copy built next.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillmar-test-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Adding owner permissions lets remove_all enter and empty folders a test made read-only;
    // errors go into ec, so the destructor never throws.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

// box_ is built before this body runs, so its folder is made under the previous TMPDIR, which old_
// then keeps for the destructor.
ChildTempFolder::ChildTempFolder() {
  if (const char* tmp = std::getenv("TMPDIR"))
    old_ = tmp;
  ::setenv("TMPDIR", box_.path().c_str(), 1);
}

ChildTempFolder::~ChildTempFolder() {
  if (old_)
    ::setenv("TMPDIR", old_->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

std::filesystem::path Sandbox::write(std::string_view name, std::string_view content) const {
  const auto file = path_ / name;
  // The name may contain slashes; any missing folders below the sandbox are made first.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return file;
}

std::string Sandbox::read(std::string_view name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace quillmar::testing
