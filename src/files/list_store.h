// The lists' own files, opened and put in place through one door.
#pragma once

namespace veskorn {

// How a run writes each bad list, as the configuration says: a new file
// beside the old one that takes its place with its list (overwrite), the
// lines added to it (append), or none given, which refuses every bad list.
enum class BadListMode { kNone, kOverwrite, kAppend };

}  // namespace veskorn
