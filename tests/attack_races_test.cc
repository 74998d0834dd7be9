// A root run while others work in the same files: a board user holding the
// outputs open or swapping the good list before its replacement, two list
// files that would share a good list, a list locked by another run, runs of
// two configurations on one list or one log, a log rotated meanwhile; and
// the run's own surroundings: a file-size limit, a standard error nobody
// reads, a configuration whose lock anyone who can read it may hold.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/area.h"
#include "support/attack_area.h"
#include "support/lines.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::AttackArea;
using testing::AttackRun;
using testing::crlf;
using testing::file_state;
using testing::FileState;
using testing::kNobody;
using testing::kNogroup;
using testing::RootRun;
using testing::Lines;

constexpr const char* kNeedsRoot = "needs root: plants are made by an unprivileged user";

// HERE.ZIP and ALSO.ZIP are in files/; GONE.ZIP is not.
const Lines kList = {" about HERE", "HERE.ZIP  a file that is there", " about GONE", "GONE.ZIP  a file that is gone",
                     "ALSO.ZIP  another one"};
const Lines kGood = {" about HERE", "HERE.ZIP  a file that is there", "ALSO.ZIP  another one"};
const Lines kBad = {" about GONE", "GONE.ZIP  a file that is gone"};

void put_files(const AttackArea& area) {
  area.put("files/HERE.ZIP", "x");
  area.put("files/ALSO.ZIP", "x");
}

void expect_stopped(const AttackRun& r, int n, const std::string& list = "lists/AREA1.DIR") {
  ASSERT_FALSE(r.timed_out) << "the run did not end";
  EXPECT_EQ(r.status, n) << r.err;
  const std::string start = "veskorn: " + list + ": Stopping with error " + std::to_string(n);
  EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  if (r.err.size() > start.size()) {
    EXPECT_TRUE(r.err[start.size()] == '\n' || r.err[start.size()] == ':') << r.err;
  }
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool wait_for(const std::function<bool()>& ready, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ready();
}

// The lines of a log that are neither a whole record nor a separator: how
// many, and the first of them; "" when there are none.
std::string broken_records(const std::string& log) {
  size_t count = 0;
  std::string first;
  for (const std::string& line : testing::text_lines(log)) {
    if (testing::is_log_record(line) || testing::is_log_separator(line)) continue;
    if (count++ == 0) first = line;
  }
  return count == 0 ? "" : std::to_string(count) + " broken records, the first: \"" + first + "\"";
}

// A list of `found` entries whose files are in files/ and `missing` entries
// whose files are not, laid out under `tag`.
Lines many_entries(const AttackArea& area, const std::string& tag, int found, int missing) {
  Lines lines;
  for (int i = 0; i < found + missing; ++i) {
    const bool here = i % (found + missing) < found;
    const std::string name = tag + (here ? "F" : "M") + std::to_string(i) + ".ZIP";
    if (here) area.put("files/" + name, "x");
    lines.push_back(name + "  entry " + std::to_string(i) + " of " + tag);
    if (i % 3 == 0) lines.push_back(" more about " + name);
  }
  return lines;
}

// Outputs a board user created beforehand and keeps open: the good list is
// made anew, so nothing reaches the user's descriptor; a bad list of the
// board user's is taken only for the board user's own list.
TEST(AttackRaces, OutputsHeldOpenByABoardUser) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  struct Case {
    const char* what;
    uid_t list_owner;
    int status;
  };
  const Case cases[] = {{"root's private list", 0, 75}, {"the board user's own list", kNobody, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackArea area;
    put_files(area);
    area.list("AREA1", kList, 0600, c.list_owner, c.list_owner == 0 ? 0 : kNogroup);
    area.config({"MS=lists/AREA1", "DI=files/", "OVERWRITE", "QUIET"});
    testing::NobodyHolder held({area / "lists/AREA1.NEW", area / "lists/AREA1.BAD"});
    ASSERT_TRUE(held.ok());
    const ino_t held_new = held.inode(0);

    AttackRun r = testing::run_as_root(area.dir());
    EXPECT_EQ(held.read(0), "") << "the list's lines reached the board user's good list";
    if (exists(area / "lists/AREA1.NEW")) {
      EXPECT_NE(file_state(area / "lists/AREA1.NEW").ino, held_new);
    }
    EXPECT_NE(file_state(area / "lists/AREA1.DIR").ino, held_new) << "the board user's file was put in place";
    if (c.status == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(testing::read_file(area / "lists/AREA1.DIR"), crlf(kGood));
      // The bad list is a new file that took the old one's place with the
      // list: the user's descriptor keeps the old, empty one.
      EXPECT_NE(file_state(area / "lists/AREA1.BAD").ino, held.inode(1));
      EXPECT_EQ(testing::read_file(area / "lists/AREA1.BAD"), crlf(kBad));
      EXPECT_EQ(held.read(1), "");
    } else {
      expect_stopped(r, c.status);
      EXPECT_EQ(held.read(1), "") << "the list's lines reached the board user's bad list";
      EXPECT_EQ(testing::read_file(area / "lists/AREA1.DIR"), crlf(kList));
    }
    area.expect_safe();
  }
}

// Between the pass and the replacement the board user renames something of
// its own over the good list: the replacement sees the name no longer names
// the file the pass wrote and puts nothing in place.
struct Swap {
  const char* name;
  bool link;  // a link to root's private file, or a file of the board user's
};

void PrintTo(const Swap& s, std::ostream* os) { *os << s.name; }

class AttackSwap : public ::testing::TestWithParam<Swap> {};

TEST_P(AttackSwap, GoodListSwappedBeforeItsReplacementIsNotPutInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  AttackArea area;
  put_files(area);
  area.list("AREA1", kList);
  // Six missing files, each holding the run 0.44 s on its terminal, after
  // AREA1's pass.
  Lines second;
  for (int i = 0; i < 6; ++i) second.push_back("LOST" + std::to_string(i) + ".ZIP  gone");
  second.push_back("HERE.ZIP  there");
  area.list("AREA2", second);
  area.config({"MS=lists/AREA1", "MS=lists/AREA2", "DI=files/", "OVERWRITE"});
  const FileState list_before = file_state(area / "lists/AREA1.DIR");
  const FileState second_before = file_state(area / "lists/AREA2.DIR");
  const std::string text = "NOBODY.ZIP  the board user's text\r\n";

  testing::RunOptions on_terminal;
  on_terminal.on_terminal = true;
  RootRun run(area.dir(), on_terminal);
  ASSERT_TRUE(wait_for([&] { return exists(area / "lists/AREA2.NEW"); }, 10)) << "the second pass never began";
  const std::string own = area / "lists/mine.tmp";
  const std::string good = area / "lists/AREA1.NEW";
  ASSERT_TRUE(testing::as_nobody([&] {
    if (GetParam().link) {
      if (::symlink(area.victim().c_str(), own.c_str()) != 0) return false;
    } else {
      int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
      ::close(fd);
    }
    return ::rename(own.c_str(), good.c_str()) == 0;
  }));
  ASSERT_TRUE(exists(area / "lists/AREA2.NEW")) << "the swap came after the replacement";

  expect_stopped(run.finish(), 70);
  EXPECT_TRUE(file_state(area / "lists/AREA1.DIR") == list_before) << "the list was replaced";
  EXPECT_TRUE(file_state(area / "lists/AREA2.DIR") == second_before) << "a list after it was replaced";
  EXPECT_EQ(testing::read_file(area / "lists/AREA1.DIR").find("NOBODY.ZIP"), std::string::npos);
  area.expect_safe();
}

INSTANTIATE_TEST_SUITE_P(AttackRaces, AttackSwap,
                         ::testing::Values(Swap{"LinkToAPrivateFile", true}, Swap{"BoardUsersOwnFile", false}),
                         [](const ::testing::TestParamInfo<Swap>& info) { return std::string(info.param.name); });

// Lays out lists/<base>.DIR and lists/<base>.dir for the first base name
// whose .dir comes first in directory order, so that the configured
// "lists/<lower base>" names the .dir by the letter-case rule (the first
// entry that differs only in case). Returns the base, or "".
std::string lay_out_pair(AttackArea& area, const Lines& upper, const Lines& lower) {
  for (int i = 1; i < 40; ++i) {
    const std::string base = "AREA" + std::to_string(i);
    area.put("lists/" + base + ".DIR", crlf(upper));
    area.put("lists/" + base + ".dir", crlf(lower));
    std::string first;
    DIR* d = ::opendir((area / "lists").c_str());
    for (dirent* e; d != nullptr && (e = ::readdir(d)) != nullptr;) {
      if (::strcasecmp(e->d_name, (base + ".DIR").c_str()) == 0) {
        first = e->d_name;
        break;
      }
    }
    if (d != nullptr) ::closedir(d);
    if (first == base + ".dir") {
      area.track(base, upper);
      return base;
    }
    std::filesystem::remove(area / ("lists/" + base + ".DIR"));
    std::filesystem::remove(area / ("lists/" + base + ".dir"));
  }
  return "";
}

// Two list files whose good lists would be one file: the second stops at
// its start and neither list loses a line.
TEST(AttackRaces, TwoListsSharingAGoodListStopAtTheSecond) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const Lines other = {"ALSO.ZIP  the other list's entry", "OTHER.ZIP  gone too"};
  for (const char* mode : {"OVERWRITE", "APPEND"}) {
    SCOPED_TRACE(mode);
    AttackArea area;
    put_files(area);
    const std::string base = lay_out_pair(area, kList, other);
    ASSERT_NE(base, "") << "no name pair found whose lower-case list comes first";
    std::string lower = base;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    area.config({"MS=lists/" + base, "MS=lists/" + lower, "DI=files/", mode, "QUIET"});

    expect_stopped(testing::run_as_root(area.dir()), 70, "lists/" + lower + ".DIR");
    EXPECT_EQ(testing::read_file(area / ("lists/" + base + ".DIR")), crlf(kList));
    EXPECT_EQ(testing::read_file(area / ("lists/" + base + ".dir")), crlf(other));
    EXPECT_EQ(testing::read_file(area / ("lists/" + base + ".NEW")), crlf(kGood));
    // Not replaced: the bad list the run made for the first list goes again.
    EXPECT_FALSE(exists(area / ("lists/" + base + ".BAD")));
    area.expect_safe();
  }
}

// Another run (of another configuration) holds the list: this run leaves
// it alone at its start.
TEST(AttackRaces, ListLockedByAnotherRunIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  AttackArea area;
  put_files(area);
  area.list("AREA1", kList);
  area.config({"MS=lists/AREA1", "DI=files/", "OVERWRITE", "QUIET"});
  const FileState before = file_state(area / "lists/AREA1.DIR");
  int fd = ::open((area / "lists/AREA1.DIR").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  AttackRun r = testing::run_as_root(area.dir());
  ::close(fd);
  expect_stopped(r, 70);
  EXPECT_TRUE(file_state(area / "lists/AREA1.DIR") == before) << "the list changed";
  EXPECT_FALSE(exists(area / "lists/AREA1.NEW")) << "a good list was opened";
  area.expect_safe();
}

// Two configurations naming one list, started together again and again:
// one cleans it, the other cleans it after or stops with 70; the list is
// always the old one or the cleaned one, and no line is lost.
TEST(AttackRaces, TwoConfigurationsOnOneListStartedTogether) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    AttackArea area;
    const Lines list = many_entries(area, "R", 1500, 700);
    Lines good;
    for (size_t i = 0; i < list.size(); ++i) {
      // Master list: continuation lines go with the file line below them.
      const std::string& line = list[i];
      if (line[0] == ' ') continue;
      if (line.find("RF") == 0) {
        if (i > 0 && list[i - 1][0] == ' ') good.push_back(list[i - 1]);
        good.push_back(line);
      }
    }
    area.list("AREA1", list);
    for (const char* cfg : {"one.cfg", "two.cfg"}) {
      area.put(cfg, crlf({"MS=lists/AREA1", "DI=files/", "APPEND", "QUIET"}), 0600);
    }
    testing::RunOptions one, two;
    one.config = "one.cfg";
    two.config = "two.cfg";
    RootRun first(area.dir(), one);
    RootRun second(area.dir(), two);
    AttackRun a = first.finish();
    AttackRun b = second.finish();
    for (const AttackRun* r : {&a, &b}) {
      ASSERT_FALSE(r->timed_out);
      // 70: the other run holds the list; 75: the other run put its list in
      // place between this run's look at the name and its open, and a file
      // swapped under a name is never read.
      EXPECT_TRUE(r->status == 0 || r->status == 70 || r->status == 75) << r->status << " " << r->err;
    }
    // Both may stop only when the one that held the lock found the other
    // still holding the list open at its replacement: the next run cleans it.
    auto lease_refused = [](const AttackRun& r) {
      return r.status == 70 && r.err.find("open in another process") != std::string::npos;
    };
    EXPECT_TRUE(a.status == 0 || b.status == 0 || lease_refused(a) || lease_refused(b))
        << "neither run cleaned the list: " << a.err << " / " << b.err;
    const std::string now = testing::read_file(area / "lists/AREA1.DIR");
    EXPECT_TRUE(now == crlf(good) || now == crlf(list)) << "the list is neither the old nor the cleaned one";
    area.expect_safe();
  }
}

// Two runs appending to one log at once: every record of both is there,
// none written over another, and no hole of zero bytes.
TEST(AttackRaces, TwoRunsAppendingToOneLogKeepEveryRecord) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  AttackArea area;
  // Many missing files: many records, written while the other run writes too.
  const Lines first = many_entries(area, "P", 50, 400);
  const Lines second = many_entries(area, "Q", 50, 400);
  area.put("one.cfg", crlf({"MS=lists/AREA1", "DI=files/", "APPEND", "QUIET", "LOG=shared.log", "LOSS=100"}), 0600);
  area.put("two.cfg", crlf({"MS=lists/AREA2", "DI=files/", "APPEND", "QUIET", "LOG=shared.log", "LOSS=100"}), 0600);
  auto fresh_lists = [&] {
    area.put("lists/AREA1.DIR", crlf(first));
    area.put("lists/AREA2.DIR", crlf(second));
    std::filesystem::remove(area / "lists/AREA1.BAD");
    std::filesystem::remove(area / "lists/AREA2.BAD");
  };
  auto log_size = [&] { return file_state(area / "shared.log").content.size(); };
  testing::RunOptions one, two;
  one.config = "one.cfg";
  two.config = "two.cfg";
  // The records of a part of the log, time stamps set aside, in order of
  // their text: two runs at once write the same records as the two alone.
  auto records = [](const std::string& part) {
    Lines r;
    for (const std::string& line : testing::text_lines(testing::normalise_log(part))) {
      if (!line.empty()) r.push_back(line);
    }
    std::sort(r.begin(), r.end());
    return r;
  };
  // What each run writes to the log alone.
  fresh_lists();
  ASSERT_EQ(testing::run_as_root(area.dir(), one).status, 0);
  const size_t one_alone = log_size();
  fresh_lists();
  ASSERT_EQ(testing::run_as_root(area.dir(), two).status, 0);
  const size_t two_alone = log_size() - one_alone;
  ASSERT_GT(one_alone, 0u);
  const Lines both = records(testing::read_file(area / "shared.log"));
  auto empty_lines = [](const std::string& part) {
    size_t n = 0;
    for (const std::string& line : testing::text_lines(part)) n += line.empty() ? 1 : 0;
    return n;
  };
  const size_t empty_alone = empty_lines(testing::read_file(area / "shared.log"));

  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fresh_lists();
    const size_t before = log_size();
    RootRun a(area.dir(), one);
    RootRun b(area.dir(), two);
    EXPECT_EQ(a.finish().status, 0);
    EXPECT_EQ(b.finish().status, 0);
    const std::string appended = testing::read_file(area / "shared.log").substr(before);
    // A run that opens the log while the other's line is still going in
    // may see an unfinished line and end it: an empty line more, never a
    // record less.
    EXPECT_GE(appended.size(), one_alone + two_alone) << "records were written over each other";
    EXPECT_TRUE(records(appended) == both) << "records lost or written over each other";
    // Anything more than the two runs' bytes is nothing but such line ends.
    const size_t extra = appended.size() - std::min(appended.size(), one_alone + two_alone);
    EXPECT_EQ(extra, 2 * (empty_lines(appended) - std::min(empty_lines(appended), empty_alone)))
        << "more than the two runs' records and the line ends of unfinished lines";
  }
  const std::string log = testing::read_file(area / "shared.log");
  EXPECT_EQ(log.find('\0'), std::string::npos) << "a hole of zero bytes";
  EXPECT_EQ(broken_records(log), "");
  area.track("AREA1", first);
  area.track("AREA2", second);
  area.expect_safe();
}

// A rotation that empties the log while a run appends to it (copytruncate):
// the run's next records start at the new end, with no hole before them.
TEST(AttackRaces, LogTruncatedByARotationGetsNoHole) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  AttackArea area;
  put_files(area);
  // Not quiet and on a terminal: four missing files hold the run for their
  // beeps.
  area.list("AREA1", {"HERE.ZIP  here", "GONE1.ZIP  gone", "GONE2.ZIP  gone", "GONE3.ZIP  gone", "GONE4.ZIP  gone"});
  area.config({"MS=lists/AREA1", "DI=files/", "APPEND", "LOG=run.log"});
  std::string old;
  while (old.size() < 65536) old += "  12:00:00 01-01-2026 VESK Killed descr for OLD.ZIP\r\n";
  const std::string log = area.put("run.log", old, 0644);

  testing::RunOptions on_terminal;
  on_terminal.on_terminal = true;
  RootRun run(area.dir(), on_terminal);
  ASSERT_TRUE(wait_for([&] { return testing::read_file(log).find(" VESK processing ", old.size()) != std::string::npos; },
                       10))
      << "the run never reached its list";
  ASSERT_EQ(::truncate(log.c_str(), 0), 0);
  AttackRun r = run.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string now = testing::read_file(log);
  EXPECT_LT(now.size(), old.size()) << "the run went on writing at its old position";
  EXPECT_EQ(now.find('\0'), std::string::npos) << "a hole of zero bytes";
  EXPECT_NE(now.find(" VESK Finished run."), std::string::npos);
  EXPECT_EQ(broken_records(now), "");
  area.expect_safe();
}

// A file-size limit reached at a line's end or within a line: the write
// past it fails and the run stops with 61 instead of being killed.
TEST(AttackLimits, FileSizeLimitStopsTheRunWith61) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  Lines list, good;
  for (int i = 0; i < 8; ++i) {
    list.push_back("KEEP" + std::to_string(i) + ".ZIP  a file that is there");
    good.push_back(list.back());
  }
  list.push_back("X.ZIP");  // missing: a bad list far below the limit
  const size_t boundary = crlf({good[0], good[1], good[2]}).size();
  struct Case {
    const char* what;
    size_t limit;
  };
  const Case cases[] = {{"at a line's end", boundary}, {"within a line", boundary + 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackArea area;
    for (int i = 0; i < 8; ++i) area.put("files/KEEP" + std::to_string(i) + ".ZIP", "x");
    area.list("AREA1", list);
    area.config({"MS=lists/AREA1", "DI=files/", "OVERWRITE", "QUIET"});
    testing::RunOptions options;
    options.limit_file_size = true;
    options.file_size_limit = c.limit;

    AttackRun r = testing::run_as_root(area.dir(), options);
    EXPECT_NE(r.status, 128 + SIGXFSZ) << "killed by the file-size limit's signal";
    expect_stopped(r, 61);
    EXPECT_EQ(testing::read_file(area / "lists/AREA1.DIR"), crlf(list));
    area.expect_safe();
  }
}

// Standard error a pipe whose reader has gone: the run still ends with its
// run error, not by SIGPIPE.
TEST(AttackLimits, StandardErrorWithNoReaderKeepsTheRunError) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  struct Case {
    const char* what;
    const char* config;  // the configuration file's name given to the run
  };
  const Case cases[] = {{"a missing list (the Stopper)", "veskorn.cfg"},
                        {"a missing configuration (the fatal report)", "missing.cfg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackArea area;
    area.config({"MS=lists/MISSING", "DI=files/", "OVERWRITE", "QUIET"});
    testing::RunOptions options;
    options.stderr_reader_gone = true;
    options.config = c.config;
    AttackRun r = testing::run_as_root(area.dir(), options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(r.status, 128 + SIGPIPE) << "killed by SIGPIPE";
    EXPECT_EQ(r.status, 53);
    area.expect_safe();
  }
}

// A held lock on a configuration that others may read: anyone who can
// read it could be holding it, and the one stderr line says what to do.
TEST(AttackLimits, LockedConfigurationReadableByOthersSaysChmod600) {
  if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  struct Case {
    mode_t mode;
    bool says_chmod;
  };
  const Case cases[] = {{0644, true}, {0604, true}, {0640, true}, {0600, false}};
  const std::regex said("^veskorn: Error 70 at pgm-ctr: [0-9]+: veskorn\\.cfg: locked; the file is readable by others: "
                        "chmod 600\n$");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    AttackArea area;
    put_files(area);
    area.list("AREA1", kList);
    area.config({"MS=lists/AREA1", "DI=files/", "OVERWRITE", "QUIET"}, c.mode);
    const FileState before = file_state(area / "lists/AREA1.DIR");
    int fd = ::open((area / "veskorn.cfg").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    AttackRun r = testing::run_as_root(area.dir());
    ::close(fd);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 70) << r.err;
    EXPECT_EQ(r.err.rfind("veskorn: Error 70 at pgm-ctr: ", 0), 0u) << r.err;
    if (c.says_chmod) {
      EXPECT_TRUE(std::regex_match(r.err, said)) << r.err;
    } else {
      EXPECT_EQ(r.err.find("readable by others"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(file_state(area / "lists/AREA1.DIR") == before);
    EXPECT_FALSE(exists(area / "lists/AREA1.NEW"));
    area.expect_safe();
  }
}

}  // namespace
}  // namespace veskorn
