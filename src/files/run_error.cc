#include "files/run_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace veskorn {
void raise_run_error(int number, const RaiseSite& where) {
  throw RunError{number, where.position};
}

void raise_run_error_about(int number, std::string about, std::string words, const RaiseSite& where) {
  throw RunError{number, where.position, std::move(about), std::move(words)};
}

void raise_run_error_about(int number, std::string about, Operation op, const RaiseSite& where, int file) {
  throw RunError{number, where.position, std::move(about), words_for(number, op), file};
}

void raise_run_error_in(int number, Operation op, const RaiseSite& where) {
  throw RunError{number, where.position, {}, words_for(number, op)};
}

namespace {

struct Words {
  int number;
  Operation op;
  const char* text;
};

// One text per run error and operation; kAny is the number's own text.
constexpr Words kWords[] = {
    {kIllegalCall, Operation::kConfigure, "a LOG or DRV line with no value"},
    {kIllegalCall, Operation::kAny, "illegal function call"},
    {kOverflow, Operation::kAny, "a count passed its largest value"},
    {kOutOfMemory, Operation::kAny, "out of memory"},
    {kOutOfRange, Operation::kConfigure, "more than 30 MS=, FM= or DI= lines"},
    {kOutOfRange, Operation::kEntryGroup, "an entry group of more than 20 lines"},
    {kOutOfRange, Operation::kAny, "index out of range"},
    {14, Operation::kAny, "out of string space"},
    {kTextTooLong, Operation::kAny, "a line longer than 32,750 characters"},
    {27, Operation::kAny, "printer out of paper"},
    {kDeviceFault, Operation::kStandardOutput, "not open"},
    {kDeviceFault, Operation::kAny, "invalid handle or data"},
    {kNotOpen, Operation::kAny, "file not open"},
    {kFileNotFound, Operation::kAny, "file not found"},
    {kBadFileMode, Operation::kOpenNoMode, "no bad-list mode: add OVERWRITE or APPEND to the configuration"},
    {kBadFileMode, Operation::kOpenAppend, "a device cannot be appended to"},
    {kBadFileMode, Operation::kAny, "bad file mode"},
    {kAlreadyOpen, Operation::kAny, "file already open"},
    {kDeviceIo, Operation::kAny, "device input/output error"},
    {kFileExists, Operation::kReplace, "the rename was refused"},
    {kFileExists, Operation::kRename, "the rename was refused"},
    {kFileExists, Operation::kAny, "file already exists"},
    {kDiskFull, Operation::kWrite, "disk full or file too large"},
    {kDiskFull, Operation::kAny, "disk full"},
    {kInputPastEnd, Operation::kAny, "input past end of file"},
    {kBadFileName, Operation::kAny, "bad file name"},
    {kTooManyFiles, Operation::kAny, "too many open files"},
    {kDeviceUnavailable, Operation::kConfigure, "a DRV line without a drive letter and colon"},
    {kDeviceUnavailable, Operation::kAny, "drive not mapped: add a DRV line"},
    {kPermissionDenied, Operation::kLockConfiguration, "locked by another run"},
    {kPermissionDenied, Operation::kLockReadable, "locked; the file is readable by others: chmod 600"},
    {kPermissionDenied, Operation::kLockList, "locked by another run"},
    {kPermissionDenied, Operation::kShareOutput, "its good or bad list is that of another list of this run"},
    {kPermissionDenied, Operation::kListIsOutput, "one list's good or bad list is another list of this run"},
    {kPermissionDenied, Operation::kLogIsList, "the log is one of the lists"},
    {kPermissionDenied, Operation::kCompare, "changed during the run: not replaced; the next run cleans it"},
    {kPermissionDenied, Operation::kOpenElsewhere, "open in another process; not replaced, the next run cleans it"},
    {kPermissionDenied, Operation::kOpenOutput, "in use by this run, or on a read-only file system"},
    {kPermissionDenied, Operation::kOpenAppend, "in use by this run, or on a read-only file system"},
    {kPermissionDenied, Operation::kAny, "in use, locked or write-protected"},
    {kDiskNotReady, Operation::kSearch, "drive not ready: the search path's media is not mounted"},
    {kDiskNotReady, Operation::kAny, "drive not ready"},
    {kDiskMediaError, Operation::kAny, "disk media error"},
    {kRenameAcrossDisks, Operation::kAny, "rename across file systems"},
    {kPathFileAccess, Operation::kFollowLink, "a symbolic link that others could have planted: not followed"},
    {kPathFileAccess, Operation::kReadOnly, "read-only: the owner has no write permission"},
    {kPathFileAccess, Operation::kNotPlain, "not a plain file (one link, owned by root or the owner of its list or configuration)"},
    {kPathFileAccess, Operation::kNotAFile, "a directory, FIFO or socket, not a file"},
    {kPathFileAccess, Operation::kSetOwner, "the owner cannot be set, and could not read the new list"},
    {kPathFileAccess, Operation::kStandardOutput, "cannot be written"},
    {kPathFileAccess, Operation::kRootConfiguration,
     "a root run takes its configuration only from root: chown root and chmod 600 it"},
    {kPathFileAccess, Operation::kAny, "access denied"},
    {kPathNotFound, Operation::kConfigure, "a DRV line without a directory"},
    {kPathNotFound, Operation::kSearch, "search directory not found"},
    {kPathNotFound, Operation::kAny, "directory not found"},
    {kWouldLose, Operation::kAny, "would lose more of its file lines than LOSS= allows; nothing replaced"},
    {242, Operation::kAny, "internal failure"},
};

}  // namespace

std::string words_for(int number, Operation op) {
  const char* any = "run error";
  for (const Words& w : kWords) {
    if (w.number != number) continue;
    if (w.op == op) return w.text;
    if (w.op == Operation::kAny) any = w.text;
  }
  return any;
}

void note_about(RunError& e, std::string_view about, Operation op) {
  if (e.about.empty()) e.about = about;
  if (e.words.empty()) e.words = words_for(e.number, op);
}

namespace {

// How the table takes a failure: the run error it is, raised where the call
// failed; a refusal the step raises at a place of its own; or none, when the
// step goes on without what the call gives.
enum class Taken { kFails, kRefuses, kGoesOn };

struct Row {
  Operation op;
  int err;
  int run_error;
  Taken taken = Taken::kFails;
};

// The one failure table. An operation's own rows come first; the rows of any
// operation after them; an errno with no row at all is 75.
constexpr Row kFailures[] = {
    // The rename of a replacement: a refusal is 58, a missing directory 76.
    {Operation::kRename, EACCES, kFileExists},
    {Operation::kRename, EPERM, kFileExists},
    {Operation::kRename, EEXIST, kFileExists},
    {Operation::kRename, ENOTEMPTY, kFileExists},
    {Operation::kRename, EISDIR, kFileExists},
    {Operation::kRename, EXDEV, kRenameAcrossDisks},
    {Operation::kRename, ENOENT, kPathNotFound},
    {Operation::kRename, ENOTDIR, kPathNotFound},
    // Where there was none a moment ago: a file made there meanwhile. The
    // other failures are those of a rename.
    {Operation::kPlaceNew, EEXIST, kPermissionDenied, Taken::kRefuses},
    // A name found a moment ago that leads to a link or a FIFO now: swapped since.
    {Operation::kOpenFound, ELOOP, kPathFileAccess, Taken::kRefuses},
    {Operation::kOpenFound, ENXIO, kPathFileAccess, Taken::kRefuses},
    // A name that was not there a moment ago and is now.
    {Operation::kCreateNew, EEXIST, kPathFileAccess, Taken::kRefuses},
    {Operation::kRemoveName, ENOENT, 0, Taken::kGoesOn},
    // Another run cleans the list. A file system without locks cannot keep
    // the other run out: the run goes on without.
    {Operation::kLockList, EWOULDBLOCK, kPermissionDenied, Taken::kRefuses},
    {Operation::kLockList, ENOLCK, 0, Taken::kGoesOn},
    {Operation::kLockList, EOPNOTSUPP, 0, Taken::kGoesOn},
    // Another process has the list open. Where files take no leases (NFS),
    // or this one may not be leased, the run goes on without.
    {Operation::kLeaseList, EAGAIN, kPermissionDenied, Taken::kRefuses},
    {Operation::kLeaseList, EINVAL, 0, Taken::kGoesOn},
    {Operation::kLeaseList, ENOSYS, 0, Taken::kGoesOn},
    {Operation::kLeaseList, ENOTSUP, 0, Taken::kGoesOn},
    {Operation::kLeaseList, EOPNOTSUPP, 0, Taken::kGoesOn},
    {Operation::kLeaseList, EACCES, 0, Taken::kGoesOn},
    {Operation::kLeaseList, EPERM, 0, Taken::kGoesOn},
    {Operation::kFindList, ENOENT, kFileNotFound, Taken::kRefuses},
    // The configuration of a root run, opened again for its lock: swapped
    // for a link, or gone, since it was opened and checked.
    {Operation::kReopen, ELOOP, kPathFileAccess, Taken::kRefuses},
    {Operation::kReopen, ENOENT, kPathFileAccess, Taken::kRefuses},
    // Another run holds the configuration. A file system without locks
    // (some network shares) cannot keep a second run out: the run goes on.
    {Operation::kLockConfiguration, EWOULDBLOCK, kPermissionDenied, Taken::kRefuses},
    {Operation::kLockConfiguration, ENOLCK, 0, Taken::kGoesOn},
    {Operation::kLockConfiguration, EOPNOTSUPP, 0, Taken::kGoesOn},
    // A walk that cannot open the directory it goes to stops there: the
    // directory is missing, raised where the walk's caller says.
    {Operation::kWalkDir, ENOENT, kPathNotFound, Taken::kRefuses},
    {Operation::kWalkDir, ENOTDIR, kPathNotFound, Taken::kRefuses},
    {Operation::kWalkDir, ELOOP, kPathNotFound, Taken::kRefuses},
    // A directory of a name gone, or no directory, while the walk held it.
    {Operation::kIndexDir, ENOENT, kPathNotFound, Taken::kRefuses},
    {Operation::kIndexDir, ENOTDIR, kPathNotFound, Taken::kRefuses},
    // A directory part that is not there is a missing directory, told to the
    // caller: a name to open raises 76, the directory search looks no
    // further. A directory part too long for the system is one the search
    // does not find; the other failures of a probe are those of an open.
    {Operation::kFindDir, ENOENT, 0, Taken::kGoesOn},
    {Operation::kFindDir, ENOTDIR, 0, Taken::kGoesOn},
    {Operation::kProbeDir, ENAMETOOLONG, 0, Taken::kGoesOn},
    // A file system without ACLs, or a file with none: nothing to take or take away.
    {Operation::kAccessAcl, ENODATA, 0, Taken::kGoesOn},
    {Operation::kAccessAcl, ENOTSUP, 0, Taken::kGoesOn},
    {Operation::kAccessAcl, EOPNOTSUPP, 0, Taken::kGoesOn},
    // An owner the program may not give, or one the file system does not
    // know: a new file keeps the run's own. A good list the run may not
    // give away is looked at again: its list's owner must still read it.
    {Operation::kGiveNewFile, EPERM, 0, Taken::kGoesOn},
    {Operation::kGiveNewFile, EINVAL, 0, Taken::kGoesOn},
    {Operation::kGiveList, EPERM, 0, Taken::kGoesOn},
    // A file system (or a kernel) without unnamed files, renames that keep
    // a file in place, or exchanges: the step does it another way.
    {Operation::kMakeUnnamed, EOPNOTSUPP, 0, Taken::kGoesOn},
    {Operation::kMakeUnnamed, ENOTSUP, 0, Taken::kGoesOn},
    {Operation::kMakeUnnamed, EISDIR, 0, Taken::kGoesOn},
    {Operation::kMakeUnnamed, EINVAL, 0, Taken::kGoesOn},
    {Operation::kRenameNoReplace, EINVAL, 0, Taken::kGoesOn},
    {Operation::kRenameNoReplace, ENOSYS, 0, Taken::kGoesOn},
    {Operation::kRenameNoReplace, ENOTSUP, 0, Taken::kGoesOn},
    {Operation::kRenameNoReplace, EOPNOTSUPP, 0, Taken::kGoesOn},
    {Operation::kExchange, EINVAL, 0, Taken::kGoesOn},
    {Operation::kExchange, ENOSYS, 0, Taken::kGoesOn},
    {Operation::kExchange, ENOTSUP, 0, Taken::kGoesOn},
    {Operation::kExchange, EOPNOTSUPP, 0, Taken::kGoesOn},
    // Any operation.
    {Operation::kAny, ENOENT, kFileNotFound},
    {Operation::kAny, ENOTDIR, kPathNotFound},
    {Operation::kAny, ELOOP, kPathNotFound},
    {Operation::kAny, EACCES, kPathFileAccess},
    {Operation::kAny, EPERM, kPathFileAccess},
    {Operation::kAny, EISDIR, kPathFileAccess},
    {Operation::kAny, EMFILE, kTooManyFiles},
    {Operation::kAny, ENFILE, kTooManyFiles},
    {Operation::kAny, ENOMEM, kOutOfMemory},
    {Operation::kAny, EROFS, kPermissionDenied},
    {Operation::kAny, ETXTBSY, kPermissionDenied},
    {Operation::kAny, EBUSY, kPermissionDenied},
    {Operation::kAny, ENOSPC, kDiskFull},
    {Operation::kAny, EDQUOT, kDiskFull},
    {Operation::kAny, EFBIG, kDiskFull},
    {Operation::kAny, EIO, kDiskMediaError},
    {Operation::kAny, ENXIO, kDiskNotReady},
    {Operation::kAny, ENODEV, kDiskNotReady},
    {Operation::kAny, ENOMEDIUM, kDiskNotReady},
    {Operation::kAny, EXDEV, kRenameAcrossDisks},
    {Operation::kAny, ENAMETOOLONG, kBadFileName},
    {Operation::kAny, EBADF, kDeviceFault},
    {Operation::kAny, EINVAL, kDeviceFault},
};
constexpr int kNoRow = kPathFileAccess;

// An operation whose other failures are those of a broader one.
Operation broader(Operation op) {
  switch (op) {
    case Operation::kPlaceNew:
      return Operation::kRename;
    case Operation::kProbeDir:
      return Operation::kFindDir;
    default:
      return Operation::kAny;
  }
}

const Row* row_for(Operation op, int err) {
  for (;;) {
    for (const Row& row : kFailures) {
      if (row.op == op && row.err == err) return &row;
    }
    if (op == Operation::kAny) return nullptr;
    op = broader(op);
  }
}

}  // namespace

int run_error_for(Operation op, int err) {
  const Row* row = row_for(op, err);
  return row != nullptr ? row->run_error : kNoRow;
}

bool refused(long result, Operation op) {
  if (result >= 0) return false;
  const Row* row = row_for(op, static_cast<int>(-result));
  return row != nullptr && row->taken == Taken::kRefuses;
}

void raise_failure(long result, Operation op, const RaiseSite& where) {
  raise_run_error(run_error_for(op, static_cast<int>(-result)), where);
}

void raise_failure(long result, Operation op, const RaiseSite& where, const Refusal& refusal) {
  if (refused(result, op)) raise_refusal(result, op, refusal);
  raise_failure(result, op, where);
}

void raise_refusal(long result, Operation op, const Refusal& refusal) {
  const int number = run_error_for(op, static_cast<int>(-result));
  if (refusal.words == Operation::kAny) raise_run_error(number, refusal.where);
  if (refusal.about.empty()) raise_run_error_in(number, refusal.words, refusal.where);
  raise_run_error_about(number, std::string(refusal.about), refusal.words, refusal.where);
}

}  // namespace veskorn
