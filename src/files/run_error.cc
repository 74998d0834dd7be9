#include "files/run_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace veskorn {
namespace {

// Every source file that raises gets its own block of positions, so that the
// fatal report tells the sites apart: block * 10000 + line.
constexpr std::string_view kSources[] = {
    "run_error.cc", "text_file.cc", "paths.cc",        "dir_index.cc", "dir_ops.cc",
    "screen.cc",    "terminal.cc",  "config.cc",       "recovery.cc",  "activity_log.cc",
    "run.cc",       "entry.cc",     "master_pass.cc",  "fms_pass.cc",  "replacement.cc",
    "list_io.cc",   "mounts.cc",    "drives.cc",     "safe_path.cc", "restore.cc",
};

std::string_view base_name(const char* path) {
  std::string_view p(path);
  size_t slash = p.find_last_of('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

int error_position(const RaiseSite& where) {
  std::string_view name = base_name(where.file);
  int block = 99;
  for (size_t i = 0; i < std::size(kSources); ++i) {
    if (kSources[i] == name) {
      block = static_cast<int>(i) + 1;
      break;
    }
  }
  return block * 10000 + static_cast<int>(where.line);
}

void raise_run_error(int number, const RaiseSite& where) {
  throw RunError{number, error_position(where)};
}

void raise_run_error_about(int number, std::string about, std::string words, const RaiseSite& where) {
  throw RunError{number, error_position(where), std::move(about), std::move(words)};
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
