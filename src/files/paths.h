// Names as the program and its configuration write them ("C:\BBS\AREA1.DIR",
// "lists/area1.dir", any letter case) resolved to Linux paths: "\" and "/"
// both separate, every component is found without regard to ASCII letter case
// (the exact name first, else the first such entry in directory order), and a
// drive prefix raises 68 unless a DRV line maps that drive. A name is walked
// through directory descriptors (files/safe_path.h), each component looked up
// in the directory the walk holds, in its index when not found exactly, so
// that what a name resolves to is the directory its file is then opened in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "files/descriptor.h"
#include "files/dir_index.h"
#include "files/env.h"

namespace veskorn {

class Mounts;

struct Resolved {
  std::string dir;      // Linux path of the directory holding the last part; it exists
  std::string last;     // the last part as written (empty when the name ends in a separator)
  bool exists = false;  // an entry of that name exists, exactly or in another letter case
  std::string stored;   // that entry's name as stored, when exists
  // The directory `dir` as the walk found it, open O_PATH: the entry is
  // looked at and opened through it, never through `dir` again.
  std::shared_ptr<Descriptor> at;

  // dir joined with the stored name when it exists, else with the name as written.
  std::string path() const;
  // The entry's name in `at`: the stored name when it exists, else the name as written.
  const std::string& entry() const { return exists ? stored : last; }
};

class Paths {
  struct State;

  // A directory a walk found, and its index.
  struct Cached {
    // The directory as a walk found it: every later listing, and every look
    // at an entry, goes through it, whatever its path leads to meanwhile.
    std::shared_ptr<Descriptor> dir;
    FileInfo seen;  // the directory when the index was made
    bool recheck = false;
    std::unique_ptr<DirIndex> index;
    std::int64_t confirmed_ns = 0;  // monotonic time of the last stat that showed no change
  };

 public:
  // How long a directory checked against its modification time is taken as
  // unchanged by others, so that a run of probes costs a stat now and then
  // rather than one each.
  static constexpr std::int64_t kFreshNs = 2'000'000;

  explicit Paths(Env& env);
  ~Paths();
  Paths(const Paths&) = delete;
  Paths& operator=(const Paths&) = delete;

  Env& env() { return env_; }

  // A DRV line: names that start with this letter and ":" (either case) resolve
  // inside `dir`. A later mapping of the same letter replaces the earlier one.
  void map_drive(char letter, std::string dir);

  // Resolves the directory part of `name` (everything up to its last
  // separator) and looks up the last part. Raises 68 for an unmapped drive,
  // 76 when a directory component is missing or not a directory, 64 when the
  // system refuses a name as too long, and the failure table for other errors.
  // The walk goes through directory descriptors, a component at a time, each
  // found in the directory the descriptor holds. With `judge_links` (a name
  // opened with care), a symbolic link on the way that the link rule refuses
  // raises 75 before anything is looked up through it, whatever it points
  // to; otherwise every link leads on.
  Resolved resolve(std::string_view name, bool judge_links = false);

  // The program itself created, renamed or deleted an entry in this directory.
  void changed(const std::string& linux_dir);

  // Where the walk of a name's directory part stopped when a directory of it
  // does not exist: the last directory found, and the parts after it.
  struct MissingDir {
    std::string existing;
    std::shared_ptr<Descriptor> existing_at;  // `existing` as the walk found it
    std::string tail;  // "a/b" below `existing`
  };
  // The index of the directory part of `name`, for the directory search and
  // delete: the directory the walk found is remembered, held open, and
  // checked by one fstat of its descriptor (none within kFreshNs of the
  // last check), so a probe costs one stat at most; its index is made anew
  // when its identity or modification time changed. `last`
  // receives the last part as written. Returns nullptr, with `missing` filled
  // in, when a directory of the name does not exist (or is no directory);
  // raises 68 and the failure table's other errors as resolve() does. A
  // directory part too long for the system is one that does not exist here:
  // the directory search never raises 64.
  const DirIndex* search_dir(std::string_view name, std::string* last, MissingDir* missing);

  // A directory that is probed again and again (a search path): where its
  // name led and its index, kept from one probe to the next.
  struct DirHandle {
    std::uint64_t generation = 0;  // 0: nothing kept yet
    Cached* cached = nullptr;
  };
  // search_dir() for a name that ends in a separator (its last part empty),
  // with the same result, checks and errors: while `handle` holds the
  // directory and its index was confirmed within kFreshNs, the index is
  // returned without looking the name up again; otherwise as search_dir(),
  // and the handle then holds the directory found. `now_ns` is the monotonic
  // time for that test, shared by the probes of one name: read here when it
  // is negative, and made negative again after a probe that went to the
  // system, so that the time is never older than the fast probes of one name
  // (well under a microsecond).
  const DirIndex* probe_dir(std::string_view dir_name, DirHandle* handle, MissingDir* missing,
                            std::int64_t* now_ns);
  // What probe_dir() returns at once, without looking anything up: the index
  // the handle holds when it was confirmed within kFreshNs, else nullptr
  // (probe_dir() then says more). `now_ns` as for probe_dir().
  const DirIndex* fresh_index(const DirHandle& handle, std::int64_t* now_ns) {
    if (handle.generation != *generation_) return nullptr;
    const Cached& c = *handle.cached;
    if (!c.index || c.recheck) return nullptr;
    if (*now_ns < 0) *now_ns = env_.monotonic_ns();
    return *now_ns - c.confirmed_ns < kFreshNs ? c.index.get() : nullptr;
  }
  // The index a handle holds, current or not, or nullptr: for prefetching
  // only, never for a lookup.
  const DirIndex* held_index(const DirHandle& handle) const {
    return handle.generation == *generation_ ? handle.cached->index.get() : nullptr;
  }

  // The mount tables of this run, for media that is not mounted.
  Mounts& mounts();

 private:
  // search_dir(), with a directory part too long for the system raising 64
  // when `opening` (a name to open, resolve()). `at` receives the directory.
  const DirIndex* find_dir(std::string_view name, std::string* last, MissingDir* missing, bool opening,
                           bool judge_links = false, std::shared_ptr<Descriptor>* at = nullptr);

  Env& env_;
  std::unique_ptr<State> state_;
  // The state's count of removals, which a DirHandle is checked against.
  const std::uint64_t* generation_;
};

// Joins a Linux directory and a name ("." + "x" gives "x").
std::string join_path(const std::string& dir, const std::string& name);

// True for the two separators.
inline bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace veskorn
