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

void raise_errno(int negative_errno, const RaiseSite& where) {
  raise_run_error(run_error_for_errno(-negative_errno), where);
}

void raise_rename_error(int negative_errno, const RaiseSite& where) {
  switch (-negative_errno) {
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR: raise_run_error(kFileExists, where);
    case EXDEV: raise_run_error(kRenameAcrossDisks, where);
    case ENOENT:
    case ENOTDIR: raise_run_error(kPathNotFound, where);
    default: raise_errno(negative_errno, where);
  }
}

}  // namespace veskorn
