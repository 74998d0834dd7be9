#include "lists/entry.h"

#include <limits>

#include "files/dir_ops.h"
#include "files/run_error.h"

namespace veskorn {

bool EntryCheck::operator()(std::string_view name) {
  // One scan of the name for what it holds: a name that names no file is
  // not searched.
  const SearchName search(name);
  if (names_no_file(search)) return false;
  // The search paths as configured, once.
  if (!set_up_) {
    set_up_ = true;
    for (const std::string& p : search_paths_) {
      Dir d;
      d.search_path = p;
      d.kept = !p.empty() && is_separator(p.back());
      dirs_.push_back(std::move(d));
    }
  }
  // A name ending in ":" makes a pattern that stands for every file: the
  // whole pattern is searched.
  const bool direct = name.back() != ':';
  const bool expected = search.hash == expected_[0] || search.hash == expected_[1];
  if (direct && !search.wild && !search.nothing && !expected) prefetch_slots(search.hash);
  std::int64_t now_ns = -1;  // read at the first probe that needs it
  for (Dir& d : dirs_) {
    try {
      if (direct && d.kept) {
        const std::string* found = dir_search_in(paths_, d.search_path, &d.handle, search, &now_ns);
        if (found != nullptr && found->size() == name.size()) return true;
        continue;
      }
      now_ns = -1;
      pattern_.assign(d.search_path);
      pattern_.append(name);
      if (dir_search(paths_, pattern_).size() == name.size()) return true;
    } catch (RunError& e) {
      note_about(e, d.search_path, Operation::kSearch);
      throw;
    }
  }
  return false;
}

void EntryCheck::prefetch_slots(std::uint32_t hash) const {
  // The table slots of every directory are fetched together rather than
  // one probe after another.
  for (const Dir& d : dirs_) {
    if (!d.kept) continue;
    if (const DirIndex* idx = paths_.held_index(d.handle)) idx->prefetch(hash);
  }
}

void EntryCheck::expect(std::string_view name) {
  expected_[1] = expected_[0];
  expected_[0] = DirIndex::hash_of(name);
  prefetch_slots(expected_[0]);
}

namespace {
void add_one(std::int32_t& count) {
  if (count == std::numeric_limits<std::int32_t>::max()) raise_run_error(kOverflow, site(1201));
  ++count;
}
}  // namespace

void Counters::count_checked() { add_one(checked_); }

void Counters::count_found() { add_one(found_); }

void Counters::close_list() {
  checked_ = 0;
  missing_ = 0;
  restored_ = 0;
  if (found_ > std::numeric_limits<std::int32_t>::max() - overall_) raise_run_error(kOverflow, site(1202));
  overall_ += found_;
  found_ = 0;
}

}  // namespace veskorn
