// The loss guard: a run whose lists would lose most of their file lines (a
// mistake in the search paths makes every file count as missing) replaces
// no list and stops with run error 79 before the first replacement. Whole
// runs of the built program on real files, and one in this process for the
// run that has already used its retry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/fault_env.h"
#include "support/lines.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::crlf;
using testing::ends_with;
using testing::log_record;
using testing::normalise_log;
using testing::run_veskorn;
using testing::TempDir;
using testing::Lines;
using testing::operator+;

// n file lines "<tag>001.ZIP  about <tag> 1" ..., each followed by `cont`
// continuation lines.
Lines entries(const std::string& tag, int n, int cont = 0) {
  Lines lines;
  for (int i = 1; i <= n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d.ZIP", tag.c_str(), i);
    for (int k = 1; k <= cont; ++k) lines.push_back(" more about " + std::string(name) + " " + std::to_string(k));
    lines.push_back(std::string(name) + "  about " + tag + " " + std::to_string(i));
  }
  return lines;
}

Lines headings(int n) {
  Lines lines;
  for (int i = 1; i <= n; ++i) lines.push_back("\\AREA" + std::to_string(i) + "\\ a heading");
  return lines;
}

// The file of each entry's file line.
void make_files(const TempDir& dir, const std::string& tag, int n) {
  dir.mkdir("files");
  for (const std::string& line : entries(tag, n)) dir.write("files/" + line.substr(0, line.find(' ')), "x");
}

std::string loss_words(int lost, int of, int limit) {
  return "would lose " + std::to_string(lost) + " of its " + std::to_string(of) + " file lines, more than LOSS=" +
         std::to_string(limit) + " %; nothing replaced: check the DI= and DRV= lines, or allow it with LOSS=100";
}

std::string stopped_line(const std::string& list, int lost, int of, int limit) {
  return "veskorn: " + list + ": Stopping with error 79: " + list + ": " + loss_words(lost, of, limit) + "\n";
}

// Where the guard draws its line: at least 10 of the list's own file lines
// lost, and more than LOSS percent of them. Entries count, not lines; kept
// headings are not lost and restored entries are not the list's own.
TEST(LossGuard, StopsAListThatWouldLoseTenAndMoreThanItsLimit) {
  struct Case {
    const char* name;
    Lines list;
    int present;       // files "F001.ZIP".. that are there
    Lines extra;       // configuration lines besides MS=, DI=, APPEND and QUIET
    Lines bad;         // the bad list before the run
    int lost, of;      // 0 lost: the run ends normally and replaces the list
    int limit = 50;
  };
  const Case cases[] = {
      {"ten of ten", entries("M", 10), 0, {}, {}, 10, 10},
      {"nine of nine", entries("M", 9), 0, {}, {}, 0, 0},
      {"exactly half of twenty", entries("F", 10) + entries("M", 10), 10, {}, {}, 0, 0},
      {"ten of nineteen, just over half", entries("F", 9) + entries("M", 10), 9, {}, {}, 10, 19},
      {"nine entries of many lines each", entries("M", 9, 4), 0, {}, {}, 0, 0},
      {"LOSS=0: ten of a thousand", entries("F", 990) + entries("M", 10), 990, {"LOSS=0"}, {}, 10, 1000, 0},
      {"LOSS=0: nine lost", entries("F", 5) + entries("M", 9), 5, {"LOSS=0"}, {}, 0, 0},
      {"LOSS=75: fifteen of twenty", entries("F", 5) + entries("M", 15), 5, {"LOSS=75"}, {}, 0, 0},
      {"LOSS=75: sixteen of twenty", entries("F", 4) + entries("M", 16), 4, {"LOSS=75"}, {}, 16, 20, 75},
      {"LOSS=100: everything", entries("M", 40), 0, {"LOSS=100"}, {}, 0, 0},
      {"the last LOSS= line counts", entries("M", 40), 0, {"LOSS=100", "LOSS=99"}, {}, 40, 40, 99},
      {"the last LOSS= line counts, the other way", entries("M", 40), 0, {"LOSS=99", "LOSS=100  "}, {}, 0, 0},
      {"headings that go to the bad list", headings(12) + entries("F", 2), 2, {}, {}, 12, 14},
      {"headings that stay", headings(12) + entries("F", 2), 2, {"HEADINGS"}, {}, 0, 0},
      {"headings that stay are still the list's lines", headings(10) + entries("M", 10), 0, {"HEADINGS"}, {}, 0, 0},
      // Thirty entries come back from the bad list: they do not dilute the loss.
      {"restored entries are not the list's own", entries("M", 10) + entries("F", 2), 32, {"RESTORE"},
       entries("F", 32), 10, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string list = crlf(c.list);
    dir.write("lists/L.DIR", list);
    make_files(dir, "F", c.present);
    if (!c.bad.empty()) dir.write("lists/L.BAD", crlf(c.bad));
    dir.write("VESKORN.CFG", crlf(Lines{"MS=lists/L", "DI=files/", "APPEND", "QUIET", "LOG=clean.log"} + c.extra));
    const auto result = run_veskorn(dir);
    if (c.lost == 0) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_NE(normalise_log(dir.read("clean.log")).find(" VESK Replaced lists/L.DIR with lists/L.NEW"),
                std::string::npos);
      continue;
    }
    EXPECT_EQ(result.status, 79);
    EXPECT_EQ(result.err, stopped_line("lists/L.DIR", c.lost, c.of, c.limit));
    EXPECT_EQ(dir.read("lists/L.DIR"), list) << "the list was replaced";
    const std::string log = normalise_log(dir.read("clean.log"));
    EXPECT_TRUE(ends_with(log, crlf({log_record("! ", " VESK Stopped with error  79 at lists/L.DIR"), ""}))) << log;
    EXPECT_EQ(log.find(" VESK Replaced"), std::string::npos) << log;
  }
}

// Nothing is replaced, not even the lists before the one that loses too
// much; the run names the first such list. Safe mode replaces nothing and
// is never stopped.
TEST(LossGuard, NoListIsReplacedAndTheFirstLosingListIsNamed) {
  struct Case {
    const char* name;
    Lines config;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"the second and third lose", {"MS=lists/A", "MS=lists/B", "FM=lists/C"}, 79,
       stopped_line("lists/B.DIR", 12, 12, 50)},
      {"an FMS list before a master list in the file", {"FM=lists/C", "MS=lists/A"}, 79,
       stopped_line("lists/C.DIR", 30, 30, 50)},
      {"a list named twice", {"MS=lists/A", "MS=lists/B", "MS=lists/B"}, 79, stopped_line("lists/B.DIR", 12, 12, 50)},
      {"safe mode", {"MS=lists/A", "MS=lists/B", "FM=lists/C", "SAFE"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A loses 5 of 20 and would be replaced by a shorter list; B and C lose all.
    const std::string a = crlf(entries("F", 15) + entries("M", 5));
    const std::string b = crlf(entries("M", 12));
    const std::string cc = crlf(entries("N", 10, 2) + entries("O", 20));
    dir.write("lists/A.DIR", a);
    dir.write("lists/B.DIR", b);
    dir.write("lists/C.DIR", cc);
    make_files(dir, "F", 15);
    dir.write("VESKORN.CFG", crlf(c.config + Lines{"DI=files/", "OVERWRITE", "QUIET"}));
    const auto result = run_veskorn(dir);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(dir.read("lists/A.DIR"), a);
    EXPECT_EQ(dir.read("lists/B.DIR"), b);
    EXPECT_EQ(dir.read("lists/C.DIR"), cc);
  }
}

// The dry run says which lists the guard keeps and why the run would stop,
// (a list named twice once), with the real run's exit status, and changes
// nothing.
TEST(LossGuard, TheDryRunReportsEachListKeptAndTheStop) {
  TempDir dir;
  dir.write("lists/A.DIR", crlf(entries("M", 40)));
  dir.write("lists/B.DIR", crlf(entries("F", 9) + entries("M", 11)));
  dir.write("lists/C.DIR", crlf(entries("F", 20) + entries("M", 9)));
  make_files(dir, "F", 20);
  dir.write("VESKORN.CFG", crlf({"MS=lists/A", "FM=lists/B", "MS=lists/C", "MS=lists/A", "DI=files/", "OVE", "QUI", "LOSS=54"}));
  ::chmod((dir / "VESKORN.CFG").c_str(), 0600);
  const auto dry = run_veskorn(dir, {"-n"});
  EXPECT_EQ(dry.status, 79);
  EXPECT_EQ(dry.err, "");
  EXPECT_EQ(dir.list("lists"), (Lines{"A.DIR", "B.DIR", "C.DIR"}));
  Lines report;
  for (size_t at = 0; at < dry.out.size();) {
    const size_t end = dry.out.find('\n', at);
    const std::string line = dry.out.substr(at, end - at);
    if (line.rfind("REPLACE ", 0) == 0 || line.rfind("STOP ", 0) == 0 || line.rfind("WARN ", 0) == 0) {
      report.push_back(line);
    }
    at = end + 1;
  }
  EXPECT_EQ(report, (Lines{
                        "REPLACE lists/A.DIR no would lose 40 of 40 file lines (LOSS=54)",
                        "REPLACE lists/B.DIR no would lose 11 of 20 file lines (LOSS=54)",
                        "STOP 79 lists/A.DIR: " + loss_words(40, 40, 54),
                        "WARN list lists/A.DIR is configured more than once",
                        "WARN list lists/A.DIR would lose 40 of its 40 file lines",
                        "WARN list lists/B.DIR would lose 11 of its 20 file lines",
                    }))
      << dry.out;
  const auto real = run_veskorn(dir);
  EXPECT_EQ(real.status, dry.status);
  EXPECT_EQ(real.err, stopped_line("lists/A.DIR", 40, 40, 54));
}

// A LOSS= value that is no whole number from 0 to 100 ends the run before
// anything, as every mistake in the configuration's lines does.
TEST(LossGuard, AnotherLossValueIsAMistakeInTheConfiguration) {
  for (const char* value : {"LOSS=", "LOSS=101", "LOSS=-5", "LOSS=half", "LOSS= 50", "LOSS=50%"}) {
    SCOPED_TRACE(value);
    TempDir dir;
    dir.write("lists/M.DIR", crlf(entries("F", 3)));
    make_files(dir, "F", 3);
    dir.write("VESKORN.CFG", crlf({"MS=lists/M", "DI=files/", "OVE", "QUI", value, "LOG=clean.log"}));
    const auto result = run_veskorn(dir);
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.err, "veskorn: Error 5 at pgm-ctr: 805: VESKORN.CFG: LOSS= takes a whole number from 0 to 100\n");
    EXPECT_EQ(dir.list(), (Lines{"VESKORN.CFG", "files", "lists"}));
    EXPECT_EQ(dir.list("lists"), (Lines{"M.DIR"}));
  }
}

// After the FMS pass has used its one retry the guard's stop is the fatal
// report, as every later run error is.
TEST(LossGuard, AfterARetryTheStopIsTheFatalReport) {
  TempDir dir;
  const std::string list = crlf(entries("M", 12));
  dir.write("lists/F.DIR", list);
  dir.mkdir("files");
  dir.write("V.CFG", crlf({"FM=" + dir.path() + "/lists/F", "DI=" + dir.path() + "/files/", "OVE", "QUI",
                           "LOG=" + dir.path() + "/clean.log"}));
  FaultEnv env;
  env.use_fake_clock({800000000, 0});
  int opens = 0;
  env.fail_when([&](const std::string& call, const std::string& path) {
    return call == "open" && ends_with(path, "/lists/F.DIR") && ++opens == 1 ? EIO : 0;
  });
  EXPECT_EQ(testing::run_in_process(env, {dir / "V.CFG"}), 79);
  EXPECT_EQ(env.stderr_output(), "veskorn: Error 79 at pgm-ctr: 1516: " + dir.path() + "/lists/F.DIR: " +
                                     loss_words(12, 12, 50) + "\n");
  EXPECT_EQ(dir.read("lists/F.DIR"), list);
  const std::string log = normalise_log(dir.read("clean.log"));
  EXPECT_TRUE(ends_with(log, crlf({log_record("! ", " VESK Stopped with error  79 at " + dir.path() + "/lists/F.DIR"),
                                   ""})))
      << log;
}

// A list the board appended to after its pass read it is guarded too: the
// run stops before anything is replaced, whether or not the replacement
// would have found the change, and the appended line stays in the list.
TEST(LossGuard, AListThatChangedAfterItsPassIsGuardedToo) {
  TempDir dir;
  const std::string list = crlf(entries("M", 12));
  const std::string uploaded = "NEW.ZIP  uploaded while the run was on\r\n";
  dir.write("lists/A.DIR", list);
  dir.write("lists/B.DIR", crlf(entries("F", 3)));
  make_files(dir, "F", 3);
  dir.write("V.CFG", crlf({"MS=" + dir.path() + "/lists/A", "FM=" + dir.path() + "/lists/B",
                           "DI=" + dir.path() + "/files/", "APPEND", "QUI"}));
  FaultEnv env;
  bool appended = false;
  env.fail_when([&](const std::string& call, const std::string& path) {
    // While the FMS pass opens its list, the master list has been read.
    if (!appended && call == "open" && ends_with(path, "/lists/B.DIR")) {
      appended = true;
      const int fd = ::open((dir / "lists/A.DIR").c_str(), O_WRONLY | O_APPEND);
      if (fd >= 0) {
        (void)!::write(fd, uploaded.data(), uploaded.size());
        ::close(fd);
      }
    }
    return 0;
  });
  EXPECT_EQ(testing::run_in_process(env, {dir / "V.CFG"}), 79);
  EXPECT_TRUE(appended);
  EXPECT_EQ(env.stderr_output(), stopped_line(dir.path() + "/lists/A.DIR", 12, 12, 50));
  EXPECT_EQ(dir.read("lists/A.DIR"), list + uploaded);
  EXPECT_EQ(dir.read("lists/B.DIR"), crlf(entries("F", 3)));
}

}  // namespace
}  // namespace veskorn
