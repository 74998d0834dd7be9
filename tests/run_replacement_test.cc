// The end of a whole run: each list replaced by its good list in one
// rename, keeping its permissions and its symbolic link, once however often
// it is configured, never when it changed after its pass read it, and with
// the old list still in place whenever a step of the replacement fails.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <thread>
#include <fstream>
#include <map>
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

const Lines kList = {"A.ZIP a", " a 1", "GONE.ZIP g", "B.ZIP b"};
// Where the lines of kList go: a master list and an FMS list differ in where
// the continuation line goes.
const Lines kMasterGood = {"A.ZIP a", "B.ZIP b"};
const Lines kMasterBad = {" a 1", "GONE.ZIP g"};
const Lines kFmsGood = {"A.ZIP a", " a 1", "B.ZIP b"};
const Lines kFmsBad = {"GONE.ZIP g"};

void lay_out(const TempDir& dir, const Lines& config) {
  dir.write("files/A.ZIP", "x");
  dir.write("files/B.ZIP", "x");
  dir.write("VESKORN.CFG", crlf(config));
}

mode_t permissions(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Replacement, SafeModeLeavesTheListsAndKeepsTheirOutputsBeside) {
  TempDir dir;
  dir.write("lists/M.DIR", crlf(kList));
  dir.write("lists/F.DIR", crlf(kList));
  lay_out(dir, {"MS=lists/M", "FM=lists/F", "DI=files/", "OVE", "QUI", "SAFE"});
  const auto result = run_veskorn(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(dir.list("lists"), (Lines{"F.BAD", "F.DIR", "F.NEW", "M.BAD", "M.DIR", "M.NEW"}));
  EXPECT_EQ(dir.read("lists/M.DIR"), crlf(kList));
  EXPECT_EQ(dir.read("lists/F.DIR"), crlf(kList));
  EXPECT_EQ(dir.read("lists/M.NEW"), crlf(kMasterGood));
  EXPECT_EQ(dir.read("lists/M.BAD"), crlf(kMasterBad));
  EXPECT_EQ(dir.read("lists/F.NEW"), crlf(kFmsGood));
  EXPECT_EQ(dir.read("lists/F.BAD"), crlf(kFmsBad));
}

TEST(Replacement, MasterListsAreReplacedBeforeFmsListsInConfigurationOrder) {
  TempDir dir;
  for (const char* name : {"M1", "M2", "F1", "F2"}) dir.write(std::string("lists/") + name + ".DIR", crlf(kList));
  lay_out(dir, {"FM=lists/F1", "MS=lists/M1", "FM=lists/F2", "MS=lists/M2", "DI=files/", "OVE", "QUI",
                "LOG=clean.log"});
  const auto result = run_veskorn(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(dir.list("lists"), (Lines{"F1.BAD", "F1.DIR", "F2.BAD", "F2.DIR", "M1.BAD", "M1.DIR", "M2.BAD", "M2.DIR"}));
  EXPECT_EQ(dir.read("lists/M2.DIR"), crlf(kMasterGood));
  EXPECT_EQ(dir.read("lists/F2.DIR"), crlf(kFmsGood));
  const std::string log = normalise_log(dir.read("clean.log"));
  EXPECT_NE(log.find(crlf({log_record("  ", " VESK Replaced lists/M1.DIR with lists/M1.NEW"),
                           log_record("  ", " VESK Replaced lists/M2.DIR with lists/M2.NEW"),
                           log_record("  ", " VESK Replaced lists/F1.DIR with lists/F1.NEW"),
                           log_record("  ", " VESK Replaced lists/F2.DIR with lists/F2.NEW"),
                           log_record("! ", " VESK Found  8  valid files overall.")})),
            std::string::npos)
      << log;
}

// Both passes process every configured entry; the list is replaced once.
TEST(Replacement, ListConfiguredTwiceIsProcessedTwiceAndReplacedOnce) {
  struct Case {
    const char* name;
    Lines lists;               // configuration lines naming the list
    Lines processing;          // the processing records, in order
    std::string replaced;      // the one replaced record
    Lines good;                // the list put in place: the good list the last entry wrote
    Lines bad;                 // the bad list, appended to by each entry
    bool through_link = false;  // the second entry names lists/L.DIR, a link to the list
    Lines link_good = {};       // through a link: the good list left under the link's name
    Lines link_bad = {};        // and the link's own bad list
  };
  const Case cases[] = {
      {"twice as a master list", {"MS=lists/A", "MS=lists/A"},
       {log_record("! ", " VESK processing lists/A.DIR"), log_record("! ", " VESK processing lists/A.DIR")},
       log_record("  ", " VESK Replaced lists/A.DIR with lists/A.NEW"), kMasterGood, kMasterBad + kMasterBad},
      {"as a master list and, in another case, an FMS list", {"MS=lists/A", "FM=lists/a"},
       {log_record("! ", " VESK processing lists/A.DIR"), log_record("  ", " VESK processing lists/a.DIR")},
       log_record("  ", " VESK Replaced lists/A.DIR with lists/A.NEW"), kFmsGood, kMasterBad + kFmsBad},
      {"twice as an FMS list", {"FM=lists/A", "FM=lists/A"},
       {log_record("  ", " VESK processing lists/A.DIR"), log_record("  ", " VESK processing lists/A.DIR")},
       log_record("  ", " VESK Replaced lists/A.DIR with lists/A.NEW"), kFmsGood, kFmsBad + kFmsBad},
      // Through a link the second entry's good and bad lists take the link's
      // name: the list is replaced by the good list of its first entry's
      // name, and the repeat's, whose replacement is skipped, stays.
      {"again through a symbolic link", {"MS=lists/A", "MS=lists/L"},
       {log_record("! ", " VESK processing lists/A.DIR"), log_record("! ", " VESK processing lists/L.DIR")},
       log_record("  ", " VESK Replaced lists/A.DIR with lists/A.NEW"), kMasterGood, kMasterBad, true, kMasterGood,
       kMasterBad},
      {"as a master list and, through a link, an FMS list", {"MS=lists/A", "FM=lists/L"},
       {log_record("! ", " VESK processing lists/A.DIR"), log_record("  ", " VESK processing lists/L.DIR")},
       log_record("  ", " VESK Replaced lists/A.DIR with lists/A.NEW"), kMasterGood, kMasterBad, true, kFmsGood,
       kFmsBad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("lists/A.DIR", crlf(kList));
    if (c.through_link) {
      ASSERT_EQ(::symlink("A.DIR", (dir / "lists/L.DIR").c_str()), 0);
    }
    Lines config = c.lists;
    config.insert(config.end(), {"DI=files/", "APPEND", "QUI", "LOG=clean.log"});
    lay_out(dir, config);
    const auto result = run_veskorn(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    if (c.through_link) {
      EXPECT_EQ(dir.list("lists"), (Lines{"A.BAD", "A.DIR", "L.BAD", "L.DIR", "L.NEW"}));
      EXPECT_TRUE(std::filesystem::is_symlink(dir / "lists/L.DIR"));
      EXPECT_EQ(dir.read("lists/L.BAD"), crlf(c.link_bad));
      EXPECT_EQ(dir.read("lists/L.NEW"), crlf(c.link_good));
    } else {
      EXPECT_EQ(dir.list("lists"), (Lines{"A.BAD", "A.DIR"}));
    }
    EXPECT_EQ(dir.read("lists/A.DIR"), crlf(c.good));
    EXPECT_EQ(dir.read("lists/A.BAD"), crlf(c.bad));
    const std::string log = normalise_log(dir.read("clean.log"));
    Lines processing, replaced;
    for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = log.substr(start, end - start);
      if (line.find(" VESK processing ") != std::string::npos) processing.push_back(line);
      if (line.find(" VESK Replaced ") != std::string::npos) replaced.push_back(line);
    }
    EXPECT_EQ(processing, c.processing);
    EXPECT_EQ(replaced, Lines{c.replaced});
    // Both entries' found files count.
    EXPECT_NE(log.find(log_record("! ", " VESK Found  4  valid files overall.")), std::string::npos) << log;
  }
}

// A list that is the good or bad list of another list of the run, through
// a link either way round, stops the run with 70 at the second list's
// start: a bad list cleaned as a list would lose the entries it keeps. The
// dry run stops there too.
TEST(Replacement, ListThatIsAnotherListsOutputIsRefusedAtItsStart) {
  struct Case {
    const char* what;
    Lines lists;
    const char* link;         // lists/<link> is made
    const char* target;       // pointing here
    const char* refused;      // the list at whose start the run stops
    bool retried = false;     // in the FMS pass: once more, then the fatal report
  };
  const Case cases[] = {
      {"a master list that is the bad list of the one before", {"MS=lists/A", "MS=lists/B"}, "B.DIR", "A.BAD",
       "lists/B.DIR"},
      {"a master list that is the good list of the one before", {"MS=lists/A", "MS=lists/B"}, "B.DIR", "A.NEW",
       "lists/B.DIR"},
      {"an FMS list that is the bad list of a master list", {"MS=lists/A", "FM=lists/B"}, "B.DIR", "A.BAD",
       "lists/B.DIR", true},
      {"a list whose bad list is the list before", {"MS=lists/B", "MS=lists/A"}, "B.DIR", "A.BAD", "lists/A.DIR"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"OVERWRITE", "APPEND"}) {
      for (bool dry : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + ", " + mode + (dry ? ", dry run" : ""));
        TempDir dir;
        dir.write("lists/A.DIR", crlf(kList));
        dir.write("lists/A.BAD", crlf({"KEPT.ZIP an entry the bad list keeps"}));
        ASSERT_EQ(::symlink(c.target, (dir / "lists/" + c.link).c_str()), 0);
        Lines config = c.lists;
        config.insert(config.end(), {"DI=files/", mode, "QUI"});
        lay_out(dir, config);
        const auto result = dry ? run_veskorn(dir, {"-n", "VESKORN.CFG"}) : run_veskorn(dir);
        EXPECT_EQ(result.status, 70) << result.err;
        if (dry) {
          EXPECT_NE(result.out.find(std::string("STOP 70 ") + c.refused +
                                    ": one list's good or bad list is another list of this run\n"),
                    std::string::npos)
              << result.out;
        } else {
          const std::string words = std::string(c.refused) + ": one list's good or bad list is another list of this run\n";
          EXPECT_EQ(result.err, c.retried ? "veskorn: Error 70 at pgm-ctr: 2020: " + words
                                          : std::string("veskorn: ") + c.refused + ": Stopping with error 70: " + words);
        }
        EXPECT_EQ(dir.read("lists/A.DIR"), crlf(kList));
      }
    }
  }
}

TEST(Replacement, ListThatIsASymbolicLinkStaysALinkAndItsTargetGetsTheNewContent) {
  for (const char* key : {"MS=", "FM="}) {
    for (bool absolute : {false, true}) {
      SCOPED_TRACE(std::string(key) + (absolute ? " absolute link" : " relative link"));
      TempDir dir;
      dir.write("store/REAL.DIR", crlf(kList));
      dir.mkdir("lists");
      const std::string target = absolute ? dir / "store/REAL.DIR" : "../store/REAL.DIR";
      ASSERT_EQ(::symlink(target.c_str(), (dir / "lists/L.DIR").c_str()), 0);
      lay_out(dir, {std::string(key) + "lists/L", "DI=files/", "OVE", "QUI"});
      const auto result = run_veskorn(dir);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_TRUE(std::filesystem::is_symlink(dir / "lists/L.DIR"));
      EXPECT_EQ(std::filesystem::read_symlink(dir / "lists/L.DIR").string(), target);
      EXPECT_EQ(dir.read("store/REAL.DIR"), crlf(key[0] == 'M' ? kMasterGood : kFmsGood));
      EXPECT_EQ(dir.list("store"), (Lines{"REAL.DIR"}));
      EXPECT_EQ(dir.list("lists"), (Lines{"L.BAD", "L.DIR"}));
    }
  }
}

TEST(Replacement, ReplacedListKeepsItsPermissions) {
  for (mode_t mode : {0664, 0640, 0600, 0666, 0604}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string list = dir.write("lists/M.DIR", crlf(kList));
    ASSERT_EQ(::chmod(list.c_str(), mode), 0);
    lay_out(dir, {"MS=lists/M", "DI=files/", "OVE", "QUI"});
    const auto result = run_veskorn(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read("lists/M.DIR"), crlf(kMasterGood));
    EXPECT_EQ(permissions(list), mode);
  }
}

TEST(Replacement, ReadOnlyListIsNotReplaced) {
  TempDir dir;
  const std::string list = dir.write("lists/M.DIR", crlf(kList));
  ASSERT_EQ(::chmod(list.c_str(), 0444), 0);
  lay_out(dir, {"MS=lists/M", "DI=files/", "OVE", "QUI"});
  const auto result = run_veskorn(dir);
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.err,
            "veskorn: lists/M.DIR: Stopping with error 75: lists/M.DIR: read-only: the owner has no write permission\n");
  EXPECT_EQ(dir.read("lists/M.DIR"), crlf(kList));
  EXPECT_EQ(dir.read("lists/M.NEW"), crlf(kMasterGood));
  EXPECT_EQ(permissions(list), 0444u);
}

// The good and bad lists of a read-only list are the run's own files, which
// it writes again: they get the list's bits with its owner's write bit added
// (whatever the umask), so that the next run appends to the bad list, renews
// the good list of a safe run and reopens both for a list named again.
TEST(Replacement, OutputsOfAReadOnlyListDoNotStopTheNextRun) {
  struct Case {
    const char* what;
    mode_t mode;
    Lines config;
    int runs;
    Lines bad;  // after the last run
  };
  const Case cases[] = {
      {"a second safe run", 0444, {"MS=lists/M", "DI=files/", "OVE", "SAFE", "QUI"}, 2, kMasterBad},
      {"an append after a safe run", 0440, {"MS=lists/M", "DI=files/", "APP", "SAFE", "QUI"}, 2,
       kMasterBad + kMasterBad},
      {"a list named again in one safe run", 0400, {"MS=lists/M", "MS=lists/M", "DI=files/", "APP", "SAFE", "QUI"}, 1,
       kMasterBad + kMasterBad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string list = dir.write("lists/M.DIR", crlf(kList));
    ASSERT_EQ(::chmod(list.c_str(), c.mode), 0);
    lay_out(dir, c.config);
    for (int run = 1; run <= c.runs; ++run) {
      SCOPED_TRACE(run);
      const mode_t umask_before = ::umask(run == 1 ? 022 : 077);
      const auto result = run_veskorn(dir);
      ::umask(umask_before);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(permissions(dir / "lists/M.NEW"), c.mode | S_IWUSR);
      EXPECT_EQ(permissions(dir / "lists/M.BAD"), c.mode | S_IWUSR);
    }
    EXPECT_EQ(dir.read("lists/M.DIR"), crlf(kList));
    EXPECT_EQ(permissions(list), c.mode);
    EXPECT_EQ(dir.read("lists/M.NEW"), crlf(kMasterGood));
    EXPECT_EQ(dir.read("lists/M.BAD"), crlf(c.bad));
  }
}

// Every file the run creates (the good and bad lists, the log, the new bad
// list that RESTORE puts in place) has the access ACL it may have inherited
// from its directory removed before its mode is set or a byte is written to
// it, so that a default ACL never opens it to anyone its mode bits keep out.
TEST(NewFiles, EveryFileTheRunCreatesDropsAnInheritedAclBeforeItIsWritten) {
  struct Case {
    const char* what;
    Lines options;
    bool old_bad;  // the bad lists hold an entry whose file is there again
    long creations;
  };
  const Case cases[] = {
      {"overwrite mode", {"OVE"}, false, 5},
      {"append mode, safe", {"APP", "SAFE"}, false, 5},
      {"overwrite mode, RESTORE", {"OVE", "RESTORE"}, true, 7},
      {"append mode, RESTORE", {"APP", "RESTORE"}, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("lists/M.DIR", crlf(kList));
    dir.write("lists/F.DIR", crlf(kList));
    if (c.old_bad) {
      dir.write("files/C.ZIP", "x");
      dir.write("lists/M.BAD", crlf({"C.ZIP c"}));
      dir.write("lists/F.BAD", crlf({"C.ZIP c"}));
    }
    lay_out(dir, Lines{"MS=" + dir.path() + "/lists/M", "FM=" + dir.path() + "/lists/F", "DI=" + dir.path() + "/files/",
                       "QUI", "LOG=" + dir.path() + "/clean.log"} +
                     c.options);
    FaultEnv env;
    ASSERT_EQ(testing::run_in_process(env, {dir / "VESKORN.CFG"}), 0) << env.stderr_output();
    EXPECT_GE(env.creations(), c.creations);
    EXPECT_EQ(env.unsettled_steps(), Lines{});
  }
}

// A board process that has the list open when it is to be replaced (an
// uploader that will append, a reader) could write into the old file once the
// new one has the list's name: the list is not replaced, the run stops with
// 70, the process's later line stays in the list, and the next run cleans it.
// The dry run says the same.
TEST(Replacement, ListOpenInAnotherProcessIsNotReplaced) {
  struct Case {
    const char* what;
    int flags;
    bool writes;
  };
  const Case cases[] = {{"open for append", O_WRONLY | O_APPEND, true}, {"open for reading", O_RDONLY, false}};
  const std::string appended = "LATE.ZIP  written after the run\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string list = dir.write("lists/M.DIR", crlf(kList));
    lay_out(dir, {"MS=lists/M", "DI=files/", "OVE", "QUI"});
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      int fd = ::open(list.c_str(), c.flags);
      char byte = fd >= 0 ? 'y' : 'n';
      if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(2);
      if (c.writes && ::write(fd, appended.data(), appended.size()) != static_cast<ssize_t>(appended.size())) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    const auto dry = run_veskorn(dir, {"-n", "VESKORN.CFG"});
    EXPECT_EQ(dry.status, 70);
    EXPECT_NE(dry.out.find("STOP 70 lists/M.DIR: open in another process; not replaced, the next run cleans it\n"),
              std::string::npos)
        << dry.out;
    const auto result = run_veskorn(dir);
    ASSERT_EQ(::write(go[1], "w", 1), 1);
    int status = -1;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ::close(ready[0]);
    ::close(go[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(result.status, 70);
    EXPECT_EQ(result.err, "veskorn: lists/M.DIR: Stopping with error 70: lists/M.DIR: open in another process; "
                          "not replaced, the next run cleans it\n");
    const std::string held = crlf(kList) + (c.writes ? appended : "");
    EXPECT_EQ(dir.read("lists/M.DIR"), held);

    const auto next = run_veskorn(dir);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(dir.read("lists/M.DIR"), crlf(kMasterGood));
  }
}

// An environment whose list lease is seen broken at its `at`-th look: as when
// another process opens the list just before the exchange, or just after it.
class BrokenLeaseEnv : public FaultEnv {
 public:
  int at = 0;
  int get_lease(int fd) override {
    int r = FaultEnv::get_lease(fd);
    return ++looks_ == at ? F_UNLCK : r;
  }

 private:
  int looks_ = 0;
};

// A lease broken before the exchange, or found broken right after it, leaves
// the old list under its name; where the file system has no leases the run
// goes on as before.
TEST(Replacement, ABrokenLeaseLeavesTheListAndNoLeasesAtAllGoOn) {
  struct Case {
    const char* what;
    int broken_at;  // 0: never
    bool leases;
    int status;
  };
  const Case cases[] = {
      {"broken before the exchange", 1, true, 70},
      {"broken by the time the exchange is made", 2, true, 70},
      {"never broken", 0, true, 0},
      {"a file system without leases", 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string list = dir.write("lists/M.DIR", crlf(kList));
    lay_out(dir, {"MS=" + dir.path() + "/lists/M", "DI=" + dir.path() + "/files/", "OVE", "QUI"});
    BrokenLeaseEnv env;
    env.at = c.broken_at;
    if (!c.leases) env.without_leases();
    const int status = testing::run_in_process(env, {dir / "VESKORN.CFG"});
    EXPECT_EQ(status, c.status) << env.stderr_output();
    const bool asked = std::any_of(env.log().begin(), env.log().end(),
                                   [](const std::string& call) { return call.rfind("set_lease ", 0) == 0; });
    EXPECT_TRUE(asked) << "no lease was asked for";
    if (c.status == 70) {
      EXPECT_EQ(env.stderr_output(), "veskorn: " + list + ": Stopping with error 70: " + list +
                                         ": open in another process; not replaced, the next run cleans it\n");
      EXPECT_EQ(dir.read("lists/M.DIR"), crlf(kList));
    } else {
      EXPECT_EQ(dir.read("lists/M.DIR"), crlf(kMasterGood));
    }
  }
}

// A real open of the list from another thread while the lease is held: the
// open waits, the run sees the break and leaves the list, and the line the
// opener then writes lands in the list.
TEST(Replacement, AnOpenDuringTheLeaseWaitsAndItsLineStaysInTheList) {
  TempDir dir;
  const std::string list = dir.write("lists/M.DIR", crlf(kList));
  lay_out(dir, {"MS=" + dir.path() + "/lists/M", "DI=" + dir.path() + "/files/", "OVE", "QUI"});
  // The break is told to the lease's holder by SIGIO, whose default ends the
  // process; the program ignores it, and so does this test while it runs.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGIO, &ignore, &before), 0);
  const std::string line = "RACE.ZIP  opened while the lease was held\r\n";
  std::thread opener;
  FaultEnv env;
  env.fail_when([&](const std::string& call, const std::string&) {
    if (call == "get_lease" && !opener.joinable()) {
      opener = std::thread([&] {
        int fd = ::open(list.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0) return;
        if (::write(fd, line.data(), line.size()) < 0) ADD_FAILURE() << "the opener's write failed";
        ::close(fd);
      });
      // Long enough for the opener to be waiting on the lease.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  });
  const int status = testing::run_in_process(env, {dir / "VESKORN.CFG"});
  ASSERT_TRUE(opener.joinable());
  opener.join();
  ::sigaction(SIGIO, &before, nullptr);
  EXPECT_EQ(status, 70) << env.stderr_output();
  EXPECT_EQ(dir.read("lists/M.DIR"), crlf(kList) + line);
}

// A list that changed on disk after its pass read it (a board adding uploads
// while the run goes on) is left as it is, so that nothing added is lost.
// The change is made when the FMS pass opens its list, after the master
// list's pass and before its replacement.
TEST(Replacement, ListChangedAfterItsPassIsNotReplaced) {
  struct Case {
    const char* name;
    void (*change)(const std::string& list);
    std::string content;  // the list's content after the change
  };
  const Case cases[] = {
      {"a line appended",
       [](const std::string& list) { std::ofstream(list, std::ios::app | std::ios::binary) << "NEW.ZIP upload\r\n"; },
       crlf(kList) + "NEW.ZIP upload\r\n"},
      {"another file of the same content put in its place",
       [](const std::string& list) {
         testing::write_file(list + ".tmp", crlf(kList));
         ::rename((list + ".tmp").c_str(), list.c_str());
       },
       crlf(kList)},
      // A file system with coarse time stamps, or an appender that sets
      // the time back: only the size tells.
      {"a line appended, its modification time set back",
       [](const std::string& list) {
         struct stat st;
         ASSERT_EQ(::stat(list.c_str(), &st), 0);
         std::ofstream(list, std::ios::app | std::ios::binary) << "NEW.ZIP upload\r\n";
         const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, list.c_str(), times, 0), 0);
       },
       crlf(kList) + "NEW.ZIP upload\r\n"},
      {"its modification time changed",
       [](const std::string& list) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ::utimensat(AT_FDCWD, list.c_str(), times, 0);
       },
       crlf(kList)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string list = dir.write("lists/M.DIR", crlf(kList));
    dir.write("lists/F.DIR", crlf(kList));
    lay_out(dir, {"MS=" + dir.path() + "/lists/M", "FM=" + dir.path() + "/lists/F", "DI=" + dir.path() + "/files/",
                  "OVE", "QUI", "LOG=" + dir.path() + "/clean.log"});
    FaultEnv env;
    bool changed = false;
    env.fail_when([&](const std::string& call, const std::string& path) {
      if (!changed && call == "open" && ends_with(path, "/lists/F.DIR")) {
        c.change(list);
        changed = true;
      }
      return 0;
    });
    EXPECT_EQ(testing::run_in_process(env, {dir / "VESKORN.CFG"}), 70);
    EXPECT_TRUE(changed);
    EXPECT_EQ(env.stderr_output(), "veskorn: " + list + ": Stopping with error 70: " + list +
                                       ": changed during the run: not replaced; the next run cleans it\n");
    EXPECT_EQ(dir.read("lists/M.DIR"), c.content);
    EXPECT_EQ(dir.read("lists/M.NEW"), crlf(kMasterGood));
    // The lists after it are not replaced either.
    EXPECT_EQ(dir.read("lists/F.DIR"), crlf(kList));
    EXPECT_EQ(dir.read("lists/F.NEW"), crlf(kFmsGood));
    EXPECT_EQ(normalise_log(dir.read("clean.log")).find(" VESK Replaced "), std::string::npos);
  }
}

// Something renamed over the good list between the pass and the replacement
// (a board user's file, or a link to a private one) is never put in place,
// whether the system can exchange two names or only rename one over the
// other, and whether the swap comes long before the replacement or while the
// good list is being synced: the run stops with 70 and says which file
// changed.
TEST(Replacement, GoodListSwappedBeforeTheReplacementIsNotPutInPlace) {
  struct When {
    const char* what;
    const char* call;
    const char* path_suffix;  // "" for calls on a descriptor
  };
  const When moments[] = {{"when the FMS list is opened", "open", "/lists/F.DIR"},
                          {"while the good list is synced", "fsync", ""}};
  for (const When& when : moments) {
    for (bool exchange : {true, false}) {
      SCOPED_TRACE(std::string(when.what) + (exchange ? ", names exchanged" : ", no exchange: a plain rename"));
      TempDir dir;
      const std::string list = dir.write("lists/M.DIR", crlf(kList));
      dir.write("lists/F.DIR", crlf(kList));
      lay_out(dir, {"MS=" + dir.path() + "/lists/M", "FM=" + dir.path() + "/lists/F", "DI=" + dir.path() + "/files/",
                    "OVE", "QUI", "LOG=" + dir.path() + "/clean.log"});
      const std::string planted = "SWAPPED.ZIP  planted\r\n";
      FaultEnv env;
      if (!exchange) env.without_rename_exchange();
      bool swapped = false;
      env.fail_when([&](const std::string& call, const std::string& path) {
        if (swapped || call != when.call || !ends_with(path, when.path_suffix)) return 0;
        // The first fsync of the run: the outputs synced before the rename.
        testing::write_file(dir / "lists/mine.tmp", planted);
        swapped = ::rename((dir / "lists/mine.tmp").c_str(), (dir / "lists/M.NEW").c_str()) == 0;
        return 0;
      });
      EXPECT_EQ(testing::run_in_process(env, {dir / "VESKORN.CFG"}), 70);
      ASSERT_TRUE(swapped);
      const std::string good = dir.path() + "/lists/M.NEW";
      EXPECT_EQ(env.stderr_output(), "veskorn: " + list + ": Stopping with error 70: " + good +
                                         ": changed during the run: not replaced; the next run cleans it\n");
      EXPECT_EQ(dir.read("lists/M.DIR"), crlf(kList));
      EXPECT_EQ(dir.read("lists/M.NEW"), planted);
      EXPECT_EQ(dir.read("lists/F.DIR"), crlf(kList));
      EXPECT_EQ(normalise_log(dir.read("clean.log")).find(" VESK Replaced "), std::string::npos);
    }
  }
}

// Once the good list has the list's name, the directory that holds the
// list's real file is synced, so that the new name survives a crash: the
// list's own directory, also when the list is a link into another one.
TEST(Replacement, TheDirectoryOfTheListIsSyncedAfterTheRename) {
  struct Case {
    const char* what;
    const char* real;  // the list's real file
    bool link;         // lists/M.DIR is a link to it
  };
  const Case cases[] = {{"a list in its directory", "lists/M.DIR", false},
                        {"a list that is a link into another directory", "store/REAL.DIR", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write(c.real, crlf(kList));
    dir.mkdir("lists");
    if (c.link) {
      ASSERT_EQ(::symlink(("../" + std::string(c.real)).c_str(), (dir / "lists/M.DIR").c_str()), 0);
    }
    lay_out(dir, {"MS=" + dir.path() + "/lists/M", "DI=" + dir.path() + "/files/", "OVE", "QUI"});
    struct stat real_dir;
    ASSERT_EQ(::stat((dir / std::filesystem::path(c.real).parent_path().string()).c_str(), &real_dir), 0);
    const std::string real_name = "/" + std::filesystem::path(c.real).filename().string();
    // The calls in order: the rename that gives the good list the list's
    // name, and every directory synced, by what it is.
    int calls = 0, renamed_at = 0;
    std::vector<std::pair<int, bool>> synced_dirs;  // (call, whether it is the list's directory)
    FaultEnv env;
    env.fail_when([&](const std::string& call, const std::string& path) {
      ++calls;
      if (call == "rename" && renamed_at == 0 && ends_with(path, real_name)) renamed_at = calls;
      struct stat st;
      if (call == "fsync" && ::fstat(std::stoi(path), &st) == 0 && S_ISDIR(st.st_mode)) {
        synced_dirs.emplace_back(calls, st.st_dev == real_dir.st_dev && st.st_ino == real_dir.st_ino);
      }
      return 0;
    });
    ASSERT_EQ(testing::run_in_process(env, {dir / "VESKORN.CFG"}), 0) << env.stderr_output();
    EXPECT_EQ(dir.read(c.real), crlf(kMasterGood));
    ASSERT_NE(renamed_at, 0) << "no rename to the list's real file";
    bool synced_after = false;
    for (const auto& [at, is_list_dir] : synced_dirs) synced_after = synced_after || (is_list_dir && at > renamed_at);
    EXPECT_TRUE(synced_after) << "the list's directory was not synced after the rename";
  }
}

// Where the owner cannot be given (a share that squashes root), the good
// list stays the run's own: it may take the list's place only when the
// list's owner can still read it, by its group or its bits for others. The
// owner is another user, so only root can lay this out.
TEST(Replacement, AnOwnerThatCannotBeGivenMustStillBeAbleToReadTheNewList) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the list belongs to another user";
  constexpr uid_t kOther = 4242;
  struct Case {
    const char* what;
    mode_t mode;
    gid_t gid;
    int status;
  };
  const Case cases[] = {
      {"a list others may not read", 0640, kOther, 75},
      {"a list of the owner alone", 0600, kOther, 75},
      {"a list everyone may read", 0644, kOther, 0},
      {"a list of root's group, which the owner reads by the group bits", 0640, 0, 0},
      {"a list its owner may not read either", 0240, kOther, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string list = dir.write("lists/M.DIR", crlf(kList));
    ASSERT_EQ(::chown(list.c_str(), kOther, c.gid), 0);
    ASSERT_EQ(::chmod(list.c_str(), c.mode), 0);
    lay_out(dir, {"MS=" + dir.path() + "/lists/M", "DI=" + dir.path() + "/files/", "OVE", "QUI"});
    FaultEnv env;
    env.fail_when([](const std::string& call, const std::string&) { return call == "fchown" ? EPERM : 0; });
    EXPECT_EQ(testing::run_in_process(env, {dir / "VESKORN.CFG"}), c.status) << env.stderr_output();
    struct stat st;
    ASSERT_EQ(::stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (c.status == 0) {
      EXPECT_EQ(env.stderr_output(), "");
      EXPECT_EQ(dir.read("lists/M.DIR"), crlf(kMasterGood));
      continue;
    }
    EXPECT_EQ(env.stderr_output(), "veskorn: " + list + ": Stopping with error 75: " + list +
                                       ": the owner cannot be set, and could not read the new list\n");
    EXPECT_EQ(dir.read("lists/M.DIR"), crlf(kList));
    EXPECT_EQ(st.st_uid, kOther);
  }
}

// A failure at any step of the replacement leaves the old list in place,
// whole; the lists before it are replaced already and those after it are not.
TEST(Replacement, FailureAtEachStepLeavesTheOldListInPlace) {
  struct Case {
    const char* name;
    const char* call;
    const char* path_suffix;  // "" for calls on a descriptor
    int nth;                  // which of the calls that match is failed
    int err;
    int status;               // 0: the failure does not stop the run
    bool fms_list;            // the failure hits the FMS list, after the master list
    const char* words = "";   // what standard error says went wrong
  };
  const Case cases[] = {
      {"looking at the list", "lookup", "/lists/M.DIR", 1, EIO, 72, false, "disk media error"},
      {"looking at the good list", "lookup", "/lists/M.NEW", 1, EACCES, 75, false, "access denied"},
      {"giving the good list the list's permissions", "fchmod", "", 1, EPERM, 75, false, "access denied"},
      {"giving the good list the list's owner", "fchown", "", 1, EIO, 72, false, "disk media error"},
      {"syncing the good list", "fsync", "", 1, EIO, 72, false, "disk media error"},
      {"reading the list's access ACL", "get_xattr", "", 1, EIO, 72, false, "disk media error"},
      {"syncing the bad list", "fsync", "", 2, ENOSPC, 61, false, "disk full"},
      {"renaming, refused", "rename", "/lists/M.DIR", 1, EACCES, 58, false, "the rename was refused"},
      {"renaming across file systems", "rename", "/lists/M.DIR", 1, EXDEV, 74, false, "rename across file systems"},
      {"renaming, disk error", "rename", "/lists/M.DIR", 1, EIO, 72, false, "disk media error"},
      {"renaming the FMS list", "rename", "/lists/F.DIR", 1, EACCES, 58, true, "the rename was refused"},
      {"syncing the FMS list's good list", "fsync", "", 4, EIO, 72, true, "disk media error"},
      {"putting the new bad list in place", "rename", "/lists/M.BAD", 1, EIO, 72, false, "disk media error"},
      // An owner that may not be given, and a directory that cannot be
      // synced once the list is in place, change nothing.
      {"an owner the program may not give", "fchown", "", 1, EPERM, 0, false},
      {"syncing the directory", "fsync", "", 3, EIO, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string master = dir.write("lists/M.DIR", crlf(kList));
    const std::string fms = dir.write("lists/F.DIR", crlf(kList));
    ASSERT_EQ(::chmod(master.c_str(), 0640), 0);
    lay_out(dir, {"MS=" + dir.path() + "/lists/M", "FM=" + dir.path() + "/lists/F", "DI=" + dir.path() + "/files/",
                  "OVE", "QUI", "LOG=" + dir.path() + "/clean.log"});
    FaultEnv env;
    int seen = 0;
    bool fms_pass = false;
    bool replacing = false;
    env.fail_when([&](const std::string& call, const std::string& path) {
      // Calls of the passes do not count: the replacement begins with the
      // first look at the master list once the FMS pass has made its good list.
      if (call == "open" && ends_with(path, "/lists/F.NEW")) fms_pass = true;
      if (fms_pass && call == "lookup" && path == master) replacing = true;
      if (!replacing || call != c.call || !ends_with(path, c.path_suffix)) return 0;
      return ++seen == c.nth ? c.err : 0;
    });
    const int status = testing::run_in_process(env, {dir / "VESKORN.CFG"});
    EXPECT_EQ(status, c.status) << env.stderr_output();
    EXPECT_TRUE(env.fault_fired());
    const std::string log = normalise_log(dir.read("clean.log"));
    if (c.status == 0) {
      EXPECT_EQ(env.stderr_output(), "");
      EXPECT_EQ(dir.read("lists/M.DIR"), crlf(kMasterGood));
      EXPECT_EQ(dir.read("lists/F.DIR"), crlf(kFmsGood));
      EXPECT_EQ(permissions(master), 0640u);
      EXPECT_EQ(dir.list("lists"), (Lines{"F.BAD", "F.DIR", "M.BAD", "M.DIR"}));
      continue;
    }
    const std::string failing = c.fms_list ? fms : master;
    EXPECT_EQ(env.stderr_output(), "veskorn: " + failing + ": Stopping with error " + std::to_string(c.status) + ": " +
                                       failing + ": " + c.words + "\n");
    EXPECT_EQ(dir.read("lists/F.DIR"), crlf(kList));
    EXPECT_EQ(dir.read("lists/F.NEW"), crlf(kFmsGood));
    // A list not replaced keeps the bad list it had: none; a replaced one
    // has its new bad list. No hidden file of the run stays.
    EXPECT_FALSE(dir.exists("lists/F.BAD"));
    EXPECT_EQ(dir.exists("lists/M.BAD"), c.fms_list);
    if (c.fms_list) {
      EXPECT_EQ(dir.read("lists/M.BAD"), crlf(kMasterBad));
    }
    EXPECT_EQ(dir.list("lists"), c.fms_list ? (Lines{"F.DIR", "F.NEW", "M.BAD", "M.DIR"})
                                            : (Lines{"F.DIR", "F.NEW", "M.DIR", "M.NEW"}));
    if (c.fms_list) {
      EXPECT_EQ(dir.read("lists/M.DIR"), crlf(kMasterGood));
      EXPECT_FALSE(dir.exists("lists/M.NEW"));
      EXPECT_NE(log.find(" VESK Replaced "), std::string::npos);
    } else {
      EXPECT_EQ(dir.read("lists/M.DIR"), crlf(kList));
      EXPECT_EQ(dir.read("lists/M.NEW"), crlf(kMasterGood));
      EXPECT_EQ(log.find(" VESK Replaced "), std::string::npos);
    }
    EXPECT_EQ(permissions(master), 0640u);
    EXPECT_EQ(log.find("Finished run."), std::string::npos);
  }
}

}  // namespace
}  // namespace veskorn
