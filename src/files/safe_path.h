// Paths to the files a run reads as lists or writes (good lists, bad lists,
// the log), walked one component at a time through directory descriptors.
// Board users and door programs can write in list directories while the run
// works there as root: a symbolic link in such a directory is followed only
// when it is owned by root, by the run's own user, or by the owner of what it
// names, so that a planted link never makes the run read, empty, append to or
// change the mode or owner of somebody else's file.
#pragma once

#include <string>

#include "files/descriptor.h"
#include "files/env.h"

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
};

// Whether two infos are of one file (device and inode).
bool same_file(const FileInfo& a, const FileInfo& b);
// Whether `now` is still the file `then` was, with its size and modification time.
bool unchanged(const FileInfo& then, const FileInfo& now);
// The entry `name` of the directory `dir` as it stands, a link not followed:
// 0 or -errno.
int entry_info(Env& env, int dir, const std::string& name, FileInfo* out);
// The directory part of a Linux path ("." when it has none), and its last
// component.
std::string directory_of(const std::string& path);
std::string entry_of(const std::string& path);

// Whether users other than root and the run's user may change the entries of
// the directory `dir` (an open descriptor), or of the directory `d` is.
bool others_may_write(Env& env, int dir);
bool others_may_change(const FileInfo& d, uid_t euid);

// Whether a symbolic link may be followed: always in a directory only root
// and the run's user may change; elsewhere only when root, the run's user or
// the owner of what it names (`target`, nullptr when it names nothing) owns it.
bool link_may_lead(const FileInfo& link, const FileInfo* target, uid_t euid, bool others_may_change_dir);

// Walks `path` (absolute, or relative to the current directory). Links in
// directory components are followed as the rule above allows; the last
// component is followed the same way when `follow_last`, otherwise it is
// returned as it stands. Raises 75 for a link the rule refuses, 76 for a
// missing directory component, one that is no directory, or too many links,
// and the failure table's run error for other failures.
Located locate(Env& env, const std::string& path, bool follow_last);
// The same for `name` (a relative path) in the directory `dir` (an open
// descriptor), whatever has become of the path that led to `dir`.
Located locate_at(Env& env, int dir, const std::string& name, bool follow_last);

}  // namespace veskorn
