/*
 * Builds the Content-Security-Policy text a markup page is served with. replace_nonce_placeholders
 * swaps each style-nonce placeholder in the markup for a random number and returns those numbers.
 * page_policy parses the configured policy into directives split on ';' and on blanks, finds or
 * appends the named directives, adds sources to them, and writes the list back out in order. A
 * page's style elements are admitted only when the nonces given to page_policy are the ones its
 * markup received.
 */
#include "shell/csp.h"

#include <algorithm>

#include <sodium.h>

#include "shell/nonce_placeholder.h"

namespace quillmar::shell {
namespace {

// One policy rule: its first word, then the remaining words in their written order.
struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on spaces and tabs only, and a run of blanks counts as one break, so " a\t b " gives
// {"a", "b"} and blank text gives nothing.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto begin = text.find_first_not_of(" \t", at);
    if (begin == std::string_view::npos)
      break;
    auto end = text.find_first_of(" \t", begin);
    if (end == std::string_view::npos)
      end = text.size();
    words.emplace_back(text.substr(begin, end - begin));
    at = end;
  }
  return words;
}

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t at = 0;
  // The `<=` lets the text after the last ';' be parsed too. Empty segments, such as those from
  // ";;" or a trailing ';', yield no words and are skipped.
  while (at <= policy.size()) {
    auto end = policy.find(';', at);
    if (end == std::string_view::npos)
      end = policy.size();
    auto words = split_words(policy.substr(at, end - at));
    if (!words.empty()) {
      Directive directive{words.front(), {}};
      directive.sources.assign(words.begin() + 1, words.end());
      directives.push_back(std::move(directive));
    }
    at = end + 1;
  }
  return directives;
}

// Matches the exact, case-sensitive name, or appends an empty directive at the end. The reference
// lasts only until the next append, so page_policy finishes with one directive before it fetches
// the next.
Directive& directive(std::vector<Directive>& directives, std::string_view name) {
  for (auto& d : directives) {
    if (d.name == name)
      return d;
  }
  directives.push_back({std::string(name), {}});
  return directives.back();
}

void add_self(Directive& d) {
  if (std::ranges::find(d.sources, "'self'") == d.sources.end())
    d.sources.push_back("'self'");
}

std::uint64_t draw_nonce() {
  std::uint64_t value = 0;
  randombytes_buf(&value, sizeof value);
  return value;
}

}  // namespace

// Each search starts after the last replaced placeholder, so "a P b P" becomes "a N1 b N2" and
// {N1, N2} is returned.
std::vector<std::uint64_t> replace_nonce_placeholders(std::string& markup) {
  std::vector<std::uint64_t> nonces;
  std::string out;
  std::size_t copied = 0;
  for (auto at = markup.find(kStyleNoncePlaceholder); at != std::string::npos;
       at = markup.find(kStyleNoncePlaceholder, copied)) {
    out.append(markup, copied, at - copied);
    nonces.push_back(draw_nonce());
    out += std::to_string(nonces.back());
    copied = at + kStyleNoncePlaceholder.size();
  }
  // With no placeholder the markup is left untouched and the partial copy is discarded.
  if (nonces.empty())
    return nonces;
  out.append(markup, copied);
  markup = std::move(out);
  return nonces;
}

std::string page_policy(std::string_view configured,
                        const std::vector<std::string_view>& global_hashes,
                        const std::vector<std::string_view>& page_hashes,
                        const std::vector<std::uint64_t>& nonces) {
  auto directives = parse_policy(configured);
  auto& script = directive(directives, "script-src");
  add_self(script);
  // Hashes are appended after the existing sources, global ones before the page's own, without
  // removing duplicates.
  for (const auto hash : global_hashes)
    script.sources.emplace_back(hash);
  for (const auto hash : page_hashes)
    script.sources.emplace_back(hash);

  if (!nonces.empty()) {
    auto& style = directive(directives, "style-src");
    for (const auto nonce : nonces) {
      // add_self is idempotent, so 'self' appears at most once however many nonces there are.
      add_self(style);
      style.sources.push_back("'nonce-" + std::to_string(nonce) + "'");
    }
    auto& attributes = directive(directives, "style-src-attr");
    if (std::ranges::find(attributes.sources, "'unsafe-inline'") == attributes.sources.end())
      attributes.sources.push_back("'unsafe-inline'");
  }

  std::string out;
  // Configured directives keep their order, and new ones follow in the order they were created.
  // For example, "default-src 'self'" with one page hash H and no nonces gives "default-src
  // 'self'; script-src 'self' H".
  for (const auto& d : directives) {
    if (!out.empty())
      out += "; ";
    out += d.name;
    for (const auto& source : d.sources)
      out += " " + source;
  }
  return out;
}

}  // namespace quillmar::shell
