/*
 * Carries out the environment interface with direct Linux system calls. Calls that return a status
 * give a negated errno on failure, so their callers need not read errno themselves. Where a signal
 * may cut a call short, a retry loop repeats it before the result is judged. The
 * directory-relative calls take an open directory and a name, which lets a path walk stay on the
 * directory it holds. The object has no data members, and one instance is shared by the whole
 * process. A descriptor returned by an open or duplicate call is the caller's to close.
 */
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/env.h"

namespace veskorn {
namespace {

// Must run straight after the failed call, since another library call in between could overwrite
// errno. ENOENT, for example, comes back as -ENOENT, which a test for r < 0 catches.
int fail() { return -errno; }

// Both times keep their nanoseconds: same_state() in paths.cc compares them to tell whether a
// directory changed, and whole seconds would hide quick changes.
void fill(const struct stat& st, FileInfo* out) {
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  out->mode = st.st_mode;
  out->size = st.st_size;
  out->nlink = st.st_nlink;
  out->mtime = st.st_mtim;
  out->ctime = st.st_ctim;
  out->uid = st.st_uid;
  out->gid = st.st_gid;
}

// Only for calls that return a negative value and set errno. errno is looked at only after a
// negative result, because a successful call may leave an old EINTR there.
template <typename Call>
auto retry_eintr(Call call) {
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

class RealEnv final : public Env {
 public:
  ssize_t read(int fd, void* buf, size_t n) override {
    ssize_t r = retry_eintr([&] { return ::read(fd, buf, n); });
    return r < 0 ? fail() : r;
  }
  // Reads at the given offset and leaves the descriptor's own file position where it was, unlike
  // read().
  ssize_t pread(int fd, void* buf, size_t n, off_t at) override {
    ssize_t r = retry_eintr([&] { return ::pread(fd, buf, n, at); });
    return r < 0 ? fail() : r;
  }
  ssize_t write(int fd, const void* buf, size_t n) override {
    ssize_t r = retry_eintr([&] { return ::write(fd, buf, n); });
    return r < 0 ? fail() : r;
  }
  off_t seek(int fd, off_t at, int whence) override {
    off_t r = ::lseek(fd, at, whence);
    return r < 0 ? fail() : r;
  }
  int truncate(int fd, off_t length) override {
    return retry_eintr([&] { return ::ftruncate(fd, length); }) < 0 ? fail() : 0;
  }
  int fstat(int fd, FileInfo* out) override {
    struct stat st;
    if (::fstat(fd, &st) < 0) return fail();
    fill(st, out);
    return 0;
  }
  // An interrupted close counts as success, since the number may already belong to another file.
  int close(int fd) override {
    // Linux releases the descriptor even when close reports an error; never retry.
    return ::close(fd) < 0 && errno != EINTR ? fail() : 0;
  }
  int fsync(int fd) override { return retry_eintr([&] { return ::fsync(fd); }) < 0 ? fail() : 0; }
  int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode) < 0 ? fail() : 0; }
  int fchown(int fd, uid_t uid, gid_t gid) override { return ::fchown(fd, uid, gid) < 0 ? fail() : 0; }
  int set_lease(int fd, int type) override {
    return retry_eintr([&] { return ::fcntl(fd, F_SETLEASE, type); }) < 0 ? fail() : 0;
  }
  int get_lease(int fd) override {
    int r = ::fcntl(fd, F_GETLEASE);
    return r < 0 ? fail() : r;
  }
  // LOCK_NB makes a lock held elsewhere fail at once with -EWOULDBLOCK instead of waiting. The
  // lock belongs to the open file description, so a descriptor from duplicate() shares it.
  int lock(int fd) override {
    return retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) < 0 ? fail() : 0;
  }
  int duplicate(int fd) override {
    int r = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return r < 0 ? fail() : r;
  }
  // The present flags are read first because F_SETFL replaces the whole set; setting O_APPEND
  // alone would clear O_NONBLOCK, for instance.
  int set_append(int fd) override {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_APPEND) < 0) return fail();
    return 0;
  }
  // Asks for the size, then reads into a buffer of that size. If a 10-byte value grows to 20 in
  // between, the read gives ERANGE and the loop starts over; if it shrinks to 6, the final resize
  // cuts the string to 6.
  int get_xattr(int fd, const std::string& name, std::string* out) override {
    for (;;) {
      ssize_t n = ::fgetxattr(fd, name.c_str(), nullptr, 0);
      if (n < 0) return fail();
      out->assign(static_cast<size_t>(n), '\0');
      ssize_t got = ::fgetxattr(fd, name.c_str(), out->data(), out->size());
      if (got >= 0) {
        out->resize(static_cast<size_t>(got));
        return 0;
      }
      if (errno != ERANGE) return fail();  // grew meanwhile: ask again
    }
  }
  int set_xattr(int fd, const std::string& name, const std::string& value) override {
    return ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) < 0 ? fail() : 0;
  }
  int remove_xattr(int fd, const std::string& name) override {
    return ::fremovexattr(fd, name.c_str()) < 0 ? fail() : 0;
  }
  // O_CLOEXEC is added whatever the caller passes, so the descriptor does not leak into a program
  // started later. The mode matters only when the flags create a file.
  int open_at(int dir, const std::string& name, int flags, mode_t mode) override {
    int fd = retry_eintr([&] { return ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode); });
    return fd < 0 ? fail() : fd;
  }
  int read_link_at(int dir, const std::string& name, std::string* out) override {
    // readlinkat() cuts a long target short without an error and adds no terminator. The spare
    // byte shows this: with a PATH_MAX of 4096, a target of 4096 bytes is accepted, while a result
    // filling all 4097 may be cut and is refused.
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlinkat(dir, name.c_str(), buf, sizeof buf);
    if (n < 0) return fail();
    if (static_cast<size_t>(n) >= sizeof buf) return -ENAMETOOLONG;
    out->assign(buf, static_cast<size_t>(n));
    return 0;
  }
  int unlink_at(int dir, const std::string& name) override {
    return ::unlinkat(dir, name.c_str(), 0) < 0 ? fail() : 0;
  }
  int rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to, unsigned flags) override {
    return ::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), flags) < 0 ? fail() : 0;
  }
  int link_at(int fd, int dir, const std::string& name) override {
    // By the descriptor itself where the process may (CAP_DAC_READ_SEARCH),
    // else through its /proc entry, which any owner of the file may link.
    if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    // These two errors can mean that the process lacks the capability, so the second way is tried.
    // Others, such as EEXIST for a name already taken, are final.
    if (errno != ENOENT && errno != EPERM) return fail();
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The /proc entry is itself a symbolic link; without AT_SYMLINK_FOLLOW the new name would be
    // sought for that link, not for the file.
    return ::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) < 0 ? fail() : 0;
  }
  // getrandom() may deliver fewer bytes than asked, so the loop moves on until the buffer is full.
  // After a failure the buffer may be partly filled.
  int random(void* buf, size_t n) override {
    auto* at = static_cast<unsigned char*>(buf);
    while (n > 0) {
      ssize_t got = ::getrandom(at, n, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail();
      }
      at += got;
      n -= static_cast<size_t>(got);
    }
    return 0;
  }
  uid_t effective_uid() override { return ::geteuid(); }
  // AT_EACCESS tests the effective user and group, the ones that opens are judged by, rather than
  // the real ones. An empty name asks about the directory itself.
  int access_at(int dir, const std::string& name, int mode) override {
    return ::faccessat(dir, name.empty() ? "." : name.c_str(), mode, AT_EACCESS) < 0 ? fail() : 0;
  }
  int list_dir_at(int dir_fd, std::vector<DirEntry>* out) override {
    out->clear();
    // A descriptor of its own, read from its start: the one given stays as it is.
    int fd = retry_eintr([&] { return ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return fail();
    DIR* dir = ::fdopendir(fd);
    // On success the stream owns the descriptor and closedir() releases it. On failure it is still
    // ours to close, with errno saved first because close may change it.
    if (dir == nullptr) {
      int err = errno;
      ::close(fd);
      return -err;
    }
    return read_dir(dir, out);
  }
  // Takes over the stream and closes it. Entries keep the order readdir() gives, without "." and
  // "..". After an error, the entries read so far remain in the list.
  static int read_dir(DIR* dir, std::vector<DirEntry>* out) {
    for (;;) {
      // readdir() returns null both at the end and on an error; only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      struct dirent* e = ::readdir(dir);
      if (e == nullptr) break;
      if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
      out->push_back(DirEntry{e->d_name, e->d_type});
    }
    int err = errno;
    ::closedir(dir);
    return err != 0 ? -err : 0;
  }
  // Reads until end of file without asking for the size, as files under /proc commonly report a
  // size of 0. A failed open leaves the output untouched; a failed read leaves the part already
  // read.
  int read_table(const std::string& path, std::string* out) override {
    int fd = open_at(kHere, path, O_RDONLY, 0);
    if (fd < 0) return fd;
    out->clear();
    char buf[8192];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0) {
        ::close(fd);
        return static_cast<int>(n);
      }
      if (n == 0) break;
      out->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return 0;
  }

  timespec now() override {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
  }
  // Not moved by changes to the wall clock, so differences measure elapsed time. It cannot be
  // compared with file times, which go with now().
  std::int64_t monotonic_ns() override {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
  }
  void sleep_ns(std::int64_t ns) override {
    // A fixed end time lets an interrupted sleep resume without growing longer. clock_nanosleep()
    // returns its error directly, so the loop tests the result, not errno.
    std::int64_t until = monotonic_ns() + ns;
    timespec ts{until / 1000000000, static_cast<long>(until % 1000000000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }

  int open_terminal() override {
    // Non-blocking, and only this descriptor of the terminal: a terminal that
    // takes no output (stopped with Ctrl-S, a dead network session) gives
    // EAGAIN and never holds the run up; standard input and output, which
    // others may share, keep their own modes.
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail();
    return fd;
  }
  ssize_t terminal_write(int fd, const void* buf, size_t n) override {
    ssize_t r = retry_eintr([&] { return ::write(fd, buf, n); });
    return r < 0 ? fail() : r;
  }
  // When the descriptor is not the controlling terminal, tcgetpgrp() gives -1, which equals no
  // process group, so the answer is false.
  bool terminal_foreground(int fd) override { return ::tcgetpgrp(fd) == ::getpgrp(); }
  // A terminal that reports zero rows or columns has no known size; the outputs are then left
  // unset.
  bool terminal_size(int fd, int* rows, int* cols) override {
    struct winsize ws;
    if (::ioctl(fd, TIOCGWINSZ, &ws) < 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
    *rows = ws.ws_row;
    *cols = ws.ws_col;
    return true;
  }
  bool owns_signals() override { return true; }
  void write_stderr(const std::string& text) override { write_all(2, text); }
  bool stderr_is_controlling_terminal() override {
    struct stat st;
    if (::isatty(2) != 1 || ::fstat(2, &st) != 0) return false;
    // The controlling terminal's device, as the kernel encodes it in the
    // seventh field of /proc/self/stat.
    char text[1024];
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : retry_eintr([&] { return ::read(fd, text, sizeof text - 1); });
    if (fd >= 0) ::close(fd);
    if (n <= 0) return ::tcgetpgrp(2) >= 0;  // no /proc: only the controlling terminal answers this
    text[n] = '\0';
    // The command name stands in parentheses and may itself hold spaces or ")", so fields are
    // counted from the last ")".
    const char* after_name = std::strrchr(text, ')');
    unsigned long tty = 0;
    if (after_name == nullptr || std::sscanf(after_name + 1, " %*c %*d %*d %*d %lu", &tty) != 1) return false;
    // The minor number is split around the major. For 34817 (0x8801), the major is 0x88 = 136 and
    // the minor is 1; minor bits above the low eight start at bit 20.
    const unsigned long major = (tty >> 8) & 0xfff;
    const unsigned long minor = (tty & 0xff) | ((tty >> 12) & 0xfff00);
    return tty != 0 && major == ::major(st.st_rdev) && minor == ::minor(st.st_rdev);
  }
  int write_stdout(const std::string& text) override { return write_all(1, text); }
  bool stdout_is_terminal() override { return ::isatty(1) == 1; }

  int signal_action(int sig, const struct sigaction* act, struct sigaction* old) override {
    return ::sigaction(sig, act, old) < 0 ? fail() : 0;
  }
  int signal_mask(int how, const sigset_t& set, sigset_t* before) override {
    return -::pthread_sigmask(how, &set, before);  // the error itself, not errno
  }
  int raise_signal(int sig) override { return ::raise(sig) != 0 ? fail() : 0; }

 private:
  // A write may take only part of the text: if 100 of 250 bytes go out, the next call starts at
  // byte 100. A result of 0 becomes -EIO, since repeating it could loop forever.
  static int write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t r = retry_eintr([&] { return ::write(fd, text.data() + done, text.size() - done); });
      if (r < 0) return fail();
      if (r == 0) return -EIO;
      done += static_cast<size_t>(r);
    }
    return 0;
  }
};

}  // namespace

// Built on the first call, which the language makes safe across threads. Callers borrow the
// reference and must not delete it.
Env& real_env() {
  static RealEnv env;
  return env;
}

}  // namespace veskorn
