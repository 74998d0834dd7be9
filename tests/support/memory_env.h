// A small environment held in memory, for the fuzz targets and in-process
// tests: one flat directory "." of regular files (and, as on Linux, each
// open descriptor's own name under /proc/self/fd, through which the dry
// run opens a file again), no terminal, a clock that stands still.
// Fast enough for hundreds of thousands of runs a second, and nothing on
// disk changes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "files/env.h"

namespace veskorn::testing {

class MemoryEnv : public Env {
 public:
  std::map<std::string, std::string> files;

  ssize_t read(int fd, void* buf, size_t n) override {
    Open* o = find(fd);
    if (o == nullptr) return -EBADF;
    const std::string& data = data_of(*o);
    size_t at = static_cast<size_t>(o->pos);
    size_t take = at >= data.size() ? 0 : std::min(n, data.size() - at);
    std::memcpy(buf, data.data() + at, take);
    o->pos += static_cast<off_t>(take);
    return static_cast<ssize_t>(take);
  }
  ssize_t pread(int fd, void* buf, size_t n, off_t at) override {
    Open* o = find(fd);
    if (o == nullptr) return -EBADF;
    const std::string& data = data_of(*o);
    size_t from = static_cast<size_t>(at);
    size_t take = from >= data.size() ? 0 : std::min(n, data.size() - from);
    std::memcpy(buf, data.data() + from, take);
    return static_cast<ssize_t>(take);
  }
  ssize_t write(int fd, const void* buf, size_t n) override {
    Open* o = find(fd);
    if (o == nullptr) return -EBADF;
    std::string& data = data_of(*o);
    size_t at = static_cast<size_t>(o->pos);
    if (data.size() < at + n) data.resize(at + n);
    std::memcpy(data.data() + at, buf, n);
    o->pos += static_cast<off_t>(n);
    return static_cast<ssize_t>(n);
  }
  off_t seek(int fd, off_t at, int whence) override {
    Open* o = find(fd);
    if (o == nullptr) return -EBADF;
    if (whence == SEEK_SET) o->pos = at;
    if (whence == SEEK_CUR) o->pos += at;
    if (whence == SEEK_END) o->pos = static_cast<off_t>(data_of(*o).size()) + at;
    return o->pos;
  }
  int truncate(int fd, off_t length) override {
    Open* o = find(fd);
    if (o == nullptr) return -EBADF;
    data_of(*o).resize(static_cast<size_t>(length));
    return 0;
  }
  int fstat(int fd, FileInfo* out) override {
    if (fd == kDirFd) return path_info(".", out);
    Open* o = find(fd);
    if (o == nullptr) return -EBADF;
    if (o->detached) {
      *out = FileInfo{};
      out->dev = 1;
      out->ino = o->ino;
      out->mode = S_IFREG | 0644;
      out->size = static_cast<off_t>(data_of(*o).size());
      return 0;
    }
    return info(o->name, out);
  }
  int close(int fd) override { return fd == kDirFd || open_.erase(fd) == 1 ? 0 : -EBADF; }
  int fsync(int) override { return 0; }
  int fchmod(int, mode_t) override { return 0; }
  int fchown(int, uid_t, gid_t) override { return 0; }
  int lock(int) override { return 0; }
  int set_lease(int, int) override { return -EINVAL; }  // as on a file system without leases
  int get_lease(int) override { return -EINVAL; }
  int duplicate(int fd) override {
    if (fd == kDirFd) return kDirFd;
    Open* o = find(fd);
    if (o == nullptr) return -EBADF;
    int copy = next_fd_++;
    open_[copy] = *o;
    return copy;
  }
  int set_append(int) override { return 0; }
  int get_xattr(int, const std::string&, std::string*) override { return -ENODATA; }
  int set_xattr(int, const std::string&, const std::string&) override { return 0; }
  int remove_xattr(int, const std::string&) override { return -ENODATA; }
  // The one directory "." opens as a descriptor of its own; names relative
  // to it are names in it.
  int open_at(int dir, const std::string& name, int flags, mode_t) override {
    // A descriptor's own name, as Linux gives it: the file it is open on.
    if (dir == kHere && name.rfind(kProcFd, 0) == 0) return reopen(std::atoi(name.c_str() + kProcFd.size()), flags);
    if (dir != kHere && dir != kDirFd) return -EBADF;
    // Files with no name are not kept: the run makes named ones instead.
    if ((flags & O_TMPFILE) == O_TMPFILE) return -EOPNOTSUPP;
    if (is_dir(name) || name == "/") {
      if (name == "/") return -EACCES;
      return kDirFd;
    }
    if ((flags & O_PATH) != 0) {
      if (files.count(base(name)) == 0) return -ENOENT;
      int fd = next_fd_++;
      open_[fd] = Open{base(name), 0};
      return fd;
    }
    return open_name(name, flags);
  }
  int read_link_at(int, const std::string&, std::string*) override { return -EINVAL; }
  int unlink_at(int, const std::string& name) override { return unlink_name(name); }
  int rename_at(int, const std::string& from, int, const std::string& to, unsigned flags) override {
    if (flags == RENAME_NOREPLACE) {
      if (files.count(base(to)) != 0) return -EEXIST;
      return rename_names(from, to);
    }
    if (flags != 0) return -EINVAL;
    return rename_names(from, to);
  }
  int link_at(int, int, const std::string&) override { return -EOPNOTSUPP; }
  // The same names in every run, so that a fuzz input behaves the same each time.
  int random(void* buf, size_t n) override {
    auto* at = static_cast<unsigned char*>(buf);
    for (size_t i = 0; i < n; ++i) {
      random_state_ = random_state_ * 1103515245 + 12345;
      at[i] = static_cast<unsigned char>(random_state_ >> 16);
    }
    return 0;
  }
  uid_t effective_uid() override { return 0; }
  int access_at(int, const std::string&, int) override { return 0; }

  int list_dir_at(int dir, std::vector<DirEntry>* out) override {
    if (dir != kDirFd && dir != kHere) return -ENOTDIR;
    out->clear();
    for (const auto& [name, content] : files) out->push_back({name, DT_REG});
    return 0;
  }
  int read_table(const std::string&, std::string*) override { return -ENOENT; }

  timespec now() override { return timespec{0, 0}; }
  std::int64_t monotonic_ns() override { return 0; }
  void sleep_ns(std::int64_t) override {}

  int open_terminal() override { return -ENXIO; }
  ssize_t terminal_write(int, const void*, size_t n) override { return static_cast<ssize_t>(n); }
  bool terminal_foreground(int) override { return false; }
  bool terminal_size(int, int*, int*) override { return false; }
  void write_stderr(const std::string&) override {}
  bool stderr_is_controlling_terminal() override { return false; }
  int write_stdout(const std::string&) override { return 0; }
  bool stdout_is_terminal() override { return false; }

  // A run in memory owns no signals of the process: nothing is changed,
  // and every signal seems to act by default and to be let through.
  int signal_action(int, const struct sigaction*, struct sigaction* old) override {
    if (old != nullptr) {
      *old = {};
      old->sa_handler = SIG_DFL;
      sigemptyset(&old->sa_mask);
    }
    return 0;
  }
  int signal_mask(int, const sigset_t&, sigset_t* before) override {
    if (before != nullptr) sigemptyset(before);
    return 0;
  }
  int raise_signal(int) override { return 0; }

 private:
  int open_name(const std::string& path, int flags) {
    std::string name = base(path);
    if (name.empty()) return -ENOENT;
    auto it = files.find(name);
    if (it == files.end()) {
      if ((flags & O_CREAT) == 0) return -ENOENT;
      it = files.emplace(name, std::string()).first;
    } else if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
      return -EEXIST;
    }
    if ((flags & O_TRUNC) != 0) it->second.clear();
    int fd = next_fd_++;
    open_[fd] = Open{name, 0};
    return fd;
  }
  int unlink_name(const std::string& path) {
    detach(base(path));
    inos_.erase(base(path));
    return files.erase(base(path)) == 1 ? 0 : -ENOENT;
  }
  int rename_names(const std::string& from, const std::string& to) {
    auto it = files.find(base(from));
    if (it == files.end()) return -ENOENT;
    std::string content = std::move(it->second);
    files.erase(it);
    detach(base(to));
    for (auto& [fd, o] : open_) {
      if (!o.detached && o.name == base(from)) o.name = base(to);
    }
    files[base(to)] = std::move(content);
    auto ino = inos_.find(base(from));
    if (ino != inos_.end()) {
      inos_[base(to)] = ino->second;
      inos_.erase(base(from));
    }
    return 0;
  }
  struct Open {
    std::string name;
    off_t pos = 0;
    // The file was renamed over or unlinked while open: it lives on here alone.
    bool detached = false;
    ino_t ino = 0;
  };
  std::string& data_of(Open& o) { return o.detached ? detached_[o.name] : files[o.name]; }
  // Descriptors open on `name` keep the file they opened when the name goes.
  void detach(const std::string& name) {
    auto it = files.find(name);
    if (it == files.end()) return;
    FileInfo was;
    info(name, &was);
    std::string key;
    for (auto& [fd, o] : open_) {
      if (o.detached || o.name != name) continue;
      if (key.empty()) {
        key = std::to_string(next_detached_++);
        detached_[key] = it->second;
      }
      o.name = key;
      o.detached = true;
      o.ino = was.ino;
    }
  }
  static constexpr std::string_view kProcFd = "/proc/self/fd/";
  int reopen(int fd, int flags) {
    Open* o = find(fd);
    if (o == nullptr) return -ENOENT;
    const int copy = next_fd_++;
    open_[copy] = Open{o->name, 0, o->detached, o->ino};
    if ((flags & O_TRUNC) != 0) data_of(open_[copy]).clear();
    return copy;
  }
  std::map<std::string, std::string> detached_;
  long next_detached_ = 0;
  Open* find(int fd) {
    auto it = open_.find(fd);
    return it == open_.end() ? nullptr : &it->second;
  }
  static bool is_dir(const std::string& path) { return path.empty() || path == "." || path == "./"; }
  // The file's name in the one directory: the path less a leading "./";
  // a path into any other directory names nothing.
  static std::string base(const std::string& path) {
    std::string p = path.rfind("./", 0) == 0 ? path.substr(2) : path;
    return p.find('/') == std::string::npos ? p : std::string();
  }
  int info(const std::string& name, FileInfo* out) {
    auto it = files.find(name);
    if (it == files.end()) return -ENOENT;
    *out = FileInfo{};
    out->dev = 1;
    // Inode numbers stay with their file, as on a real file system.
    auto [ino, fresh] = inos_.emplace(name, next_ino_);
    if (fresh) ++next_ino_;
    out->ino = ino->second;
    out->mode = S_IFREG | 0644;
    out->size = static_cast<off_t>(it->second.size());
    return 0;
  }
  int path_info(const std::string& path, FileInfo* out) {
    if (is_dir(path)) {
      *out = FileInfo{};
      out->dev = 1;
      out->ino = 1;
      out->mode = S_IFDIR | 0755;
      return 0;
    }
    std::string name = base(path);
    if (name.empty()) return -ENOENT;
    return info(name, out);
  }

  static constexpr int kDirFd = 1000000;
  unsigned random_state_ = 1;
  int next_fd_ = 3;
  std::map<int, Open> open_;
  std::map<std::string, ino_t> inos_;
  ino_t next_ino_ = 2;
};

}  // namespace veskorn::testing
