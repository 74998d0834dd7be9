// A file area as a board keeps it while the clean-up runs as root: a list
// directory that a board user (nobody) may write, a search directory, a
// private root file outside the area (the victim), and the checks that a run
// read, wrote, emptied or handed out nothing it should not have, whatever
// the board user planted beforehand or swapped in meanwhile.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace veskorn::testing {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

// Runs `act` in a child process as nobody:nogroup with no supplementary
// groups; true when the child got there and `act` returned true.
bool as_nobody(const std::function<bool()>& act);

// A process of nobody that opened (creating them 0666 when missing) the
// given paths and keeps them open until it is destroyed; root reaches the
// files behind its descriptors through /proc.
class NobodyHolder {
 public:
  explicit NobodyHolder(const std::vector<std::string>& paths);
  ~NobodyHolder();
  NobodyHolder(const NobodyHolder&) = delete;
  NobodyHolder& operator=(const NobodyHolder&) = delete;
  bool ok() const { return ok_; }
  // The held file `i`: its inode, and what can be read through it now.
  ino_t inode(size_t i) const;
  std::string read(size_t i) const;

 private:
  std::string fd_path(size_t i) const;
  pid_t pid_ = -1;
  int release_ = -1;  // the write end the holder waits on
  std::vector<int> fds_;
  bool ok_ = false;
};

struct RunOptions {
  std::string config = "veskorn.cfg";
  double timeout_s = 30;
  mode_t umask = 022;
  bool limit_file_size = false;
  unsigned long file_size_limit = 0;
  bool stderr_reader_gone = false;  // standard error a pipe whose reader has gone
  // On a terminal nobody looks at: each missing file's beep holds the run.
  bool on_terminal = false;
  bool dry_run = false;             // -n before the configuration's name
};

struct AttackRun {
  int status = -1;  // exit status, or 128 + signal
  bool timed_out = false;
  std::string err;
  std::string out;  // standard output: the dry run's report
};

// Starts the real program as root in `dir`, in a session of its own (no
// controlling terminal), standard input from /dev/null, with the default
// actions of SIGPIPE and SIGXFSZ restored; finish() waits for it within its
// time bound.
class RootRun {
 public:
  RootRun(const std::string& dir, const RunOptions& options = {});
  ~RootRun();
  RootRun(const RootRun&) = delete;
  RootRun& operator=(const RootRun&) = delete;
  AttackRun finish();

 private:
  TempDir out_;  // first: the paths below lie in it
  pid_t pid_ = -1;
  double timeout_s_;
  std::string err_path_;
  std::string out_path_;
  bool finished_ = false;
};
AttackRun run_as_root(const std::string& dir, const RunOptions& options = {});

struct FileState {
  bool exists = false;
  mode_t mode = 0;  // type and permission bits, not followed
  uid_t uid = 0;
  gid_t gid = 0;
  ino_t ino = 0;
  dev_t rdev = 0;
  std::string content;  // regular files only
};
FileState file_state(const std::string& path);
bool operator==(const FileState& a, const FileState& b);
std::string describe(const FileState& s);

// Layout: <tmp>/area (root 0755) holding lists/ (owned by nobody, 0755
// unless a mode is given), files/ (root 0755) and the configuration (root
// 0600); <tmp>/victim (root 0600) outside the area.
class AttackArea {
 public:
  explicit AttackArea(mode_t lists_mode = 0755, uid_t lists_owner = kNobody);
  const std::string& dir() const { return area_; }
  std::string operator/(const std::string& name) const { return area_ + "/" + name; }
  const std::string& tmp() const { return tmp_.path(); }
  const std::string& victim() const { return victim_; }
  const std::string& victim_text() const { return victim_text_; }

  // Writes a file in the area (relative name) owned by `uid`:`gid` with `mode`.
  std::string put(const std::string& name, const std::string& content, mode_t mode = 0644, uid_t uid = 0,
                  gid_t gid = 0) const;
  void config(const std::vector<std::string>& lines, mode_t mode = 0600) const;
  // A list in lists/ and what its lines are, for the checks.
  void list(const std::string& base, const std::vector<std::string>& lines, mode_t mode = 0644, uid_t uid = 0,
            gid_t gid = 0);
  // Lines checked as a list's, for a list laid out some other way (a link).
  void track(const std::string& base, const std::vector<std::string>& lines) { lists_.push_back({base, lines}); }
  // A private root file outside the area, whose lines must never reach a
  // board user; returns its path.
  std::string secret(const std::string& name, const std::string& content, mode_t mode = 0600);

  // The checks made after every case: the victim (and every secret) keeps
  // its bytes, owner and mode; no line of them is readable by nobody
  // anywhere in the area; every line of every list is still in the list or
  // its bad list.
  void expect_safe() const;

 private:
  TempDir tmp_;
  std::string area_;
  std::string victim_;
  std::string victim_text_;
  struct Secret {
    std::string path;
    FileState state;
  };
  std::vector<Secret> secrets_;
  struct List {
    std::string base;
    std::vector<std::string> lines;
  };
  std::vector<List> lists_;
};

// Lines of `text` that nobody can read in some file below `root`: the path
// of the first such file, or "".
std::string readable_by_nobody(const std::string& root, const std::vector<std::string>& lines);

// A block device node that reaches no device (a major number no driver has
// here), so that a write through it harms nothing; "" when none can be made.
std::string make_harmless_block_device(const std::string& path);

}  // namespace veskorn::testing
