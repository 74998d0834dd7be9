// The directory search.
#pragma once

#include <cstdint>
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

// A name searched for in one directory after another: whether it holds
// wildcards, whether it can match nothing, and its hash, taken once.
struct SearchName {
  explicit SearchName(std::string_view name);
  std::string_view text;
  bool wild = false;
  bool nothing = false;  // no directory entry can have such a name
  bool separator = false;  // it holds "\" or "/"
  std::uint32_t hash = 0;  // DirIndex::hash_of(text), when neither wild nor nothing
};

// The name as stored of the file that dir_search(paths, dir_name + name)
// finds, or nullptr when it finds none, with the same checks and errors, for
// a `dir_name` that ends in a separator and a name that holds no separator
// and does not end in ":". `handle` keeps the directory from one call to the
// next, and `now_ns` the time of the probes of one name (Paths::probe_dir).
// The common case, a plain name in a directory whose index was confirmed a
// moment ago and holds entries, is taken at once, inline.
const std::string* dir_search_in(Paths& paths, std::string_view dir_name, Paths::DirHandle* handle,
                                 const SearchName& name, std::int64_t* now_ns);

// The name as stored of the normal file that a plain `name` (neither wild
// nor nothing) names in a directory's index, or nullptr.
inline const std::string* normal_file_named(const DirIndex& idx, const SearchName& name) {
  const DirIndex::Entry* e = idx.first_normal_ignoring_case(name.text, name.hash);
  return e == nullptr ? nullptr : &e->name;
}

// dir_search_in() past its common case: the directory probed, looked up
// again when need be, and searched with every check.
const std::string* dir_search_probed(Paths& paths, std::string_view dir_name, Paths::DirHandle* handle,
                                     const SearchName& name, std::int64_t* now_ns);

inline const std::string* dir_search_in(Paths& paths, std::string_view dir_name, Paths::DirHandle* handle,
                                        const SearchName& name, std::int64_t* now_ns) {
  const DirIndex* idx = paths.fresh_index(*handle, now_ns);
  if (idx == nullptr || idx->entries().empty() || name.wild || name.nothing) {
    return dir_search_probed(paths, dir_name, handle, name, now_ns);
  }
  return normal_file_named(*idx, name);
}

}  // namespace veskorn
