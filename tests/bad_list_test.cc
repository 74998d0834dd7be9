// What a run does to the bad lists, run in this process over a test
// environment: a run that stops leaves every bad list of a list it did not
// replace as it was (overwrite mode: the old file, untouched; append mode:
// cut back, the bytes its lines covered written back; a bad list it made
// removed); the new bad list takes the old one's place just before its
// list; the new files beside the lists get names nobody can foresee; and an
// ending signal waits until the bad list's rewrite is done.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <set>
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
using testing::inode_of;
using testing::TempDir;
using testing::Lines;

// Names the run made and left in the lists' directory that are none of the
// lists' own files.
Lines strays(const TempDir& dir, const std::set<std::string>& own) {
  Lines out;
  for (const std::string& name : dir.list("lists")) {
    if (!own.count(name)) out.push_back(name);
  }
  return out;
}

// Two master lists, each with a missing file: M1 with an old bad list, M2
// without one; a third configured list may be missing, so that the run
// stops in its pass, after both have been read.
void lay_out(const TempDir& dir, const char* mode, bool stop_in_pass, const std::string& old_bad) {
  dir.write("files/A.ZIP", "x");
  dir.write("lists/M1.DIR", crlf({"A.ZIP a", "GONE1.ZIP g1", " about gone1"}));
  dir.write("lists/M2.DIR", crlf({"GONE2.ZIP g2", "A.ZIP a2"}));
  dir.write("lists/M1.BAD", old_bad);
  Lines config = {"MS=" + dir / "lists/M1", "MS=" + dir / "lists/M2"};
  if (stop_in_pass) config.push_back("MS=" + dir / "lists/NOPE");
  config.insert(config.end(), {"DI=" + dir / "files/", mode, "QUIET"});
  dir.write("VESKORN.CFG", crlf(config));
}

// Overwrite mode: until its list is replaced the old bad list is neither
// emptied nor written, whatever stops the run and wherever.
TEST(BadLists, AStoppedOverwriteRunLeavesTheOldBadListOfEachListItDidNotReplace) {
  const std::string old_bad = crlf({"LAST.ZIP  what last night's run removed", " and its second line"});
  struct Case {
    const char* name;
    bool stop_in_pass;
    const char* fail_call;    // "" for none
    const char* fail_suffix;  // of the call's path
    int status;
    bool first_replaced;
  };
  const Case cases[] = {
      {"a list missing after both", true, "", "", 53, false},
      {"the first list's rename refused", false, "rename", "/lists/M1.DIR", 58, false},
      {"the first list's last look fails", false, "fstat", "", 0, false},
      {"the second list's rename refused", false, "rename", "/lists/M2.DIR", 58, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    lay_out(dir, "OVERWRITE", c.stop_in_pass, old_bad);
    const ino_t old_ino = inode_of(dir / "lists/M1.BAD");
    FaultEnv env;
    bool replacing = false;
    int fstats = 0;
    env.fail_when([&](const std::string& call, const std::string& path) {
      if (call == "rename" && ends_with(path, "/lists/M1.BAD")) replacing = true;
      if (*c.fail_call == 0 || !replacing || call != c.fail_call) return 0;
      if (call == "fstat") return ++fstats == 1 ? EIO : 0;  // the list's, right after its bad list went in place
      return ends_with(path, c.fail_suffix) ? EACCES : 0;
    });
    const int status = testing::run_in_process(env, {dir / "VESKORN.CFG"});
    EXPECT_EQ(status, c.status == 0 ? 72 : c.status) << env.stderr_output();
    if (c.first_replaced) {
      EXPECT_EQ(dir.read("lists/M1.DIR"), crlf({"A.ZIP a"}));
      EXPECT_EQ(dir.read("lists/M1.BAD"), crlf({"GONE1.ZIP g1", " about gone1"}));
      EXPECT_NE(inode_of(dir / "lists/M1.BAD"), old_ino);
    } else {
      EXPECT_EQ(dir.read("lists/M1.DIR"), crlf({"A.ZIP a", "GONE1.ZIP g1", " about gone1"}));
      EXPECT_EQ(dir.read("lists/M1.BAD"), old_bad);
      EXPECT_EQ(inode_of(dir / "lists/M1.BAD"), old_ino) << "the old bad list is not the file it was";
    }
    EXPECT_EQ(dir.read("lists/M2.DIR"), crlf({"GONE2.ZIP g2", "A.ZIP a2"}));
    EXPECT_FALSE(dir.exists("lists/M2.BAD")) << "a bad list was made for a list not replaced";
    EXPECT_EQ(strays(dir, {"M1.DIR", "M1.BAD", "M1.NEW", "M2.DIR", "M2.NEW"}), Lines{});
  }
}

// The order of the steps: when the list is renamed, its new bad list is in
// place already and the old one is under a hidden name of the run's, so
// that each line the list loses is in a bad list at every instant.
TEST(BadLists, TheNewBadListIsInPlaceBeforeItsListIsReplaced) {
  TempDir dir;
  const std::string old_bad = crlf({"LAST.ZIP  last night's"});
  lay_out(dir, "OVERWRITE", false, old_bad);
  FaultEnv env;
  std::string bad_then;
  Lines hidden_then;
  env.fail_when([&](const std::string& call, const std::string& path) {
    if (call == "rename" && ends_with(path, "/lists/M1.DIR") && bad_then.empty()) {
      bad_then = dir.read("lists/M1.BAD");
      for (const std::string& name : dir.list("lists")) {
        if (name.rfind(".veskorn-", 0) == 0) hidden_then.push_back(dir.read("lists/" + name));
      }
    }
    return 0;
  });
  ASSERT_EQ(testing::run_in_process(env, {dir / "VESKORN.CFG"}), 0) << env.stderr_output();
  EXPECT_EQ(bad_then, crlf({"GONE1.ZIP g1", " about gone1"}));
  EXPECT_EQ(hidden_then, Lines{old_bad});
  EXPECT_EQ(dir.read("lists/M1.BAD"), crlf({"GONE1.ZIP g1", " about gone1"}));
  EXPECT_EQ(dir.read("lists/M2.BAD"), crlf({"GONE2.ZIP g2"}));
  EXPECT_EQ(strays(dir, {"M1.DIR", "M1.BAD", "M2.DIR", "M2.BAD"}), Lines{});
}

// The old bad list goes only once the list put in place is whole: a line
// appended at the last moment is copied into it first, even when the old
// bad list then cannot be removed (which stops the run and leaves it
// under its hidden name); and a copy that fails leaves the new bad list in
// place with its list, the old one removed at the stop.
TEST(BadLists, TheOldBadListGoesOnlyOnceTheListsLastLinesAreSafe) {
  struct Case {
    const char* name;
    const char* failing;  // the call that fails: "unlink" of the old bad list, or "pread" of the copy
    int status;
    bool old_left;
  };
  const Case cases[] = {{"the old bad list cannot be removed", "unlink", 72, true},
                        {"the copy of the last lines fails", "pread", 72, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string old_bad = crlf({"LAST.ZIP  last night's"});
    lay_out(dir, "OVERWRITE", false, old_bad);
    const std::string list = dir / "lists/M1.DIR";
    FaultEnv env;
    env.without_leases();  // the appender is this process
    bool appended = false;
    env.fail_when([&](const std::string& call, const std::string& path) {
      if (call == "rename" && path.find("/M1.NEW ") != std::string::npos && !appended) {
        appended = true;
        testing::write_file(list, testing::read_file(list) + "NEW.ZIP  uploaded at the last moment\r\n");
      }
      if (!appended || call != c.failing) return 0;
      if (call == "unlink") return path.find("/.veskorn-") != std::string::npos ? EIO : 0;
      return EIO;
    });
    const int status = testing::run_in_process(env, {dir / "VESKORN.CFG"});
    EXPECT_EQ(status, c.status) << env.stderr_output();
    const std::string now = dir.read("lists/M1.DIR");
    if (c.old_left) {
      EXPECT_EQ(now, crlf({"A.ZIP a", "NEW.ZIP  uploaded at the last moment"}));
    }
    EXPECT_EQ(dir.read("lists/M1.BAD"), crlf({"GONE1.ZIP g1", " about gone1"}));
    Lines hidden;
    for (const std::string& name : strays(dir, {"M1.DIR", "M1.BAD", "M1.NEW", "M2.DIR", "M2.NEW"})) {
      hidden.push_back(dir.read("lists/" + name));
    }
    EXPECT_EQ(hidden, c.old_left ? Lines{old_bad} : Lines{});
  }
}

// Append mode: the lines a stopped run appended come off again, and the
// bytes from the end mark on that they covered come back; a bad list the
// run made goes; a bad list that someone else wrote to after the run's
// lines keeps everything.
TEST(BadLists, AStoppedAppendRunTakesItsLinesBack) {
  struct Case {
    const char* name;
    std::string old_bad;
    bool other_writer;
    std::string expected;  // the bad list after the stopped run
  };
  const std::string other_line = "OTHER.ZIP  appended by the board meanwhile\r\n";
  const std::string old_lines = crlf({"OLD.ZIP  old", " old, more"});
  const Case cases[] = {
      {"no end mark", old_lines, false, old_lines},
      {"an end mark and bytes after it", old_lines + "\x1a tail after the mark\r\n", false,
       old_lines + "\x1a tail after the mark\r\n"},
      {"an unfinished last line", "OLD.ZIP  no line end", false, "OLD.ZIP  no line end"},
      {"another writer after the run's lines", old_lines, true,
       old_lines + crlf({"GONE1.ZIP g1", " about gone1"}) + other_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    lay_out(dir, "APPEND", true, c.old_bad);
    FaultEnv env;
    env.fail_when([&](const std::string& call, const std::string& path) {
      // The missing list is looked for: the board appends to the bad list first.
      if (c.other_writer && call == "lookup" && ends_with(path, "/NOPE.DIR")) {
        testing::write_file(dir / "lists/M1.BAD", testing::read_file(dir / "lists/M1.BAD") + other_line);
      }
      return 0;
    });
    const int status = testing::run_in_process(env, {dir / "VESKORN.CFG"});
    ASSERT_EQ(status, 53) << env.stderr_output();
    EXPECT_EQ(dir.read("lists/M1.BAD"), c.expected);
    EXPECT_FALSE(dir.exists("lists/M2.BAD")) << "the bad list the run made stays";
    EXPECT_EQ(strays(dir, {"M1.DIR", "M1.BAD", "M1.NEW", "M2.DIR", "M2.NEW"}), Lines{});
  }
}

// A bad list the stopped run made that someone else has open by then (a
// run of another configuration that joined it and may write to it yet)
// stays, empty: removing it would leave that writer's lines in a file with
// no name.
TEST(BadLists, ABadListTheRunMadeStaysWhileAnotherHasItOpen) {
  TempDir dir;
  lay_out(dir, "APPEND", true, crlf({"OLD.ZIP  old"}));
  FaultEnv env;
  int held = -1;
  env.fail_when([&](const std::string& call, const std::string& path) {
    if (held < 0 && call == "lookup" && ends_with(path, "/NOPE.DIR")) {
      held = ::open((dir / "lists/M2.BAD").c_str(), O_WRONLY | O_APPEND);
    }
    return 0;
  });
  ASSERT_EQ(testing::run_in_process(env, {dir / "VESKORN.CFG"}), 53) << env.stderr_output();
  ASSERT_GE(held, 0);
  ::close(held);
  EXPECT_TRUE(dir.exists("lists/M2.BAD"));
  EXPECT_EQ(dir.read("lists/M2.BAD"), "");
  EXPECT_EQ(dir.read("lists/M1.BAD"), crlf({"OLD.ZIP  old"}));
}

// Two lists appending to one bad list (a link from one's bad list to the
// other's): it is cut back only when neither list was replaced.
TEST(BadLists, ASharedAppendBadListIsCutBackOnlyWhenNeitherListWasReplaced) {
  const std::string old_bad = crlf({"OLD.ZIP  old"});
  struct Case {
    const char* name;
    bool stop_in_pass;
    int status;
    std::string expected;
  };
  const Case cases[] = {
      {"stopped in the pass", true, 53, old_bad},
      {"the first replaced, the second not", false, 58,
       old_bad + crlf({"GONE1.ZIP g1", " about gone1", "GONE2.ZIP g2"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    lay_out(dir, "APPEND", c.stop_in_pass, old_bad);
    ASSERT_EQ(::symlink("M1.BAD", (dir / "lists/M2.BAD").c_str()), 0);
    FaultEnv env;
    env.fail_when([&](const std::string& call, const std::string& path) {
      return call == "rename" && ends_with(path, "/lists/M2.DIR") ? EACCES : 0;
    });
    const int status = testing::run_in_process(env, {dir / "VESKORN.CFG"});
    ASSERT_EQ(status, c.status) << env.stderr_output();
    EXPECT_EQ(dir.read("lists/M1.BAD"), c.expected);
    EXPECT_EQ(dir.read("lists/M2.DIR"), crlf({"GONE2.ZIP g2", "A.ZIP a2"}));
  }
}

// Safe mode: at the run's normal end the new bad lists are in place, as the
// trial's report; a safe run that stops leaves the old ones.
TEST(BadLists, ASafeRunPutsItsNewBadListsInPlaceAtItsEndOnly) {
  const std::string old_bad = crlf({"LAST.ZIP  last night's"});
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "ended");
    TempDir dir;
    lay_out(dir, "OVERWRITE", stop, old_bad);
    std::string config = dir.read("VESKORN.CFG");
    dir.write("VESKORN.CFG", config + "SAFE\r\n");
    FaultEnv env;
    const int status = testing::run_in_process(env, {dir / "VESKORN.CFG"});
    ASSERT_EQ(status, stop ? 53 : 0) << env.stderr_output();
    EXPECT_EQ(dir.read("lists/M1.DIR"), crlf({"A.ZIP a", "GONE1.ZIP g1", " about gone1"}));
    if (stop) {
      EXPECT_EQ(dir.read("lists/M1.BAD"), old_bad);
      EXPECT_FALSE(dir.exists("lists/M2.BAD"));
    } else {
      EXPECT_EQ(dir.read("lists/M1.BAD"), crlf({"GONE1.ZIP g1", " about gone1"}));
      EXPECT_EQ(dir.read("lists/M2.BAD"), crlf({"GONE2.ZIP g2"}));
    }
    EXPECT_EQ(strays(dir, {"M1.DIR", "M1.BAD", "M1.NEW", "M2.DIR", "M2.BAD", "M2.NEW"}), Lines{});
  }
}

// Every name the run gives a file beside the lists, other than the lists'
// own, is a fresh hidden name of random letters, never the same twice, and
// the new files are made with no name at all first.
TEST(BadLists, NewFilesBesideTheListsHaveNoNameUntilCompleteAndThenAnUnforeseeableOne) {
  std::set<std::string> seen;
  const std::regex hidden(R"(\.veskorn-[A-Za-z]{12})");
  for (int round = 0; round < 2; ++round) {
    for (const char* mode : {"OVERWRITE", "APPEND"}) {
      SCOPED_TRACE(mode);
      TempDir dir;
      lay_out(dir, mode, false, crlf({"BACK.ZIP  back again", "LAST.ZIP  still missing"}));
      dir.write("files/BACK.ZIP", "x");
      dir.write("VESKORN.CFG", dir.read("VESKORN.CFG") + "RESTORE\r\n");
      FaultEnv env;
      ASSERT_EQ(testing::run_in_process(env, {dir / "VESKORN.CFG"}), 0) << env.stderr_output();
      int unnamed = 0, named = 0;
      const std::string lists = dir / "lists/";
      for (const std::string& call : env.log()) {
        if (call == "open " + lists + "(unnamed)") ++unnamed;
        std::smatch m;
        if (call.rfind("link ", 0) == 0 && std::regex_search(call, m, hidden)) {
          ++named;
          EXPECT_TRUE(seen.insert(m.str()).second) << "a name used twice: " << m.str();
        }
        // Nothing is opened or removed under a hidden name it did not make.
        if (call.rfind("unlink ", 0) == 0 || call.rfind("open ", 0) == 0) {
          const size_t at = call.find("/.veskorn-");
          if (at != std::string::npos) {
            EXPECT_TRUE(std::regex_match(call.substr(at + 1), hidden)) << call;
            EXPECT_TRUE(seen.count(call.substr(at + 1)) || call.rfind("open ", 0) != 0) << call;
          }
        }
      }
      // The new bad lists (overwrite mode: one for each list) and the
      // rewrite without the restored entry, each made unnamed and named
      // once complete.
      const bool overwrite = std::string(mode) == "OVERWRITE";
      EXPECT_EQ(unnamed, overwrite ? 3 : 1);
      EXPECT_EQ(named, overwrite ? 3 : 1);
      EXPECT_EQ(dir.read("lists/M1.DIR"), crlf({"A.ZIP a", "BACK.ZIP  back again"}));
      EXPECT_EQ(dir.read("lists/M1.BAD"), (overwrite ? "" : crlf({"LAST.ZIP  still missing"})) +
                                              crlf({"GONE1.ZIP g1", " about gone1"}));
      EXPECT_EQ(strays(dir, {"M1.DIR", "M1.BAD", "M2.DIR", "M2.BAD"}), Lines{});
    }
  }
}

// A file system without unnamed files gets fresh random hidden names made
// exclusively instead, and one without the exchange of two names gets the
// old bad list moved aside first: the same lists and bad lists either way,
// after a normal end and after a stop, and nothing left beside them.
TEST(BadLists, WithoutUnnamedFilesOrTheExchangeTheRunEndsTheSame) {
  struct Case {
    const char* name;
    bool unnamed_files;
    bool exchange;
  };
  const Case cases[] = {{"no unnamed files", false, true}, {"no exchange", true, false}, {"neither", false, false}};
  const std::regex hidden(R"(open .*/\.veskorn-[A-Za-z]{12})");
  for (const Case& c : cases) {
    for (bool stop : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stop ? ", stopped" : ", ended"));
      TempDir dir;
      const std::string old_bad = crlf({"BACK.ZIP  back again", "LAST.ZIP  still missing"});
      lay_out(dir, "OVERWRITE", stop, old_bad);
      dir.write("files/BACK.ZIP", "x");
      dir.write("VESKORN.CFG", dir.read("VESKORN.CFG") + "RESTORE\r\n");
      FaultEnv env;
      bool exchange_refused = false;
      env.fail_when([&](const std::string& call, const std::string& path) {
        if (!c.unnamed_files && call == "open" && ends_with(path, "/(unnamed)")) return EOPNOTSUPP;
        // The first rename of the new bad list to its name is the exchange.
        if (!c.exchange && !exchange_refused && call == "rename" && ends_with(path, "/lists/M1.BAD")) {
          exchange_refused = true;
          return EINVAL;
        }
        return 0;
      });
      const int status = testing::run_in_process(env, {dir / "VESKORN.CFG"});
      ASSERT_EQ(status, stop ? 53 : 0) << env.stderr_output();
      for (const std::string& call : env.log()) {
        if (call.rfind("open ", 0) == 0 && call.find("/.veskorn-") != std::string::npos) {
          EXPECT_TRUE(std::regex_match(call, hidden)) << call;
        }
      }
      if (stop) {
        EXPECT_EQ(dir.read("lists/M1.BAD"), old_bad);
        EXPECT_EQ(strays(dir, {"M1.DIR", "M1.BAD", "M1.NEW", "M2.DIR", "M2.NEW"}), Lines{});
      } else {
        EXPECT_EQ(dir.read("lists/M1.DIR"), crlf({"A.ZIP a", "BACK.ZIP  back again"}));
        EXPECT_EQ(dir.read("lists/M1.BAD"), crlf({"GONE1.ZIP g1", " about gone1"}));
        EXPECT_EQ(dir.read("lists/M2.BAD"), crlf({"GONE2.ZIP g2"}));
        EXPECT_EQ(strays(dir, {"M1.DIR", "M1.BAD", "M2.DIR", "M2.BAD"}), Lines{});
      }
      if (!c.exchange && !stop) {
        EXPECT_TRUE(exchange_refused);
      }
    }
  }
}

// A signal that would end the run, arriving while a list is replaced, waits
// until its bad list has been rewritten without the restored entries: the
// entry is then in the list alone, not in both.
TEST(BadListsDeathTest, AnEndingSignalWaitsForTheBadListsRewrite) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const char* mode : {"APPEND", "OVERWRITE"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    lay_out(dir, mode, false, crlf({"BACK.ZIP  back again", "LAST.ZIP  still missing"}));
    dir.write("files/BACK.ZIP", "x");
    dir.write("VESKORN.CFG", dir.read("VESKORN.CFG") + "RESTORE\r\n");
    EXPECT_EXIT(
        {
          FaultEnv env;
          env.use_process_signals();
          env.fail_when([&](const std::string& call, const std::string& path) {
            if (call == "rename" && ends_with(path, "/lists/M1.DIR")) ::kill(::getpid(), SIGTERM);
            return 0;
          });
          testing::run_in_process(env, {dir / "VESKORN.CFG"});
          _exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(dir.read("lists/M1.DIR"), crlf({"A.ZIP a", "BACK.ZIP  back again"}));
    const std::string bad = dir.read("lists/M1.BAD");
    EXPECT_EQ(bad, (std::string(mode) == "APPEND" ? crlf({"LAST.ZIP  still missing"}) : "") +
                       crlf({"GONE1.ZIP g1", " about gone1"}))
        << "the restored entry stayed in the bad list too";
  }
}

// At the normal end of a safe run, a signal that would end it waits until
// every new bad list is in place and every old one gone: none is left
// under a hidden name.
TEST(BadListsDeathTest, AnEndingSignalWaitsUntilASafeRunsBadListsAreInPlace) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  lay_out(dir, "OVERWRITE", false, crlf({"LAST.ZIP  last night's"}));
  dir.write("lists/M2.BAD", crlf({"LAST2.ZIP  last night's too"}));
  dir.write("VESKORN.CFG", dir.read("VESKORN.CFG") + "SAFE\r\n");
  EXPECT_EXIT(
      {
        FaultEnv env;
        env.use_process_signals();
        env.fail_when([&](const std::string& call, const std::string& path) {
          if (call == "rename" && ends_with(path, "/lists/M2.BAD")) ::kill(::getpid(), SIGTERM);
          return 0;
        });
        testing::run_in_process(env, {dir / "VESKORN.CFG"});
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(dir.read("lists/M1.BAD"), crlf({"GONE1.ZIP g1", " about gone1"}));
  EXPECT_EQ(dir.read("lists/M2.BAD"), crlf({"GONE2.ZIP g2"}));
  EXPECT_EQ(strays(dir, {"M1.DIR", "M1.BAD", "M1.NEW", "M2.DIR", "M2.BAD", "M2.NEW"}), Lines{});
}

// A run killed while it takes its lines back off a bad list whose end mark
// they covered: cut back to where it began to write, the bad list holds its
// old lines whole, and no piece of this run's lines stands where the mark was.
TEST(BadListsDeathTest, AKillWhileTheLinesAreTakenBackLeavesTheOldLinesWhole) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  const std::string old_lines = crlf({"OLD.ZIP  old", " old, more"});
  lay_out(dir, "APPEND", true, old_lines + "\x1a tail after the mark\r\n");
  EXPECT_EXIT(
      {
        FaultEnv env;
        bool cut = false;
        env.fail_when([&](const std::string& call, const std::string&) {
          if (call == "truncate") cut = true;
          if (cut && call == "write") ::kill(::getpid(), SIGKILL);
          return 0;
        });
        testing::run_in_process(env, {dir / "VESKORN.CFG"});
        _exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(dir.read("lists/M1.BAD"), old_lines);
}

}  // namespace
}  // namespace veskorn
