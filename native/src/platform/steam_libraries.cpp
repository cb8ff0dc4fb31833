/*
 * Turns the text of a Steam libraryfolders.vdf into library folder paths. Parser builds a tree of
 * Nodes by recursive descent. parse_library_folders walks the top-level "libraryfolders" blocks
 * for numbered entries. steam_library_folders reads the first of two candidate files that loads
 * and parses, and starts its result with the root itself. Unreadable or malformed files add
 * nothing beyond the root.
 */
#include "platform/steam_libraries.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <variant>

#include "support/ascii.h"
#include "support/logging.h"

namespace quillmar::platform {
namespace {

// A library list holds a few blocks of a few lines each.
constexpr std::size_t kMaxFileBytes = 1 << 20;
// block() fails above depth 16, so at most 16 nested braces are accepted and a file of many
// opening braces cannot recurse without bound.
constexpr int kMaxDepth = 16;

struct Node;
using Children = std::vector<Node>;
struct Node {
  std::string key;
  std::variant<std::string, Children> value;
};

// Valve's text key-values: quoted or bare tokens, braces for blocks, "//" comments,
// backslash escapes inside quotes, and conditions such as [$WIN32] after a value.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // block(0) returns at the end or at a '}' it has no block for, so any text left over can only
  // start with a stray closing brace.
  support::Result<Children> document() {
    auto children = block(0);
    if (!children)
      return children;
    skip_blank();
    if (at_ != text_.size())
      return support::fail("unexpected '}' in key-value file");
    return children;
  }

 private:
  enum class TokenKind { kString, kOpen, kClose, kEnd };
  struct Token {
    TokenKind kind;
    std::string text;
  };

  // Pairs until the end of the text (depth 0) or a closing brace.
  support::Result<Children> block(int depth) {
    if (depth > kMaxDepth)
      return support::fail("key-value file nests too deeply");
    Children children;
    for (;;) {
      skip_blank();
      if (at_ == text_.size() || text_[at_] == '}')
        return children;
      auto key = next();
      if (!key)
        return std::unexpected(std::move(key.error()));
      if (key->kind != TokenKind::kString)
        return support::fail("expected a key in key-value file");
      auto value = next();
      if (!value)
        return std::unexpected(std::move(value.error()));
      if (value->kind == TokenKind::kString) {
        children.push_back(Node{std::move(key->text), std::move(value->text)});
      } else if (value->kind == TokenKind::kOpen) {
        auto inner = block(depth + 1);
        if (!inner)
          return inner;
        // The inner block returned at a '}' or at the end; reaching the end gives kEnd here and
        // the unclosed-block error.
        auto close = next();
        if (!close)
          return std::unexpected(std::move(close.error()));
        if (close->kind != TokenKind::kClose)
          return support::fail("unclosed block in key-value file");
        children.push_back(Node{std::move(key->text), std::move(*inner)});
      } else {
        return support::fail("expected a value in key-value file");
      }
      // A condition after a value is skipped unchecked, so the pair is kept whatever platform it
      // names.
      skip_condition();
    }
  }

  // Whitespace is a space or any character from \t through \r. A "//" comment runs to the newline,
  // and the loop repeats so blanks and comments may alternate.
  void skip_blank() {
    for (;;) {
      while (at_ < text_.size() &&
             (text_[at_] == ' ' || (text_[at_] >= '\t' && text_[at_] <= '\r')))
        ++at_;
      if (text_.substr(at_, 2) != "//")
        return;
      while (at_ < text_.size() && text_[at_] != '\n')
        ++at_;
    }
  }

  // When no ']' follows the '[', at_ goes back so the '[' is read as the next key.
  void skip_condition() {
    const auto saved = at_;
    skip_blank();
    if (at_ < text_.size() && text_[at_] == '[') {
      const auto end = text_.find(']', at_);
      if (end != std::string_view::npos) {
        at_ = end + 1;
        return;
      }
    }
    at_ = saved;
  }

  // Returns one of three things: a brace; a quoted string, in which \n and \t escapes become
  // control characters and any other escaped character stays as itself; or a bare token ending at
  // a quote, brace or whitespace.
  support::Result<Token> next() {
    skip_blank();
    if (at_ == text_.size())
      return Token{TokenKind::kEnd, {}};
    const char c = text_[at_];
    if (c == '{' || c == '}') {
      ++at_;
      return Token{c == '{' ? TokenKind::kOpen : TokenKind::kClose, {}};
    }
    std::string value;
    if (c == '"') {
      for (++at_;; ++at_) {
        if (at_ == text_.size())
          return support::fail("unterminated text in key-value file");
        char d = text_[at_];
        if (d == '"')
          break;
        if (d == '\\' && at_ + 1 < text_.size()) {
          d = text_[++at_];
          d = d == 'n' ? '\n' : d == 't' ? '\t' : d;
        }
        value.push_back(d);
      }
      ++at_;
      return Token{TokenKind::kString, std::move(value)};
    }
    while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '{' && text_[at_] != '}' &&
           text_[at_] != ' ' && (text_[at_] < '\t' || text_[at_] > '\r'))
      value.push_back(text_[at_++]);
    return Token{TokenKind::kString, std::move(value)};
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Reads one byte past the limit. A file of exactly 1048576 bytes passes; one of 1048577 or more
// gives nullopt. A short read sets eof but not bad, so gcount gives the real size.
std::optional<std::string> read_limited(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string text;
  text.resize(kMaxFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad())
    return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxFileBytes)
    return std::nullopt;
  return text;
}

}  // namespace

// Only string values starting with '/' are kept, duplicates included. In the block form the first
// "path" field holding a string wins; a "path" holding a block is passed over.
support::Result<std::vector<std::filesystem::path>> parse_library_folders(std::string_view text) {
  auto document = Parser(text).document();
  if (!document)
    return std::unexpected(std::move(document.error()));
  std::vector<std::filesystem::path> folders;
  const auto add = [&](std::string_view path) {
    if (!path.empty() && path.front() == '/')
      folders.emplace_back(path);
  };
  for (const auto& top : *document) {
    const auto* blocks = std::get_if<Children>(&top.value);
    if (blocks == nullptr || !support::equal_ignoring_ascii_case(top.key, "libraryfolders"))
      continue;
    for (const auto& entry : *blocks) {
      if (!all_digits(entry.key))
        continue;
      if (const auto* path = std::get_if<std::string>(&entry.value)) {
        add(*path);
        continue;
      }
      for (const auto& field : std::get<Children>(entry.value)) {
        const auto* path = std::get_if<std::string>(&field.value);
        if (path != nullptr && support::equal_ignoring_ascii_case(field.key, "path")) {
          add(*path);
          break;
        }
      }
    }
  }
  return folders;
}

std::vector<std::filesystem::path> steam_library_folders(const std::filesystem::path& steam_root) {
  std::vector<std::filesystem::path> folders{steam_root};
  for (const auto& listed : {steam_root / "steamapps" / "libraryfolders.vdf",
                             steam_root / "config" / "libraryfolders.vdf"}) {
    const auto text = read_limited(listed);
    if (!text)
      continue;
    auto parsed = parse_library_folders(*text);
    if (!parsed) {
      support::logger(support::targets::kLogWatcher)
          ->debug("Skipping {}: {}", support::log_quoted(listed.string()),
                  parsed.error().message());
      continue;
    }
    // Duplicates are found by exact path comparison. A listed copy of the root is therefore not
    // repeated, but "/a" and "/a/" stay separate.
    for (auto& folder : *parsed)
      if (std::ranges::find(folders, folder) == folders.end())
        folders.push_back(std::move(folder));
    // The config copy is read only when the steamapps one is missing, too large or malformed.
    break;
  }
  return folders;
}

}  // namespace quillmar::platform
