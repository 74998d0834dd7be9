// Description-list lines: their classes, the entry name of a file line, how
// lines form entries, the entry check against the search paths, and the
// counts a run keeps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/dir_ops.h"
#include "files/paths.h"

namespace veskorn {

// A continuation line starts with a space; every other line, the empty line
// included, is a file line.
inline bool is_continuation(std::string_view line) { return !line.empty() && line[0] == ' '; }

// The text of a file line before its first space; the whole line when it
// holds no space (a listed file without a description names its file too).
inline std::string_view entry_name(std::string_view line) {
  const size_t space = line.find(' ');
  return space == std::string_view::npos ? line : line.substr(0, space);
}

// An entry name that is empty or holds a directory separator names no file:
// it is never found, and with HEADINGS its line stays as a heading.
inline bool names_no_file(std::string_view name) {
  return name.empty() || name.find('\\') != std::string_view::npos || name.find('/') != std::string_view::npos;
}
// The same rule for a name the entry check has scanned already.
inline bool names_no_file(const SearchName& name) { return name.text.empty() || name.separator; }

// The most lines a master list's entry group may have, its file line included.
constexpr int kEntryGroupSize = 20;

// How the lines of a list form entries, told line by line: the one rule that
// a list's pass and RESTORE's reading of its bad list both follow. A kind of
// list is one derived class.
class EntryGroups {
 public:
  // What a line does to the entries.
  struct Step {
    bool opens = false;    // it is the first line of an entry
    bool closes = false;   // it is the last line of its entry
    bool outside = false;  // it belongs to no entry
  };
  virtual ~EntryGroups() = default;
  // A list begins.
  virtual void restart() = 0;
  virtual Step next(std::string_view line) = 0;
  // The lines of the entry that the last line stepped belongs to, so far.
  int size() const { return size_; }
  // Whether that entry keeps to its kind's limit.
  virtual bool fits() const { return true; }

 protected:
  int size_ = 0;
};

// A master list's entries: the continuation lines wait for the file line
// after them, which closes their group; at most kEntryGroupSize lines.
class GroupsBeforeFileLine final : public EntryGroups {
 public:
  void restart() override {
    size_ = 0;
    closed_ = true;
  }
  Step next(std::string_view line) override {
    if (closed_) size_ = 0;
    ++size_;
    closed_ = !is_continuation(line);
    return Step{size_ == 1, closed_, false};
  }
  bool fits() const override { return size_ <= kEntryGroupSize; }
  // The continuation lines waiting for a file line.
  int waiting() const { return closed_ ? 0 : size_; }

 private:
  bool closed_ = true;
};

// An FMS list's entries: a file line opens one, and the continuation lines
// after it join it, up to the next file line; those before the first file
// line belong to none.
class GroupsAfterFileLine final : public EntryGroups {
 public:
  void restart() override {
    size_ = 0;
    open_ = false;
  }
  Step next(std::string_view line) override {
    if (!is_continuation(line)) {
      size_ = 1;
      open_ = true;
      return Step{true, false, false};
    }
    if (!open_) return Step{false, false, true};
    ++size_;
    return Step{};
  }

 private:
  bool open_ = false;
};

// The entry check, for the many names of a run: whether the entry's file is
// in one of the search paths, probed in order. The first probe whose directory
// search yields a name of the entry name's length ends the check. A name that
// names no file is not found, without any search. Each search path that ends in a separator is resolved
// once and kept (Paths::probe_dir), a name is hashed once for all of them, and
// the monotonic clock for the 2 ms directory check is read once for the probes
// of a name (again after any probe that went to the system).
class EntryCheck {
 public:
  // `search_paths` are the run's: what they hold is taken when the first
  // name is checked, and they stay as they are from then on.
  EntryCheck(Paths& paths, const std::vector<std::string>& search_paths)
      : paths_(paths), search_paths_(search_paths) {}
  bool operator()(std::string_view name);
  // A hint that changes no result: a name likely to be checked next. The
  // table slots its probes will read are fetched into the caches meanwhile.
  void expect(std::string_view name);

 private:
  struct Dir {
    std::string search_path;  // as configured
    bool kept = false;        // it ends in a separator: its directory is kept in `handle`
    Paths::DirHandle handle;
  };
  void prefetch_slots(std::uint32_t hash) const;

  Paths& paths_;
  // The hashes of the last two names expected, the later first: their
  // slots are fetched already.
  std::uint32_t expected_[2] = {};
  const std::vector<std::string>& search_paths_;
  bool set_up_ = false;  // dirs_ holds the search paths
  std::vector<Dir> dirs_;
  std::string pattern_;
};

// The checked and found counts of the list at hand and the run's overall
// count; passing the largest 32-bit value is run error 6. Of the checked
// ones, the list's own file lines that went to the bad list and the
// entries restored from it, which are not the list's own.
class Counters {
 public:
  void count_checked();
  void count_found();
  void count_missing() { ++missing_; }
  void count_restored() { ++restored_; }
  // After a list's log records: its found files join the overall count.
  void close_list();

  std::int32_t checked() const { return checked_; }
  std::int32_t found() const { return found_; }
  std::int32_t missing() const { return missing_; }
  std::int32_t restored() const { return restored_; }
  std::int32_t overall() const { return overall_; }

 private:
  std::int32_t checked_ = 0;
  std::int32_t found_ = 0;
  std::int32_t missing_ = 0;   // never more than checked_
  std::int32_t restored_ = 0;  // likewise
  std::int32_t overall_ = 0;
};

}  // namespace veskorn
