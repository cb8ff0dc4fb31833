/*
 * Inflates gzip data member by member into one string, counting each member that ends cleanly and
 * stopping at the first inflate error.
 */
#include "testing/gunzip.h"

#include <zlib.h>

namespace quillmar::testing {

Gunzipped gunzip(const std::string& compressed) {
  Gunzipped out;
  z_stream s{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
  inflateInit2(&s, 15 + 16);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  s.avail_in = static_cast<uInt>(compressed.size());
  char buffer[16384];
  for (;;) {
    s.next_out = reinterpret_cast<Bytef*>(buffer);
    s.avail_out = sizeof buffer;
    const int rc = inflate(&s, Z_NO_FLUSH);
    out.data.append(buffer, sizeof buffer - s.avail_out);
    if (rc == Z_STREAM_END) {
      ++out.members;
      if (s.avail_in == 0)
        break;
      // The reset lets the same stream read the next concatenated member.
      inflateReset(&s);
      continue;
    }
    if (rc != Z_OK)
      break;
  }
  inflateEnd(&s);
  return out;
}

}  // namespace quillmar::testing
