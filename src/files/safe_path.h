// The one walk of a name through directory descriptors, one component at a
// time, and the one rule for the symbolic links met on the way (may_follow).
// Paths walks the program's names with it (each component found ignoring
// letter case in the directory the walk holds); the Linux paths of the
// files a run reads as lists or writes (good lists, bad lists, the log) are
// walked with it too. Board users and door programs can write in list
// directories while the run works there as root: a symbolic link in such a
// directory is followed only when it is owned by root, by the run's own
// user, or by the owner of what it names, so that a planted link never makes
// the run read, empty, append to or change the mode or owner of somebody
// else's file.
#pragma once

#include <string>
#include <vector>

#include "files/descriptor.h"
#include "files/env.h"
#include "files/run_error.h"

namespace veskorn {

struct Located {
  Descriptor dir;     // O_PATH descriptor of the directory that holds the entry
  std::string name;   // the entry's name in it ("." when the path names a directory)
  bool exists = false;
  FileInfo info;      // the entry as it is, not followed (followed when it was a link followed)
  // When the last component was a link that was followed: the directory
  // that holds the link (the name as given); otherwise not valid, and `dir`
  // is that directory.
  Descriptor named_dir;
  // The entry found, open O_PATH (what a link followed leads to), when it
  // exists and was looked at by a walk.
  Descriptor entry;
  bool through_link = false;  // reached through a link that was followed
};

// Whether two infos are of one file (device and inode).
bool same_file(const FileInfo& a, const FileInfo& b);
// Whether `now` is still the file `then` was, with its size and modification time.
bool unchanged(const FileInfo& then, const FileInfo& now);
// The entry `name` of the directory `dir` as it stands, a link not followed:
// 0 or -errno.
int entry_info(Env& env, int dir, const std::string& name, FileInfo* out);
// The same with a link followed by the system, for a name read without care.
int followed_info(Env& env, int dir, const std::string& name, FileInfo* out);
// The directory part of a Linux path ("." when it has none), and its last
// component.
std::string directory_of(const std::string& path);
std::string entry_of(const std::string& path);

// Who may have made a symbolic link that a walk follows.
enum class LinkTrust {
  // Every link leads on: a name read for the run's own user alone (the
  // configuration of a run not made by root, a name the program reads
  // without care).
  kAny,
  // A name opened with care (a list, a good or bad list, the log, the
  // configuration of a root run) and the way to a search directory: a link
  // in a directory only root and the run's user may change leads on;
  // elsewhere only one owned by root, by the run's user or by the owner of
  // what it names.
  kWay,
  // A link among the files of a search directory counts only when it is
  // owned by root or by the owner of what it names, wherever it lies and
  // whoever runs the program: the run's user is no owner to trust in a
  // directory of uploads.
  kAmongFiles,
};

// The one rule for every symbolic link the program follows or counts:
// whether `link`, an entry of the directory `dir` (nullptr when it cannot
// be looked at: taken as one others may change), may lead to `target`
// (nullptr when it names nothing). A link that may lead to nothing may lead
// anywhere: its target need not be looked at.
bool may_follow(const FileInfo& link, const FileInfo* dir, const FileInfo* target, uid_t euid, LinkTrust trust);

// One walk through directory descriptors, a component at a time: each link
// is judged by may_follow before anything is looked up through it, and the
// names in its text are walked the same way. What it could not get past is
// a Stop; a failure of the system on the way raises the failure table's run
// error.
class PathWalk {
 public:
  struct Stop {
    enum Kind { kNone, kMissing, kNotDirectory, kRefused, kTooManyLinks, kSystem };
    Kind kind = kNone;
    RaiseSite where{0};  // where a walk that raises raises it
    int err = 0;         // kSystem: -errno
    // kRefused: the link refused lies behind a link that was followed, in
    // the target of the entry walked, not the entry itself.
    bool behind_link = false;
    explicit operator bool() const { return kind != kNone; }
  };

  PathWalk(Env& env, LinkTrust trust);

  // The directory `name` of `dir` (".", "..", or "/" or "." in Env::kHere)
  // as it stands, a link not followed.
  Stop open_dir(int dir, const std::string& name, Descriptor* out);
  // The entry `name` (one component, neither "." nor "..") of `dir`: as it
  // stands, or when it is a link and `follow`, what it leads to. `out->dir`
  // is then the directory holding the target and `out->through_link` is set;
  // otherwise `out->dir` is left for the caller, who holds `dir`. Nothing
  // there is no Stop: `out->exists` is false.
  Stop enter(int dir, const std::string& name, bool follow, Located* out);
  // `parts` below `dir`, links in directory components followed, the last
  // component followed when `follow_last`.
  Stop walk(Descriptor dir, const std::vector<std::string>& parts, bool follow_last, Located* out);

  // Raises the run error of a stop: 76 for what is missing or no directory
  // or too many links, 75 for a refused link, the failure table's for kSystem.
  [[noreturn]] static void raise(const Stop& stop);

 private:
  Located itself(Descriptor dir);

  Env& env_;
  uid_t euid_;
  LinkTrust trust_;
  int links_ = 0;
};

// The parts of a Linux path, doubled slashes skipped.
std::vector<std::string> parts_of(const std::string& path);

// Walks `path` (absolute, or relative to the current directory). Links in
// directory components are followed as `trust` allows; the last component
// is followed the same way when `follow_last`, otherwise it is returned as it
// stands. Raises 75 for a link the rule refuses, 76 for a missing directory
// component, one that is no directory, or too many links, and the failure
// table's run error for other failures.
Located locate(Env& env, const std::string& path, bool follow_last, LinkTrust trust = LinkTrust::kWay);
// The same for `name` (a relative path) in the directory `dir` (an open
// descriptor), whatever has become of the path that led to `dir`.
Located locate_at(Env& env, int dir, const std::string& name, bool follow_last, LinkTrust trust = LinkTrust::kWay);

}  // namespace veskorn
