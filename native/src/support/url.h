#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quillmar::support {

// Percent-encodes a value as one path segment: only unreserved characters stay as
// they are, and "." and ".." are encoded too, so no value can change the path's shape.
std::string encode_path_segment(std::string_view value);

// Decodes percent escapes; an escape that is not two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Decodes an application/x-www-form-urlencoded query ("+" is a blank) into a map;
// empty pieces are skipped and a name given twice keeps its last value. Values are
// read as UTF-8 with invalid sequences replaced.
std::map<std::string, std::string> decode_form(std::string_view query);

}  // namespace quillmar::support
