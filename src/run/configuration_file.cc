#include "run/configuration_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "files/run_error.h"
#include "files/safe_path.h"

namespace veskorn {

namespace {

constexpr int kConfigFile = 1;

// Exclusive for the whole run: a second run on the same configuration ends
// at once. The lock has a descriptor of its own, so closing file 1 keeps it.
// Returns the lock's descriptor, to be closed when the run is over. The
// descriptor is opened by the entry `entry` of the directory `dir` the
// configuration was found in; in a run as root (`as_root`) it is no link and
// must be the file opened.
int lock_configuration(Env& env, const std::string& name, const FileInfo& opened, int dir, const std::string& entry,
                       bool as_root) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  // Swapped for another file, or a link, since it was opened and checked.
  constexpr RaiseSite kSwapped = site(1121);
  const Refusal swapped{kSwapped, Operation::kRootConfiguration, name};
  const int fd = check(env.open_at(dir, entry, as_root ? flags | O_NOFOLLOW : flags, 0),
                       as_root ? Operation::kReopen : Operation::kAny, site(1101), swapped);
  if (as_root) {
    FileInfo now;
    const int r = env.fstat(fd, &now);
    if (r < 0) env.close(fd);
    check(r, site(1122));
    if (!same_file(now, opened)) {
      env.close(fd);
      raise_run_error_about(kPathFileAccess, name, Operation::kRootConfiguration, kSwapped);
    }
  }
  const int r = env.lock(fd);
  if (fails(r, Operation::kLockConfiguration)) env.close(fd);
  // Anyone who can read the file can hold its lock, and so keep every run out.
  const bool readable = (opened.mode & (S_IRGRP | S_IROTH)) != 0;
  check(r, Operation::kLockConfiguration, site(1103),
        Refusal{site(1102), readable ? Operation::kLockReadable : Operation::kLockConfiguration, name});
  return fd;
}

}  // namespace

void ConfigurationFile::open(const std::string& name, Screen& screen) {
  name_ = name;
  screen.locate(7, 1);
  screen.print("Opening ");
  screen.print(name_);
  screen.print(" for configuration info.");
  screen.new_line();
  open_configuration();
  info_ = files_.opened_info(kConfigFile);
  opened_ = true;
  lock();
  files_.hold_open(info_);
}

RunConfig ConfigurationFile::read(Paths& paths) {
  try {
    RunConfig config = read_configuration(files_, paths);
    read_ = true;
    return config;
  } catch (RunError& e) {
    note_about(e, name_, Operation::kConfigure);
    throw;
  }
}

void ConfigurationFile::release() {
  if (lock_fd_ >= 0) env_.close(lock_fd_);
  lock_fd_ = -1;
}

// The configuration names the files that the run writes. Run by root, it
// is taken only from root: reached by no link that others could have
// planted, owned by root, and writable by nobody else, as the file that
// was opened is (a file renamed into its place counts as what it is).
// Otherwise nothing else is opened.
void ConfigurationFile::open_configuration() {
  if (env_.effective_uid() != 0) {
    files_.open(OpenMode::kInput, kConfigFile, name_);
    return;
  }
  try {
    files_.open_with_care(OpenMode::kInput, kConfigFile, name_, false, FileCare{});
  } catch (RunError& e) {
    // A link on the way that others could have planted.
    if (e.number == kPathFileAccess && e.words == words_for(kPathFileAccess, Operation::kFollowLink)) {
      e.about = name_;
      e.words = words_for(kPathFileAccess, Operation::kRootConfiguration);
    }
    throw;
  }
  const FileInfo& opened = files_.opened_info(kConfigFile);
  if (opened.uid != 0 || (opened.mode & (S_IWGRP | S_IWOTH)) != 0) {
    raise_run_error_about(kPathFileAccess, name_, Operation::kRootConfiguration, site(1120));
  }
}

void ConfigurationFile::lock() {
  lock_fd_ = lock_configuration(env_, name_, info_, files_.directory(kConfigFile), files_.entry_name(kConfigFile),
                                env_.effective_uid() == 0);
}

}  // namespace veskorn
