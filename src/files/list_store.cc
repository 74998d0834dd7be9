#include "files/list_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "files/new_file.h"
#include "files/paths.h"
#include "files/run_error.h"
#include "files/safe_path.h"

namespace veskorn {

namespace {

constexpr char kAclName[] = "system.posix_acl_access";

// Where a failure of the replacement's system calls is raised.
constexpr RaiseSite kReplacing = site(1501);

// Whether the owner of `list` can read the file `good`, by its bits.
bool owner_may_read(const FileInfo& list, const FileInfo& good) {
  if (good.uid == list.uid) return (good.mode & S_IRUSR) != 0;
  if (good.gid == list.gid) return (good.mode & S_IRGRP) != 0;
  return (good.mode & S_IROTH) != 0;
}

// The good list takes the list's permission bits, owner, group and access
// ACL, through the descriptor the pass wrote.
void take_permissions(Env& env, const ListStore::Replacement& place, const FileInfo& list) {
  const int good = place.good;
  check(env.fchmod(good, list.mode & 07777), kReplacing);
  if (check(env.fchown(good, list.uid, list.gid), Operation::kGiveList, kReplacing) < 0) {
    // Not allowed to give it away (a share that squashes root): the list's
    // owner must still be able to read what takes the list's place.
    FileInfo now;
    check(env.fstat(good, &now), kReplacing);
    if ((list.mode & S_IRUSR) != 0 && !owner_may_read(list, now)) raise_run_error_in(kPathFileAccess, Operation::kSetOwner, site(1502));
  }
  // With an ACL the group bits are its mask: the ACL comes after the mode,
  // so that nobody gains access.
  std::string acl;
  check(read_access_acl(env, place.list, &acl), kReplacing);
  if (!acl.empty()) check(env.set_xattr(good, kAclName, acl), kReplacing);
}

[[noreturn]] void refuse_open_elsewhere(const ListStore::Replacement& place, const RaiseSite& where) {
  place.refused("open in another process");
  raise_run_error_in(kPermissionDenied, Operation::kOpenElsewhere, where);
}

// A write lease on the list from just before its last comparison to the
// exchange: a process that has the list open could still write into the old
// file once the new one has its name, so the list is then not replaced.
// Another open meanwhile breaks the lease (it waits until the lease is given
// back); the break is read from the lease itself, at the steps where it
// matters. Where the file system has no leases (NFS), the run goes on
// without one.
class ListLease {
 public:
  ListLease(Env& env, const ListStore::Replacement& place) : env_(env), fd_(place.list) {
    const int r = env_.set_lease(fd_, F_WRLCK);
    if (refused(r, Operation::kLeaseList)) refuse_open_elsewhere(place, site(1530));
    held_ = check(r, Operation::kLeaseList, site(1531)) == 0;
  }
  ~ListLease() { release(); }
  ListLease(const ListLease&) = delete;
  ListLease& operator=(const ListLease&) = delete;

  // F_WRLCK while the lease stands (or none could be had); another value
  // once another process has opened the list; -errno when it cannot be told.
  int state() { return held_ ? env_.get_lease(fd_) : F_WRLCK; }
  void release() {
    if (held_) env_.set_lease(fd_, F_UNLCK);
    held_ = false;
  }

 private:
  Env& env_;
  int fd_;
  bool held_ = false;
};

}  // namespace

std::shared_ptr<Descriptor> ListStore::keep(int fd) {
  return std::make_shared<Descriptor>(env_, check(env_.duplicate(fd), site(2001)));
}

ListStore::List ListStore::open_list(const std::string& name,
                                     const std::function<std::shared_ptr<Descriptor>(const FileInfo&)>& held) {
  files_.open_with_care(OpenMode::kInput, kListFile, name, false, FileCare{});
  List list;
  list.path = files_.path(kListFile);
  list.info = files_.opened_info(kListFile);
  list.entry = files_.entry_name(kListFile);
  list.lock = held(list.info);
  if (!list.lock) {
    list.lock = keep(files_.descriptor(kListFile));
    // Another run cleaning this list would write its good list at the same time.
    check(env_.lock(list.lock->get()), Operation::kLockList, site(2003),
          Refusal{site(2002), Operation::kLockList, name});
  }
  // A list whose ACL keeps its own group out must not have outputs that let
  // the group in through their plain group bits. Unreadable, it gets none.
  std::string acl;
  const bool acl_read = read_access_acl(env_, list.lock->get(), &acl) == 0;
  list.output_rights = list_output_rights(list.info, acl);
  if (!acl_read) list.output_rights.bits &= ~static_cast<mode_t>(070);
  list.dir = keep(files_.directory(kListFile));
  list.name_dir = keep(files_.name_directory(kListFile));
  return list;
}

bool ListStore::lf_list() { return files_.first_line_end_is_lf(kListFile); }

ListStore::Tail ListStore::copy_list_tail() {
  Tail tail;
  tail.read_end = files_.read_offset(kListFile);
  tail.start = files_.write_offset(kGoodFile);
  files_.copy_rest_after_end_mark(kListFile, kGoodFile);
  return tail;
}

ListStore::Output ListStore::create_good_list(int name_dir, const std::string& path, std::string_view shown,
                                              const NewFileRights& rights, std::string_view line_end) {
  FileCare care;
  care.fresh = true;
  care.made = rights;
  care.in_dir = name_dir;
  care.in_name = entry_of(path);
  files_.open_with_care(OpenMode::kOutput, kGoodFile, path, true, care, shown);
  files_.write_in_blocks(kGoodFile);
  files_.set_line_end(kGoodFile, line_end);
  Output good;
  good.file = keep(files_.descriptor(kGoodFile));
  good.dir = keep(files_.directory(kGoodFile));
  good.entry = files_.entry_name(kGoodFile);
  good.info = files_.opened_info(kGoodFile);
  return good;
}

FileInfo ListStore::open_bad_list(int name_dir, const std::string& path, std::string_view shown,
                                  const NewFileRights& rights, uid_t owner, BadListMode mode,
                                  std::string_view line_end) {
  if (mode == BadListMode::kNone) {
    raise_run_error_about(kBadFileMode, std::string(shown), Operation::kOpenNoMode, site(201), kBadFile);
  }
  FileCare care;
  care.made = rights;
  care.single_owner = true;
  care.owner = owner;
  care.in_dir = name_dir;
  care.in_name = entry_of(path);
  // Overwrite mode writes a new file beside the bad list, which takes its
  // place only with the list: until then the old one stays as it is.
  care.beside = mode == BadListMode::kOverwrite;
  files_.open_with_care(care.beside ? OpenMode::kOutput : OpenMode::kAppend, kBadFile, path, true, care, shown);
  files_.set_line_end(kBadFile, line_end);
  return care.beside ? files_.replaced_info(kBadFile) : files_.opened_info(kBadFile);
}

void ListStore::prepare_replacement(const Replacement& place, int bad) {
  Env& env = env_;
  // The list is there as a regular file and may be written.
  constexpr RaiseSite kListGone = site(1504);
  FileInfo list;
  check(entry_info(env, place.list_dir, place.list_entry, &list), Operation::kFindList, kReplacing,
        Refusal{kListGone});
  if (!S_ISREG(list.mode)) raise_run_error(kFileNotFound, kListGone);
  if ((list.mode & S_IWUSR) == 0) raise_run_error_in(kPathFileAccess, Operation::kReadOnly, site(1505));
  // Lines the board added since the pass read the list would be lost.
  if (!unchanged(place.opened, list)) {
    place.refused("changed");
    raise_run_error_in(kPermissionDenied, Operation::kCompare, site(1506));
  }

  // Both outputs go to disk before the list is given up.
  take_permissions(env, place, list);
  check(env.fsync(place.good), kReplacing);
  check(env.fsync(bad), kReplacing);
}

namespace {

// The last look, just before the rename: the list is still the file its
// pass opened, under its name, and the good list still the file the pass
// wrote, under its own. Returns the list as it is now.
FileInfo last_look(Env& env, const ListStore::Replacement& place) {
  FileInfo last, list;
  check(env.fstat(place.list, &last), kReplacing);
  check(entry_info(env, place.list_dir, place.list_entry, &list), Operation::kFindList, kReplacing,
        Refusal{site(1509)});
  if (!unchanged(place.opened, last) || !same_file(list, last)) {
    place.refused("changed");
    raise_run_error_in(kPermissionDenied, Operation::kCompare, site(1510));
  }
  // Looked at last, just before the rename: where names cannot be
  // exchanged, a file swapped in while the outputs were synced would go in
  // place unseen.
  FileInfo good;
  const std::string& good_name = place.good_shown;
  check(entry_info(env, place.good_dir, place.good_entry, &good), Operation::kFindList, kReplacing,
        Refusal{site(1507), Operation::kReplace, good_name});
  if (!same_file(good, place.good_info)) {
    raise_run_error_about(kPermissionDenied, good_name, Operation::kCompare, site(1508));
  }
  return last;
}

// One rename over the list's real file. Exchanging the two names lets the
// run see what it put in place and undo it when a name was swapped
// meanwhile. Returns whether the names were exchanged.
bool exchange_names(Env& env, Paths& paths, const ListStore::Replacement& place) {
  int r = env.rename_at(place.good_dir, place.good_entry, place.list_dir, place.list_entry, RENAME_EXCHANGE);
  const bool exchanged = r == 0;
  if (goes_on(r, Operation::kExchange)) {
    r = env.rename_at(place.good_dir, place.good_entry, place.list_dir, place.list_entry, 0);
  }
  check(r, Operation::kRename, site(1511));
  paths.changed(directory_of(place.good_path));
  paths.changed(directory_of(place.list_path));
  return exchanged;
}

void exchange_back(Env& env, const ListStore::Replacement& place) {
  env.rename_at(place.good_dir, place.good_entry, place.list_dir, place.list_entry, RENAME_EXCHANGE);
}

// After the exchange: what now has the list's name must be the good list,
// and what has the good list's name the list (`last`); otherwise a name was
// swapped meanwhile and the exchange is undone.
void confirm_exchange(Env& env, const ListStore::Replacement& place, const FileInfo& last) {
  FileInfo placed, away;
  int placed_r = entry_info(env, place.list_dir, place.list_entry, &placed);
  int away_r = placed_r < 0 ? 0 : entry_info(env, place.good_dir, place.good_entry, &away);
  if (placed_r < 0 || away_r < 0 || !same_file(placed, place.good_info) || !same_file(away, last)) {
    exchange_back(env, place);
    check(placed_r, site(1512));
    check(away_r, site(1513));
    // Say which of the two names was swapped.
    const std::string& changed = same_file(placed, place.good_info) ? place.list_shown : place.good_shown;
    raise_run_error_about(kPermissionDenied, changed, Operation::kCompare, site(1514));
  }
}

}  // namespace

FileInfo ListStore::put_good_list_in_place(const Replacement& place) {
  ListLease lease(env_, place);
  const FileInfo last = last_look(env_, place);
  if (int state = lease.state(); state != F_WRLCK) {
    check(state, site(1534));
    refuse_open_elsewhere(place, site(1532));
  }
  if (!exchange_names(env_, files_.paths(), place)) return last;
  confirm_exchange(env_, place, last);
  // Opened meanwhile: the opener found the old file by the list's name and
  // writes into it once the lease is given back, so the old file takes its
  // name again.
  if (int state = lease.state(); state != F_WRLCK) {
    exchange_back(env_, place);
    check(state, site(1535));
    refuse_open_elsewhere(place, site(1533));
  }
  lease.release();
  // The old list, now under the good list's name, is still open here.
  env_.unlink_at(place.good_dir, place.good_entry);
  return last;
}

bool ListStore::keep_lines_added(const Replacement& place, const FileInfo& last) {
  Env& env = env_;
  FileInfo after;
  check(env.fstat(place.list, &after), kReplacing);
  if (unchanged(last, after)) return true;
  // The bytes the board added to the replaced file after its last comparison:
  // the new list is cut back to where its copy of the replaced file's end
  // begins, and everything from where the pass stopped reading is copied there.
  const int good = place.good;
  const int old = place.list;
  check(env.truncate(good, place.tail_start), kReplacing);
  check(env.seek(good, place.tail_start, SEEK_SET), kReplacing);
  std::vector<char> buf(64 * 1024);
  for (off_t at = place.read_end;;) {
    const ssize_t n = check(env.pread(old, buf.data(), buf.size(), at), kReplacing);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = check(env.write(good, buf.data() + done, static_cast<size_t>(n - done)), kReplacing);
      if (w == 0) raise_run_error(kDiskFull, site(1503));
      done += w;
    }
    at += n;
  }
  check(env.fsync(good), kReplacing);
  return false;
}

void ListStore::name_new_bad_list(NewBadList& out) {
  check(name_new_file(env_, out.dir->get(), out.file->get(), out.new_name), site(2205));
  files_.paths().changed(directory_of(out.path));
}

void ListStore::place_new_bad_list(NewBadList& out) {
  Env& env = env_;
  const int dir = out.dir->get();
  const int file = out.file->get();
  if (!out.old) {
    // There was none: the new one goes where none is, never over one made meanwhile.
    check(rename_no_replace(env, dir, out.new_name, out.entry), Operation::kPlaceNew, site(2207),
          Refusal{site(2206), Operation::kCompare});
    out.new_name.clear();
    out.in_place = true;
    return;
  }
  // The old one is still the file the run judged, under its name.
  FileInfo named;
  check(entry_info(env, dir, out.entry, &named), site(2208));
  if (!same_file(named, out.old_info)) raise_run_error_in(kPermissionDenied, Operation::kCompare, site(2209));
  int r = env.rename_at(dir, out.new_name, dir, out.entry, RENAME_EXCHANGE);
  if (goes_on(r, Operation::kExchange)) {
    // No exchange here: the old one goes under a hidden name of its own
    // first, then the new one under the bad list's name.
    std::string away = fresh_hidden_name(env);
    check(rename_no_replace(env, dir, out.entry, away), Operation::kRename, site(2210));
    r = rename_no_replace(env, dir, out.new_name, out.entry);
    if (r < 0) env.rename_at(dir, away, dir, out.entry, 0);
    check(r, Operation::kRename, site(2211));
    out.old_name = away;
  } else {
    check(r, Operation::kRename, site(2212));
    out.old_name = out.new_name;
  }
  out.new_name.clear();
  out.in_place = true;
  // What now has the bad list's name is the new file, and what is put
  // aside the old one; otherwise a name was swapped meanwhile.
  FileInfo placed, aside, own;
  r = entry_info(env, dir, out.entry, &placed);
  if (r == 0) r = entry_info(env, dir, out.old_name, &aside);
  if (r == 0) r = env.fstat(file, &own);
  if (r < 0 || !same_file(placed, own) || !same_file(aside, out.old_info)) {
    take_back_new_bad_list(out);
    check(r, site(2214));
    raise_run_error_in(kPermissionDenied, Operation::kCompare, site(2213));
  }
}

void ListStore::take_back_new_bad_list(NewBadList& out) {
  Env& env = env_;
  const int dir = out.dir->get();
  out.in_place = false;
  if (out.old_name.empty()) {
    // Put where there was none: the name goes again.
    remove_own_name(env, dir, out.entry, out.file->get());
  } else if (env.rename_at(dir, out.old_name, dir, out.entry, RENAME_EXCHANGE) == 0) {
    out.new_name = out.old_name;
  } else {
    // Put back over the new one, which loses its name with it.
    env.rename_at(dir, out.old_name, dir, out.entry, 0);
  }
  out.old_name.clear();
}

void ListStore::remove_new_name(NewBadList& out) {
  if (out.new_name.empty()) return;
  env_.unlink_at(out.dir->get(), out.new_name);
  out.new_name.clear();
}

void ListStore::remove_old_bad_list(NewBadList& out) {
  if (out.old_name.empty()) return;
  int r = env_.unlink_at(out.dir->get(), out.old_name);
  out.old_name.clear();
  check(r, site(2215));
}

Descriptor ListStore::rewrite_bad_list(int dir, const std::string& entry, const FileInfo& like,
                                       const std::function<void(int fd)>& fill, const std::function<bool()>& still,
                                       const RaiseSite& failed) {
  Env& env = env_;
  NewFile made;
  check(make_new_file(env, dir, NewFileRights{static_cast<mode_t>(like.mode & 07777), like.uid, like.gid}, &made),
        site(2110));
  const int fd = made.fd.get();
  try {
    fill(fd);
    check(env.fsync(fd), failed);
    check(name_new_file(env, dir, fd, made.name), site(2111));
    // The last look before the rename: the bad list is what was read.
    FileInfo named;
    check(entry_info(env, dir, entry, &named), failed);
    if (!still() || !same_file(named, like)) raise_run_error(kPermissionDenied, site(2106));
    check(env.rename_at(dir, made.name, dir, entry, 0), Operation::kRename, site(2107));
  } catch (...) {
    if (!made.name.empty()) remove_own_name(env, dir, made.name, fd);
    throw;
  }
  sync_directory(env, dir);
  return std::move(made.fd);
}

void ListStore::open_log(const std::string& name, const FileInfo& configuration) {
  FileCare care;
  care.single_owner = true;
  care.owner = configuration.uid;
  care.made = log_rights(configuration);
  files_.open_with_care(OpenMode::kAppend, kLogFile, name, false, care);
}

}  // namespace veskorn
