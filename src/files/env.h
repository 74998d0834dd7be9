// The environment: every call veskorn makes to the system goes through Env.
// The real Linux implementation lives in real_env.cc; tests replace it with a
// double that fails chosen calls and keeps a clock that sleeps without waiting.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace veskorn {

struct FileInfo {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;  // type and permission bits, as st_mode
  off_t size = 0;
  nlink_t nlink = 1;
  timespec mtime{};
  timespec ctime{};
  uid_t uid = 0;
  gid_t gid = 0;
};

struct DirEntry {
  std::string name;
  unsigned char type = 0;  // DT_REG, DT_DIR, DT_LNK, DT_UNKNOWN ...
};

// Every file and directory call returns a non-negative result or -errno.
class Env {
 public:
  virtual ~Env() = default;

  // Files.
  virtual ssize_t read(int fd, void* buf, size_t n) = 0;
  virtual ssize_t pread(int fd, void* buf, size_t n, off_t at) = 0;
  virtual ssize_t write(int fd, const void* buf, size_t n) = 0;
  virtual off_t seek(int fd, off_t at, int whence) = 0;
  virtual int truncate(int fd, off_t length) = 0;
  virtual int fstat(int fd, FileInfo* out) = 0;
  virtual int close(int fd) = 0;
  virtual int fsync(int fd) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual int fchown(int fd, uid_t uid, gid_t gid) = 0;
  virtual int lock(int fd) = 0;  // exclusive, never waits
  virtual int duplicate(int fd) = 0;
  // From now on every write goes to the end of the file, whoever else writes it.
  virtual int set_append(int fd) = 0;
  // A lease on an open file (fcntl F_SETLEASE): F_WRLCK, kept until
  // F_UNLCK or the close; -EAGAIN while another descriptor has the file
  // open, -EINVAL where the file system has none.
  virtual int set_lease(int fd, int type) = 0;
  // The lease held through `fd` (F_GETLEASE): F_WRLCK while it stands,
  // F_RDLCK or F_UNLCK once another open has begun to break it.
  virtual int get_lease(int fd) = 0;
  // The extended attribute `name` of an open file; -ENODATA when it has none.
  virtual int get_xattr(int fd, const std::string& name, std::string* out) = 0;
  virtual int set_xattr(int fd, const std::string& name, const std::string& value) = 0;
  // Removes it; -ENODATA when it has none.
  virtual int remove_xattr(int fd, const std::string& name) = 0;

  // Relative to a directory descriptor: one open, link read, unlink or
  // rename, so that a name checked a moment ago cannot be swapped for
  // another between the check and the step. Names are walked through
  // directory descriptors a component at a time (files/safe_path.h); kHere
  // (the current directory) starts such a walk, and opens the few absolute
  // system names (/proc/self/fd/N).
  static constexpr int kHere = -100;  // AT_FDCWD
  virtual int open_at(int dir, const std::string& name, int flags, mode_t mode) = 0;
  // The text of the link `name` (with "" the link that `dir` itself is, opened O_PATH).
  virtual int read_link_at(int dir, const std::string& name, std::string* out) = 0;
  virtual int unlink_at(int dir, const std::string& name) = 0;
  // renameat2: flags 0, RENAME_EXCHANGE to swap the two names, or
  // RENAME_NOREPLACE to fail with EEXIST rather than replace a name.
  virtual int rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to,
                        unsigned flags) = 0;
  // Gives the open file `fd` (one made with no name, O_TMPFILE) the name
  // `name` in `dir`; like link, it never replaces a name (EEXIST).
  virtual int link_at(int fd, int dir, const std::string& name) = 0;
  virtual uid_t effective_uid() = 0;
  // faccessat with the effective user's rights: 0 when `mode` (R_OK, W_OK,
  // X_OK) is granted on `name` in `dir` (with "" on `dir` itself), or -errno
  // (EACCES, EROFS for writing on a read-only file system).
  virtual int access_at(int dir, const std::string& name, int mode) = 0;

  // Directories and system tables.
  // The entries of the directory open as `dir`, whatever its path leads to
  // now: in readdir order, no "." or "..".
  virtual int list_dir_at(int dir, std::vector<DirEntry>* out) = 0;
  // Reads a small system table (/etc/fstab, /proc/self/mountinfo) whole.
  virtual int read_table(const std::string& path, std::string* out) = 0;

  // `n` random bytes from the system (getrandom), for names nobody can guess.
  virtual int random(void* buf, size_t n) = 0;

  // Clock and sleeping.
  virtual timespec now() = 0;              // wall clock
  virtual std::int64_t monotonic_ns() = 0;  // for holds and frame pacing
  virtual void sleep_ns(std::int64_t ns) = 0;

  // Controlling terminal and standard error.
  virtual int open_terminal() = 0;  // fd of /dev/tty, or -errno when there is none
  virtual ssize_t terminal_write(int fd, const void* buf, size_t n) = 0;
  virtual bool terminal_foreground(int fd) = 0;
  virtual bool terminal_size(int fd, int* rows, int* cols) = 0;
  virtual void write_stderr(const std::string& text) = 0;
  // Whether standard error is the controlling terminal itself (a terminal
  // of the same device), where the screen is drawn.
  virtual bool stderr_is_controlling_terminal() = 0;
  // Whether the run may take over the process's signal handling (ending
  // signals, the terminal's stop and continue): the real process yes, a
  // test environment only when asked.
  virtual bool owns_signals() { return false; }
  // The local time of a wall-clock second.
  virtual void local_time(time_t seconds, struct tm* out) { localtime_r(&seconds, out); }
  // Standard output: only the usage text, the version and the dry run's report.
  // 0 when the whole text was written, else -errno.
  virtual int write_stdout(const std::string& text) = 0;
  virtual bool stdout_is_terminal() = 0;

  // The process's signals. The signal handlers make these calls too, so an
  // implementation does only what a handler may: no allocation, no lock,
  // only async-signal-safe calls. Each returns 0 or -errno.
  // What `sig` does (sigaction): `act` nullptr only asks; what it did goes
  // to `old` unless that is nullptr.
  virtual int signal_action(int sig, const struct sigaction* act, struct sigaction* old) = 0;
  // The signals this thread blocks (pthread_sigmask): SIG_BLOCK,
  // SIG_UNBLOCK or SIG_SETMASK with `set`; the mask before goes to `before`
  // unless that is nullptr.
  virtual int signal_mask(int how, const sigset_t& set, sigset_t* before) = 0;
  // Sends `sig` to this thread (raise): unless it is blocked, it acts
  // before the call returns.
  virtual int raise_signal(int sig) = 0;
};

// The process-wide real environment.
Env& real_env();

}  // namespace veskorn
