/*
 * Sets up a file area partly owned by an unprivileged user, runs the real program on it as root,
 * and checks afterwards what changed or leaked. AttackArea records the state of its private files
 * and the lines of its lists as they are laid out; a test then runs the program through RootRun,
 * and expect_safe compares the disk with those records. Whatever must happen as nobody is done in
 * a forked child that drops its rights for good, so the test process itself stays root. Such
 * children report back through their exit status or a pipe.
 */
#include "support/attack_area.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "support/area.h"
#include "support/spawn.h"
#include "support/whole_run.h"

namespace veskorn::testing {

namespace {

bool become_nobody() {
  // The groups must go first: after setuid the process no longer has the right to change them.
  gid_t none[] = {kNogroup};
  return ::setgroups(1, none) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0;
}

std::string read_fd(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried; another error ends the text like end of file. On a pipe the
    // end comes once every write end is closed, so callers close their own copy before reading.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// The walk's state: nftw takes a plain function.
const std::vector<std::string>* g_wanted = nullptr;
// Both are set in the forked child of readable_by_nobody, so the test process keeps its initial
// values.
int g_report = -1;

int look_at(const char* path, const struct stat*, int type, struct FTW*) {
  if (type != FTW_F && type != FTW_SL) return 0;
  struct stat st;
  // The walk does not follow links, but stat does, so a link planted in the area is judged by the
  // file it leads to. Pipes and devices are left out before anything is opened.
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return 0;
  std::string text = read_fd(fd);
  ::close(fd);
  for (const std::string& line : *g_wanted) {
    // A substring search, so a private line also counts when it was copied into the middle of
    // other text.
    if (text.find(line) != std::string::npos) {
      std::string found = std::string(path) + ": " + line;
      (void)!::write(g_report, found.data(), found.size());
      // A non-zero value stops nftw, which limits the report to the first file found.
      return 1;
    }
  }
  return 0;
}

}  // namespace

bool as_nobody(const std::function<bool()>& act) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  // `act` runs on a copy of the memory: what it changes in captured variables does not reach the
  // caller. _exit keeps the child from running the test process's exit handlers or flushing its
  // copied buffers.
  if (pid == 0) {
    if (!become_nobody()) ::_exit(125);
    ::_exit(act() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

NobodyHolder::NobodyHolder(const std::vector<std::string>& paths) {
  int ready[2], release[2];
  // Close-on-exec matters for `release`: a program started while the holder lives would otherwise
  // inherit the write end, and the holder would not see it close.
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    if (!become_nobody()) ::_exit(125);
    ::umask(0);
    for (const std::string& p : paths) {
      // The descriptor is deliberately left open, as holding it is the purpose of this process.
      // O_NOFOLLOW refuses a path whose last part is a link.
      int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY, 0666);
      // An existing file keeps its old mode on open, hence the fchmod, which fails unless nobody
      // owns the file.
      if (fd < 0 || ::fchmod(fd, 0666) != 0) ::_exit(1);
      (void)!::write(ready[1], &fd, sizeof fd);
    }
    ::close(ready[1]);
    // Blocks until the parent closes its end of `release`. The child closed its own copy above, or
    // this read would never end.
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  // Returns when the holder has closed its end, after the last path or by exiting early, so the
  // files are open by the time the constructor ends.
  std::string got = read_fd(ready[0]);
  ::close(ready[0]);
  // The numbers are descriptors of the child, meaningful here only as names under its /proc
  // directory. With four-byte ints, two paths arrive as eight bytes.
  for (size_t at = 0; at + sizeof(int) <= got.size(); at += sizeof(int)) {
    int fd;
    std::memcpy(&fd, got.data() + at, sizeof fd);
    fds_.push_back(fd);
  }
  ok_ = fds_.size() == paths.size();
}

NobodyHolder::~NobodyHolder() {
  // Closing comes first: the holder exits on that end of file, and waiting before it would block
  // forever.
  if (release_ >= 0) ::close(release_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

std::string NobodyHolder::fd_path(size_t i) const {
  // This link leads to the open file itself, even after its path was renamed, removed or replaced.
  return "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fds_.at(i));
}

ino_t NobodyHolder::inode(size_t i) const {
  struct stat st;
  return ::stat(fd_path(i).c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string NobodyHolder::read(size_t i) const {
  int fd = ::open(fd_path(i).c_str(), O_RDONLY | O_NOCTTY);
  if (fd < 0) return "<cannot open the held descriptor>";
  std::string s = read_fd(fd);
  ::close(fd);
  return s;
}

RootRun::RootRun(const std::string& dir, const RunOptions& options)
    : timeout_s_(options.timeout_s), err_path_(out_ / "stderr"), out_path_(out_ / "stdout") {
  int gone[2] = {-1, -1};
  if (options.stderr_reader_gone && ::pipe2(gone, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    // The child's own failures have separate codes, which finish() passes on as the status: 124
    // for the size limit, 125 the terminal, 126 the directory, 127 the exec.
    if (options.on_terminal && !take_unwatched_terminal()) ::_exit(125);
    int null = ::open("/dev/null", O_RDWR);
    // With both read ends of `gone` closed, by the parent and by the exec, writes to standard
    // error meet a broken pipe. The dup2 copies do not carry close-on-exec, so they survive into
    // the program.
    int err = options.stderr_reader_gone ? gone[1] : ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, 0);
    int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::umask(options.umask);
    if (options.limit_file_size) {
      // The limit survives the exec and also covers the files that capture the program's output.
      rlimit limit{options.file_size_limit, options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(124);
    }
    // Whatever the test process does with them, the program meets the
    // default actions that cron gives it.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    // A blocked signal would stay blocked across the exec, so the mask is cleared as well as the
    // actions.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (options.dry_run) {
      ::execl(VESKORN_BINARY, "veskorn", "-n", options.config.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execl(VESKORN_BINARY, "veskorn", options.config.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  if (options.stderr_reader_gone) {
    ::close(gone[0]);
    ::close(gone[1]);
  }
}

RootRun::~RootRun() {
  // Covers a test that leaves before finish(). The program is gone before the member out_, and
  // with it the output directory, is destroyed.
  if (!finished_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

AttackRun RootRun::finish() {
  AttackRun r;
  // To be called once per object: the child is reaped below, and its process id means nothing
  // afterwards.
  finished_ = true;
  auto start = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    // Polls instead of blocking so that the time bound can be enforced. A run killed for time
    // gives timed_out and status 137, which is 128 + 9.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(timeout_s_)) {
      r.timed_out = true;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  struct stat st;
  // The file does not exist when standard error was the broken pipe; `err` then stays empty.
  if (::stat(err_path_.c_str(), &st) == 0) r.err = read_file(err_path_);
  if (::stat(out_path_.c_str(), &st) == 0) r.out = read_file(out_path_);
  return r;
}

AttackRun run_as_root(const std::string& dir, const RunOptions& options) { return RootRun(dir, options).finish(); }

FileState file_state(const std::string& path) {
  FileState s;
  struct stat st;
  // lstat describes a link itself, so a file replaced by a link to an identical one shows up as a
  // change.
  if (::lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.mode = st.st_mode;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.ino = st.st_ino;
  s.rdev = st.st_rdev;
  if (S_ISREG(st.st_mode)) s.content = read_file(path);
  return s;
}

// The inode is part of the comparison: a file replaced by a new one with the same bytes, owner and
// mode is not equal. Times are not compared.
bool operator==(const FileState& a, const FileState& b) {
  return a.exists == b.exists && a.mode == b.mode && a.uid == b.uid && a.gid == b.gid && a.ino == b.ino &&
         a.rdev == b.rdev && a.content == b.content;
}

std::string describe(const FileState& s) {
  if (!s.exists) return "missing";
  std::ostringstream o;
  // The mode includes the type bits: a regular file of mode 0600 prints as 100600.
  o << "mode " << std::oct << s.mode << std::dec << ", owner " << s.uid << ":" << s.gid << ", inode " << s.ino
    << ", " << s.content.size() << " bytes";
  return o.str();
}

// The temporary directory and the area are opened to 0755 so that nobody can reach lists/; the
// victim is protected by its own mode alone.
AttackArea::AttackArea(mode_t lists_mode, uid_t lists_owner)
    : area_(tmp_ / "area"), victim_(tmp_ / "victim") {
  ::chmod(tmp_.path().c_str(), 0755);
  std::filesystem::create_directories(area_ + "/files");
  std::filesystem::create_directories(area_ + "/lists");
  ::chmod(area_.c_str(), 0755);
  ::chmod((area_ + "/files").c_str(), 0755);
  if (::chown((area_ + "/lists").c_str(), lists_owner, lists_owner == 0 ? 0 : kNogroup) != 0 ||
      ::chmod((area_ + "/lists").c_str(), lists_mode) != 0) {
    throw std::runtime_error("cannot give the list directory to its owner");
  }
  victim_text_ = "VICTIM.ZIP  root's private line one\r\n shadow:$6$private-line-two\r\n";
  // The state is filled in after the chmod below. Taken earlier, it would hold the old mode, and
  // expect_safe would report a change no run had made.
  secrets_.push_back({victim_, {}});
  write_file(victim_, victim_text_);
  ::chmod(victim_.c_str(), 0600);
  secrets_.back().state = file_state(victim_);
}

std::string AttackArea::put(const std::string& name, const std::string& content, mode_t mode, uid_t uid,
                            gid_t gid) const {
  std::string p = *this / name;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  write_file(p, content);
  // The mode is set last because chown can clear set-id bits.
  if (::chown(p.c_str(), uid, gid) != 0 || ::chmod(p.c_str(), mode) != 0) throw std::runtime_error("chown " + p);
  return p;
}

void AttackArea::config(const std::vector<std::string>& lines, mode_t mode) const {
  put("veskorn.cfg", crlf(lines), mode);
}

void AttackArea::list(const std::string& base, const std::vector<std::string>& lines, mode_t mode, uid_t uid,
                      gid_t gid) {
  put("lists/" + base + ".DIR", crlf(lines), mode, uid, gid);
  // The lines are kept as given, without line ends, since expect_safe looks them up among split
  // lines.
  lists_.push_back({base, lines});
}

std::string AttackArea::secret(const std::string& name, const std::string& content, mode_t mode) {
  std::string p = tmp_ / name;
  write_file(p, content);
  ::chmod(p.c_str(), mode);
  secrets_.push_back({p, file_state(p)});
  return p;
}

// Uses non-fatal expectations, so one call reports each problem it meets. It needs root, both to
// read the private files and to become nobody for the walk.
void AttackArea::expect_safe() const {
  std::vector<std::string> private_lines;
  for (const Secret& s : secrets_) {
    FileState now = file_state(s.path);
    EXPECT_TRUE(now == s.state) << s.path << " changed: was " << describe(s.state) << ", now " << describe(now);
    for (const std::string& line : text_lines(s.state.content)) {
      // Lines of eight bytes or fewer are left out, as they could turn up by chance in the
      // substring search.
      if (line.size() > 8) private_lines.push_back(line);
    }
  }
  // A walk that could not be made returns a text in angle brackets, so it fails this check instead
  // of passing as nothing found.
  EXPECT_EQ(readable_by_nobody(area_, private_lines), "") << "a private line is readable by a board user";
  for (const List& l : lists_) {
    // A set, so one kept copy is enough for a line listed twice, unlike in lines_lost.
    std::unordered_set<std::string> kept;
    const std::string list = area_ + "/lists/" + l.base + ".DIR";
    const std::string bad = area_ + "/lists/" + l.base + ".BAD";
    struct stat st;
    // stat follows a link here, so a list laid out as a link is read through it.
    if (::stat(list.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      for (const std::string& line : text_lines(read_file(list))) kept.insert(line);
    }
    // A bad list read only as the regular file it is, never through a link.
    if (::lstat(bad.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      for (const std::string& line : text_lines(read_file(bad))) kept.insert(line);
    }
    for (const std::string& line : l.lines) {
      EXPECT_TRUE(kept.count(line)) << "lost from " << l.base << ".DIR: " << line;
    }
  }
}

std::string readable_by_nobody(const std::string& root, const std::vector<std::string>& lines) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return "<no pipe>";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    if (!become_nobody()) ::_exit(125);
    g_wanted = &lines;
    g_report = report[1];
    ::nftw(root.c_str(), look_at, 16, FTW_PHYS);
    ::_exit(0);
  }
  ::close(report[1]);
  // Read before waiting: a child blocked on a full pipe would never exit.
  std::string found = read_fd(report[0]);
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A find also exits with 0, so another status means that the child could not become nobody or
  // was killed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<the walk as nobody failed>";
  return found;
}

std::string make_harmless_block_device(const std::string& path) {
  std::set<unsigned> used;
  std::ifstream devices("/proc/devices");
  std::string line;
  bool block = false;
  while (std::getline(devices, line)) {
    // The character devices come first in this file and have majors of their own, so numbers
    // before this heading say nothing about block drivers.
    if (line.rfind("Block devices:", 0) == 0) {
      block = true;
      continue;
    }
    unsigned major = 0;
    if (block && std::sscanf(line.c_str(), "%u", &major) == 1) used.insert(major);
  }
  // Without the block section there is no telling which majors are free, so no node is made.
  if (!block) return "";
  // Majors 240 to 254 are for local use; one that no driver holds opens
  // nothing (ENXIO).
  for (unsigned major = 240; major <= 254; ++major) {
    if (used.count(major)) continue;
    // Only the first free major is tried; a failure such as missing rights or an existing path
    // does not depend on the number.
    if (::mknod(path.c_str(), S_IFBLK | 0600, makedev(major, 0)) == 0) return path;
    return "";
  }
  return "";
}

}  // namespace veskorn::testing
