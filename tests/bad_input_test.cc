// Bad input gets a clear answer: a configuration, list, log or output list
// that is binary, huge (a 2 GiB sparse file), a directory, a FIFO nobody
// writes to, unreadable, or reached through a loop of symbolic links ends
// the run with its run error, at once, and leaves every file as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "support/spawn.h"
#include "support/area.h"
#include "support/temp_dir.h"

namespace veskorn {
namespace {

constexpr uid_t kNobody = 65534;

// AddressSanitizer reserves far more address space than any limit that
// would catch a reader that takes a huge file whole.
#if defined(__SANITIZE_ADDRESS__)
#define VESKORN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESKORN_UNDER_ASAN 1
#endif
#endif

struct Bounded {
  int status = -1;
  bool timed_out = false;
  double seconds = 0;
  std::string err;
};

// Runs the program on "veskorn.cfg" in `dir` with no controlling terminal,
// at most 1 GiB of address space (unless under AddressSanitizer), as `uid` when it is not 0, and kills it after
// `timeout_s`.
Bounded run_bounded(const std::string& dir, uid_t uid, double timeout_s = 20) {
  testing::TempDir out;
  std::string err_path = out / "stderr";
  // An unprivileged run may not reach the build tree (a checkout in a
  // private directory): it runs a copy of the binary from a directory it can.
  std::string binary = VESKORN_BINARY;
  if (uid != 0) {
    binary = out / "veskorn";
    std::filesystem::copy_file(VESKORN_BINARY, binary);
    ::chmod(out.path().c_str(), 0755);
    ::chmod(binary.c_str(), 0755);
  }
  auto start = std::chrono::steady_clock::now();
  testing::Spawn spawn{dir};
  spawn.err_path = err_path;
  spawn.binary = binary;
  spawn.in_child = [uid] {
#ifndef VESKORN_UNDER_ASAN
    rlimit memory{1ul << 30, 1ul << 30};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    if (uid == 0) return true;
    gid_t none[] = {static_cast<gid_t>(kNobody)};
    return ::setgroups(1, none) == 0 && ::setgid(kNobody) == 0 && ::setuid(uid) == 0;
  };
  const pid_t pid = testing::start_veskorn(spawn);
  Bounded b;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(timeout_s)) {
      b.timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  b.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  b.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  b.err = testing::read_file(err_path);
  return b;
}

// Special files that TempDir cannot write.
void make_sparse(const std::string& path, off_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}
void make_fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }
void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); }
void make_loop(const std::string& path) {
  // path -> path.loop -> path
  ASSERT_EQ(::symlink((path + ".loop").c_str(), path.c_str()), 0);
  ASSERT_EQ(::symlink(path.c_str(), (path + ".loop").c_str()), 0);
}
void make_unreadable(const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0), 0); }

constexpr off_t k2GiB = off_t{2} << 30;

const char* const kConfig = "MS=AREA1\r\nDI=files/\r\nAPPEND\r\nQUIET\r\nLOG=run.log\r\n";
const char* const kList = "A.ZIP  here\r\nB.ZIP  gone\r\n";

TEST(BadInput, EachGetsItsRunErrorAtOnceAndTouchesNothing) {
  struct Case {
    const char* what;
    testing::AreaFiles area;           // laid out first
    std::function<void(const std::string& dir)> make;  // then the special file
    bool as_nobody;
    int status;
    std::string stderr_start;
  };
  const std::string stopper = "veskorn: AREA1.DIR: Stopping with error ";
  const std::string fatal = "veskorn: Error ";
  const testing::AreaFiles plain = {{"files/A.ZIP", "x"}, {"AREA1.DIR", kList}};
  auto with = [&](testing::AreaFiles extra) {
    testing::AreaFiles a = plain;
    for (auto& [k, v] : extra) a[k] = v;
    return a;
  };
  const Case cases[] = {
      {"a 2 GiB sparse configuration: its first line is too long", {},
       [](const std::string& d) { make_sparse(d + "/veskorn.cfg", k2GiB); }, false, 15, fatal + "15 at pgm-ctr: "},
      {"the configuration is a directory", {}, [](const std::string& d) { make_dir(d + "/veskorn.cfg"); }, false, 75,
       fatal + "75 at pgm-ctr: "},
      {"the configuration is a FIFO with no writer", {}, [](const std::string& d) { make_fifo(d + "/veskorn.cfg"); },
       false, 75, fatal + "75 at pgm-ctr: "},
      {"the configuration is unreadable", {{"veskorn.cfg", kConfig}},
       [](const std::string& d) { make_unreadable(d + "/veskorn.cfg"); }, true, 75, fatal + "75 at pgm-ctr: "},
      {"the configuration is a loop of symbolic links", {}, [](const std::string& d) { make_loop(d + "/veskorn.cfg"); },
       false, 76, fatal + "76 at pgm-ctr: "},
      {"a 2 GiB sparse list", with({{"veskorn.cfg", kConfig}}),
       [](const std::string& d) { make_sparse(d + "/AREA1.DIR", k2GiB); }, false, 15, stopper + "15: AREA1.DIR: a line longer than 32,750 characters\n"},
      {"the list is a directory", {{"veskorn.cfg", kConfig}, {"files/A.ZIP", "x"}},
       [](const std::string& d) { make_dir(d + "/AREA1.DIR"); }, false, 75, stopper + "75: AREA1.DIR: a directory, FIFO or socket, not a file\n"},
      {"the list is a FIFO with no writer", {{"veskorn.cfg", kConfig}, {"files/A.ZIP", "x"}},
       [](const std::string& d) { make_fifo(d + "/AREA1.DIR"); }, false, 75, stopper + "75: AREA1.DIR: a directory, FIFO or socket, not a file\n"},
      {"the list is unreadable", with({{"veskorn.cfg", "MS=AREA1\r\nDI=files/\r\nAPPEND\r\nQUIET\r\n"}}),
       [](const std::string& d) { make_unreadable(d + "/AREA1.DIR"); }, true, 75, stopper + "75: AREA1.DIR: access denied\n"},
      {"the list is a loop of symbolic links", {{"veskorn.cfg", kConfig}, {"files/A.ZIP", "x"}},
       [](const std::string& d) { make_loop(d + "/AREA1.DIR"); }, false, 76, stopper + "76: AREA1.DIR: directory not found\n"},
      {"the search path leads through a loop of symbolic links",
       with({{"veskorn.cfg", "MS=AREA1\r\nDI=loop/\r\nAPPEND\r\nQUIET\r\n"}}),
       [](const std::string& d) { make_loop(d + "/loop"); }, false, 76, stopper + "76: loop/: search directory not found\n"},
      {"the log is a directory", with({{"veskorn.cfg", kConfig}}), [](const std::string& d) { make_dir(d + "/run.log"); },
       false, 75, fatal + "75 at pgm-ctr: "},
      {"the log is a FIFO with no reader", with({{"veskorn.cfg", kConfig}}),
       [](const std::string& d) { make_fifo(d + "/run.log"); }, false, 75, fatal + "75 at pgm-ctr: "},
      {"the good list is a FIFO", with({{"veskorn.cfg", kConfig}}),
       [](const std::string& d) { make_fifo(d + "/AREA1.NEW"); }, false, 75, stopper + "75: AREA1.NEW: a directory, FIFO or socket, not a file\n"},
      {"the bad list is a directory", with({{"veskorn.cfg", kConfig}}),
       [](const std::string& d) { make_dir(d + "/AREA1.BAD"); }, false, 75, stopper + "75: AREA1.BAD: a directory, FIFO or socket, not a file\n"},
      {"the bad list is a loop of symbolic links", with({{"veskorn.cfg", kConfig}}),
       [](const std::string& d) { make_loop(d + "/AREA1.BAD"); }, false, 76, stopper + "76: AREA1.BAD: directory not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const std::string dir = tmp / "area";
    testing::lay_out_area(dir, c.area);
    c.make(dir);
    if (c.as_nobody) {
      ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
      ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    }
    struct stat big;
    bool huge = ::stat((dir + "/AREA1.DIR").c_str(), &big) == 0 && big.st_size == k2GiB;
    struct stat big_cfg;
    bool huge_cfg = ::stat((dir + "/veskorn.cfg").c_str(), &big_cfg) == 0 && big_cfg.st_size == k2GiB;
    testing::AreaFiles before = huge || huge_cfg ? testing::AreaFiles{} : testing::snapshot(dir);

    Bounded r = run_bounded(dir, c.as_nobody ? kNobody : 0);
    ASSERT_FALSE(r.timed_out) << "the run waited";
    EXPECT_LT(r.seconds, 10);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.stderr_start, 0), 0u) << r.err;

    if (huge) {
      // Not read back whole: the list kept its size and holes, and its good
      // list got nothing of it.
      struct stat now;
      ASSERT_EQ(::stat((dir + "/AREA1.DIR").c_str(), &now), 0);
      EXPECT_EQ(now.st_size, k2GiB);
      EXPECT_EQ(now.st_ino, big.st_ino);
      continue;
    }
    if (huge_cfg) {
      // Nothing but the configuration is there, and nothing was created.
      EXPECT_EQ(tmp.list("area"), std::vector<std::string>{"veskorn.cfg"});
      continue;
    }
    testing::AreaFiles after = testing::snapshot(dir);
    for (const auto& [name, content] : before) {
      auto now = after.find(name);
      EXPECT_TRUE(now != after.end() && now->second == content) << name << " changed";
    }
    for (const auto& [name, content] : after) {
      if (before.count(name)) continue;
      // The pass may have opened its good and bad lists before the failure.
      if (name == "run.log") {
        EXPECT_EQ(testing::check_appended_log(content), "");
        continue;
      }
      bool output = name == "AREA1.NEW" || name == "AREA1.BAD";
      EXPECT_TRUE(output && content.size() < 100) << "created " << name;
    }
  }
}

// A configuration and a list of random bytes: the configuration is lines
// of no effect; the list is read by the line rules, its lines are routed and
// nothing of it is lost, what follows an end mark included.
TEST(BadInput, BinaryConfigurationAndListEndNormallyAndLoseNothing) {
  std::mt19937 random(7);
  auto bytes = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(random() & 0xff);
    return s;
  };
  {
    testing::TempDir tmp;
    const std::string dir = tmp / "area";
    std::string cfg = bytes(8192);
    // No key at a line start by chance.
    for (size_t i = 0; i + 1 < cfg.size(); ++i) {
      if (cfg[i] == '\r' || cfg[i] == '\n') cfg[i + 1] = '#';
    }
    cfg[0] = '#';
    testing::lay_out_area(dir, {{"veskorn.cfg", cfg}});
    testing::AreaFiles before = testing::snapshot(dir);
    Bounded r = run_bounded(dir, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testing::snapshot(dir) == before) << "a file changed";
  }
  {
    testing::TempDir tmp;
    const std::string dir = tmp / "area";
    // Lines of random bytes, then an end mark and more of them.
    std::string list = bytes(150000);
    for (char& c : list) {
      if (c == '\x1a') c = 'x';
    }
    list += bytes(50000);
    testing::lay_out_area(dir, {{"veskorn.cfg", "MS=AREA1\r\nFM=AREA2\r\nDI=files/\r\nOVERWRITE\r\nQUIET\r\nLOSS=100\r\n"},
                                {"files/", ""},
                                {"AREA1.DIR", list},
                                {"AREA2.DIR", list}});
    Bounded r = run_bounded(dir, 0, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* base : {"AREA1", "AREA2"}) {
      std::string now = testing::read_file(dir + "/" + base + ".DIR");
      std::string bad = testing::read_file(dir + "/" + base + ".BAD");
      EXPECT_EQ(testing::lines_lost(testing::text_lines(list), {now, bad}).size(), 0u) << base << ": lines lost";
      // The bytes from the end mark on end the list put in place, unchanged.
      std::string tail = list.substr(list.find('\x1a'));
      ASSERT_GE(now.size(), tail.size());
      EXPECT_TRUE(now.compare(now.size() - tail.size(), tail.size(), tail) == 0) << base << ": the tail changed";
    }
  }
}


// A bad list or log that is the list itself, through a hard or a symbolic
// link or the configuration, is refused as a sharing violation (70) before
// it is opened for writing: the list keeps every line. A good list that is
// a link to the list is only a name: it is removed and the good list created
// anew, so the list is cleaned and loses nothing either.
TEST(BadInput, AnOutputThatIsTheListItselfIsRefused) {
  struct Case {
    const char* what;
    const char* config;
    std::function<void(const std::string& dir)> make;
    std::string stderr_start;  // empty: the run ends normally
    int status = 70;
  };
  const std::string stopper = "veskorn: AREA1.DIR: Stopping with error 70: ";
  const std::string in_use = ": in use by this run, or on a read-only file system\n";
  const std::string fatal = "veskorn: Error 70 at pgm-ctr: ";
  auto hard_link = [](const char* name) {
    return [name](const std::string& d) { ASSERT_EQ(::link((d + "/AREA1.DIR").c_str(), (d + "/" + name).c_str()), 0); };
  };
  auto symbolic_link = [](const char* name) {
    return [name](const std::string& d) { ASSERT_EQ(::symlink("AREA1.DIR", (d + "/" + name).c_str()), 0); };
  };
  auto nothing = [](const std::string&) {};
  const Case cases[] = {
      {"the good list is a hard link to the list", "MS=AREA1\r\nDI=files/\r\nOVERWRITE\r\nQUIET\r\n",
       hard_link("AREA1.NEW"), ""},
      {"the good list is a symbolic link to the list", "FM=AREA1\r\nDI=files/\r\nOVERWRITE\r\nQUIET\r\n",
       symbolic_link("AREA1.NEW"), ""},
      {"the bad list is a symbolic link to the list", "MS=AREA1\r\nDI=files/\r\nOVERWRITE\r\nQUIET\r\n",
       symbolic_link("AREA1.BAD"), stopper + "AREA1.BAD" + in_use},
      // A bad list with a second name is refused before it is written at all.
      {"the bad list in append mode is a hard link to the list", "MS=AREA1\r\nDI=files/\r\nAPPEND\r\nQUIET\r\n",
       hard_link("AREA1.BAD"),
       "veskorn: AREA1.DIR: Stopping with error 75: AREA1.BAD: not a plain file (one link, owned by root or the owner "
       "of its list or configuration)\n",
       75},
      {"the log is the list", "MS=AREA1\r\nDI=files/\r\nAPPEND\r\nQUIET\r\nLOG=AREA1.DIR\r\n", nothing, fatal},
      {"the log is the good list", "MS=AREA1\r\nDI=files/\r\nAPPEND\r\nQUIET\r\nLOG=AREA1.NEW\r\n", nothing,
       stopper + "AREA1.NEW" + in_use},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const std::string dir = tmp / "area";
    testing::lay_out_area(dir, {{"veskorn.cfg", c.config}, {"files/A.ZIP", "x"}, {"AREA1.DIR", kList}});
    c.make(dir);
    const bool log_is_good_list = std::string(c.config).find("LOG=AREA1.NEW") != std::string::npos;
    const std::string old_log = "  12:00:00 01-01-2026 VESK Begun.\r\n\r\n";
    if (log_is_good_list) testing::write_file(dir + "/AREA1.NEW", old_log);
    Bounded r = run_bounded(dir, 0);
    std::string list = tmp.read("area/AREA1.DIR");
    if (c.stderr_start.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(list, "A.ZIP  here\r\n");
      EXPECT_EQ(tmp.read("area/AREA1.BAD"), "B.ZIP  gone\r\n");
      continue;
    }
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.stderr_start, 0), 0u) << r.err;
    // The list is whole; a log that was there keeps its earlier runs.
    EXPECT_EQ(list.compare(0, std::string(kList).size(), kList), 0) << "the list lost lines";
    if (log_is_good_list) {
      EXPECT_EQ(tmp.read("area/AREA1.NEW").compare(0, old_log.size(), old_log), 0) << "the log lost its earlier runs";
    }
  }
}

}  // namespace
}  // namespace veskorn
