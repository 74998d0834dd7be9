// An environment over another: every call goes on to the target unchanged.
// A double that changes a few calls (the dry run's, the tests' fault
// injector) derives from it and overrides only those.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "files/env.h"

namespace veskorn {

// Each call is handed to the target with its arguments as they came, and its result, a short count
// or -errno included, comes back as it is, with no retry. The forwards go to the target and not
// through this object, so an override changes only direct calls to itself. A derived class that
// hands out descriptors of its own must therefore also override the calls that can receive them,
// or the target gets a number it never gave out.
class EnvWrapper : public Env {
 public:
  // The target is neither copied nor owned: it must outlive the wrapper.
  explicit EnvWrapper(Env& target) : target_(target) {}
  // To put one wrapper over another, pass the inner one as an Env&. Passed as an EnvWrapper, it
  // matches this deleted copy better than the constructor above.
  EnvWrapper(const EnvWrapper&) = delete;
  EnvWrapper& operator=(const EnvWrapper&) = delete;

  // The environment the calls go on to.
  Env& target() const { return target_; }

  ssize_t read(int fd, void* buf, size_t n) override { return target_.read(fd, buf, n); }
  ssize_t pread(int fd, void* buf, size_t n, off_t at) override { return target_.pread(fd, buf, n, at); }
  ssize_t write(int fd, const void* buf, size_t n) override { return target_.write(fd, buf, n); }
  off_t seek(int fd, off_t at, int whence) override { return target_.seek(fd, at, whence); }
  int truncate(int fd, off_t length) override { return target_.truncate(fd, length); }
  int fstat(int fd, FileInfo* out) override { return target_.fstat(fd, out); }
  int close(int fd) override { return target_.close(fd); }
  int fsync(int fd) override { return target_.fsync(fd); }
  int fchmod(int fd, mode_t mode) override { return target_.fchmod(fd, mode); }
  int fchown(int fd, uid_t uid, gid_t gid) override { return target_.fchown(fd, uid, gid); }
  int lock(int fd) override { return target_.lock(fd); }
  int duplicate(int fd) override { return target_.duplicate(fd); }
  int set_append(int fd) override { return target_.set_append(fd); }
  int set_lease(int fd, int type) override { return target_.set_lease(fd, type); }
  int get_lease(int fd) override { return target_.get_lease(fd); }
  int get_xattr(int fd, const std::string& name, std::string* out) override {
    return target_.get_xattr(fd, name, out);
  }
  int set_xattr(int fd, const std::string& name, const std::string& value) override {
    return target_.set_xattr(fd, name, value);
  }
  int remove_xattr(int fd, const std::string& name) override { return target_.remove_xattr(fd, name); }

  int open_at(int dir, const std::string& name, int flags, mode_t mode) override {
    return target_.open_at(dir, name, flags, mode);
  }
  int read_link_at(int dir, const std::string& name, std::string* out) override {
    return target_.read_link_at(dir, name, out);
  }
  int unlink_at(int dir, const std::string& name) override { return target_.unlink_at(dir, name); }
  // A caller that falls back from RENAME_EXCHANGE to flags 0 makes two separate calls here, so an
  // override that counts or fails renames sees both.
  int rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to,
                unsigned flags) override {
    return target_.rename_at(from_dir, from, to_dir, to, flags);
  }
  int link_at(int fd, int dir, const std::string& name) override { return target_.link_at(fd, dir, name); }
  uid_t effective_uid() override { return target_.effective_uid(); }
  // The answer is about the target's files: a name that exists only in a derived class's own
  // records is not found here.
  int access_at(int dir, const std::string& name, int mode) override { return target_.access_at(dir, name, mode); }

  int list_dir_at(int dir, std::vector<DirEntry>* out) override { return target_.list_dir_at(dir, out); }
  int read_table(const std::string& path, std::string* out) override { return target_.read_table(path, out); }

  int random(void* buf, size_t n) override { return target_.random(buf, n); }

  timespec now() override { return target_.now(); }
  std::int64_t monotonic_ns() override { return target_.monotonic_ns(); }
  // An override that returns at once does not move the target's clock: after a sleep of 2000000000
  // ns, monotonic_ns would show almost no time gone.
  void sleep_ns(std::int64_t ns) override { target_.sleep_ns(ns); }

  int open_terminal() override { return target_.open_terminal(); }
  ssize_t terminal_write(int fd, const void* buf, size_t n) override { return target_.terminal_write(fd, buf, n); }
  bool terminal_foreground(int fd) override { return target_.terminal_foreground(fd); }
  bool terminal_size(int fd, int* rows, int* cols) override { return target_.terminal_size(fd, rows, cols); }
  void write_stderr(const std::string& text) override { target_.write_stderr(text); }
  bool stderr_is_controlling_terminal() override { return target_.stderr_is_controlling_terminal(); }
  // Env has a body for this call that says false. Without this forward a wrapper would say false
  // even over a target that says true.
  bool owns_signals() override { return target_.owns_signals(); }
  // Forwarded although Env has a default, so that a target with its own local time is asked.
  void local_time(time_t seconds, struct tm* out) override { target_.local_time(seconds, out); }
  int write_stdout(const std::string& text) override { return target_.write_stdout(text); }
  bool stdout_is_terminal() override { return target_.stdout_is_terminal(); }

  // Signal handlers come through here too. The forward adds just one virtual call, with no
  // allocation or lock, and an override must keep to that.
  int signal_action(int sig, const struct sigaction* act, struct sigaction* old) override {
    return target_.signal_action(sig, act, old);
  }
  int signal_mask(int how, const sigset_t& set, sigset_t* before) override {
    return target_.signal_mask(how, set, before);
  }
  int raise_signal(int sig) override { return target_.raise_signal(sig); }

 private:
  Env& target_;
};

}  // namespace veskorn
