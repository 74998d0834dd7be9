// The rights of a file the run creates: set through its descriptor right
// after it is created, before a byte is written to it, so that nobody gains
// access to it that its mode bits do not give, not even for a moment.
#pragma once

#include <sys/types.h>

#include <string>

#include "files/env.h"

namespace veskorn {

struct NewFileRights {
  mode_t bits = 0600;  // exactly these permission bits, whatever the umask
  // The owner and group, where the program may give them; -1 keeps the
  // creator's.
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

// A good or bad list made for `list`: its permission bits plus its owner's
// write bit (the run writes these files again: the next run appends to the
// bad list, renews a safe run's good list, a repeat reopens both), its
// owner and group. `list_acl` is the list's access ACL as the system keeps
// it (empty when it has none): with one, the list's group bits are its mask,
// and the owning group itself may do only what its own entry allows within
// that mask; the new file, which gets no ACL, gives the group no more.
NewFileRights list_output_rights(const FileInfo& list, const std::string& list_acl = "");

// The list's access ACL through its descriptor, or "" when it has none (or
// the file system keeps none). Returns 0 or -errno.
int read_access_acl(Env& env, int fd, std::string* acl);

// The log: its owner alone may read and write it, as the owner and group of
// the configuration (`configuration`): its records name private files.
NewFileRights log_rights(const FileInfo& configuration);

// The mode argument of the creating open: no wider than the owner's bits,
// so that nobody else can open the file before its rights are set.
inline mode_t creating_mode(const NewFileRights& rights) { return rights.bits & 0700; }

// The one step every file the run creates goes through, right after its
// creation and before anything is written to it: an access ACL it inherited
// from a default ACL of its directory is removed (its mode bits alone then
// say who may read it), its owner and group are set where the program may,
// and then exactly its bits. Returns 0 or -errno; a file that fails here
// must not be written.
int set_new_file_rights(Env& env, int fd, const NewFileRights& rights);

}  // namespace veskorn
