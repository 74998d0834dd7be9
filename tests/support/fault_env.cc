/*
 * Nearly every file or directory method here first goes through record(), which counts and logs
 * the call and decides whether it is to fail, and only then reaches the base environment. An
 * injected failure normally returns before the target is called, so nothing happens on the real
 * side; close is the exception. Opens and duplicates fill the map from descriptor to path, which
 * later descriptor calls use to say what they work on, and close empties it again. A second map
 * follows newly created files until their access ACL is removed. Clock, terminal and standard
 * stream calls bypass record(), so they never shift the numbering that fail_call uses.
 */
#include "support/fault_env.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>

namespace veskorn {

FaultEnv::FaultEnv(Env& base) : EnvWrapper(base) {}

int FaultEnv::enter(const char* call, const std::string& path) { return record(Call{call, -1, path, ""}, path); }

// The predicate and the log get the descriptor's number as text, while the recorded Call also
// carries its path. A predicate that needs the path passes that text to path_of.
int FaultEnv::enter_fd(const char* call, int fd) {
  auto known = fd_paths_.find(fd);
  return record(Call{call, fd, known == fd_paths_.end() ? "" : known->second, ""}, std::to_string(fd));
}

// The count goes up before the comparison, so the first call is number 1. A numbered fault is
// tried before the predicate, which is not asked on that call. The failing call is logged like any
// other.
int FaultEnv::record(Call call, const std::string& text) {
  ++calls_;
  log_.push_back(call.kind + " " + text);
  // Copied because the next line moves the Call away, and the predicate still needs the name.
  const std::string kind = call.kind;
  recorded_.push_back(std::move(call));
  if (fail_at_ != 0 && calls_ == fail_at_) {
    fired_ = true;
    return -fail_errno_;
  }
  if (fail_when_) {
    int err = fail_when_(kind, text);
    if (err != 0) {
      fired_ = true;
      return -err;
    }
  }
  return 0;
}

long FaultEnv::first_call(const std::function<bool(const Call&)>& match, long after) const {
  // Call number k sits at index k - 1, so starting at index `after` skips that call itself: with
  // after = 3 the search begins at index 3, which is call 4. A negative value searches from the
  // start.
  for (size_t i = after < 0 ? 0 : static_cast<size_t>(after); i < recorded_.size(); ++i) {
    if (match(recorded_[i])) return static_cast<long>(i) + 1;
  }
  return 0;
}

// A macro rather than a function, since it has to return from the method that uses it.
#define VESKORN_ENTER(call, path)           \
  do {                                      \
    int injected_ = enter(call, path);      \
    if (injected_ < 0) return injected_;    \
  } while (0)

#define VESKORN_ENTER_FD(call, fd)          \
  do {                                      \
    int injected_ = enter_fd(call, fd);     \
    if (injected_ < 0) return injected_;    \
  } while (0)

ssize_t FaultEnv::read(int fd, void* buf, size_t n) {
  VESKORN_ENTER_FD("read", fd);
  return target().read(fd, buf, n);
}
ssize_t FaultEnv::pread(int fd, void* buf, size_t n, off_t at) {
  VESKORN_ENTER_FD("pread", fd);
  return target().pread(fd, buf, n, at);
}
ssize_t FaultEnv::write(int fd, const void* buf, size_t n) {
  VESKORN_ENTER_FD("write", fd);
  note_unsettled("write", fd);
  // Writes failed by injection have already returned and are not counted here, so short_write's
  // number can differ from a count of the "write" lines in the log.
  ++writes_;
  // A write no longer than the limit passes whole and does not count as a fired fault.
  if (short_write_at_ != 0 && writes_ == short_write_at_ && n > short_write_bytes_) {
    fired_ = true;
    return target().write(fd, buf, short_write_bytes_);
  }
  return target().write(fd, buf, n);
}
off_t FaultEnv::seek(int fd, off_t at, int whence) {
  VESKORN_ENTER_FD("seek", fd);
  return target().seek(fd, at, whence);
}
int FaultEnv::truncate(int fd, off_t length) {
  VESKORN_ENTER_FD("truncate", fd);
  return target().truncate(fd, length);
}
int FaultEnv::fstat(int fd, FileInfo* out) {
  VESKORN_ENTER_FD("fstat", fd);
  return target().fstat(fd, out);
}
int FaultEnv::close(int fd) {
  auto known = fd_paths_.find(fd);
  // The path is copied before the entry is erased. The erasure matters because the system reuses
  // descriptor numbers, and a later file must not inherit this path.
  const std::string path = known == fd_paths_.end() ? "" : known->second;
  int injected = record(Call{"close", fd, path, ""}, std::to_string(fd) + (path.empty() ? "" : " " + path));
  if (known != fd_paths_.end()) fd_paths_.erase(known);
  // Must come before the erase below, or a close of an unsettled file would go unnoticed.
  note_unsettled("close", fd);
  fresh_.erase(fd);
  int r = target().close(fd);  // the descriptor is released either way, as on Linux
  return injected < 0 ? injected : r;
}
int FaultEnv::fsync(int fd) {
  VESKORN_ENTER_FD("fsync", fd);
  return target().fsync(fd);
}
int FaultEnv::fchmod(int fd, mode_t mode) {
  VESKORN_ENTER_FD("fchmod", fd);
  note_unsettled("fchmod", fd);
  return target().fchmod(fd, mode);
}
int FaultEnv::fchown(int fd, uid_t uid, gid_t gid) {
  VESKORN_ENTER_FD("fchown", fd);
  return target().fchown(fd, uid, gid);
}
int FaultEnv::lock(int fd) {
  VESKORN_ENTER_FD("lock", fd);
  return target().lock(fd);
}
int FaultEnv::set_lease(int fd, int type) {
  VESKORN_ENTER_FD("set_lease", fd);
  if (!leases_) return -EINVAL;
  return target().set_lease(fd, type);
}
int FaultEnv::get_lease(int fd) {
  VESKORN_ENTER_FD("get_lease", fd);
  if (!leases_) return -EINVAL;
  return target().get_lease(fd);
}
int FaultEnv::list_dir_at(int dir, std::vector<DirEntry>* out) {
  VESKORN_ENTER("list_dir", at_path(dir, ""));
  return target().list_dir_at(dir, out);
}
std::string FaultEnv::path_of(const std::string& fd_text) const {
  // Text that is not purely digits, such as a real path, is turned away here, before std::stoi
  // could throw on it.
  if (fd_text.empty() || fd_text.find_first_not_of("0123456789") != std::string::npos) return "";
  auto it = fd_paths_.find(std::stoi(fd_text));
  return it == fd_paths_.end() ? "" : it->second;
}

// With descriptor 5 opened as "/a", the name "b" gives "/a/b"; if 5 is unknown it gives "fd5/b". A
// base ending in "/" gets no second slash.
std::string FaultEnv::at_path(int dir, const std::string& name) const {
  if (dir == kHere || (!name.empty() && name[0] == '/')) return name;
  auto it = fd_paths_.find(dir);
  std::string base = it == fd_paths_.end() ? "fd" + std::to_string(dir) : it->second;
  if (name.empty() || name == ".") return base;  // the directory itself
  return base.empty() || base.back() == '/' ? base + name : base + "/" + name;
}
int FaultEnv::duplicate(int fd) {
  VESKORN_ENTER_FD("duplicate", fd);
  int copy = target().duplicate(fd);
  // The copy refers to the same open file, so it takes over both the path and the unsettled state.
  if (auto it = fd_paths_.find(fd); copy >= 0 && it != fd_paths_.end()) fd_paths_[copy] = it->second;
  if (auto it = fresh_.find(fd); copy >= 0 && it != fresh_.end()) fresh_[copy] = it->second;
  return copy;
}
int FaultEnv::set_append(int fd) {
  VESKORN_ENTER_FD("set_append", fd);
  return target().set_append(fd);
}
int FaultEnv::get_xattr(int fd, const std::string& name, std::string* out) {
  VESKORN_ENTER_FD("get_xattr", fd);
  return target().get_xattr(fd, name, out);
}
int FaultEnv::set_xattr(int fd, const std::string& name, const std::string& value) {
  VESKORN_ENTER_FD("set_xattr", fd);
  return target().set_xattr(fd, name, value);
}
int FaultEnv::remove_xattr(int fd, const std::string& name) {
  VESKORN_ENTER_FD("remove_xattr", fd);
  // Settled whatever the target answers, as a file without such an ACL may report an error. An
  // injected failure returns earlier and leaves the file unsettled.
  if (name == "system.posix_acl_access") fresh_.erase(fd);
  return target().remove_xattr(fd, name);
}

void FaultEnv::note_creation(int fd, int flags, const std::string& path) {
  if (fd < 0) return;
  const bool exclusive = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  // O_TMPFILE contains the O_DIRECTORY bit on Linux, so the whole mask is compared; a plain
  // non-zero test would take every directory open for a creation.
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  if (!exclusive && !unnamed) return;
  ++creations_;
  fresh_[fd] = path;
}

void FaultEnv::note_unsettled(const char* call, int fd) {
  auto it = fresh_.find(fd);
  if (it != fresh_.end()) unsettled_.push_back(std::string(call) + " " + it->second);
}
// Descriptor-relative calls are logged and matched under the names of the
// path calls they stand for, with the whole path they name.
int FaultEnv::open_at(int dir, const std::string& name, int flags, mode_t mode) {
  std::string path = at_path(dir, name);
  // A file made with no name is logged as one in its directory.
  if ((flags & O_TMPFILE) == O_TMPFILE) path += "/(unnamed)";
  // A lookup opens nothing for reading or writing: it counts as a look at the path.
  VESKORN_ENTER((flags & O_PATH) != 0 ? "lookup" : "open", path);
  int fd = target().open_at(dir, name, flags, mode);
  if (fd >= 0) fd_paths_[fd] = path;
  note_creation(fd, flags, path);
  return fd;
}
int FaultEnv::read_link_at(int dir, const std::string& name, std::string* out) {
  VESKORN_ENTER("read_link", at_path(dir, name));
  return target().read_link_at(dir, name, out);
}
int FaultEnv::unlink_at(int dir, const std::string& name) {
  VESKORN_ENTER("unlink", at_path(dir, name));
  return target().unlink_at(dir, name);
}
int FaultEnv::link_at(int fd, int dir, const std::string& name) {
  const std::string path = at_path(dir, name);
  // Calls record() directly because enter and enter_fd each fill in only a descriptor or a path
  // argument, and a link needs both.
  int injected = record(Call{"link", fd, path, ""}, std::to_string(fd) + " " + path);
  if (injected < 0) return injected;
  return target().link_at(fd, dir, name);
}
int FaultEnv::rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to, unsigned flags) {
  const std::string from_path = at_path(from_dir, from);
  const std::string to_path = at_path(to_dir, to);
  int injected = record(Call{"rename", -1, from_path, to_path}, from_path + " " + to_path);
  if (injected < 0) return injected;
  // Checked after recording, so a refused exchange still appears in the log and the count, but
  // does not set fired_.
  if (no_exchange_ && (flags & RENAME_EXCHANGE) != 0) return -EINVAL;
  return target().rename_at(from_dir, from, to_dir, to, flags);
}
int FaultEnv::access_at(int dir, const std::string& name, int mode) {
  VESKORN_ENTER("access", at_path(dir, name));
  return target().access_at(dir, name, mode);
}
int FaultEnv::read_table(const std::string& path, std::string* out) {
  VESKORN_ENTER("read_table", path);
  for (const auto& [p, content] : tables_) {
    if (p == path) {
      *out = content;
      return 0;
    }
  }
  // Once one table is set, the system's tables are out of reach: a path not in the set is reported
  // as missing.
  if (!tables_.empty()) return -ENOENT;
  return target().read_table(path, out);
}

void FaultEnv::advance_ns(std::int64_t ns) {
  mono_ += ns;
  // The nanoseconds are summed apart so that they can carry: from 900,000,000, advancing by
  // 1,300,000,000 gives a total of 1,200,000,000, hence two seconds more and 200,000,000 left.
  std::int64_t total = std::int64_t{wall_.tv_nsec} + ns % 1000000000;
  wall_.tv_sec += ns / 1000000000 + total / 1000000000;
  wall_.tv_nsec = static_cast<long>(total % 1000000000);
}
timespec FaultEnv::now() { return fake_clock_ ? wall_ : target().now(); }
std::int64_t FaultEnv::monotonic_ns() { return fake_clock_ ? mono_ : target().monotonic_ns(); }
void FaultEnv::sleep_ns(std::int64_t ns) {
  slept_ += ns;
  ++sleep_count_;
  if (fake_clock_) {
    advance_ns(ns);
  } else {
    target().sleep_ns(ns);
  }
}

int FaultEnv::open_terminal() { return terminal_ ? 1000 : -ENXIO; }
ssize_t FaultEnv::terminal_write(int, const void* buf, size_t n) {
  // With room for 5 bytes, a write of 8 keeps 5 and returns 5, and the next one gets EAGAIN.
  if (room_limited_) {
    if (room_ == 0) return -EAGAIN;
    n = std::min(n, room_);
    room_ -= n;
  }
  terminal_out_.append(static_cast<const char*>(buf), n);
  return static_cast<ssize_t>(n);
}
bool FaultEnv::terminal_foreground(int) { return foreground_; }
bool FaultEnv::terminal_size(int, int* rows, int* cols) {
  *rows = rows_;
  *cols = cols_;
  return true;
}
void FaultEnv::write_stderr(const std::string& text) { stderr_out_ += text; }
bool FaultEnv::stderr_is_controlling_terminal() { return terminal_ && stderr_on_terminal_; }
int FaultEnv::write_stdout(const std::string& text) {
  if (stdout_errno_ != 0) return -stdout_errno_;
  stdout_out_ += text;
  return 0;
}
bool FaultEnv::stdout_is_terminal() { return stdout_terminal_; }

}  // namespace veskorn
