// The dry run: the whole run as a real run would make it, through an
// environment that writes nothing, with its report on standard output. A
// dry run on an area leaves every name, byte, mode and time as it was, ends
// with the exit status the real run ends with on a copy, and names every
// line the real run moves to a bad list.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/area.h"
#include "console/terminal.h"
#include "support/fault_env.h"
#include "support/lines.h"
#include "support/pty_run.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::run_veskorn;
using testing::TempDir;
using testing::Lines;

// Every entry below `root`: its bytes, mode and modification time (ns), the
// directories' included.
std::map<std::string, std::string> tree_state(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_size);
    if (S_ISREG(st.st_mode)) state += " " + testing::read_file(e.path());
    out[fs::relative(e.path(), root)] = state;
  }
  struct stat st;
  ::lstat(root.c_str(), &st);
  out["."] = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  return out;
}

void copy_area(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  ::chmod((to + "/VESKORN.CFG").c_str(), 0600);
}

Lines report_lines(const std::string& out) {
  Lines lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  EXPECT_EQ(start, out.size()) << "every report line ends in LF";
  return lines;
}

// The "| " lines of the report, in their order.
Lines reported_bad_lines(const Lines& report) {
  Lines out;
  for (const std::string& l : report) {
    if (l.rfind("| ", 0) == 0) out.push_back(l.substr(2));
  }
  return out;
}

TEST(DryRun, ExampleAreaReportsTheRealRunAndChangesNothing) {
  TempDir dir;
  copy_area(VESKORN_SOURCE_DIR "/examples/area", dir / "dry");
  copy_area(VESKORN_SOURCE_DIR "/examples/area", dir / "real");
  const auto before = tree_state(dir / "dry");
  const auto dry = testing::run_program({VESKORN_BINARY, "--dry-run"}, dir / "dry");
  EXPECT_EQ(tree_state(dir / "dry"), before);
  EXPECT_EQ(dry.err, "");
  const auto real = testing::run_program({VESKORN_BINARY}, dir / "real");
  EXPECT_EQ(dry.status, real.status);
  EXPECT_EQ(report_lines(dry.out),
            (Lines{"LIST lists\\GAMES.DIR MASTER",
                   "BAD WOLF3D14.ZIP",
                   "| WOLF3D14.ZIP  693k  08-01-93  Wolfenstein 3-D v1.4 shareware.",
                   "BAD COMMANDR.ZIP",
                   "| COMMANDR.ZIP  302k  10-10-90  Commander Keen: Marooned on Mars.",
                   "COUNT 6 4",
                   "LIST lists\\UTILS.DIR MASTER",
                   "BAD ARJ241A.EXE",
                   "| ARJ241A.EXE   235k  06-10-94  ARJ 2.41a archiver.",
                   "BAD -",
                   "| \\UTILS\\OLD",
                   "BAD \\UTILS\\OLD",
                   "| \\UTILS\\OLD",
                   "COUNT 6 4",
                   "LIST lists\\UPLOADS.DIR FMS",
                   "BAD FRACTINT.ZIP",
                   "| FRACTINT.ZIP  650k  03-29-95  Fractint 19.0 fractal generator.",
                   "|  Uploaded by a caller; needs VGA.",
                   "COUNT 3 2",
                   "REPLACE lists\\GAMES.DIR yes",
                   "REPLACE lists\\UTILS.DIR yes",
                   "REPLACE lists\\UPLOADS.DIR yes",
                   "TOTAL 15 10",
                   "WARN list lists\\UTILS.DIR would send 1 heading line to its bad list: HEADINGS keeps it where it "
                   "stands"}));
  // Every line the real run moved to a bad list, in its order.
  Lines bad;
  for (const char* name : {"GAMES.BAD", "UTILS.BAD", "UPLOADS.BAD"}) {
    for (const std::string& l : testing::text_lines(testing::read_file(dir / "real/lists/" + name))) bad.push_back(l);
  }
  EXPECT_EQ(reported_bad_lines(report_lines(dry.out)), bad);
}

// Real lists of real boards, as master and as FMS lists, against a search
// path that holds every other listed file.
TEST(DryRun, CorpusListsReportWhatTheRealRunMovesAndChangeNothing) {
  int lists = 0;
  for (const std::string& corpus : testing::corpus_dirs()) {
    for (const auto& e : fs::directory_iterator(corpus)) {
      const std::string name = e.path().filename();
      if (name == "SOURCES.md" || !e.is_regular_file()) continue;
      for (const char* key : {"MS=", "FM="}) {
        SCOPED_TRACE(name + " " + key);
        ++lists;
        TempDir dir;
        for (const char* copy : {"dry", "real"}) {
          const std::string root = dir / copy;
          const std::string text = testing::read_file(e.path());
          fs::create_directories(root + "/lists");
          fs::create_directories(root + "/files");
          testing::write_file(root + "/lists/L.DIR", text);
          bool keep = true;
          for (const std::string& line : testing::text_lines(text)) {
            if (line.empty() || line[0] == ' ') continue;
            std::string entry = line.substr(0, line.find(' '));
            keep = !keep;
            if (!keep || entry.size() > 200 || entry.find_first_of(std::string("/\\*?\0", 5)) != std::string::npos ||
                entry == "." || entry == ".." || entry[0] == '.') {
              continue;
            }
            testing::write_file(root + "/files/" + entry, "x");
          }
          testing::write_file(root + "/VESKORN.CFG", crlf({std::string(key) + "lists/L", "DI=files/", "OVE", "QUI",
                                                           "LOG=clean.log"}));
          ::chmod((root + "/VESKORN.CFG").c_str(), 0600);
        }
        const auto before = tree_state(dir / "dry");
        const auto dry = testing::run_program({VESKORN_BINARY, "-n"}, dir / "dry");
        EXPECT_EQ(tree_state(dir / "dry"), before);
        const auto real = testing::run_program({VESKORN_BINARY}, dir / "real");
        EXPECT_EQ(dry.status, real.status) << real.err;
        EXPECT_EQ(dry.err, "");
        // A run that stops leaves no bad list it made; one that ends has the
        // lines the dry run reported.
        if (real.status != 0) {
          EXPECT_FALSE(fs::exists(dir / "real/lists/L.BAD"));
        } else {
          EXPECT_EQ(reported_bad_lines(report_lines(dry.out)),
                    testing::text_lines(testing::read_file(dir / "real/lists/L.BAD")));
        }
      }
    }
  }
  EXPECT_GT(lists, 0) << "no corpus found";
}

// The words after the stop's number and list (or "-") on the STOP line,
// and after the number (or the position) on the real run's stderr line:
// what went wrong, and the file concerned (on the STOP line only when it is
// not the list).
std::string words_of_stop(const std::string& stop) {
  const size_t at = stop.find(": ");
  return at == std::string::npos ? "" : stop.substr(at);
}
std::string words_of_stderr(const std::string& err) {
  std::smatch m;
  if (!std::regex_match(err, m, std::regex("veskorn: (?:.*: Stopping with error \\d+|Error \\d+ at pgm-ctr: \\d+)(.*)\n"))) {
    return "no stderr line: " + err;
  }
  return m[1];
}

TEST(DryRun, AStoppedRunReportsTheSameStop) {
  struct Case {
    const char* name;
    Lines config;
    int status;
    std::string stop;
    bool as_on_stderr = true;  // the words as the stderr line gives them: no quotes, no control bytes
  };
  const Case cases[] = {
      {"a missing master list", {"MS=lists/M", "MS=lists/NOPE", "DI=files/", "OVE", "QUI"}, 53,
       "STOP 53 lists/NOPE.DIR: file not found"},
      {"a missing FMS list, after its retry", {"FM=lists/NOPE", "DI=files/", "OVE", "QUI"}, 53,
       "STOP 53 lists/NOPE.DIR: file not found"},
      {"no bad-list mode", {"MS=lists/M", "DI=files/", "QUI"}, 54,
       "STOP 54 lists/M.DIR: lists/M.BAD: no bad-list mode: add OVERWRITE or APPEND to the configuration"},
      {"a search path that does not exist", {"MS=lists/M", "DI=nodir/", "OVE", "QUI"}, 76,
       "STOP 76 lists/M.DIR: nodir/: search directory not found"},
      {"the line LOG alone", {"MS=lists/M", "LOG"}, 5, "STOP 5 -: VESKORN.CFG: a LOG or DRV line with no value"},
      // A name that ends in a space, or holds a control byte, between quotes.
      {"a search path with a trailing space", {"MS=lists/M", "DI=nodir/ ", "OVE", "QUI"}, 76,
       "STOP 76 lists/M.DIR: \"nodir/ \": search directory not found", false},
      {"a list name that holds a tab", {"MS=lists/NO\tPE", "DI=files/", "OVE", "QUI"}, 53,
       "STOP 53 \"lists/NO\tPE.DIR\": file not found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const char* copy : {"dry", "real"}) {
      fs::create_directories(dir / copy + "/lists");
      fs::create_directories(dir / copy + "/files");
      testing::write_file(dir / copy + "/lists/M.DIR", crlf({"A.ZIP a", "GONE.ZIP g"}));
      testing::write_file(dir / copy + "/files/A.ZIP", "x");
      testing::write_file(dir / copy + "/VESKORN.CFG", crlf(c.config));
      ::chmod((dir / copy + "/VESKORN.CFG").c_str(), 0600);
    }
    const auto before = tree_state(dir / "dry");
    const auto dry = testing::run_program({VESKORN_BINARY, "-n"}, dir / "dry");
    const auto real = testing::run_program({VESKORN_BINARY}, dir / "real");
    EXPECT_EQ(tree_state(dir / "dry"), before);
    EXPECT_EQ(real.status, c.status) << real.err;
    EXPECT_EQ(dry.status, c.status);
    EXPECT_EQ(dry.err, "");
    const Lines report = report_lines(dry.out);
    // The stop, then only warnings; no total for a run that never reaches
    // its summary.
    auto stop = std::find(report.begin(), report.end(), c.stop);
    ASSERT_NE(stop, report.end()) << dry.out;
    for (auto l = stop + 1; l != report.end(); ++l) EXPECT_EQ(l->rfind("WARN ", 0), 0u) << dry.out;
    for (const std::string& l : report) EXPECT_NE(l.rfind("TOTAL ", 0), 0u) << dry.out;
    // The words of the stderr line where the real run ends (which names
    // the file concerned also when it is the list).
    if (c.as_on_stderr) {
      EXPECT_TRUE(words_of_stderr(real.err).ends_with(words_of_stop(c.stop))) << real.err;
    }
  }
}

// A list directory the run may not change (no write right, or a sticky one
// whose old good list belongs to someone else): the dry run meets the stop
// the real run meets, at the same step, and changes nothing. As root the runs
// are made as nobody, whom the rights bind.
TEST(DryRun, AListDirectoryTheRunCannotChangeStopsTheDryRunAsTheRealRun) {
  const bool root = ::geteuid() == 0;
  const struct passwd* nobody = root ? ::getpwnam("nobody") : nullptr;
  if (root && (nobody == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0)) {
    GTEST_SKIP() << "runs as root need the user nobody and setpriv to stand for a sysop without rights";
  }
  struct Case {
    const char* name;
    mode_t lists_mode;
    bool old_good_list;  // an AREA.NEW of another user is there
  };
  const Case cases[] = {
      {"a list directory without write rights", 0555, false},
      {"a sticky list directory holding another user's good list", 01777, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.old_good_list && !root) continue;  // only root can give a file to another user
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    for (const char* copy : {"dry", "real"}) {
      const std::string area = dir / copy;
      fs::create_directories(area + "/lists");
      fs::create_directories(area + "/files");
      testing::write_file(area + "/lists/M.DIR", crlf({"A.ZIP a", "GONE.ZIP g"}));
      testing::write_file(area + "/files/A.ZIP", "x");
      testing::write_file(area + "/VESKORN.CFG", crlf({"MS=lists/M", "DI=files/", "APP", "QUI"}));
      if (c.old_good_list) testing::write_file(area + "/lists/M.NEW", "old\r\n");
      if (root) {
        for (const auto& e : fs::recursive_directory_iterator(area)) {
          if (e.path().filename() == "M.NEW") continue;  // stays root's
          ASSERT_EQ(::lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        ASSERT_EQ(::chown(area.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        if (c.old_good_list) {
          ASSERT_EQ(::chown((area + "/lists").c_str(), 0, 0), 0);
        }
      }
      ::chmod((area + "/VESKORN.CFG").c_str(), 0600);
      ::chmod((area + "/lists").c_str(), c.lists_mode);
    }
    std::vector<std::string> as_user;
    if (root) as_user = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
    auto command = [&](bool dry) {
      std::vector<std::string> argv = as_user;
      argv.push_back(VESKORN_BINARY);
      if (dry) argv.push_back("-n");
      return argv;
    };
    const auto before = tree_state(dir / "dry");
    const auto dry = testing::run_program(command(true), dir / "dry");
    const auto real = testing::run_program(command(false), dir / "real");
    EXPECT_EQ(tree_state(dir / "dry"), before);
    EXPECT_EQ(real.status, 75) << real.err;
    EXPECT_EQ(dry.status, real.status) << dry.out;
    EXPECT_NE(dry.out.find("STOP 75 lists/M.DIR"), std::string::npos) << dry.out;
    EXPECT_EQ(dry.err, "");
    for (const char* copy : {"dry", "real"}) ::chmod((dir / copy + "/lists").c_str(), 0755);
  }
}

// A configuration that a real run holds: the dry run takes no lock but
// reports the stop the real run would meet.
TEST(DryRun, AHeldLockIsReportedNotTaken) {
  TempDir dir;
  dir.write("lists/M.DIR", crlf({"A.ZIP a"}));
  const std::string config = dir.write("VESKORN.CFG", crlf({"MS=lists/M", "DI=files/", "OVE", "QUI"}));
  ::chmod(config.c_str(), 0600);
  dir.mkdir("files");
  const int fd = ::open(config.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const auto held = run_veskorn(dir, {"-n"});
  EXPECT_EQ(held.status, 70);
  EXPECT_EQ(held.out, "STOP 70 -: VESKORN.CFG: locked by another run\n");
  EXPECT_EQ(held.err, "");
  // Held on a configuration that others can read, it says who may hold it.
  ::chmod(config.c_str(), 0644);
  const auto readable = run_veskorn(dir, {"-n"});
  EXPECT_EQ(readable.status, 70);
  EXPECT_EQ(readable.out,
            "STOP 70 -: VESKORN.CFG: locked; the file is readable by others: chmod 600\n"
            "WARN configuration VESKORN.CFG is readable by others, who can hold its lock and keep every run out: chmod "
            "600\n");
  ::chmod(config.c_str(), 0600);
  ::close(fd);
  // Given back, the same dry run goes through.
  const auto free_run = run_veskorn(dir, {"-n"});
  EXPECT_EQ(free_run.status, 0);
  EXPECT_EQ(free_run.out,
            "LIST lists/M.DIR MASTER\nBAD A.ZIP\n| A.ZIP a\nCOUNT 1 0\nREPLACE lists/M.DIR yes\nTOTAL 1 0\n"
            "WARN search path files/: its directory is empty\n"
            "WARN list lists/M.DIR would lose 1 of its 1 file lines\n");
}

TEST(DryRun, EachWarningAfterEverythingElse) {
  struct Case {
    const char* name;
    Lines config;
    mode_t config_mode;
    Lines warnings;
    int status = 0;
  };
  const std::string list = "lists/M";
  // More lines of keys in lower case than a path table holds: each is told.
  Lines many_config = {"MS=lists/M", "DI=files/", "OVE", "QUI"};
  Lines many_warnings;
  for (int i = 1; i <= 35; ++i) {
    many_config.push_back("di=d" + std::to_string(i) + "/");
    many_warnings.push_back("WARN line " + std::to_string(i + 4) + " ignored, its key must be upper case: " +
                            many_config.back());
  }
  const Case cases[] = {
      {"none", {"MS=lists/M", "DI=files/", "OVE", "QUI"}, 0600, {}},
      {"a key in lower case", {"MS=lists/M", "DI=files/", "OVE", "QUI", "di=other/", "Quiet"}, 0600,
       {"WARN line 5 ignored, its key must be upper case: di=other/",
        "WARN line 6 ignored, its key must be upper case: Quiet"}},
      // Empty lines, lines of spaces and comments are not told; every other
      // line without effect is, by its number.
      {"typos",
       {"MS=lists/M", "DI=files/", "OVE", "QUI", "SFAE", "APEND", "RESTROE", " DI=files/", "", "   ", "' a comment",
        "RESCAN", "MS", "DI\t=x", "\x1b[2J"},
       0600,
       {"WARN line 5 ignored: SFAE", "WARN line 6 ignored: APEND", "WARN line 7 ignored: RESTROE",
        "WARN line 8 ignored: \" DI=files/\"", "WARN line 12 ignored: RESCAN", "WARN line 13 ignored: MS",
        "WARN line 14 ignored: \"DI\t=x\"", "WARN line 15 ignored: \"\x1b[2J\""}},
      {"a byte order mark", {"\xEF\xBB\xBFMS=lists/M", "DI=files/", "OVE", "QUI"}, 0600,
       {"WARN line 1 ignored, the configuration starts with a UTF-8 byte order mark: MS=lists/M"}},
      {"a LOG line whose fourth character is neither = nor a space",
       {"MS=lists/M", "DI=files/", "OVE", "QUI", "LOGFILE=clean.log", "LOGX", "LOG=clean.log", "LOG clean.log"}, 0600,
       {"WARN line 5: LOGFILE=clean.log names the log ILE=clean.log: the fourth character of a LOG line is dropped, "
        "and should be \"=\" or a space",
        "WARN line 6: LOGX names no log: the fourth character of a LOG line is dropped, and should be \"=\" or a "
        "space"}},
      {"a search path with a trailing space", {"MS=lists/M", "DI=files/", "DI=files/ ", "OVE", "QUI"}, 0600,
       {"WARN search path \"files/ \" does not end in \\ or /"}},
      {"headings without HEADINGS", {"MS=lists/G", "DI=files/", "OVE", "QUI"}, 0600,
       {"WARN list lists/G.DIR would lose 2 of its 3 file lines",
        "WARN list lists/G.DIR would send 2 heading lines to its bad list: HEADINGS keeps them where they stand"}},
      {"a heading of an FMS list without HEADINGS", {"FM=lists/G", "DI=files/", "OVE", "QUI"}, 0600,
       {"WARN list lists/G.DIR would lose 2 of its 3 file lines",
        "WARN list lists/G.DIR would send 2 heading lines to its bad list: HEADINGS keeps them where they stand"}},
      {"more keys in lower case than a path table holds", many_config, 0600, many_warnings},
      {"a search path that does not exist", {"MS=lists/M", "DI=files/", "DI=nodir/", "OVE", "QUI"}, 0600,
       {"WARN search path nodir/: its directory does not exist"}, 76},
      {"an empty search path", {"MS=lists/M", "DI=files/", "DI=empty/", "OVE", "QUI"}, 0600,
       {"WARN search path empty/: its directory is empty"}},
      {"a search path without its separator", {"MS=lists/M", "DI=files/", "DI=files", "OVE", "QUI"}, 0600,
       {"WARN search path files does not end in \\ or /"}},
      {"no search path", {"MS=lists/M", "OVE", "QUI"}, 0600,
       {"WARN no search path: every listed file counts as missing",
        "WARN list lists/M.DIR would lose 3 of its 3 file lines"}},
      {"a list configured twice", {"MS=lists/M", "FM=LISTS/m", "DI=files/", "OVE", "QUI"}, 0600,
       {"WARN list LISTS/m.DIR is configured more than once"}},
      // Each warning once, also when each entry of a list would give it.
      {"a list configured three times", {"MS=lists/H", "MS=lists/H", "MS=lists/H", "DI=files/", "OVE", "QUI"}, 0600,
       {"WARN list lists/H.DIR is configured more than once", "WARN list lists/H.DIR would lose 2 of its 3 file lines"}},
      // Named again after the list at which the run stops.
      {"a repeat the run does not reach", {"MS=lists/M", "MS=lists/NOPE", "MS=lists/M", "DI=files/", "OVE", "QUI"},
       0600, {"WARN list lists/M.DIR is configured more than once"}, 53},
      {"a list that would lose more than half", {"MS=lists/H", "DI=files/", "OVE", "QUI"}, 0600,
       {"WARN list lists/H.DIR would lose 2 of its 3 file lines"}},
      // Headings that stay are not lost; restored entries are not the list's own lines.
      {"headings that stay", {"MS=lists/G", "DI=files/", "OVE", "QUI", "HEADINGS"}, 0600, {}},
      {"a list that loses most of its own lines while others come back",
       {"MS=lists/R", "DI=files/", "APP", "QUI", "RESTORE"}, 0600,
       {"WARN list lists/R.DIR would lose 3 of its 4 file lines"}},
      {"a configuration that others can read", {"MS=lists/M", "DI=files/", "OVE", "QUI"}, 0644,
       {"WARN configuration VESKORN.CFG is readable by others, who can hold its lock and keep every run out: chmod "
        "600"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("lists/M.DIR", crlf({"A.ZIP a", "B.ZIP b", "GONE.ZIP g"}));
    dir.write("lists/H.DIR", crlf({"A.ZIP a", "LOST.ZIP l", "GONE.ZIP g"}));
    dir.write("lists/G.DIR", crlf({"\\HEAD ONE", "\\HEAD TWO", "A.ZIP a"}));
    dir.write("lists/R.DIR", crlf({"A.ZIP a", "L1.ZIP l", "L2.ZIP l", "L3.ZIP l"}));
    dir.write("lists/R.BAD", crlf({"B.ZIP b", "C.ZIP c"}));
    dir.write("files/C.ZIP", "x");
    dir.write("files/A.ZIP", "x");
    dir.write("files/B.ZIP", "x");
    dir.mkdir("empty");
    const std::string config = dir.write("VESKORN.CFG", crlf(c.config));
    ::chmod(config.c_str(), c.config_mode);
    const auto result = run_veskorn(dir, {"-n"});
    EXPECT_EQ(result.status, c.status) << result.out;
    Lines warnings;
    bool after_warning = false;
    for (const std::string& l : report_lines(result.out)) {
      if (l.rfind("WARN ", 0) == 0) {
        warnings.push_back(l);
        after_warning = true;
      } else {
        EXPECT_FALSE(after_warning) << "warnings come last: " << result.out;
      }
    }
    EXPECT_EQ(warnings, c.warnings) << result.out;
  }
}

// Under the fault-injection environment: a read that fails is reported as
// the real run ends with it.
TEST(DryRun, AFailedReadStopsTheDryRunAsTheRealRun) {
  auto run = [](bool dry, std::string* out) {
    TempDir dir;
    dir.write("lists/M.DIR", crlf({"A.ZIP a", "GONE.ZIP g"}));
    dir.write("files/A.ZIP", "x");
    const std::string config =
        dir.write("VESKORN.CFG", crlf({"MS=" + dir.path() + "/lists/M", "DI=" + dir.path() + "/files/", "OVE", "QUI"}));
    ::chmod(config.c_str(), 0600);
    FaultEnv env;
    env.use_fake_clock({800000000, 0});
    env.fail_when([&](const std::string& call, const std::string& path) {
      return call == "read" && testing::ends_with(env.path_of(path), "/lists/M.DIR") ? EIO : 0;
    });
    Lines args = {dir / "VESKORN.CFG"};
    if (dry) args.insert(args.begin(), "--dry-run");
    const int status = testing::run_in_process(env, args);
    std::string text = env.stdout_output();
    for (size_t at; (at = text.find(dir.path())) != std::string::npos;) text.replace(at, dir.path().size(), "@");
    *out = text;
    if (dry) {
      EXPECT_EQ(env.stderr_output(), "");
    }
    return status;
  };
  std::string dry_out, real_out;
  const int dry = run(true, &dry_out);
  const int real = run(false, &real_out);
  EXPECT_EQ(real, 72);
  EXPECT_EQ(dry, real);
  EXPECT_EQ(real_out, "");
  EXPECT_EQ(dry_out, "LIST @/lists/M.DIR MASTER\nSTOP 72 @/lists/M.DIR: disk media error\n");
}

// Entries a real run would restore from the bad list are reported with
// their lines, in either bad-list mode; the bad list stays as it was.
TEST(DryRun, RestoredEntriesAreReportedWithTheirLines) {
  for (const char* mode : {"OVERWRITE", "APPEND"}) {
    for (const char* key : {"MS=", "FM="}) {
      SCOPED_TRACE(std::string(mode) + " " + key);
      const bool master = std::string(key) == "MS=";
      TempDir dir;
      for (const char* copy : {"dry", "real"}) {
        const std::string root = dir / copy;
        fs::create_directories(root + "/lists");
        fs::create_directories(root + "/files");
        testing::write_file(root + "/lists/M.DIR", crlf({"A.ZIP a", "B.ZIP b"}));
        testing::write_file(root + "/lists/M.BAD", master ? crlf({" more", "OLD.ZIP old", "GONE.ZIP g"})
                                                          : crlf({"OLD.ZIP old", " more", "GONE.ZIP g"}));
        testing::write_file(root + "/files/A.ZIP", "x");
        testing::write_file(root + "/files/OLD.ZIP", "x");
        testing::write_file(root + "/VESKORN.CFG", crlf({std::string(key) + "lists/M", "DI=files/", mode, "QUI",
                                                         "RESTORE"}));
        ::chmod((root + "/VESKORN.CFG").c_str(), 0600);
      }
      const auto before = tree_state(dir / "dry");
      const auto dry = testing::run_program({VESKORN_BINARY, "-n"}, dir / "dry");
      EXPECT_EQ(tree_state(dir / "dry"), before);
      const auto real = testing::run_program({VESKORN_BINARY}, dir / "real");
      EXPECT_EQ(dry.status, 0) << dry.out;
      EXPECT_EQ(real.status, 0) << real.err;
      const Lines restored = master ? Lines{" more", "OLD.ZIP old"} : Lines{"OLD.ZIP old", " more"};
      Lines expected = {std::string("LIST lists/M.DIR ") + (master ? "MASTER" : "FMS"), "BAD B.ZIP", "| B.ZIP b",
                        "RESTORE OLD.ZIP"};
      for (const std::string& l : restored) expected.push_back("| " + l);
      expected.insert(expected.end(), {"COUNT 3 2", "REPLACE lists/M.DIR yes", "TOTAL 3 2"});
      EXPECT_EQ(report_lines(dry.out), expected);
      // What the real run put back into the list.
      Lines cleaned = {"A.ZIP a"};
      cleaned.insert(cleaned.end(), restored.begin(), restored.end());
      EXPECT_EQ(testing::read_file(dir / "real/lists/M.DIR"), crlf(cleaned));
    }
  }
}

// Control bytes of a list reach a terminal as their glyphs, anything else
// as they stand; safe mode replaces nothing.
TEST(DryRun, ControlBytesAsGlyphsOnlyOnATerminal) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    TempDir dir;
    dir.write("lists/M.DIR", crlf({"GONE.ZIP \x01 bell\x07"}));
    dir.mkdir("files");
    dir.write("VESKORN.CFG", crlf({"MS=" + dir.path() + "/lists/M", "DI=" + dir.path() + "/files/", "OVE", "QUI",
                                   "SAFE"}));
    FaultEnv env;
    env.use_fake_clock({800000000, 0});
    env.set_stdout_terminal(terminal);
    EXPECT_EQ(testing::run_in_process(env, {"-n", dir / "VESKORN.CFG"}), 0);
    const std::string line = terminal ? "| GONE.ZIP \u263A bell\u2022" : "| GONE.ZIP \x01 bell\x07";
    EXPECT_NE(env.stdout_output().find("\n" + line + "\n"), std::string::npos) << env.stdout_output();
    EXPECT_NE(env.stdout_output().find("\nREPLACE " + dir.path() + "/lists/M.DIR no safe mode\n"), std::string::npos)
        << env.stdout_output();
    EXPECT_EQ(env.sleeps(), 0);
    EXPECT_EQ(dir.list("lists"), (Lines{"M.DIR"}));
  }
}

// Every byte of a list, of a list's name and of the configuration reaches
// a terminal as its screen glyph, C1 controls (raw, or as UTF-8) included;
// piped, the report holds the bytes as they stand. On a real terminal and
// in this process.
TEST(DryRun, EveryByteAsItsGlyphOnATerminal) {
  std::string all;  // every byte a line can hold
  for (int c = 0; c < 256; ++c) {
    if (c != '\r' && c != '\n' && c != 0x1a) all += static_cast<char>(c);
  }
  const std::string csi = "\xc2\x9b" "2J \x9b" "31m \x1b]0;title\x07";
  TempDir dir;
  dir.write("lists/M\x9b.DIR", crlf({"GONE.ZIP " + all, "CSI.ZIP " + csi}));
  dir.mkdir("files");
  dir.write("VESKORN.CFG", crlf({"MS=" + dir.path() + "/lists/M\x9b", "DI=" + dir.path() + "/files/", "OVE", "QUI",
                                 "SAFE", "X\x85\x9b" + csi}));
  const std::string config = dir / "VESKORN.CFG";
  ::chmod(config.c_str(), 0600);
  auto report = [&](bool terminal) {
    FaultEnv env;
    env.use_fake_clock({800000000, 0});
    env.set_stdout_terminal(terminal);
    EXPECT_EQ(testing::run_in_process(env, {"-n", config}), 0);
    return env.stdout_output();
  };
  const std::string piped = report(false);
  EXPECT_NE(piped.find("\n| GONE.ZIP " + all + "\n"), std::string::npos) << "as they stand when piped";
  EXPECT_NE(piped.find("\n| CSI.ZIP " + csi + "\n"), std::string::npos);
  EXPECT_NE(piped.find("LIST " + dir.path() + "/lists/M\x9b.DIR MASTER\n"), std::string::npos) << piped;
  EXPECT_NE(piped.find("WARN line 6 ignored: \"X\x85\x9b" + csi + "\"\n"), std::string::npos) << piped;

  const std::string shown = report(true);
  std::string glyphs;
  for (unsigned char c : all) glyphs += cp437_utf8(c);
  EXPECT_NE(shown.find("\n| GONE.ZIP " + glyphs + "\n"), std::string::npos);
  // 0x9B is the cent sign and 0x85 a grave a, as on the screen.
  EXPECT_NE(shown.find("LIST " + dir.path() + "/lists/M\u00a2.DIR MASTER\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("WARN line 6 ignored: \"X\u00e0\u00a2"), std::string::npos) << shown;
  std::string without_line_ends = shown;
  std::erase(without_line_ends, '\n');
  const testing::TerminalBytes bytes = testing::classify_terminal_output(without_line_ends);
  EXPECT_EQ(bytes.stray, std::vector<std::string>{});
  EXPECT_EQ(bytes.bells, 0);

  // The built program on a real terminal.
  const testing::PtyRun run = testing::run_in_pty({VESKORN_BINARY, "-n", config}, dir.path());
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.status, 0);
  std::string out = run.output;
  std::erase(out, '\n');
  std::erase(out, '\r');
  EXPECT_NE(out.find("| GONE.ZIP " + glyphs), std::string::npos);
  EXPECT_EQ(testing::classify_terminal_output(out).stray, std::vector<std::string>{});
  EXPECT_EQ(testing::classify_terminal_output(out).bells, 0);
}

}  // namespace
}  // namespace veskorn
