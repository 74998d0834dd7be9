// The activity log of whole runs of the built program: every record of a run
// in its order, with its prefix, wording and number items, on real lists in a
// temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/fault_env.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::crlf;
using testing::log_record;
using testing::normalise_log;
using testing::run_veskorn;
using testing::TempDir;

// One master list with a missing file, one FMS list, one search path,
// APPEND, no safe mode: the run of the example log, with relative paths.
// `root` goes before every configured path (empty: paths relative to `dir`).
void lay_out_example(const TempDir& dir, const std::string& extra_config = "", bool quiet = true,
                     const std::string& root = "") {
  dir.write("lists/AREA1.DIR", crlf({"ARCADE.ZIP  Arcade games", " more arcade games",
                                     "OLDGAME.ZIP An old game", "CHESS.ZIP   Chess", "GO.ZIP Go"}));
  dir.write("lists/UPLOADS.DIR", crlf({"NEW1.ZIP first upload", " its second line", "NEW2.ZIP second upload"}));
  for (const char* name : {"ARCADE.ZIP", "CHESS.ZIP", "GO.ZIP", "NEW1.ZIP", "NEW2.ZIP"}) {
    dir.write(std::string("files/") + name, "x");
  }
  dir.write("VESKORN.CFG", crlf({"' nightly clean-up of the upload areas", "MS=" + root + "lists/AREA1",
                                 "FM=" + root + "lists/UPLOADS", "DI=" + root + "files/", "APPEND",
                                 quiet ? "QUIET" : "' loud", "LOG=" + root + "clean.log"}) +
                               extra_config);
}

std::vector<std::string> example_log() {
  return {
      log_record("  ", " VESK Begun."),
      log_record("  ", " VESK Master DIR path 1  = lists/AREA1"),
      log_record("  ", " VESK FMS DIR path 1  = lists/UPLOADS"),
      log_record("  ", " VESK Search path 1  = files/"),
      log_record("  ", " VESK Bad file lists in Append mode."),
      " ",
      log_record("! ", " VESK processing lists/AREA1.DIR"),
      log_record("  ", " VESK Killed descr for OLDGAME.ZIP"),
      log_record("! ", " VESK Completed lists/AREA1.DIR"),
      log_record("  ", " VESK Processed  4  in lists/AREA1.DIR"),
      log_record("  ", " VESK Found  3  valid files."),
      " ",
      log_record("  ", " VESK processing lists/UPLOADS.DIR"),
      log_record("! ", " VESK Completed lists/UPLOADS.DIR"),
      log_record("  ", " VESK Processed  2  files total."),
      log_record("  ", " VESK Found  2  valid files inlists/UPLOADS.DIR"),
      "",
      log_record("  ", " VESK Replaced lists/AREA1.DIR with lists/AREA1.NEW"),
      log_record("  ", " VESK Replaced lists/UPLOADS.DIR with lists/UPLOADS.NEW"),
      log_record("! ", " VESK Found  5  valid files overall."),
      log_record("! ", " VESK Finished run."),
      "",
  };
}

std::string local_date_text(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  return text;
}

TEST(RunLog, ExampleRunRecordByRecord) {
  TempDir dir;
  lay_out_example(dir);
  const time_t before = time(nullptr);
  const auto result = run_veskorn(dir);
  const time_t after = time(nullptr);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string log = dir.read("clean.log");
  EXPECT_EQ(normalise_log(log), crlf(example_log()));

  // The date text is the local date of the run, month first.
  const std::string dates[] = {local_date_text(before), local_date_text(after)};
  size_t records = 0;
  for (size_t at = 0; (at = log.find(" VESK ", at)) != std::string::npos; at += 6, ++records) {
    const std::string date = log.substr(at - 10, 10);
    EXPECT_TRUE(date == dates[0] || date == dates[1]) << date;
  }
  EXPECT_EQ(records, 18u);
}

// Its records name private files: a log the run creates is its owner's
// alone whatever the umask, with the configuration's owner and group (as
// root, who may give it them); an existing log keeps its mode.
TEST(RunLog, ANewLogIsItsOwnersAlone) {
  struct Case {
    const char* what;
    mode_t umask;
    mode_t existing;  // 0: no log yet
    mode_t mode;
  };
  const Case cases[] = {
      {"umask 000", 0, 0, 0600},
      {"umask 022", 022, 0, 0600},
      {"umask 077", 077, 0, 0600},
      {"an existing 0644 log", 0, 0644, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    lay_out_example(dir);
    if (c.existing != 0) {
      dir.write("clean.log", "");
      ASSERT_EQ(::chmod((dir / "clean.log").c_str(), c.existing), 0);
    }
    // As root, a configuration of another group: the log takes its group.
    const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
    ASSERT_EQ(::chown((dir / "VESKORN.CFG").c_str(), ::geteuid(), group), 0);
    const mode_t umask_before = ::umask(c.umask);
    const auto result = run_veskorn(dir);
    ::umask(umask_before);
    ASSERT_EQ(result.status, 0) << result.err;
    struct stat st;
    ASSERT_EQ(::stat((dir / "clean.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, ::geteuid());
    if (c.existing == 0) {
      EXPECT_EQ(st.st_gid, group);
    }
  }
}

TEST(RunLog, EarlierRunsAreKeptAndANewRunStartsAtTheEndMark) {
  struct Case {
    const char* name;
    std::string earlier;  // the log before the run
    std::string kept;     // what of it stays before the new records
    std::string between = "";  // a line end that finishes its last line first
  };
  const std::string old_run = crlf({"  01:02:03 01-01-1995 VESK Begun.", "! 01:02:04 01-01-1995 VESK Finished run.", ""});
  const std::string long_tail(300, 'z');
  const Case cases[] = {
      {"plain", old_run, old_run},
      {"end mark at the end", old_run + "\x1a", old_run},
      // Bytes after the mark are overwritten by the new records, which are longer.
      {"end mark before a few bytes", old_run + "\x1a" "abc", old_run},
      // A mark further back than the last 256 bytes is text of the log.
      {"end mark far back", old_run + "\x1a" + long_tail, old_run + "\x1a" + long_tail, "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    lay_out_example(dir);
    dir.write("clean.log", c.earlier);
    const auto result = run_veskorn(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string log = dir.read("clean.log");
    ASSERT_EQ(log.substr(0, c.kept.size()), c.kept);
    EXPECT_EQ(log.substr(c.kept.size(), c.between.size()), c.between);
    EXPECT_EQ(normalise_log(log.substr(c.kept.size() + c.between.size())), crlf(example_log()));
  }
}

TEST(RunLog, RunWithoutListsWritesTheHeaderAndTheSummary) {
  TempDir dir;
  dir.write("VESKORN.CFG", crlf({"DI=files/", "OVERWRITE", "LOG clean.log"}));
  const auto result = run_veskorn(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(normalise_log(dir.read("clean.log")),
            crlf({log_record("  ", " VESK Begun."), log_record("  ", " VESK Search path 1  = files/"),
                  log_record("  ", " VESK Bad file lists in Overwrite mode."), " ",
                  log_record("! ", " VESK Found  0  valid files overall."), log_record("! ", " VESK Finished run."),
                  ""}));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"VESKORN.CFG", "clean.log"}));
}

TEST(RunLog, SafeModeWritesNoReplacedRecordButTheSummary) {
  TempDir dir;
  lay_out_example(dir, crlf({"SAFE"}));
  const auto result = run_veskorn(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> expected;
  for (const std::string& line : example_log()) {
    if (line.find(" VESK Replaced ") == std::string::npos) expected.push_back(line);
  }
  EXPECT_EQ(normalise_log(dir.read("clean.log")), crlf(expected));
}

TEST(RunLog, ModeRecordFollowsTheLastModeLine) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> mode_records;
  };
  const std::string overwrite = log_record("  ", " VESK Bad file lists in Overwrite mode.");
  const std::string append = log_record("  ", " VESK Bad file lists in Append mode.");
  const Case cases[] = {
      {{"OVE"}, {overwrite}},
      {{"APP"}, {append}},
      {{"OVERWRITE", "APPEND"}, {append}},
      {{"APPEND", "OVERWRITE"}, {overwrite}},
      {{"ove", "app", " APP"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "no mode line" : c.lines.front());
    TempDir dir;
    std::vector<std::string> config = c.lines;
    config.push_back("LOG=clean.log");
    dir.write("VESKORN.CFG", crlf(config));
    const auto result = run_veskorn(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> expected = {log_record("  ", " VESK Begun.")};
    expected.insert(expected.end(), c.mode_records.begin(), c.mode_records.end());
    expected.insert(expected.end(), {" ", log_record("! ", " VESK Found  0  valid files overall."),
                                     log_record("! ", " VESK Finished run."), ""});
    EXPECT_EQ(normalise_log(dir.read("clean.log")), crlf(expected));
  }
}

TEST(RunLog, EmptyLogValueMeansNoLogFile) {
  for (const char* line : {"LOG=", "LOG ", "' LOG=clean.log"}) {
    SCOPED_TRACE(line);
    TempDir dir;
    lay_out_example(dir);
    // The later LOG line counts.
    dir.write("VESKORN.CFG", dir.read("VESKORN.CFG") + crlf({line}));
    const auto result = run_veskorn(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const bool commented = line[0] == '\'';
    EXPECT_EQ(dir.exists("clean.log"), commented);
    const std::vector<std::string> top = commented ? std::vector<std::string>{"VESKORN.CFG", "clean.log", "files", "lists"}
                                                   : std::vector<std::string>{"VESKORN.CFG", "files", "lists"};
    EXPECT_EQ(dir.list(), top);
    // The lists are still cleaned and replaced.
    EXPECT_EQ(dir.read("lists/AREA1.DIR"), crlf({"ARCADE.ZIP  Arcade games", "CHESS.ZIP   Chess", "GO.ZIP Go"}));
    // In a master list continuation lines go with the file line after them.
    EXPECT_EQ(dir.read("lists/AREA1.BAD"), crlf({" more arcade games", "OLDGAME.ZIP An old game"}));
  }
}

TEST(RunLog, MissingFileRecordsNameTheWholeLineWithoutASpaceAndNothingForAnEmptyLine) {
  TempDir dir;
  dir.write("lists/M.DIR", crlf({"GONE.ZIP", "", "LOST.ZIP\tlost", " trailing"}));
  dir.write("VESKORN.CFG", crlf({"MS=lists/M", "DI=files/", "OVE", "QUI", "LOG=clean.log"}));
  dir.mkdir("files");
  const auto result = run_veskorn(dir);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string log = normalise_log(dir.read("clean.log"));
  EXPECT_NE(log.find(crlf({log_record("! ", " VESK processing lists/M.DIR"),
                           log_record("  ", " VESK Killed descr for GONE.ZIP"),
                           log_record("  ", " VESK Killed descr for "),
                           log_record("  ", " VESK Killed descr for LOST.ZIP\tlost"),
                           log_record("! ", " VESK Completed lists/M.DIR"),
                           log_record("  ", " VESK Processed  3  in lists/M.DIR"),
                           log_record("  ", " VESK Found  0  valid files."), " "})),
            std::string::npos)
      << log;
}

// Quiet mode changes the screen and the beeps only: the same area gives the
// same log and the same files. Run in this process on a terminal, where the
// beeps hold the run, with a clock that does not wait, so that they cost
// nothing.
TEST(RunLog, QuietModeChangesNeitherTheLogNorTheFiles) {
  struct Outcome {
    int status;
    std::string log, area1, area1_bad, uploads, uploads_bad;
    long beeps;
  };
  auto run = [](bool quiet) {
    TempDir dir;
    lay_out_example(dir, "", quiet, dir.path() + "/");
    FaultEnv env;
    env.use_fake_clock({800000000, 0});
    env.give_terminal();
    Outcome o;
    o.status = testing::run_in_process(env, {dir / "VESKORN.CFG"});
    o.log = normalise_log(dir.read("clean.log"));
    o.area1 = dir.read("lists/AREA1.DIR");
    o.area1_bad = dir.read("lists/AREA1.BAD");
    o.uploads = dir.read("lists/UPLOADS.DIR");
    o.uploads_bad = dir.read("lists/UPLOADS.BAD");
    o.beeps = env.sleeps();
    // Paths in the log differ between the two areas only in the directory.
    for (size_t at; (at = o.log.find(dir.path())) != std::string::npos;) o.log.replace(at, dir.path().size(), "@");
    return o;
  };
  const Outcome quiet = run(true);
  const Outcome loud = run(false);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(loud.status, 0);
  EXPECT_EQ(quiet.log, loud.log);
  EXPECT_NE(quiet.log.find("Killed descr for OLDGAME.ZIP"), std::string::npos);
  EXPECT_EQ(quiet.area1, loud.area1);
  EXPECT_EQ(quiet.area1_bad, loud.area1_bad);
  EXPECT_EQ(quiet.uploads, loud.uploads);
  EXPECT_EQ(quiet.uploads_bad, loud.uploads_bad);
  // One beep before each list is opened and one for the missing file.
  EXPECT_EQ(quiet.beeps, 0);
  EXPECT_EQ(loud.beeps, 3);
}

// A run stopped by a run error says so in its last record, written once
// before the files are closed: the number and the list at hand, then an
// empty line. Not when writing the log is what failed; a failure while
// writing the record itself changes nothing else.
TEST(RunLog, AStoppedRunEndsItsLogWithTheStop) {
  struct Case {
    const char* name;
    const char* extra_config;
    // Gets the call, its path (a descriptor call's path as opened) and
    // whether the run met its first error already.
    std::function<int(const std::string& call, const std::string& path, bool* stopped)> fault;
    int status;
    std::string last_records;  // what the log ends with ("" : no stop record)
  };
  const std::string stopped_master = crlf({log_record("! ", " VESK Stopped with error  72 at @/lists/AREA1.DIR"), ""});
  const Case cases[] = {
      {"the Stopper, reading the master list", "",
       [](const std::string& call, const std::string& path, bool* stopped) {
         *stopped = call == "read" && testing::ends_with(path, "/lists/AREA1.DIR");
         return *stopped ? EIO : 0;
       },
       72, stopped_master},
      {"the fatal report after the FMS retry", "",
       [](const std::string& call, const std::string& path, bool*) {
         return call == "open" && testing::ends_with(path, "/lists/UPLOADS.DIR") ? EACCES : 0;
       },
       75, crlf({log_record("! ", " VESK Stopped with error  75 at @/lists/UPLOADS.DIR"), ""})},
      // The closing of the files fails too: the fatal report ends the run,
      // and the log has the one record of the error that began the end.
      {"the Stopper, and its closing fails", "",
       [](const std::string& call, const std::string& path, bool* stopped) {
         if (call == "read" && testing::ends_with(path, "/lists/AREA1.DIR")) {
           *stopped = true;
           return EIO;
         }
         return *stopped && call == "close" && testing::ends_with(path, "/lists/AREA1.NEW") ? ENOSPC : 0;
       },
       61, stopped_master},
      {"writing the log fails", "",
       [](const std::string& call, const std::string& path, bool*) {
         return call == "write" && testing::ends_with(path, "/clean.log") ? ENOSPC : 0;
       },
       61, ""},
      {"writing the stop record fails", "",
       [](const std::string& call, const std::string& path, bool* stopped) {
         if (call == "read" && testing::ends_with(path, "/lists/AREA1.DIR")) {
           *stopped = true;
           return EIO;
         }
         return *stopped && call == "write" && testing::ends_with(path, "/clean.log") ? ENOSPC : 0;
       },
       72, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    lay_out_example(dir, c.extra_config, true, dir.path() + "/");
    FaultEnv env;
    bool stopped = false;
    env.fail_when([&](const std::string& call, const std::string& path) {
      const std::string opened = env.path_of(path);
      return c.fault(call, opened.empty() ? path : opened, &stopped);
    });
    EXPECT_EQ(testing::run_in_process(env, {dir / "VESKORN.CFG"}), c.status) << env.stderr_output();
    std::string log = normalise_log(dir.read("clean.log"));
    for (size_t at; (at = log.find(dir.path())) != std::string::npos;) log.replace(at, dir.path().size(), "@");
    EXPECT_EQ(log.find("Finished run."), std::string::npos) << log;
    if (c.last_records.empty()) {
      EXPECT_EQ(log.find("Stopped with error"), std::string::npos) << log;
    } else {
      EXPECT_TRUE(testing::ends_with(log, c.last_records)) << log;
      EXPECT_EQ(log.find("Stopped with error"), log.rfind("Stopped with error")) << "one record: " << log;
    }
  }
}

// Through the built program, with the list names as configured.
TEST(RunLog, StopRecordNamesTheListAsConfigured) {
  TempDir dir;
  lay_out_example(dir);
  dir.write("VESKORN.CFG", dir.read("VESKORN.CFG") + crlf({"MS=lists/NOPE"}));
  const auto result = run_veskorn(dir);
  EXPECT_EQ(result.status, 53);
  const std::string log = normalise_log(dir.read("clean.log"));
  EXPECT_TRUE(testing::ends_with(log, crlf({log_record("  ", " VESK Found  3  valid files."), " ",
                                           log_record("! ", " VESK Stopped with error  53 at lists/NOPE.DIR"), ""})))
      << log;
}

}  // namespace
}  // namespace veskorn
