// The index of one directory: its entries in directory order, and the
// entries of each case-folded name, so that a lookup of a name without
// wildcards costs O(1) however large the directory is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/byte_words.h"
#include "files/env.h"

namespace veskorn {

// Whether two names are equal ignoring ASCII case.
inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 8) {
    // Eight bytes at a time, the last eight overlapping what came before.
    for (size_t i = 0;; i += 8) {
      if (i + 8 > n) i = n - 8;
      const uint64_t x = load8(a.data() + i);
      const uint64_t y = load8(b.data() + i);
      if (x != y && fold8(x) != fold8(y)) return false;
      if (i + 8 == n) return true;
    }
  }
  const uint64_t x = load_up_to8(a.data(), n);
  const uint64_t y = load_up_to8(b.data(), n);
  return x == y || fold8(x) == fold8(y);
}

class DirIndex {
 public:
  struct Entry {
    std::string name;          // as stored
    unsigned char type = 0;    // DT_* from the directory
    mutable int8_t normal = -1;  // -1 not known yet, 0 no, 1 yes
  };

  // Builds the index from a directory listing (in directory order) of the
  // directory open as `dir_fd`, through which its entries are looked at;
  // the descriptor outlives the index.
  DirIndex(Env& env, std::string dir, int dir_fd, std::vector<DirEntry> listing);
  // The lookup table points into the entries: an index is never copied.
  DirIndex(const DirIndex&) = delete;
  DirIndex& operator=(const DirIndex&) = delete;

  const std::string& dir() const { return dir_; }
  // The directory the index was made of, open O_PATH.
  int dir_fd() const { return dir_fd_; }
  const std::vector<Entry>& entries() const { return entries_; }

  // The first entry in directory order whose name is `name` exactly, or
  // nullptr. Any kind of entry.
  const Entry* exact(std::string_view name) const;
  // The first entry in directory order whose name equals `name` ignoring
  // ASCII case, or nullptr. Any kind of entry.
  const Entry* first_ignoring_case(std::string_view name) const;
  // The first normal file (a regular file, or a link to one, whose name does
  // not begin with ".") whose name equals `name` ignoring ASCII case, for a
  // name whose hash_of() the caller has already taken (one name looked up in
  // several directories is hashed once).
  const Entry* first_normal_ignoring_case(std::string_view name, uint32_t hash) const;

  // The hash of a name that the lookups use; the same in every index.
  static uint32_t hash_of(std::string_view name) { return folded_hash(name); }
  // Asks the processor to fetch the table slot of that hash ahead of a
  // lookup: no effect on any result.
  void prefetch(uint32_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

  // Whether an entry is a normal file; stats links and unknown types once.
  bool is_normal(const Entry& e) const { return e.normal >= 0 ? e.normal == 1 : learn_normal(e); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // One slot of the lookup table: the folded name's hash and the first entry
  // of that folded name, or kNone for a free slot.
  struct Slot {
    uint32_t hash = 0;
    uint32_t first = kNone;
  };
  static uint32_t folded_hash(std::string_view name);
  // is_normal() the first time: learns it and keeps it in the entry.
  bool learn_normal(const Entry& e) const;
  // The first entry whose name equals `name` ignoring case, or kNone.
  uint32_t find_first(std::string_view name) const { return find_first(name, folded_hash(name)); }
  uint32_t find_first(std::string_view name, uint32_t hash) const;

  Env& env_;
  std::string dir_;
  int dir_fd_;
  std::vector<Entry> entries_;
  // Case-folded name -> first entry of that name, open addressing with
  // linear probing, at most half full: a probe of a name that is not there
  // reads one slot or a few neighbours, not a chain of nodes. next_[i]
  // chains the later entries of the same folded name in directory order.
  std::vector<Slot> slots_;
  std::vector<uint32_t> next_;
};

}  // namespace veskorn
