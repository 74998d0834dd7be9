// Directory search, delete and rename.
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

// Deletes every normal file that matches the pattern, in directory order,
// stopping at the first that cannot be deleted (75 for a read-only one).
// Raises 5 for an empty pattern and 53 when no normal file matches. Never
// touches a file outside the pattern's own directory.
void delete_files(Paths& paths, std::string_view pattern);

// Gives the existing file `from` the name `to`. Raises 64 for a name holding
// "*" or "?", 53 when `from` is no normal or hidden file (whatever the cause),
// 58 when `to` exists or the system refuses, 74 across file systems, 76 when
// a directory of `to` does not exist.
void rename_file(Paths& paths, std::string_view from, std::string_view to);

}  // namespace veskorn
