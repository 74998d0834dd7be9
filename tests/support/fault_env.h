// A test double for Env: passes calls to a base environment (the real one by
// default), counts and records the file and directory calls, fails a chosen
// one with a chosen errno, keeps a fake clock whose sleeps cost nothing, and
// stands in for the controlling terminal and standard error.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/env_wrapper.h"

namespace veskorn {

class FaultEnv : public EnvWrapper {
 public:
  explicit FaultEnv(Env& base = real_env());

  // Fails file/directory call number k (counted from 1 over all such calls)
  // with errno err. k = 0 fails nothing.
  void fail_call(long k, int err) {
    fail_at_ = k;
    fail_errno_ = err;
  }
  // Fails every call for which the predicate returns a non-zero errno; gets
  // the call's name ("open", "write" ...) and its path ("" for fd calls).
  void fail_when(std::function<int(const std::string& call, const std::string& path)> pred) {
    fail_when_ = std::move(pred);
  }
  // Makes write number k (counted over writes only) take only `bytes` bytes.
  void short_write(long k, size_t bytes) {
    short_write_at_ = k;
    short_write_bytes_ = bytes;
  }
  // A file system without the exchange of two names: a rename that asks
  // for it fails with EINVAL, as such a system answers.
  void without_rename_exchange() { no_exchange_ = true; }
  // The path a descriptor was opened with through this double ("" when unknown);
  // `fd_text` is the path a descriptor call hands the predicates.
  std::string path_of(const std::string& fd_text) const;
  long file_calls() const { return calls_; }
  long writes() const { return writes_; }
  bool fault_fired() const { return fired_; }
  const std::vector<std::string>& log() const { return log_; }  // "open path", "write fd" ...
  // A file or directory call as recorded, for tests that look for one by
  // what it is rather than by its line in log(): its name ("open",
  // "lookup", "write", "close" ...); the descriptor it works on (-1 for a
  // call that names a path); the path it names, or for a descriptor the
  // path it was opened with through this double ("" when unknown); and a
  // rename's new path.
  struct Call {
    std::string kind;
    int fd = -1;
    std::string path;
    std::string to;
  };
  // Every recorded call, in step with log().
  const std::vector<Call>& calls() const { return recorded_; }
  // The number (counted from 1, as fail_call counts while the log has not
  // been cleared) of the first call after call number `after` that `match`
  // accepts; 0 when none does.
  long first_call(const std::function<bool(const Call&)>& match, long after = 0) const;
  // Files created through this double (an exclusive or an unnamed open), and
  // the steps taken on one of them before the access ACL it may have
  // inherited was removed: "write <path>", "fchmod <path>", "close <path>".
  long creations() const { return creations_; }
  const std::vector<std::string>& unsettled_steps() const { return unsettled_; }
  void clear_log() {
    log_.clear();
    recorded_.clear();
  }

  // Fake clock: wall clock and monotonic clock both advance only by sleeps
  // and by advance().
  void use_fake_clock(timespec wall_start) {
    fake_clock_ = true;
    wall_ = wall_start;
  }
  void advance_ns(std::int64_t ns);
  std::int64_t slept_ns() const { return slept_; }
  long sleeps() const { return sleep_count_; }

  // Terminal: none unless enabled; what is written to it is kept.
  void give_terminal(int rows = 25, int cols = 80) {
    terminal_ = true;
    rows_ = rows;
    cols_ = cols;
  }
  void set_foreground(bool fg) { foreground_ = fg; }
  // Lets the run install its signal handlers in this process, as a real run does.
  void use_process_signals() { process_signals_ = true; }
  bool owns_signals() override { return process_signals_; }
  // A terminal that takes no output (stopped, or its reader gone quiet): it
  // takes `bytes` more, then every write gives EAGAIN until it is given more
  // room (give_terminal_room) or the limit is lifted.
  void limit_terminal_room(size_t bytes) {
    room_limited_ = true;
    room_ = bytes;
  }
  void give_terminal_room(size_t bytes) { room_ += bytes; }
  void lift_terminal_room_limit() { room_limited_ = false; }
  const std::string& terminal_output() const { return terminal_out_; }
  const std::string& stderr_output() const { return stderr_out_; }
  const std::string& stdout_output() const { return stdout_out_; }
  void set_stdout_terminal(bool terminal) { stdout_terminal_ = terminal; }
  // Standard error: the terminal given (the default) or elsewhere (a file,
  // a pipe, another terminal).
  void set_stderr_on_terminal(bool on) { stderr_on_terminal_ = on; }
  // Standard output that takes nothing: every write fails with `err`.
  void fail_stdout(int err) { stdout_errno_ = err; }

  ssize_t read(int fd, void* buf, size_t n) override;
  ssize_t pread(int fd, void* buf, size_t n, off_t at) override;
  ssize_t write(int fd, const void* buf, size_t n) override;
  off_t seek(int fd, off_t at, int whence) override;
  int truncate(int fd, off_t length) override;
  int fstat(int fd, FileInfo* out) override;
  int close(int fd) override;
  int fsync(int fd) override;
  int fchmod(int fd, mode_t mode) override;
  int fchown(int fd, uid_t uid, gid_t gid) override;
  int lock(int fd) override;
  int set_lease(int fd, int type) override;
  int get_lease(int fd) override;
  int duplicate(int fd) override;
  int set_append(int fd) override;
  int get_xattr(int fd, const std::string& name, std::string* out) override;
  int set_xattr(int fd, const std::string& name, const std::string& value) override;
  int remove_xattr(int fd, const std::string& name) override;
  int open_at(int dir, const std::string& name, int flags, mode_t mode) override;
  int read_link_at(int dir, const std::string& name, std::string* out) override;
  int unlink_at(int dir, const std::string& name) override;
  int access_at(int dir, const std::string& name, int mode) override;
  int rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to, unsigned flags) override;
  int link_at(int fd, int dir, const std::string& name) override;
  int list_dir_at(int dir, std::vector<DirEntry>* out) override;
  int read_table(const std::string& path, std::string* out) override;

  timespec now() override;
  std::int64_t monotonic_ns() override;
  void sleep_ns(std::int64_t ns) override;

  int open_terminal() override;
  ssize_t terminal_write(int fd, const void* buf, size_t n) override;
  bool terminal_foreground(int fd) override;
  bool terminal_size(int fd, int* rows, int* cols) override;
  void write_stderr(const std::string& text) override;
  bool stderr_is_controlling_terminal() override;
  int write_stdout(const std::string& text) override;
  bool stdout_is_terminal() override;

  // A file system without leases: every lease is refused with EINVAL, as
  // on NFS. A run in this process that takes a real lease would be stopped
  // by its own test's opens of the list.
  void without_leases() { leases_ = false; }

  // Tables handed out instead of the system's (for /etc/fstab and mountinfo).
  void set_table(const std::string& path, std::string content) { tables_.emplace_back(path, std::move(content)); }

 private:
  // Counts a file/directory call; returns -errno when it is to fail.
  // `text` is what the log and the predicates get after the call's name.
  int enter(const char* call, const std::string& path);
  int enter_fd(const char* call, int fd);
  int record(Call call, const std::string& text);
  // The path a descriptor-relative call names, for the log and the predicates.
  std::string at_path(int dir, const std::string& name) const;

  std::map<int, std::string> fd_paths_;  // directories opened through this double
  void note_creation(int fd, int flags, const std::string& path);
  void note_unsettled(const char* call, int fd);
  std::map<int, std::string> fresh_;  // created, the inherited ACL not yet removed
  long creations_ = 0;
  std::vector<std::string> unsettled_;

  long calls_ = 0;
  long writes_ = 0;
  long fail_at_ = 0;
  int fail_errno_ = 0;
  bool fired_ = false;
  bool no_exchange_ = false;
  long short_write_at_ = 0;
  size_t short_write_bytes_ = 0;
  std::function<int(const std::string&, const std::string&)> fail_when_;
  std::vector<std::string> log_;
  std::vector<Call> recorded_;
  bool fake_clock_ = false;
  timespec wall_{};
  std::int64_t mono_ = 1'000'000'000;
  std::int64_t slept_ = 0;
  long sleep_count_ = 0;
  bool terminal_ = false;
  bool foreground_ = true;
  bool process_signals_ = false;
  bool leases_ = true;
  int rows_ = 25, cols_ = 80;
  bool room_limited_ = false;
  size_t room_ = 0;
  std::string terminal_out_;
  std::string stderr_out_;
  std::string stdout_out_;
  bool stdout_terminal_ = false;
  bool stderr_on_terminal_ = true;
  int stdout_errno_ = 0;
  std::vector<std::pair<std::string, std::string>> tables_;
};

}  // namespace veskorn
