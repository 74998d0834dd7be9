// The directory search.
#pragma once

#include <string>
#include <string_view>

#include "files/paths.h"

namespace veskorn {

// The name as stored of the first normal file in directory order that matches
// the pattern, or "" when none matches (no run error). A pattern ending in
// ":", "\" or "/" stands for "*.*" in that directory. Raises 76 when a
// directory of the pattern does not exist, 68 for an unmapped drive, 71 for
// media that is not mounted, and the failure table's other errors.
std::string dir_search(Paths& paths, std::string_view pattern);

}  // namespace veskorn
