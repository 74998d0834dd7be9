// Runs that overlap or are interrupted. A second run on a configuration
// whose lock is held ends at once with run error 70 and touches nothing; a
// run meeting a list that another run holds leaves it alone; two runs
// sharing a log keep each other's records.
// SIGINT, SIGTERM and SIGHUP in the middle of a run leave every list whole,
// lose no line, and leave the terminal with its cursor shown.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "support/area.h"
#include "support/fault_env.h"
#include "support/spawn.h"
#include "support/pty_run.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

// Five missing files and not quiet: the beeps hold a run that is drawn for
// seconds.
testing::AreaFiles slow_area() {
  return {
      {"veskorn.cfg", "MS=AREA1\r\nFM=AREA2\r\nDI=files/\r\nAPPEND\r\nLOG=run.log\r\n"},
      {"files/A.ZIP", "x"},
      {"AREA1.DIR", "A.ZIP  here\r\nB.ZIP  gone\r\n about b\r\nC.ZIP  gone\r\n"},
      {"AREA2.DIR", "D.ZIP  gone\r\n about d\r\nA.ZIP  here\r\nE.ZIP  gone\r\nF.ZIP  gone\r\n"},
      {"AREA2.BAD", "OLD.ZIP  from before\r\n"},
  };
}

TEST(OverlappingRuns, ASecondRunWhileTheLockIsHeldEndsAtOnceWith70) {
  testing::TempDir tmp;
  const std::string dir = tmp / "area";
  testing::lay_out_area(dir, slow_area());
  testing::AreaFiles before = testing::snapshot(dir);

  int fd = ::open((dir + "/veskorn.cfg").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto start = std::chrono::steady_clock::now();
  testing::RunResult r = testing::run_program({VESKORN_BINARY, "veskorn.cfg"}, dir);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);

  EXPECT_EQ(r.status, 70);
  EXPECT_EQ(r.err.rfind("veskorn: Error 70 at pgm-ctr: ", 0), 0u) << r.err;
  EXPECT_LT(seconds, 2.0) << "the second run waited";
  EXPECT_TRUE(testing::snapshot(dir) == before) << "the second run touched a file";
}

// Two runs started at once on configurations that share a log (or, in
// append mode, a bad list) that does not exist yet: one of them finds the
// file made by the other between its look and its exclusive creation. It
// looks again and joins the file with every check of an existing one; only
// a file that fails them, or one that keeps being made and removed, stops it.
TEST(OverlappingRuns, AnOutputMadeMeanwhileByAnotherRunIsJoined) {
  struct Case {
    const char* what;
    const char* output;   // the file the other run makes
    bool hard_linked;     // it has a second name
    bool keeps_vanishing; // removed again whenever it is looked at
    bool other_owner;     // made by a user who owns neither the list nor the configuration (needs root)
    int status;
  };
  const Case cases[] = {
      {"the log", "clean.log", false, false, false, 0},
      {"the bad list", "lists/L.BAD", false, false, false, 0},
      {"the log, with a second name", "clean.log", true, false, false, 75},
      {"the bad list, with a second name", "lists/L.BAD", true, false, false, 75},
      {"the log, made and removed over and over", "clean.log", false, true, false, 75},
      {"the log, made by another user", "clean.log", false, false, true, 75},
      {"the bad list, made by another user", "lists/L.BAD", false, false, true, 75},
  };
  const std::string other = "  other run's line\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_owner && ::geteuid() != 0) {
      std::cout << "skipped \"" << c.what << "\": needs root to make a file of another user\n";
      continue;
    }
    testing::TempDir dir;
    dir.write("lists/L.DIR", "A.ZIP a\r\nGONE.ZIP g\r\n");
    dir.write("files/A.ZIP", "x");
    dir.write("VESKORN.CFG", testing::crlf({"MS=" + (dir / "lists/L"), "DI=" + (dir / "files/"), "APP", "QUI",
                                            "LOG=" + (dir / "clean.log")}));
    const std::string path = dir / c.output;
    int made = 0;
    FaultEnv env;
    env.fail_when([&](const std::string& call, const std::string& at) {
      if (at != path) return 0;
      if (call == "lookup" && c.keeps_vanishing) ::unlink(path.c_str());
      if (call == "open" && ::access(path.c_str(), F_OK) != 0) {
        ++made;
        testing::write_file(path, other);
        if (c.hard_linked) ::link(path.c_str(), (dir / "second-name").c_str());
        if (c.other_owner && ::chown(path.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
      }
      return 0;
    });
    EXPECT_EQ(testing::run_in_process(env, {dir / "VESKORN.CFG"}), c.status) << env.stderr_output();
    EXPECT_GE(made, 1);
    EXPECT_LE(made, 5) << "looked again without end";
    if (c.status == 0) {
      EXPECT_EQ(dir.read(c.output).rfind(other, 0), 0u) << "the other run's line is kept first";
      EXPECT_NE(dir.read(c.output).find(c.output[0] == 'c' ? " VESK Finished run.\r\n" : "GONE.ZIP g\r\n"),
                std::string::npos)
          << dir.read(c.output);
      EXPECT_EQ(dir.read("lists/L.DIR"), "A.ZIP a\r\n");
    } else {
      EXPECT_EQ(dir.read("lists/L.DIR"), "A.ZIP a\r\nGONE.ZIP g\r\n");
      if (c.hard_linked || c.other_owner) {
        EXPECT_EQ(dir.read(c.output), other);
      }
    }
  }
}

// The other run may make the file at any moment after this run first looked
// for it: also between two looks at its name before the creation, where a
// name that is suddenly there is a file made meanwhile, not a dangling link.
// Made before each look in turn that finds nothing, it is joined every time.
TEST(OverlappingRuns, AnOutputMadeBetweenTwoLooksIsJoined) {
  const std::string other = "  other run's line\r\n";
  for (const char* output : {"clean.log", "lists/L.BAD"}) {
    int tried = 0;
    for (int look = 1;; ++look) {
      SCOPED_TRACE(std::string(output) + ", made before look " + std::to_string(look));
      testing::TempDir dir;
      dir.write("lists/L.DIR", "A.ZIP a\r\nGONE.ZIP g\r\n");
      dir.write("files/A.ZIP", "x");
      dir.write("VESKORN.CFG", testing::crlf({"MS=" + (dir / "lists/L"), "DI=" + (dir / "files/"), "APP", "QUI",
                                              "LOG=" + (dir / "clean.log")}));
      const std::string path = dir / output;
      int looks = 0;
      bool made = false;
      FaultEnv env;
      env.fail_when([&](const std::string& call, const std::string& at) {
        if (at != path || call != "lookup" || made || ++looks != look) return 0;
        made = true;
        testing::write_file(path, other);
        return 0;
      });
      const int status = testing::run_in_process(env, {dir / "VESKORN.CFG"});
      if (!made) break;  // every look at the name has had its turn
      ++tried;
      EXPECT_EQ(status, 0) << env.stderr_output();
      EXPECT_EQ(dir.read(output).rfind(other, 0), 0u) << "the other run's line is kept first";
      EXPECT_NE(dir.read(output).find(output[0] == 'c' ? " VESK Finished run.\r\n" : "GONE.ZIP g\r\n"),
                std::string::npos)
          << dir.read(output);
      EXPECT_EQ(dir.read("lists/L.DIR"), "A.ZIP a\r\n");
    }
    EXPECT_GE(tried, 2) << output << ": looked at fewer than twice";
  }
}

TEST(OverlappingRuns, TwoRealRunsOnOneConfiguration) {
  testing::TempDir tmp;
  const std::string dir = tmp / "area";
  testing::lay_out_area(dir, slow_area());

  // The first run, on a terminal, holds for its beeps; the second starts
  // meanwhile.
  testing::Spawn spawn(dir);
  spawn.on_terminal = true;
  const pid_t first = testing::start_veskorn(spawn);
  // The first run has its lock once it has begun its log.
  for (int i = 0; i < 400 && !tmp.exists("area/run.log"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(tmp.exists("area/run.log"));
  testing::RunResult second = testing::run_program({VESKORN_BINARY, "veskorn.cfg"}, dir);
  const int status = testing::wait_status(first);

  EXPECT_EQ(second.status, 70) << second.err;
  EXPECT_EQ(status, 0);
  // The first run's log has one run in it, whole.
  std::string log = tmp.read("area/run.log");
  EXPECT_EQ(testing::check_appended_log(log), "");
  size_t begun = 0;
  for (size_t at = log.find("VESK Begun."); at != std::string::npos; at = log.find("VESK Begun.", at + 1)) ++begun;
  EXPECT_EQ(begun, 1u);
  EXPECT_NE(log.find("VESK Finished run."), std::string::npos);
}

// Another run, of another configuration, holds the list: this run stops at
// the list's start with 70, before its good list is opened, and changes
// nothing. An FMS list tries its open once more, and the second try ends
// through the fatal report.
TEST(OverlappingRuns, AListLockedByAnotherRunIsLeftAlone) {
  struct Case {
    const char* key;
    const char* err_start;
  };
  const Case cases[] = {{"MS=", "veskorn: AREA1.DIR: Stopping with error 70: "},
                        {"FM=", "veskorn: Error 70 at pgm-ctr: "}};
  for (const Case& c : cases) {
    const std::string key = c.key;
    SCOPED_TRACE(key);
    testing::TempDir tmp;
    const std::string dir = tmp / "area";
    testing::lay_out_area(dir, {{"veskorn.cfg", key + "AREA1\r\nDI=files/\r\nOVERWRITE\r\nQUIET\r\n"},
                                {"files/A.ZIP", "x"},
                                {"AREA1.DIR", "A.ZIP  here\r\nB.ZIP  gone\r\n"}});
    const testing::AreaFiles before = testing::snapshot(dir);
    int fd = ::open((dir + "/AREA1.DIR").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    testing::RunResult r = testing::run_program({VESKORN_BINARY, "veskorn.cfg"}, dir);
    ::close(fd);
    EXPECT_EQ(r.status, 70);
    const std::string words = "AREA1.DIR: locked by another run\n";
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    EXPECT_TRUE(r.err.size() >= words.size() && r.err.compare(r.err.size() - words.size(), words.size(), words) == 0)
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    EXPECT_TRUE(testing::snapshot(dir) == before) << "the run touched a file of a list another run holds";
  }
}

// Two runs of two configurations sharing one log, at once, again and again:
// every record of both is there, none written over another, no hole of zero
// bytes.
TEST(OverlappingRuns, TwoRunsAppendingToOneLogKeepEveryRecord) {
  testing::TempDir tmp;
  const std::string dir = tmp / "area";
  // Many missing files: many records, written while the other run writes too.
  auto list = [](const std::string& tag) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += tag + std::to_string(i) + ".ZIP  gone\r\n";
    return text + "A.ZIP  here\r\n";
  };
  const std::string config = "DI=files/\r\nAPPEND\r\nQUIET\r\nLOSS=100\r\nLOG=shared.log\r\n";
  testing::lay_out_area(dir, {{"one.cfg", "MS=AREA1\r\n" + config}, {"two.cfg", "MS=AREA2\r\n" + config},
                              {"files/A.ZIP", "x"}});
  auto fresh_lists = [&] {
    testing::write_file(dir + "/AREA1.DIR", list("P"));
    testing::write_file(dir + "/AREA2.DIR", list("Q"));
    ::unlink((dir + "/AREA1.BAD").c_str());
    ::unlink((dir + "/AREA2.BAD").c_str());
  };
  auto log = [&] { return testing::read_file(dir + "/shared.log"); };
  // The records of a part of the log, time stamps set aside, in order of
  // their text: two runs at once write the same records as the two alone.
  auto records = [](const std::string& part) {
    std::vector<std::string> r;
    for (const std::string& line : testing::text_lines(testing::normalise_log(part))) {
      if (!line.empty()) r.push_back(line);
    }
    std::sort(r.begin(), r.end());
    return r;
  };
  auto run = [&](const char* cfg) {
    testing::Spawn spawn(dir);
    spawn.config = cfg;
    return testing::start_veskorn(spawn);
  };
  fresh_lists();
  ASSERT_EQ(testing::wait_status(run("one.cfg")), 0);
  fresh_lists();
  ASSERT_EQ(testing::wait_status(run("two.cfg")), 0);
  const std::string alone = log();
  const std::vector<std::string> both = records(alone);
  ASSERT_GT(both.size(), 800u);

  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fresh_lists();
    const size_t before = log().size();
    const pid_t a = run("one.cfg");
    const pid_t b = run("two.cfg");
    EXPECT_EQ(testing::wait_status(a), 0);
    EXPECT_EQ(testing::wait_status(b), 0);
    const std::string appended = log().substr(before);
    EXPECT_TRUE(records(appended) == both) << "records lost or written over each other";
    EXPECT_EQ(testing::check_appended_log(appended), "");
  }
  EXPECT_EQ(log().find('\0'), std::string::npos) << "a hole of zero bytes";
}

TEST(OverlappingRuns, SignalsLeaveTheListsWholeAndTheCursorShown) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    testing::TempDir tmp;
    const std::string dir = tmp / "area";
    const testing::AreaFiles area = slow_area();
    testing::lay_out_area(dir, area);

    testing::PtyOptions options;
    options.signal = sig;
    options.signal_after_bells = 3;  // the master list's opening and two missing files
    testing::PtyRun run = testing::run_in_pty({VESKORN_BINARY, "veskorn.cfg"}, dir, options);
    ASSERT_TRUE(run.ran);
    ASSERT_TRUE(run.signalled);
    EXPECT_EQ(run.status, 128 + sig);
    // The cursor is shown after the signal, and it is the last thing sent.
    std::string after = run.output.substr(run.output_at_signal);
    EXPECT_NE(after.find("\x1b[?25h"), std::string::npos);
    EXPECT_TRUE(testing::classify_terminal_output(run.output).ends_with_cursor_shown);
    EXPECT_TRUE(testing::classify_terminal_output(run.output).stray.empty());

    testing::AreaFiles now = testing::snapshot(dir);
    for (const char* base : {"AREA1", "AREA2"}) {
      std::string list = std::string(base) + ".DIR";
      ASSERT_TRUE(now.count(list)) << list << " is missing";
      std::vector<std::string> kept;
      for (const char* ext : {".DIR", ".NEW", ".BAD"}) {
        if (auto f = now.find(std::string(base) + ext); f != now.end()) kept.push_back(f->second);
      }
      for (const std::string& line : testing::lines_lost(testing::text_lines(area.at(list)), kept)) {
        ADD_FAILURE() << "lost from " << list << ": " << line;
      }
      EXPECT_EQ(now.at(list), area.at(list)) << "a list replaced in a run that was stopped early";
    }
  }
}

// A run in the background of its terminal draws nothing, and an ending
// signal there writes nothing either: the cursor and the screen are the
// shell's. The run ends by the signal, its lists whole.
TEST(OverlappingRuns, AnEndingSignalInTheBackgroundWritesNothingToTheTerminal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    testing::TempDir tmp;
    const std::string dir = tmp / "area";
    // Nothing is drawn, so the beeps hold nothing: a list long enough to
    // keep the run busy for a while after it has begun.
    testing::AreaFiles area = slow_area();
    std::string& list = area["AREA1.DIR"];
    for (int i = 0; i < 200000; ++i) list += "G" + std::to_string(i) + ".ZIP  gone\r\n";
    testing::lay_out_area(dir, area);
    testing::PtyOptions options;
    options.own_process_group = true;
    options.background = true;
    bool sent = false;
    options.watch = [&](testing::PtyWatch& w) {
      if (!sent && tmp.exists("area/run.log") &&
          tmp.read("area/run.log").find(" VESK processing ") != std::string::npos) {
        ::kill(w.pid, sig);
        sent = true;
      }
    };
    testing::PtyRun run = testing::run_in_pty({VESKORN_BINARY, "veskorn.cfg"}, dir, options);
    ASSERT_TRUE(run.ran);
    ASSERT_TRUE(sent);
    EXPECT_EQ(run.status, 128 + sig);
    EXPECT_EQ(run.output, "") << "a run in the background wrote to its terminal";
    EXPECT_EQ(testing::snapshot(dir).at("AREA1.DIR"), area.at("AREA1.DIR"));
  }
}

}  // namespace
}  // namespace veskorn
