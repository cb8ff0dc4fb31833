/*
 * Prepares an HTML page for serving. It parses the markup with gumbo and walks the element tree
 * once, hashing the raw text of each inline script and recording where a nonce attribute must go
 * in each style tag. The recorded insertions are then spliced into an otherwise unchanged copy of
 * the input. Positions are measured from pointers that gumbo keeps into the parsed buffer, so the
 * same markup view must be both parsed and spliced.
 */
#include "embed/markup.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <gumbo.h>

#include "embed/script_hash.h"
#include "shell/nonce_placeholder.h"

namespace quillmar::tools {
namespace {

// Shared state of one walk: the parsed text, the pending (offset, text) insertions and the script
// hashes in document order.
struct Walk {
  std::string_view source;
  std::vector<std::pair<std::size_t, std::string>> insertions;
  std::vector<std::string> hashes;
};

bool has_attribute(const GumboElement& element, const char* name) {
  return gumbo_get_attribute(&element.attributes, name) != nullptr;
}

// The pointer must point into walk.source. gumbo's original_tag and original_end_tag do, because
// they point into the buffer it parsed.
std::size_t offset_of(const Walk& walk, const char* data) {
  return static_cast<std::size_t>(data - walk.source.data());
}

// The element's content as written: from the end of its start tag to the start of its
// end tag (or the end of the element when the end tag is missing).
std::string_view raw_content(const Walk& walk, const GumboElement& element) {
  if (element.original_tag.data == nullptr)
    return {};
  const std::size_t begin =
      offset_of(walk, element.original_tag.data) + element.original_tag.length;
  // When the end tag is missing, the element's end position stands in for it.
  std::size_t end = element.end_pos.offset;
  if (element.original_end_tag.data != nullptr && element.original_end_tag.length > 0)
    end = offset_of(walk, element.original_end_tag.data);
  // Rejects spans that run backwards or past the text, so substr never throws.
  if (end < begin || end > walk.source.size())
    return {};
  return walk.source.substr(begin, end - begin);
}

// Descends depth-first through the children of both elements and templates, which is why hashes
// come out in document order.
void visit(Walk& walk, const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
    return;
  const GumboElement& element = node->v.element;
  // Elements the parser made up (no start tag in the source) have nothing to splice.
  const bool written = element.original_tag.data != nullptr && element.original_tag.length > 0;
  // Scripts that load from a src attribute are skipped, and so are inline scripts with empty
  // content, which get no hash.
  if (written && element.tag == GUMBO_TAG_SCRIPT && !has_attribute(element, "src")) {
    const auto content = raw_content(walk, element);
    if (!content.empty())
      walk.hashes.push_back(script_hash(content));
  }
  if (written && element.tag == GUMBO_TAG_STYLE) {
    if (has_attribute(element, "nonce"))
      throw std::runtime_error("a style element already carries a nonce attribute");
    // Right after "<style", before the tag's own attributes.
    const std::size_t at = offset_of(walk, element.original_tag.data) + 6;
    walk.insertions.emplace_back(at,
                                 " nonce=\"" + std::string(shell::kStyleNoncePlaceholder) + "\"");
  }
  for (unsigned i = 0; i < element.children.length; ++i)
    visit(walk, static_cast<const GumboNode*>(element.children.data[i]));
}

}  // namespace

PreparedMarkup prepare_markup(std::string_view markup) {
  GumboOptions options = kGumboDefaultOptions;
  GumboOutput* output = gumbo_parse_with_options(&options, markup.data(), markup.size());
  Walk walk{markup, {}, {}};
  // A thrown nonce error would otherwise leak the gumbo output, so it is freed before rethrowing.
  try {
    for (unsigned i = 0; i < output->document->v.document.children.length; ++i)
      visit(walk, static_cast<const GumboNode*>(output->document->v.document.children.data[i]));
  } catch (...) {
    gumbo_destroy_output(&options, output);
    throw;
  }
  gumbo_destroy_output(&options, output);

  // Sorting by offset lets the copy below move only forward through the input.
  std::ranges::sort(walk.insertions, {}, &std::pair<std::size_t, std::string>::first);
  PreparedMarkup prepared;
  std::size_t copied = 0;
  // For each insertion, the input up to its offset is copied, then the inserted text. The
  // remaining tail is appended after the loop.
  for (const auto& [at, text] : walk.insertions) {
    prepared.markup.append(markup.substr(copied, at - copied));
    prepared.markup += text;
    copied = at;
  }
  prepared.markup.append(markup.substr(copied));
  prepared.inline_script_hashes = std::move(walk.hashes);
  return prepared;
}

}  // namespace quillmar::tools
