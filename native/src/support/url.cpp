/*
 * Percent-encodes path segments and decodes percent escapes and form queries. decode_form splits
 * on "&" and "=", turns "+" into a blank, percent-decodes, then repairs invalid UTF-8 through
 * utf8_lossy.
 */
#include "support/url.h"

#include "support/utf8.h"

namespace quillmar::support {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// RFC 3986's unreserved set without ".": a segment of dots would walk the path.
bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '~';
}

}  // namespace

std::string encode_path_segment(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (is_unreserved(c)) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      // Example: a blank becomes "%20" and "." becomes "%2E", so ".." goes out as "%2E%2E".
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%41" decodes to "A". There is only one pass, so "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::map<std::string, std::string> decode_form(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty())
      continue;
    const auto eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    // A piece without "=" keeps its name with an empty value; "=x" keeps an empty name.
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    for (auto* part : {&name, &value}) {
      for (auto& c : *part) {
        // "+" becomes a blank before decoding, so an escaped "%2B" still comes out as "+".
        if (c == '+')
          c = ' ';
      }
      *part = utf8_lossy(percent_decode(*part));
    }
    out.insert_or_assign(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace quillmar::support
