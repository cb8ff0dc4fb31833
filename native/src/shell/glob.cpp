/*
 * Matches shell-style glob patterns against text by recursive backtracking over the stored pattern
 * string. compile only checks the syntax (dangling escapes, unclosed classes, three or more stars
 * in a row) and keeps the pattern. matches runs match_from from the start of both the pattern and
 * the text, and match_from hands '[' to class_matches. Each star tries every end position, so the
 * work grows with the number of stars.
 */
#include "shell/glob.h"

#include <vector>

namespace quillmar::shell {
namespace {

// Matches a class starting at pattern[p] == '['; sets `next` past the closing ']'.
bool class_matches(std::string_view pattern, std::size_t p, char c, std::size_t& next) {
  // A leading '!' or '^' negates the class. A ']' right after the opening is a literal member.
  // "x-y" is a range of char values, while a '-' just before ']' is literal. For example, "[!a-c]"
  // against 'd' leaves matched false, so the result is true.
  std::size_t i = p + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    char low = pattern[i];
    char high = low;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = pattern[i + 2];
      i += 2;
    }
    if (low <= c && c <= high)
      matched = true;
    ++i;
  }
  next = i + 1;
  return matched != negated;
}

bool match_from(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t,
                bool star_crosses_slash) {
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      // "**" crosses '/' even in path mode.
      const bool double_star = p + 1 < pattern.size() && pattern[p + 1] == '*';
      const bool crosses = star_crosses_slash || double_star;
      std::size_t rest = p + (double_star ? 2 : 1);
      // "a/**/b" also matches "a/b".
      if (double_star && rest < pattern.size() && pattern[rest] == '/' &&
          match_from(pattern, rest + 1, text, t, star_crosses_slash)) {
        return true;
      }
      // Tries the rest of the pattern at t, t+1 and so on, stopping after the end of the text, or
      // at a '/' when not crossing, so that a single star never consumes '/'. For example, "*.md"
      // against "a/b.md" fails at index 1.
      for (std::size_t end = t;; ++end) {
        if (match_from(pattern, rest, text, end, star_crosses_slash))
          return true;
        if (end >= text.size() || (!crosses && text[end] == '/'))
          return false;
      }
    }
    // Every pattern character other than a star needs one character of text.
    if (t >= text.size())
      return false;
    if (c == '?') {
      if (!star_crosses_slash && text[t] == '/')
        return false;
    } else if (c == '[') {
      std::size_t next = 0;
      if (!class_matches(pattern, p, text[t], next))
        return false;
      p = next;
      ++t;
      continue;
    } else if (c == '\\' && p + 1 < pattern.size()) {
      ++p;
      if (pattern[p] != text[t])
        return false;
    } else if (c != text[t]) {
      return false;
    }
    ++p;
    ++t;
  }
  // The pattern is used up, so the match succeeds only if the text is used up as well.
  return t == text.size();
}

}  // namespace

support::Result<Glob> Glob::compile(std::string_view pattern, bool star_crosses_slash) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (i + 1 == pattern.size())
        return support::fail("invalid glob pattern `" + std::string(pattern) +
                             "`: dangling escape");
      ++i;
    } else if (pattern[i] == '[') {
      // The search for ']' starts at i+2, which allows a ']' as the first member. The class body
      // is skipped, so nothing inside it is checked.
      const auto close = pattern.find(']', i + 2);
      if (close == std::string_view::npos)
        return support::fail("invalid glob pattern `" + std::string(pattern) +
                             "`: unclosed character class");
      i = close;
    } else if (pattern[i] == '*' && i + 2 < pattern.size() && pattern[i + 1] == '*' &&
               pattern[i + 2] == '*') {
      return support::fail("invalid glob pattern `" + std::string(pattern) +
                           "`: more than two stars in a row");
    }
  }
  return Glob(std::string(pattern), star_crosses_slash);
}

bool Glob::matches(std::string_view text) const {
  return match_from(pattern_, 0, text, 0, star_crosses_slash_);
}

}  // namespace quillmar::shell
