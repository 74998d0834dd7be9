// How whole runs end after a run error: the fatal report before any list,
// the Stopper while a list is worked on, the one retry of an FMS list's
// opening, and the lock that keeps a second run off the same configuration.
// With no controlling terminal the end of such a run is one line on
// standard error, and the exit status is the run error's number.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <regex>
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

// The fatal report's line: what scripts match, then the file concerned and
// what went wrong, as `about` says ("NIGHT.CFG: file not found").
bool is_fatal_report(const std::string& err, int number, const std::string& about) {
  const std::string head = "veskorn: Error " + std::to_string(number) + " at pgm-ctr: ";
  if (err.rfind(head, 0) != 0 || !testing::ends_with(err, ": " + about + "\n")) return false;
  const std::string position = err.substr(head.size(), err.size() - head.size() - about.size() - 3);
  return std::regex_match(position, std::regex("[0-9]+"));
}

TEST(RunRecovery, ConfigurationThatCannotBeOpenedGivesTheFatalReportAndTouchesNothing) {
  struct Case {
    std::vector<std::string> args;
    int error;
    const char* about;
  };
  const Case cases[] = {
      {{}, 53, "VESKORN.CFG: file not found"},  // VESKORN.CFG is not there
      {{"night.cfg"}, 53, "night.cfg: file not found"},
      {{"nodir/night.cfg"}, 76, "nodir/night.cfg: directory not found"},
      {{"night*.cfg"}, 64, "night*.cfg: bad file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no argument" : c.args[0]);
    TempDir dir;
    dir.write("lists/M.DIR", crlf({"A.ZIP a"}));
    dir.write("other.cfg", crlf({"MS=lists/M", "OVE", "LOG=clean.log"}));
    const auto result = run_veskorn(dir, c.args);
    EXPECT_EQ(result.status, c.error);
    EXPECT_TRUE(is_fatal_report(result.err, c.error, c.about)) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir.list(), (Lines{"lists", "other.cfg"}));
    EXPECT_EQ(dir.list("lists"), (Lines{"M.DIR"}));
  }
}

TEST(RunRecovery, MissingMasterListStopsTheRunAfterTheListsBeforeIt) {
  TempDir dir;
  dir.write("lists/AREA1.DIR", crlf({"A.ZIP a", "GONE.ZIP g"}));
  dir.write("lists/AREA3.DIR", crlf({"A.ZIP a"}));
  dir.write("files/A.ZIP", "x");
  dir.write("VESKORN.CFG", crlf({"MS=lists/AREA1", "MS=lists/NOPE", "MS=lists/AREA3", "DI=files/", "APP", "QUI",
                                 "LOG=clean.log"}));
  const auto result = run_veskorn(dir);
  EXPECT_EQ(result.status, 53);
  EXPECT_EQ(result.err, "veskorn: lists/NOPE.DIR: Stopping with error 53: lists/NOPE.DIR: file not found\n");
  // The list before keeps its good list; nothing is replaced, so the bad
  // list the run made for it goes again (its line is still in the list);
  // the list after is never opened.
  EXPECT_EQ(dir.list("lists"), (Lines{"AREA1.DIR", "AREA1.NEW", "AREA3.DIR"}));
  EXPECT_EQ(dir.read("lists/AREA1.DIR"), crlf({"A.ZIP a", "GONE.ZIP g"}));
  EXPECT_EQ(dir.read("lists/AREA1.NEW"), crlf({"A.ZIP a"}));
  // The log ends with the last list's records and the record of the stop; no summary.
  const std::string log = normalise_log(dir.read("clean.log"));
  EXPECT_TRUE(ends_with(log, crlf({log_record("  ", " VESK Found  1  valid files."), " ",
                                   log_record("! ", " VESK Stopped with error  53 at lists/NOPE.DIR"), ""})))
      << log;
}

TEST(RunRecovery, MasterListInADirectoryThatDoesNotExistStopsTheRunWith76) {
  TempDir dir;
  dir.write("VESKORN.CFG", crlf({"MS=nodir/AREA1", "FM=nodir/UP", "DI=files/", "APP", "QUI"}));
  const auto result = run_veskorn(dir);
  EXPECT_EQ(result.status, 76);
  EXPECT_EQ(result.err, "veskorn: nodir/AREA1.DIR: Stopping with error 76: nodir/AREA1.DIR: directory not found\n");
  EXPECT_EQ(dir.list(), (Lines{"VESKORN.CFG"}));
}

// The stderr line stands in for the screen: it is written when nothing is
// drawn, which a run in the background of its terminal also draws, and not
// when the screen shows the end.
TEST(RunRecovery, TheStderrLineIsWrittenWhenTheTerminalDoesNotShowTheEnd) {
  struct Case {
    const char* name;
    bool terminal;
    bool foreground;
    bool written;
  };
  const Case cases[] = {
      {"no terminal", false, true, true},
      {"in the terminal's foreground", true, true, false},
      {"in the background of a terminal", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* list : {"MS", "FM"}) {  // the Stopper, then the fatal report after the retry
      SCOPED_TRACE(list);
      TempDir dir;
      dir.write("V.CFG", crlf({std::string(list) + "=" + dir.path() + "/NOPE", "OVE", "QUIET"}));
      FaultEnv env;
      env.use_fake_clock({800000000, 0});
      if (c.terminal) env.give_terminal();
      env.set_foreground(c.foreground);
      EXPECT_EQ(testing::run_in_process(env, {dir / "V.CFG"}), 53);
      if (!c.written) {
        EXPECT_EQ(env.stderr_output(), "");
      } else if (std::string(list) == "MS") {
        EXPECT_EQ(env.stderr_output(), "veskorn: " + dir.path() + "/NOPE.DIR: Stopping with error 53: " + dir.path() +
                                           "/NOPE.DIR: file not found\n");
      } else {
        EXPECT_TRUE(is_fatal_report(env.stderr_output(), 53, dir.path() + "/NOPE.DIR: file not found"))
            << env.stderr_output();
      }
    }
  }
}

// The opening of an FMS list is tried twice, with a beep before each
// attempt; the second failure gives the fatal report, not the Stopper. On a
// terminal, with standard error elsewhere.
TEST(RunRecovery, MissingFmsListGivesTwoBeepsThenTheFatalReport) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "loud");
    TempDir dir;
    dir.write("V.CFG", crlf({"FM=" + dir.path() + "/NOPE", "OVE", quiet ? "QUIET" : "' loud"}));
    FaultEnv env;
    env.use_fake_clock({800000000, 0});
    env.give_terminal();
    env.set_stderr_on_terminal(false);
    EXPECT_EQ(testing::run_in_process(env, {dir / "V.CFG"}), 53);
    EXPECT_TRUE(is_fatal_report(env.stderr_output(), 53, dir.path() + "/NOPE.DIR: file not found"))
        << env.stderr_output();
    EXPECT_EQ(env.sleeps(), quiet ? 0 : 2);
    EXPECT_EQ(env.slept_ns(), quiet ? 0 : 2 * 440'000'000LL);
    EXPECT_EQ(dir.list(), (Lines{"V.CFG"}));
  }
  // The same through the built program.
  TempDir dir;
  dir.write("VESKORN.CFG", crlf({"FM=NOPE", "OVE", "QUI"}));
  const auto result = run_veskorn(dir);
  EXPECT_EQ(result.status, 53);
  EXPECT_TRUE(is_fatal_report(result.err, 53, "NOPE.DIR: file not found")) << result.err;
}

TEST(RunRecovery, WithoutABadListModeAMasterListStopsWith54AfterItsGoodListIsCreated) {
  TempDir dir;
  dir.write("lists/M.DIR", crlf({"A.ZIP a"}));
  dir.write("files/A.ZIP", "x");
  dir.write("VESKORN.CFG", crlf({"MS=lists/M", "FM=lists/F", "DI=files/", "QUI", "LOG=clean.log"}));
  const auto result = run_veskorn(dir);
  EXPECT_EQ(result.status, 54);
  EXPECT_EQ(result.err,
            "veskorn: lists/M.DIR: Stopping with error 54: lists/M.BAD: no bad-list mode: add OVERWRITE or APPEND to "
            "the configuration\n");
  EXPECT_EQ(dir.list("lists"), (Lines{"M.DIR", "M.NEW"}));
  EXPECT_EQ(dir.read("lists/M.NEW"), "");
  EXPECT_EQ(dir.read("lists/M.DIR"), crlf({"A.ZIP a"}));
  // No mode record, and no processing record either: the stop follows the header.
  EXPECT_EQ(normalise_log(dir.read("clean.log")),
            crlf({log_record("  ", " VESK Begun."), log_record("  ", " VESK Master DIR path 1  = lists/M"),
                  log_record("  ", " VESK FMS DIR path 1  = lists/F"), log_record("  ", " VESK Search path 1  = files/"),
                  " ", log_record("! ", " VESK Stopped with error  54 at lists/M.DIR"), ""}));
}

// The retry closes the good list of the failed attempt, so the second
// attempt meets the real cause again (54), not a file number still open (55).
TEST(RunRecovery, WithoutABadListModeAnFmsListGivesTheFatalReportFor54) {
  TempDir dir;
  dir.write("lists/F.DIR", crlf({"A.ZIP a"}));
  dir.write("VESKORN.CFG", crlf({"FM=lists/F", "DI=files/", "QUI"}));
  const auto result = run_veskorn(dir);
  EXPECT_EQ(result.status, 54);
  EXPECT_TRUE(is_fatal_report(result.err, 54,
                              "lists/F.BAD: no bad-list mode: add OVERWRITE or APPEND to the configuration"))
      << result.err;
  EXPECT_EQ(dir.list("lists"), (Lines{"F.DIR", "F.NEW"}));
  EXPECT_EQ(dir.read("lists/F.NEW"), "");
  EXPECT_EQ(dir.read("lists/F.DIR"), crlf({"A.ZIP a"}));
}

// The search is made only as far as the first search path that finds the file.
TEST(RunRecovery, SearchPathNamingAMissingDirectoryStopsTheRunAtTheFirstEntryThatReachesIt) {
  for (const char* key : {"MS=", "FM="}) {
    SCOPED_TRACE(key);
    TempDir dir;
    dir.write("lists/L.DIR", crlf({"A.ZIP a", "B.ZIP b", "C.ZIP c"}));
    dir.write("files/A.ZIP", "x");
    dir.write("files/C.ZIP", "x");
    dir.write("VESKORN.CFG", crlf({std::string(key) + "lists/L", "DI=files/", "DI=nodir/", "OVE", "QUI"}));
    const auto result = run_veskorn(dir);
    EXPECT_EQ(result.status, 76);
    EXPECT_EQ(result.err, "veskorn: lists/L.DIR: Stopping with error 76: nodir/: search directory not found\n");
    EXPECT_EQ(dir.read("lists/L.DIR"), crlf({"A.ZIP a", "B.ZIP b", "C.ZIP c"}));
    // The good list's block not yet written is dropped at the stop: it is never put in place.
    EXPECT_EQ(dir.read("lists/L.NEW"), "");
    EXPECT_FALSE(dir.exists("lists/L.BAD"));
  }
}

// After one retry every later run error gives the fatal report; a run whose
// retry succeeded and that meets no other error ends normally.
TEST(RunRecovery, AfterASuccessfulRetryLaterRunErrorsGiveTheFatalReport) {
  struct Case {
    const char* name;
    std::string search_path;    // relative to the area
    const char* failing_call;   // a later call to fail, or nullptr
    int failing_errno;
    int status;
    std::string about;          // after the area's directory
  };
  const Case cases[] = {
      {"no later error", "files/", nullptr, 0, 0, ""},
      {"a search path that names a missing directory", "nodir/", nullptr, 0, 76, "/nodir/: search directory not found"},
      {"a refused rename in the replacement", "files/", "rename", EACCES, 58, "/lists/F.DIR: the rename was refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("lists/F.DIR", crlf({"A.ZIP a", " a 1"}));
    dir.write("files/A.ZIP", "x");
    dir.write("V.CFG", crlf({"FM=" + dir.path() + "/lists/F", "DI=" + dir.path() + "/" + c.search_path, "OVE", "QUI",
                             "LOG=" + dir.path() + "/clean.log"}));
    FaultEnv env;
    env.use_fake_clock({800000000, 0});
    int opens = 0;
    env.fail_when([&](const std::string& call, const std::string& path) {
      if (call == "open" && ends_with(path, "/lists/F.DIR") && ++opens == 1) return EIO;
      if (c.failing_call != nullptr && call == c.failing_call) return c.failing_errno;
      return 0;
    });
    const int status = testing::run_in_process(env, {dir / "V.CFG"});
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(opens, 2) << "the list was opened a second time";
    const std::string log = normalise_log(dir.read("clean.log"));
    if (c.status == 0) {
      EXPECT_EQ(env.stderr_output(), "");
      EXPECT_EQ(dir.read("lists/F.DIR"), crlf({"A.ZIP a", " a 1"}));
      EXPECT_EQ(dir.list("lists"), (Lines{"F.BAD", "F.DIR"}));
      EXPECT_TRUE(ends_with(log, crlf({log_record("! ", " VESK Finished run."), ""}))) << log;
    } else {
      EXPECT_TRUE(is_fatal_report(env.stderr_output(), c.status, dir.path() + c.about)) << env.stderr_output();
      EXPECT_EQ(dir.read("lists/F.DIR"), crlf({"A.ZIP a", " a 1"}));
      EXPECT_TRUE(dir.exists("lists/F.NEW"));
      EXPECT_EQ(log.find("Finished run."), std::string::npos) << log;
    }
  }
}

TEST(RunRecovery, SecondRunOnALockedConfigurationEndsWith70AndTouchesNothing) {
  TempDir dir;
  dir.write("lists/M.DIR", crlf({"A.ZIP a", "GONE.ZIP g"}));
  dir.write("files/A.ZIP", "x");
  const std::string config = dir.write("VESKORN.CFG", crlf({"MS=lists/M", "DI=files/", "OVE", "QUI", "LOG=clean.log"}));
  ::chmod(config.c_str(), 0600);  // nobody else can hold the lock
  {
    const int fd = ::open(config.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto result = run_veskorn(dir);
    EXPECT_EQ(result.status, 70);
    EXPECT_TRUE(is_fatal_report(result.err, 70, "VESKORN.CFG: locked by another run")) << result.err;
    EXPECT_EQ(dir.list(), (Lines{"VESKORN.CFG", "files", "lists"}));
    EXPECT_EQ(dir.list("lists"), (Lines{"M.DIR"}));
    EXPECT_EQ(dir.read("lists/M.DIR"), crlf({"A.ZIP a", "GONE.ZIP g"}));
    ::close(fd);
  }
  // Once the lock is given back the same area runs.
  const auto result = run_veskorn(dir);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(dir.read("lists/M.DIR"), crlf({"A.ZIP a"}));
}

// Memory that cannot be had (a directory of more files than the address
// space allows an index for) is run error 7 like any other failure: the
// Stopper ends the run, with the lists as they were, before the fatal
// report's place or after it.
TEST(RunRecovery, AFailedAllocationIsRunError7) {
  struct Case {
    const char* name;
    const char* failing_call;
    const char* path_suffix;
    int status;
    bool stopper;
  };
  const Case cases[] = {
      {"indexing a search directory", "list_dir", "/files", 7, true},
      {"reading the configuration", "read", "", 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("lists/M.DIR", crlf({"A.ZIP a", "GONE.ZIP g"}));
    dir.write("files/A.ZIP", "x");
    dir.write("VESKORN.CFG", crlf({"MS=" + dir.path() + "/lists/M", "DI=" + dir.path() + "/files/", "OVE", "QUI"}));
    FaultEnv env;
    env.fail_when([&](const std::string& call, const std::string& path) -> int {
      if (call == c.failing_call && ends_with(path, c.path_suffix)) throw std::bad_alloc();
      return 0;
    });
    EXPECT_EQ(testing::run_in_process(env, {dir / "VESKORN.CFG"}), c.status);
    if (c.stopper) {
      EXPECT_EQ(env.stderr_output(), "veskorn: " + dir.path() + "/lists/M.DIR: Stopping with error 7: " + dir.path() +
                                         "/lists/M.DIR: out of memory\n");
    } else {
      EXPECT_TRUE(is_fatal_report(env.stderr_output(), 7, dir.path() + "/VESKORN.CFG: out of memory"))
          << env.stderr_output();
    }
    EXPECT_EQ(dir.read("lists/M.DIR"), crlf({"A.ZIP a", "GONE.ZIP g"}));
  }
}

}  // namespace
}  // namespace veskorn
