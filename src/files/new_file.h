// New files beside the lists: a bad list that is to take an old one's place,
// and the bad list rewritten without its restored entries. Each is made with
// no name in the directory it belongs in (O_TMPFILE), written and synced, and
// named only when complete, by a fresh random hidden name that nobody can
// plant or predict; then it is moved over the file it replaces. Where the
// file system makes no unnamed files, a fresh random hidden name is created
// exclusively instead. The run never opens, replaces or removes a name that
// it did not make itself.
#pragma once

#include <sys/types.h>

#include <string>

#include "files/descriptor.h"
#include "files/env.h"
#include "files/file_rights.h"

namespace veskorn {

// A file the run made, open for reading and writing, and the name it has in
// its directory: empty while it has none.
struct NewFile {
  Descriptor fd;
  std::string name;
};

// Makes a new file in `dir` with `rights`, set as for every file the run
// creates (file_rights.h) before anything is written to it: created no
// wider than its owner alone may use until they are set. Returns 0 or -errno.
int make_new_file(Env& env, int dir, const NewFileRights& rights, NewFile* out);

// Gives the open file `fd`, made with no name, a fresh random hidden name in
// `dir` (never one that is there), into `name`; nothing when `name` holds
// one already. 0 or -errno.
int name_new_file(Env& env, int dir, int fd, std::string& name);

// A fresh hidden name: ".veskorn-" and random letters.
std::string fresh_hidden_name(Env& env);

// Moves `from` to `to` in `dir` only when `to` is not there (EEXIST
// otherwise); a plain rename where the file system has no such move.
int rename_no_replace(Env& env, int dir, const std::string& from, const std::string& to);

// Removes the name `name` in `dir` when it still names the open file `fd`:
// never a file someone else put under it. 0 or -errno.
int remove_own_name(Env& env, int dir, const std::string& name, int fd);

// Syncs the directory `dir`, so that the names made or removed in it last; a
// directory that cannot be opened or synced is left as it is.
void sync_directory(Env& env, int dir);

}  // namespace veskorn
