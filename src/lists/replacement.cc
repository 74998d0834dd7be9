#include "lists/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>
#include <set>
#include <utility>

#include "console/terminal_signals.h"
#include "files/file_rights.h"
#include "files/new_file.h"
#include "files/run_error.h"
#include "files/safe_path.h"
#include "lists/bad_list.h"
#include "lists/pass_steps.h"
#include "lists/restore.h"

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
void take_permissions(Env& env, const ListRecord& record, const FileInfo& list) {
  const int good = record.good->get();
  check(env.fchmod(good, list.mode & 07777), kReplacing);
  int r = env.fchown(good, list.uid, list.gid);
  if (r == -EPERM) {
    // Not allowed to give it away (a share that squashes root): the list's
    // owner must still be able to read what takes the list's place.
    FileInfo now;
    check(env.fstat(good, &now), kReplacing);
    if ((list.mode & S_IRUSR) != 0 && !owner_may_read(list, now)) raise_run_error_in(kPathFileAccess, Operation::kSetOwner, site(1502));
  } else {
    check(r, kReplacing);
  }
  // With an ACL the group bits are its mask: the ACL comes after the mode,
  // so that nobody gains access.
  std::string acl;
  check(read_access_acl(env, record.list->get(), &acl), kReplacing);
  if (!acl.empty()) check(env.set_xattr(good, kAclName, acl), kReplacing);
}

// The bytes the board added to the replaced file after its last comparison:
// the new list is cut back to where its copy of the replaced file's end
// begins, and everything from where the pass stopped reading is copied there.
void rescue_appended(Env& env, const ListRecord& record) {
  const int good = record.good->get();
  const int old = record.list->get();
  check(env.truncate(good, record.tail_start), kReplacing);
  check(env.seek(good, record.tail_start, SEEK_SET), kReplacing);
  std::vector<char> buf(64 * 1024);
  for (off_t at = record.read_end;;) {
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
}

[[noreturn]] void refuse_open_elsewhere(RunContext& run, const RaiseSite& where) {
  run.report->replace(run.list_name, false, "open in another process");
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
  ListLease(RunContext& run, int fd) : env_(run.env), fd_(fd) {
    const int r = env_.set_lease(fd_, F_WRLCK);
    if (refused(r, Operation::kLeaseList)) refuse_open_elsewhere(run, site(1530));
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

// A signal that ends the run waits until the list being replaced, and its
// bad list rewritten, are done, whichever way they end.
class SignalsHeld {
 public:
  SignalsHeld() { hold_ending_signals(); }
  ~SignalsHeld() { release_ending_signals(); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// Replaces one list; returns false when the list grew while it was being
// replaced (its new lines are then in the list put in place).
bool replace_list(RunContext& run, const ListRecord& record) {
  Env& env = run.env;
  const int list_dir = record.list_dir->get();
  const int good_dir = record.good_dir->get();
  // The list is there as a regular file and may be written.
  constexpr RaiseSite kListGone = site(1504);
  FileInfo list;
  check(entry_info(env, list_dir, record.list_entry, &list), Operation::kFindList, kReplacing, Refusal{kListGone});
  if (!S_ISREG(list.mode)) raise_run_error(kFileNotFound, kListGone);
  if ((list.mode & S_IWUSR) == 0) raise_run_error_in(kPathFileAccess, Operation::kReadOnly, site(1505));
  // Lines the board added since the pass read the list would be lost.
  if (!unchanged(record.opened, list)) {
    run.report->replace(run.list_name, false, "changed");
    raise_run_error_in(kPermissionDenied, Operation::kCompare, site(1506));
  }

  // Both outputs go to disk before the list is given up.
  take_permissions(env, record, list);
  check(env.fsync(record.good->get()), kReplacing);
  check(env.fsync(record.bad->get()), kReplacing);

  // Overwrite mode: the new bad list takes the old one's place first, so
  // that each line the list loses is in a bad list at every instant; the old
  // one goes once the list is replaced, and comes back when it is not.
  BadListOutput* fresh = record.bad_output && record.bad_output->fresh ? record.bad_output.get() : nullptr;
  if (fresh != nullptr) put_new_bad_list_in_place(run, *fresh);
  FileInfo last;
  try {
    ListLease lease(run, record.list->get());
    // The last look, just before the rename.
    check(env.fstat(record.list->get(), &last), kReplacing);
    check(entry_info(env, list_dir, record.list_entry, &list), Operation::kFindList, kReplacing,
          Refusal{site(1509)});
    if (!unchanged(record.opened, last) || !same_file(list, last)) {
      run.report->replace(run.list_name, false, "changed");
      raise_run_error_in(kPermissionDenied, Operation::kCompare, site(1510));
    }
    // The good list is still the file the pass wrote, under its name. Looked
    // at last, just before the rename: where names cannot be exchanged, a
    // file swapped in while the outputs were synced would go in place unseen.
    FileInfo good;
    const std::string good_name = record.base_path + ".NEW";
    check(entry_info(env, good_dir, record.good_entry, &good), Operation::kFindList, kReplacing,
          Refusal{site(1507), Operation::kReplace, good_name});
    if (!same_file(good, record.good_info)) {
      raise_run_error_about(kPermissionDenied, good_name, Operation::kCompare, site(1508));
    }

    if (int state = lease.state(); state != F_WRLCK) {
      check(state, site(1534));
      refuse_open_elsewhere(run, site(1532));
    }

    // One rename over the list's real file. Exchanging the two names lets the
    // run see what it put in place and undo it when a name was swapped meanwhile.
    int r = env.rename_at(good_dir, record.good_entry, list_dir, record.list_entry, RENAME_EXCHANGE);
    const bool exchanged = r == 0;
    if (r == -EINVAL || r == -ENOSYS || r == -ENOTSUP || r == -EOPNOTSUPP) {
      r = env.rename_at(good_dir, record.good_entry, list_dir, record.list_entry, 0);
    }
    check(r, Operation::kRename, site(1511));
    run.paths.changed(directory_of(record.good_path));
    run.paths.changed(directory_of(record.list_path));
    if (exchanged) {
      // What now has the list's name must be the good list, and what has the
      // good list's name the list; otherwise a name was swapped meanwhile and
      // the exchange is undone.
      FileInfo placed, away;
      int placed_r = entry_info(env, list_dir, record.list_entry, &placed);
      int away_r = placed_r < 0 ? 0 : entry_info(env, good_dir, record.good_entry, &away);
      if (placed_r < 0 || away_r < 0 || !same_file(placed, record.good_info) || !same_file(away, last)) {
        env.rename_at(good_dir, record.good_entry, list_dir, record.list_entry, RENAME_EXCHANGE);
        check(placed_r, site(1512));
        check(away_r, site(1513));
        // Say which of the two names was swapped.
        const std::string& changed = same_file(placed, record.good_info) ? run.list_name : good_name;
        raise_run_error_about(kPermissionDenied, changed, Operation::kCompare, site(1514));
      }
      // Opened meanwhile: the opener found the old file by the list's name
      // and writes into it once the lease is given back, so the old file
      // takes its name again.
      if (int state = lease.state(); state != F_WRLCK) {
        env.rename_at(good_dir, record.good_entry, list_dir, record.list_entry, RENAME_EXCHANGE);
        check(state, site(1535));
        refuse_open_elsewhere(run, site(1533));
      }
      lease.release();
      // The old list, now under the good list's name, is still open here.
      env.unlink_at(good_dir, record.good_entry);
    }
  } catch (...) {
    if (fresh != nullptr) take_back_new_bad_list(run, *fresh);
    throw;
  }
  // The list is replaced: whatever comes now, its bad lists stay.
  note_list_replaced(run, record.opened);
  if (fresh != nullptr) fresh->placed = true;

  FileInfo after;
  check(env.fstat(record.list->get(), &after), kReplacing);
  const bool grew = !unchanged(last, after);
  if (grew) rescue_appended(env, record);

  // The list is in place already; a directory that cannot be synced changes nothing.
  sync_directory(env, list_dir);
  // The old bad list goes last, once the list's new lines are safe; then
  // the bad list's directory is synced, when it is another.
  if (fresh != nullptr) keep_new_bad_list(run, *fresh, false);
  FileInfo here;
  if (fresh != nullptr && (env.fstat(list_dir, &here) < 0 || !same_file(here, fresh->dir_info))) {
    sync_directory(env, fresh->dir->get());
  }
  return !grew;
}

// Whether two entries of a list wrote their good lists under one name: the
// same name in the same directory (a list named twice by one name, also in
// another letter case), not under a link's name beside it.
bool same_good_name(Env& env, const ListRecord& a, const ListRecord& b) {
  if (a.good_entry != b.good_entry || !a.good_dir || !b.good_dir) return false;
  FileInfo da, db;
  return env.fstat(a.good_dir->get(), &da) == 0 && env.fstat(b.good_dir->get(), &db) == 0 && same_file(da, db);
}

// The fewest file lines a list must lose before its loss can stop the run:
// a small list that loses a few files is cleaned as ever.
constexpr std::int64_t kLeastGuardedLoss = 10;

// Whether the good list the pass wrote would lose the list more of its own
// file lines than the configuration allows: almost always a mistake in the
// search paths (a DI= line without its separator, a disk not mounted, a
// wrong drive mapping) that makes every file count as missing.
bool loses_too_much(const ListRecord& record, int limit) {
  return record.lost >= kLeastGuardedLoss && record.lost * 100 > record.file_lines * limit;
}

std::string loss_words(const ListRecord& record, int limit) {
  return "would lose " + std::to_string(record.lost) + " of its " + std::to_string(record.file_lines) +
         " file lines, more than LOSS=" + std::to_string(limit) +
         " %; nothing replaced: check the DI= and DRV= lines, or allow it with LOSS=100";
}

}  // namespace

void replace_lists(RunContext& run) {
  if (run.config.safe_mode) {
    for (const auto* table : {&run.config.master_paths, &run.config.fms_paths}) {
      for (const std::string& base_path : *table) run.report->replace(list_names(base_path).list, false, "safe mode");
    }
    // The trial's bad lists stay beside the lists; an ending signal waits
    // until they are all in place.
    SignalsHeld held;
    place_remaining_bad_lists(run);
    return;
  }
  // A list configured more than once is replaced by its first entry, with
  // the good list its name holds: the last one written under that name. A
  // repeat through a link wrote its good list under the link's name, which
  // stays as it is, as a repeat's replacement is skipped.
  auto latest = [&](const ListRecord& record) -> const ListRecord& {
    const ListRecord* last = &record;
    for (const ListRecord& r : run.lists) {
      if (&r != &record && same_file(r.opened, record.opened) && same_good_name(run.env, r, record)) last = &r;
    }
    return *last;
  };
  // Before any list is given up: every list that would be replaced, by the
  // good list that would take its place, may not lose too much. One that
  // does stops the run with nothing replaced; the first such list is named.
  std::set<std::pair<dev_t, ino_t>> guarded;
  std::string first_loss;
  std::string first_words;
  for (const ListRecord& record : run.lists) {
    if (!guarded.insert({record.opened.dev, record.opened.ino}).second) continue;
    const ListRecord& written = latest(record);
    if (!loses_too_much(written, run.config.loss)) continue;
    const std::string list = list_names(record.base_path).list;
    run.report->replace(list, false,
                        "would lose " + std::to_string(written.lost) + " of " + std::to_string(written.file_lines) +
                            " file lines (LOSS=" + std::to_string(run.config.loss) + ")");
    if (first_loss.empty()) {
      first_loss = list;
      first_words = loss_words(written, run.config.loss);
    }
  }
  if (!first_loss.empty()) {
    run.list_name = first_loss;
    raise_run_error_about(kWouldLose, first_loss, first_words, site(1516));
  }

  std::set<std::pair<dev_t, ino_t>> replaced;
  // The master lists, then the FMS lists, each in configuration order: the
  // order the passes opened them in.
  for (const ListRecord& record : run.lists) {
    ListNames names = list_names(record.base_path);
    run.list_name = names.list;
    if (!replaced.insert({record.opened.dev, record.opened.ino}).second) {
      run.report->replace(names.list, false, "a repeat");
      continue;
    }
    const ListRecord& written = latest(record);
    SignalsHeld held;
    bool whole;
    try {
      whole = replace_list(run, written);
    } catch (RunError& e) {
      note_about(e, names.list, Operation::kReplace);
      throw;
    }
    run.log.record(false, {" VESK Replaced ", names.list, " with ", names.good});
    run.report->replace(names.list, true, "");
    if (!whole) {
      raise_run_error_about(kPermissionDenied, names.list, Operation::kCompare, site(1515));
    }
    // Only now may the restored entries leave the bad list.
    try {
      rewrite_bad_list(run, written);
    } catch (RunError& e) {
      note_about(e, written.base_path + ".BAD", Operation::kReplace);
      throw;
    }
  }
  SignalsHeld held;
  place_remaining_bad_lists(run);
}

void write_run_summary(RunContext& run) {
  run.report->total(run.counters.overall());
  run.log.record(true, {" VESK Found ", std::int64_t{run.counters.overall()}, " valid files overall."});
  run.log.record(true, {" VESK Finished run."});
  run.log.separator(false);
}

}  // namespace veskorn
