// DOS-style wildcards on whole Linux names.
#pragma once

#include <string_view>

namespace veskorn {

bool has_wildcards(std::string_view part);

// Matches a pattern's last part against a directory entry name. Without "*"
// or "?" the two must be equal ignoring ASCII case. Otherwise both are split
// at their last "." into name and extension; "*" matches the rest of its part
// (what follows it in that part is ignored), "?" matches any one character or
// none at the end of its part, other characters match themselves ignoring
// ASCII case. "*" and "*.*" match every name. A part over 255 bytes, or one
// holding a 0x00 byte, matches nothing.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace veskorn
