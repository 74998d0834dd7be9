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

void raise_run_error_about(int number, std::string about, Operation op, const RaiseSite& where) {
  throw RunError{number, where.position, std::move(about), std::string(words_for(number, op))};
}

void raise_run_error_in(int number, Operation op, const RaiseSite& where) {
  throw RunError{number, where.position, {}, std::string(words_for(number, op))};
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

std::string_view words_for(int number, Operation op) {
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

int run_error_for_errno(int err) {
  switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ELOOP: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kPathFileAccess;
    case EMFILE:
    case ENFILE: return kTooManyFiles;
    case ENOMEM: return kOutOfMemory;
    case EROFS:
    case ETXTBSY:
    case EBUSY: return kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    case EIO: return kDiskMediaError;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return kDiskNotReady;
    case EXDEV: return kRenameAcrossDisks;
    case ENAMETOOLONG: return kBadFileName;
    case EBADF:
    case EINVAL: return kDeviceFault;
    default: return kPathFileAccess;
  }
}

namespace {

struct Exception {
  Operation op;
  int err;
  int run_error;
};

constexpr Exception kExceptions[] = {
    {Operation::kRename, EACCES, kFileExists},     {Operation::kRename, EPERM, kFileExists},
    {Operation::kRename, EEXIST, kFileExists},     {Operation::kRename, ENOTEMPTY, kFileExists},
    {Operation::kRename, EISDIR, kFileExists},     {Operation::kRename, EXDEV, kRenameAcrossDisks},
    {Operation::kRename, ENOENT, kPathNotFound},   {Operation::kRename, ENOTDIR, kPathNotFound},
};

}  // namespace

int run_error_for_errno(int err, Operation op) {
  for (const Exception& e : kExceptions) {
    if (e.op == op && e.err == err) return e.run_error;
  }
  return run_error_for_errno(err);
}

void raise_errno(int negative_errno, Operation op, const RaiseSite& where) {
  raise_run_error(run_error_for_errno(-negative_errno, op), where);
}

void raise_errno(int negative_errno, const RaiseSite& where) {
  raise_run_error(run_error_for_errno(-negative_errno), where);
}


}  // namespace veskorn
