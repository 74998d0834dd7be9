// The index of one directory: its entries in directory order, and the
// entries of each case-folded name, so that a lookup of a name without
// wildcards costs O(1) however large the directory is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/env.h"

namespace veskorn {

bool equal_ignoring_case(std::string_view a, std::string_view b);

class DirIndex {
 public:
  struct Entry {
    std::string name;          // as stored
    unsigned char type = 0;    // DT_* from the directory
    mutable int8_t normal = -1;  // -1 not known yet, 0 no, 1 yes
  };

  // Builds the index from a directory listing (in directory order).
  DirIndex(Env& env, std::string dir, std::vector<DirEntry> listing);
  // The lookup table points into the entries: an index is never copied.
  DirIndex(const DirIndex&) = delete;
  DirIndex& operator=(const DirIndex&) = delete;

  const std::string& dir() const { return dir_; }
  const std::vector<Entry>& entries() const { return entries_; }

  // The first entry in directory order whose name is `name` exactly, or
  // nullptr. Any kind of entry.
  const Entry* exact(std::string_view name) const;
  // The first entry in directory order whose name equals `name` ignoring
  // ASCII case, or nullptr. Any kind of entry.
  const Entry* first_ignoring_case(std::string_view name) const;
  // The first normal file (a regular file, or a link to one, whose name does
  // not begin with ".") whose name equals `name` ignoring ASCII case.
  const Entry* first_normal_ignoring_case(std::string_view name) const;

  // Whether an entry is a normal file; stats links and unknown types once.
  bool is_normal(const Entry& e) const;

 private:
  struct FoldedHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
  };
  struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return equal_ignoring_case(a, b); }
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  Env& env_;
  std::string dir_;
  std::vector<Entry> entries_;
  // Case-folded name -> first entry of that name; next_[i] chains the later
  // entries of the same folded name in directory order. Keys view entries_.
  std::unordered_map<std::string_view, uint32_t, FoldedHash, FoldedEqual> by_folded_;
  std::vector<uint32_t> next_;
};

}  // namespace veskorn
