// Whole runs over small boards, each run twice: in this process over the
// memory environment, through the program's own entry, and by the built
// program on the same files in a temporary directory. Both must leave
// exactly the files, the activity log, the exit status and the standard
// error line that the board's row gives, so the rows hold whatever the
// program's inside looks like, and a difference between the two runs shows
// at once. Each board's dry run is made both ways as well.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/area.h"
#include "support/fault_env.h"
#include "support/lines.h"
#include "support/memory_env.h"
#include "support/temp_dir.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::crlf;
using testing::continuation;
using testing::lf;
using testing::Lines;
using testing::operator+;

// File name to content, in the board's one directory.
using Files = std::map<std::string, std::string>;

// What `Board::after` says of a file the run removes.
const std::string kRemoved = "(removed)";
const char* const kLog = "RUN.LOG";
const char* const kConfig = "VESKORN.CFG";

struct Board {
  const char* name;
  Lines config;  // the lines of VESKORN.CFG
  Files before;  // every other file: lists, bad lists, the files listed
  Files after;   // each file the run changes, makes or removes (kRemoved)
  Lines log;     // RUN.LOG with its time stamps normalised; empty: the run makes none
  int status = 0;
  std::string err = "";  // standard error
};

// The records of the activity log, as normalise_log leaves them.
std::string record(const char* prefix, const std::string& message) {
  return testing::log_record(prefix, " VESK " + message);
}

// The header: a path record for each configured path, the mode record.
Lines header(const Lines& masters, const Lines& fms, const Lines& search, const std::string& mode) {
  Lines out = {record("  ", "Begun.")};
  for (size_t i = 0; i < masters.size(); ++i) {
    out.push_back(record("  ", "Master DIR path " + std::to_string(i + 1) + "  = " + masters[i]));
  }
  for (size_t i = 0; i < fms.size(); ++i) {
    out.push_back(record("  ", "FMS DIR path " + std::to_string(i + 1) + "  = " + fms[i]));
  }
  for (size_t i = 0; i < search.size(); ++i) {
    out.push_back(record("  ", "Search path " + std::to_string(i + 1) + "  = " + search[i]));
  }
  if (!mode.empty()) out.push_back(record("  ", "Bad file lists in " + mode + " mode."));
  out.push_back(" ");
  return out;
}

Lines killed(const Lines& names) {
  Lines out;
  for (const std::string& name : names) out.push_back(record("  ", "Killed descr for " + name));
  return out;
}

Lines restored(const Lines& names) {
  Lines out;
  for (const std::string& name : names) out.push_back(record("  ", "Restored descr for " + name));
  return out;
}

// One list's records in the master pass; `middle` between its processing
// record and its completed record.
Lines master_list(const std::string& list, const Lines& middle, int checked, int found) {
  return Lines{record("! ", "processing " + list)} + middle +
         Lines{record("! ", "Completed " + list),
               record("  ", "Processed  " + std::to_string(checked) + "  in " + list),
               record("  ", "Found  " + std::to_string(found) + "  valid files."), " "};
}

Lines fms_list(const std::string& list, const Lines& middle, int checked, int found) {
  return Lines{record("  ", "processing " + list)} + middle +
         Lines{record("! ", "Completed " + list),
               record("  ", "Processed  " + std::to_string(checked) + "  files total."),
               record("  ", "Found  " + std::to_string(found) + "  valid files in" + list), ""};
}

// The run's end: a replaced record for each list put in place (its base
// path), then the summary.
Lines summary(const Lines& replaced, int overall) {
  Lines out;
  for (const std::string& base : replaced) {
    out.push_back(record("  ", "Replaced " + base + ".DIR with " + base + ".NEW"));
  }
  return out + Lines{record("! ", "Found  " + std::to_string(overall) + "  valid files overall."),
                     record("! ", "Finished run."), ""};
}

// The end of the log of a run that stopped at `list`.
Lines stopped(int number, const std::string& list) {
  return {record("! ", "Stopped with error  " + std::to_string(number) + " at " + list), ""};
}

struct Outcome {
  int status = -1;
  std::string out;  // standard output: a dry run's report
  std::string err;
  Files files;  // every file of the directory afterwards, the log's time stamps normalised
};

Files board_files(const Board& b) {
  Files files = b.before;
  files[kConfig] = crlf(b.config);
  return files;
}

void normalise(Files* files) {
  if (auto log = files->find(kLog); log != files->end()) log->second = testing::normalise_log(log->second);
}

// With `dry`, the dry run of the board.
Outcome run_in_memory(const Board& b, bool dry = false) {
  testing::MemoryEnv memory;
  memory.files = board_files(b);
  FaultEnv env(memory);
  env.use_fake_clock(timespec{1'767'268'800, 0});
  Outcome out;
  out.status = testing::run_in_process(env, dry ? Lines{"-n"} : Lines{});
  out.out = env.stdout_output();
  out.err = env.stderr_output();
  out.files = memory.files;
  normalise(&out.files);
  return out;
}

Outcome run_on_disk(const Board& b, bool dry = false) {
  testing::TempDir dir;
  // Every file 0644, as the memory environment shows its files, whatever the umask.
  for (const auto& [name, content] : board_files(b)) ::chmod(dir.write(name, content).c_str(), 0644);
  const testing::RunResult result = testing::run_veskorn(dir, dry ? Lines{"-n"} : Lines{});
  Outcome out;
  out.status = result.status;
  out.out = result.out;
  out.err = result.err;
  out.files = testing::snapshot(dir.path());
  normalise(&out.files);
  return out;
}

Files expected_files(const Board& b) {
  Files want = board_files(b);
  for (const auto& [name, content] : b.after) {
    if (content == kRemoved) {
      want.erase(name);
    } else {
      want[name] = content;
    }
  }
  if (!b.log.empty()) want[kLog] = crlf(b.log);
  return want;
}

void expect_outcome(const Board& b, const Outcome& got) {
  EXPECT_EQ(got.status, b.status);
  EXPECT_EQ(got.err, b.err);
  const Files want = expected_files(b);
  std::set<std::string> names;
  for (const auto& [name, content] : want) names.insert(name);
  for (const auto& [name, content] : got.files) names.insert(name);
  for (const std::string& name : names) {
    auto w = want.find(name);
    auto g = got.files.find(name);
    if (w == want.end()) {
      ADD_FAILURE() << "made " << name << ": \"" << g->second << "\"";
    } else if (g == got.files.end()) {
      ADD_FAILURE() << "no " << name;
    } else {
      EXPECT_EQ(g->second, w->second) << name;
    }
  }
}

// What the dry run of a board must report of its lists, in order: a list
// line where the log has a processing record (and for the list a stopped
// run stops at, whose pass has begun), a count line where the log has the
// list's counts, and a stop line with the stderr line's words (the file
// concerned only when it is another than the list). Every stopping board
// has a log.
Lines expected_report(const Board& b) {
  auto list_line = [&](const std::string& list) {
    const std::string base = list.substr(0, list.size() - 4);
    const bool master = std::find(b.config.begin(), b.config.end(), "MS=" + base) != b.config.end();
    return "LIST " + list + (master ? " MASTER" : " FMS");
  };
  Lines out;
  std::string counted;
  for (const std::string& line : b.log) {
    const size_t vesk = line.find(" VESK ");
    if (vesk == std::string::npos) continue;
    const std::string message = line.substr(vesk + 6);
    auto number_after = [&](const std::string& head) { return std::to_string(std::stoi(message.substr(head.size()))); };
    if (message.rfind("processing ", 0) == 0) {
      out.push_back(list_line(message.substr(11)));
    } else if (message.rfind("Processed ", 0) == 0) {
      counted = number_after("Processed ");
    } else if (message.rfind("Found ", 0) == 0 && message.find("overall") == std::string::npos) {
      out.push_back("COUNT " + counted + " " + number_after("Found "));
    }
  }
  if (b.status != 0) {
    // The list the log's stop record names; the words of the stderr line,
    // "veskorn: <list>: Stopping with error <n>: <file>: <words>" or
    // "veskorn: Error <n> at pgm-ctr: <position>: <file>: <words>".
    std::string list;
    for (const std::string& line : b.log) {
      const size_t at = line.find(" VESK Stopped with error ");
      if (at != std::string::npos) list = line.substr(line.find(" at ", at) + 4);
    }
    std::string words = b.err.substr(0, b.err.size() - 1);
    const std::string stopping = ": Stopping with error " + std::to_string(b.status) + ": ";
    if (const size_t at = words.find(stopping); at != std::string::npos) {
      words = words.substr(at + stopping.size());
    } else if (const size_t pos = words.find(" at pgm-ctr: "); pos != std::string::npos) {
      words = words.substr(words.find(": ", pos + 13) + 2);
    }
    if (words.rfind(list + ": ", 0) == 0) words = words.substr(list.size() + 2);
    auto last_list = std::find_if(out.rbegin(), out.rend(), [](const std::string& l) { return l.rfind("LIST ", 0) == 0; });
    if (last_list == out.rend() || *last_list != list_line(list)) out.push_back(list_line(list));
    out.push_back("STOP " + std::to_string(b.status) + " " + list + ": " + words);
  }
  return out;
}

// The report's lines about the lists.
Lines list_lines(const std::string& report) {
  Lines out;
  for (const std::string& line : testing::text_lines(report)) {
    if (line.rfind("LIST ", 0) == 0 || line.rfind("COUNT ", 0) == 0 || line.rfind("STOP ", 0) == 0) out.push_back(line);
  }
  return out;
}

// A dry run leaves every file as it was, writes nothing to standard
// error, reports the lists and their counts as the run does them, and ends
// with the status the run ends with.
void expect_dry_run(const Board& b, const Outcome& got) {
  EXPECT_EQ(got.status, b.status);
  EXPECT_EQ(got.err, "");
  Files before = board_files(b);
  normalise(&before);
  EXPECT_EQ(got.files, before) << "a dry run changed a file";
  EXPECT_EQ(list_lines(got.out), expected_report(b)) << got.out;
}

// The files the two runs leave differently, by name.
void expect_same_files(const Outcome& memory, const Outcome& disk) {
  std::set<std::string> names;
  for (const auto& [name, content] : memory.files) names.insert(name);
  for (const auto& [name, content] : disk.files) names.insert(name);
  for (const std::string& name : names) {
    auto m = memory.files.find(name);
    auto d = disk.files.find(name);
    if (m == memory.files.end() || d == disk.files.end()) {
      ADD_FAILURE() << name << " is left only " << (m == memory.files.end() ? "on disk" : "in memory");
    } else if (m->second != d->second) {
      ADD_FAILURE() << name << " differs: in memory \"" << m->second.substr(0, 400) << "\", on disk \""
                    << d->second.substr(0, 400) << "\"";
    }
  }
}

// Runs every board both ways, and its dry run both ways; checks each
// against its row and the two against each other.
void expect_boards(const std::vector<Board>& boards) {
  for (const Board& b : boards) {
    SCOPED_TRACE(b.name);
    const Outcome memory = run_in_memory(b);
    const Outcome disk = run_on_disk(b);
    {
      SCOPED_TRACE("in this process over the memory environment");
      expect_outcome(b, memory);
    }
    {
      SCOPED_TRACE("the built program on real files");
      expect_outcome(b, disk);
    }
    EXPECT_EQ(memory.status, disk.status) << "the two runs end differently";
    expect_same_files(memory, disk);

    const Outcome dry_memory = run_in_memory(b, true);
    const Outcome dry_disk = run_on_disk(b, true);
    {
      SCOPED_TRACE("a dry run in this process over the memory environment");
      expect_dry_run(b, dry_memory);
    }
    {
      SCOPED_TRACE("a dry run of the built program on real files");
      expect_dry_run(b, dry_disk);
    }
    EXPECT_EQ(dry_memory.out, dry_disk.out) << "the two dry runs report differently";
  }
}

const Files kSearched = {{"A.ZIP", "x"}, {"C.ZIP", "x"}};

Files with_searched(Files files) {
  files.insert(kSearched.begin(), kSearched.end());
  return files;
}

// A master list AREA and the files A.ZIP and C.ZIP in the one search path.
Lines master_config(const char* mode, const Lines& more = {}) {
  return Lines{"MS=AREA", "DI=./", mode, "LOG=RUN.LOG"} + more;
}
Lines fms_config(const char* mode, const Lines& more = {}) {
  return Lines{"FM=AREA", "DI=./", mode, "LOG=RUN.LOG"} + more;
}
Lines master_header(const std::string& mode) { return header({"AREA"}, {}, {"./"}, mode); }
Lines fms_header(const std::string& mode) { return header({}, {"AREA"}, {"./"}, mode); }

TEST(RunInMemory, MasterListsRouteEntryGroups) {
  std::vector<Board> boards = {
      {"continuation lines go with the file line after them, those after the last one to the bad list",
       master_config("OVE"),
       with_searched({{"AREA.DIR", crlf({" about a", "A.ZIP a", " about b", "B.ZIP b", "C.ZIP c", " trailing"})}}),
       {{"AREA.DIR", crlf({" about a", "A.ZIP a", "C.ZIP c"})}, {"AREA.BAD", crlf({" about b", "B.ZIP b", " trailing"})}},
       master_header("Overwrite") + master_list("AREA.DIR", killed({"B.ZIP"}), 3, 2) + summary({"AREA"}, 2)},
      {"a group of 20 lines goes whole, found or not",
       master_config("OVE"),
       with_searched({{"AREA.DIR", crlf(Lines{"A.ZIP a"} + continuation(19, "c") + Lines{"C.ZIP c"} +
                                        continuation(19, "b") + Lines{"B.ZIP b"})}}),
       {{"AREA.DIR", crlf(Lines{"A.ZIP a"} + continuation(19, "c") + Lines{"C.ZIP c"})},
        {"AREA.BAD", crlf(continuation(19, "b") + Lines{"B.ZIP b"})}},
       master_header("Overwrite") + master_list("AREA.DIR", killed({"B.ZIP"}), 3, 2) + summary({"AREA"}, 2)},
      {"20 continuation lines at the end are no group and go to the bad list",
       master_config("OVE"),
       with_searched({{"AREA.DIR", crlf(Lines{"A.ZIP a"} + continuation(20, "t"))}}),
       {{"AREA.DIR", crlf({"A.ZIP a"})}, {"AREA.BAD", crlf(continuation(20, "t"))}},
       master_header("Overwrite") + master_list("AREA.DIR", {}, 1, 1) + summary({"AREA"}, 1)},
      {"names are found in any letter case; the good and bad lists are named as the list is stored",
       {"MS=area", "DI=./", "OVE", "LOG=RUN.LOG"},
       with_searched({{"AREA.DIR", crlf({"a.zip a", "C.Zip c", "B.ZIP b"})}}),
       {{"AREA.DIR", crlf({"a.zip a", "C.Zip c"})}, {"AREA.BAD", crlf({"B.ZIP b"})}},
       header({"area"}, {}, {"./"}, "Overwrite") + master_list("area.DIR", killed({"B.ZIP"}), 3, 2) +
           summary({"area"}, 2)},
      // A line that begins with a tab is a file line, its name the tab and
      // what follows up to the first space; a line with no space is all name.
      {"a tab starts a file line; a line without a space is searched whole; long lines go whole",
       master_config("OVE"),
       with_searched({{"AREA.DIR", crlf({"\tA.ZIP tabbed", "A.ZIP", " " + std::string(300, 'c'),
                                         "C.ZIP " + std::string(200, 'd')})}}),
       {{"AREA.DIR", crlf({"A.ZIP", " " + std::string(300, 'c'), "C.ZIP " + std::string(200, 'd')})},
        {"AREA.BAD", crlf({"\tA.ZIP tabbed"})}},
       master_header("Overwrite") + master_list("AREA.DIR", killed({"\tA.ZIP"}), 3, 2) + summary({"AREA"}, 2)},
      {"with no search path every entry is missing", {"MS=AREA", "OVE", "LOG=RUN.LOG"},
       with_searched({{"AREA.DIR", crlf({" about a", "A.ZIP a", "C.ZIP c"})}}),
       {{"AREA.DIR", ""}, {"AREA.BAD", crlf({" about a", "A.ZIP a", "C.ZIP c"})}},
       header({"AREA"}, {}, {}, "Overwrite") + master_list("AREA.DIR", killed({"A.ZIP", "C.ZIP"}), 2, 0) +
           summary({"AREA"}, 0)},
      {"an empty list stays empty", master_config("APP"), with_searched({{"AREA.DIR", ""}}), {{"AREA.BAD", ""}},
       master_header("Append") + master_list("AREA.DIR", {}, 0, 0) + summary({"AREA"}, 0)},
      // The run's own files are files like any other in a search directory.
      {"the good list, the log and the configuration are found where they lie", master_config("OVE"),
       with_searched({{"AREA.DIR", crlf({"AREA.NEW good", "RUN.LOG log", "VESKORN.CFG cfg", "AREA.BAD bad"})}}),
       {{"AREA.DIR", crlf({"AREA.NEW good", "RUN.LOG log", "VESKORN.CFG cfg"})}, {"AREA.BAD", crlf({"AREA.BAD bad"})}},
       master_header("Overwrite") + master_list("AREA.DIR", killed({"AREA.BAD"}), 4, 3) + summary({"AREA"}, 3)},
      // The good list is always made anew and goes with the replacement.
      {"an old good list is no part of the run", master_config("OVE"),
       with_searched({{"AREA.DIR", crlf({"A.ZIP a"})}, {"AREA.NEW", crlf({"STALE.ZIP from a safe run"})}}),
       {{"AREA.NEW", kRemoved}, {"AREA.BAD", ""}},
       master_header("Overwrite") + master_list("AREA.DIR", {}, 1, 1) + summary({"AREA"}, 1)},
  };
  expect_boards(boards);
}

TEST(RunInMemory, FmsListsRouteLinesByTheFileLineBeforeThem) {
  std::vector<Board> boards = {
      {"continuation lines go with the file line before them; those before the first stay in the good list",
       fms_config("OVE"),
       with_searched({{"AREA.DIR", crlf({" head", "A.ZIP a", " a 1", "B.ZIP b", " b 1", " b 2", "C.ZIP c"})}}),
       {{"AREA.DIR", crlf({" head", "A.ZIP a", " a 1", "C.ZIP c"})}, {"AREA.BAD", crlf({"B.ZIP b", " b 1", " b 2"})}},
       fms_header("Overwrite") + fms_list("AREA.DIR", killed({"B.ZIP"}), 3, 2) + summary({"AREA"}, 2)},
      {"an entry has no limit on its lines",
       fms_config("OVE"),
       with_searched({{"AREA.DIR", crlf(Lines{"A.ZIP a"} + continuation(25, "a") + Lines{"B.ZIP b"} +
                                        continuation(21, "b"))}}),
       {{"AREA.DIR", crlf(Lines{"A.ZIP a"} + continuation(25, "a"))},
        {"AREA.BAD", crlf(Lines{"B.ZIP b"} + continuation(21, "b"))}},
       fms_header("Overwrite") + fms_list("AREA.DIR", killed({"B.ZIP"}), 2, 1) + summary({"AREA"}, 1)},
      // Each FMS list starts as if the file before it had been found.
      {"a list's head stays in its good list whatever the list before it ended with",
       {"FM=AREA", "FM=UP", "DI=./", "APP", "LOG=RUN.LOG"},
       with_searched({{"AREA.DIR", crlf({"A.ZIP a", "GONE.ZIP g", " g 1"})},
                      {"UP.DIR", crlf({" g 2", "C.ZIP c", " c 1"})}}),
       {{"AREA.DIR", crlf({"A.ZIP a"})}, {"AREA.BAD", crlf({"GONE.ZIP g", " g 1"})},
        {"UP.DIR", crlf({" g 2", "C.ZIP c", " c 1"})}, {"UP.BAD", ""}},
       header({}, {"AREA", "UP"}, {"./"}, "Append") + fms_list("AREA.DIR", killed({"GONE.ZIP"}), 2, 1) +
           fms_list("UP.DIR", {}, 1, 1) + summary({"AREA", "UP"}, 2)},
  };
  expect_boards(boards);
}

// The run of the log's own example: one master list with a missing file,
// one FMS list, append mode over an existing bad list.
TEST(RunInMemory, AMasterListAndAnFmsListInOneRun) {
  std::vector<Board> boards = {
      {"master pass, FMS pass, replacement, summary",
       {"' nightly clean-up", "MS=AREA", "FM=UP", "DI=./", "APPEND", "QUIET", "LOG=RUN.LOG"},
       with_searched({{"AREA.DIR", crlf({"A.ZIP a", " about gone", "GONE.ZIP g", "C.ZIP c"})},
                      {"AREA.BAD", crlf({"OLD.ZIP old"})},
                      {"UP.DIR", crlf({"C.ZIP c", " c 1", "A.ZIP a"})}}),
       {{"AREA.DIR", crlf({"A.ZIP a", "C.ZIP c"})}, {"AREA.BAD", crlf({"OLD.ZIP old", " about gone", "GONE.ZIP g"})},
        {"UP.BAD", ""}},
       header({"AREA"}, {"UP"}, {"./"}, "Append") + master_list("AREA.DIR", killed({"GONE.ZIP"}), 3, 2) +
           fms_list("UP.DIR", {}, 2, 2) + summary({"AREA", "UP"}, 4)},
  };
  expect_boards(boards);
}

// Lines that cannot name a file: a "\" heading, the empty line, a name
// with a directory part; with HEADINGS they stay where they stand.
TEST(RunInMemory, HeadingsStayWhereTheyStandOnlyWithHeadings) {
  const std::string master = crlf({"\\GAMES heading", "A.ZIP a", "", " about the empty line", "SUB/A.ZIP a",
                                   "C.ZIP c", " tail"});
  const std::string fms = crlf({" head", "\\HEAD", " h 1", "A.ZIP a", "GONE.ZIP g", " g 1", "", " e 1"});
  std::vector<Board> boards = {
      // A "\" line goes to the bad list at once, and again with its group.
      {"master list without HEADINGS", master_config("OVE"), with_searched({{"AREA.DIR", master}}),
       {{"AREA.DIR", crlf({"A.ZIP a", "C.ZIP c"})},
        {"AREA.BAD", crlf({"\\GAMES heading", "\\GAMES heading", "", " about the empty line", "SUB/A.ZIP a", " tail"})}},
       master_header("Overwrite") + master_list("AREA.DIR", killed({"\\GAMES", "", "SUB/A.ZIP"}), 5, 2) +
           summary({"AREA"}, 2)},
      {"master list with HEADINGS", master_config("OVE", {"HEADINGS"}), with_searched({{"AREA.DIR", master}}),
       {{"AREA.BAD", ""}},
       master_header("Overwrite") + master_list("AREA.DIR", {}, 5, 2) + summary({"AREA"}, 2)},
      {"FMS list without HEADINGS", fms_config("OVE"), with_searched({{"AREA.DIR", fms}}),
       {{"AREA.DIR", crlf({" head", "A.ZIP a"})}, {"AREA.BAD", crlf({"\\HEAD", " h 1", "GONE.ZIP g", " g 1", "", " e 1"})}},
       fms_header("Overwrite") + fms_list("AREA.DIR", killed({"\\HEAD", "GONE.ZIP", ""}), 4, 1) + summary({"AREA"}, 1)},
      {"FMS list with HEADINGS", fms_config("OVE", {"HEADINGS"}), with_searched({{"AREA.DIR", fms}}),
       {{"AREA.DIR", crlf({" head", "\\HEAD", " h 1", "A.ZIP a", "", " e 1"})}, {"AREA.BAD", crlf({"GONE.ZIP g", " g 1"})}},
       fms_header("Overwrite") + fms_list("AREA.DIR", killed({"GONE.ZIP"}), 4, 1) + summary({"AREA"}, 1)},
  };
  expect_boards(boards);
}

// The lines before the first end mark are routed; the bytes from it on end
// the list put in place, unchecked.
TEST(RunInMemory, TheBytesFromAnEndMarkOnEndTheListPutInPlace) {
  const std::string tail = "\x1a tail\r\nGONE.ZIP after the mark\r\n\x1a";
  std::vector<Board> boards = {
      {"master list; its bad list appended to over an end mark", master_config("APP"),
       with_searched({{"AREA.DIR", crlf({"A.ZIP a", "B.ZIP b", " trailing"}) + tail},
                      {"AREA.BAD", crlf({"OLD.ZIP old"}) + "\x1a"}}),
       {{"AREA.DIR", crlf({"A.ZIP a"}) + tail}, {"AREA.BAD", crlf({"OLD.ZIP old", "B.ZIP b", " trailing"})}},
       master_header("Append") + master_list("AREA.DIR", killed({"B.ZIP"}), 2, 1) + summary({"AREA"}, 1)},
      {"FMS list", fms_config("OVE"),
       with_searched({{"AREA.DIR", crlf({"GONE.ZIP g", " g 1"}) + tail}}),
       {{"AREA.DIR", tail}, {"AREA.BAD", crlf({"GONE.ZIP g", " g 1"})}},
       fms_header("Overwrite") + fms_list("AREA.DIR", killed({"GONE.ZIP"}), 1, 0) + summary({"AREA"}, 0)},
      {"a list that starts with the mark", master_config("OVE"),
       with_searched({{"AREA.DIR", tail}}),
       {{"AREA.BAD", ""}},
       master_header("Overwrite") + master_list("AREA.DIR", {}, 0, 0) + summary({"AREA"}, 0)},
  };
  expect_boards(boards);
}

// A list whose first line end is a line feed alone gets line feeds alone
// in its good list and in what is appended to its bad list.
TEST(RunInMemory, LfListsKeepTheirLineEnds) {
  std::vector<Board> boards = {
      {"master list appended to a bad list that ends in an unfinished line", master_config("APP"),
       with_searched({{"AREA.DIR", lf({"A.ZIP a", " about b", "B.ZIP b", "C.ZIP c"})}, {"AREA.BAD", "OLD.ZIP old"}}),
       {{"AREA.DIR", lf({"A.ZIP a", "C.ZIP c"})}, {"AREA.BAD", lf({"OLD.ZIP old", " about b", "B.ZIP b"})}},
       master_header("Append") + master_list("AREA.DIR", killed({"B.ZIP"}), 3, 2) + summary({"AREA"}, 2)},
      {"FMS list, overwrite", fms_config("OVE"),
       with_searched({{"AREA.DIR", lf({"A.ZIP a", " a 1", "B.ZIP b", " b 1"})}, {"AREA.BAD", crlf({"OLD.ZIP old"})}}),
       {{"AREA.DIR", lf({"A.ZIP a", " a 1"})}, {"AREA.BAD", lf({"B.ZIP b", " b 1"})}},
       fms_header("Overwrite") + fms_list("AREA.DIR", killed({"B.ZIP"}), 2, 1) + summary({"AREA"}, 1)},
      // Only the first line end counts.
      {"a list whose first line end is CR LF", master_config("OVE"),
       with_searched({{"AREA.DIR", "A.ZIP a\r\nB.ZIP b\nC.ZIP c\n"}}),
       {{"AREA.DIR", crlf({"A.ZIP a", "C.ZIP c"})}, {"AREA.BAD", crlf({"B.ZIP b"})}},
       master_header("Overwrite") + master_list("AREA.DIR", killed({"B.ZIP"}), 3, 2) + summary({"AREA"}, 2)},
      // The log keeps CR LF whatever the lists are.
      {"the log of an LF list", {"MS=AREA", "DI=./", "OVE", "LOG=RUN.LOG"},
       with_searched({{"AREA.DIR", lf({"A.ZIP a"})}}),
       {{"AREA.BAD", ""}},
       master_header("Overwrite") + master_list("AREA.DIR", {}, 1, 1) + summary({"AREA"}, 1)},
  };
  expect_boards(boards);
}

TEST(RunInMemory, BadListModes) {
  const Files before = with_searched({{"AREA.DIR", crlf({"A.ZIP a", " about b", "B.ZIP b"})},
                                      {"AREA.BAD", crlf({"OLD.ZIP from the last run"})}});
  std::vector<Board> boards = {
      {"overwrite: the bad list holds this run's lines only", master_config("OVE"), before,
       {{"AREA.DIR", crlf({"A.ZIP a"})}, {"AREA.BAD", crlf({" about b", "B.ZIP b"})}},
       master_header("Overwrite") + master_list("AREA.DIR", killed({"B.ZIP"}), 2, 1) + summary({"AREA"}, 1)},
      {"append: this run's lines follow the old ones", master_config("APP"), before,
       {{"AREA.DIR", crlf({"A.ZIP a"})}, {"AREA.BAD", crlf({"OLD.ZIP from the last run", " about b", "B.ZIP b"})}},
       master_header("Append") + master_list("AREA.DIR", killed({"B.ZIP"}), 2, 1) + summary({"AREA"}, 1)},
      {"the later of two mode lines counts", master_config("APP", {"OVERWRITE"}), before,
       {{"AREA.DIR", crlf({"A.ZIP a"})}, {"AREA.BAD", crlf({" about b", "B.ZIP b"})}},
       master_header("Overwrite") + master_list("AREA.DIR", killed({"B.ZIP"}), 2, 1) + summary({"AREA"}, 1)},
      // A list configured twice is cleaned twice and replaced once.
      {"a list configured twice appends its missing lines twice", {"MS=AREA", "MS=AREA", "DI=./", "APP", "LOG=RUN.LOG"},
       before,
       {{"AREA.DIR", crlf({"A.ZIP a"})},
        {"AREA.BAD", crlf({"OLD.ZIP from the last run", " about b", "B.ZIP b", " about b", "B.ZIP b"})}},
       header({"AREA", "AREA"}, {}, {"./"}, "Append") + master_list("AREA.DIR", killed({"B.ZIP"}), 2, 1) +
           master_list("AREA.DIR", killed({"B.ZIP"}), 2, 1) + summary({"AREA"}, 2)},
  };
  expect_boards(boards);
}

// A run that stops replaces no list and leaves every bad list as it was;
// the good list made so far stays beside its list.
TEST(RunInMemory, ARunThatStopsLeavesTheListsAndBadListsAsTheyWere) {
  const Files before = with_searched({{"AREA.DIR", crlf({"A.ZIP a", " about b", "B.ZIP b"})},
                                      {"AREA.BAD", crlf({"OLD.ZIP from the last run"})}});
  Lines ten_gone;
  for (int i = 0; i < 10; ++i) ten_gone.push_back("GONE" + std::to_string(i) + ".ZIP g");
  Lines ten_killed;
  for (int i = 0; i < 10; ++i) ten_killed.push_back("GONE" + std::to_string(i) + ".ZIP");
  std::vector<Board> boards = {
      // The 21st line stops the run: nothing is replaced, the good list
      // never written, and the bad list is as it was.
      {"a group of 21 lines stops the run with 9",
       master_config("APP"),
       with_searched({{"AREA.DIR", crlf(Lines{"A.ZIP a", "GONE.ZIP g"} + continuation(20, "c") + Lines{"C.ZIP c"})},
                      {"AREA.BAD", crlf({"OLD.ZIP old"})}}),
       {{"AREA.NEW", ""}},
       master_header("Append") + Lines{record("! ", "processing AREA.DIR")} + killed({"GONE.ZIP"}) +
           stopped(9, "AREA.DIR"),
       9, "veskorn: AREA.DIR: Stopping with error 9: AREA.DIR: an entry group of more than 20 lines\n"},
      // The good list is made and then the bad list's open stops the run.
      {"no mode: the first bad list's open stops the run with 54", {"MS=AREA", "DI=./", "LOG=RUN.LOG"}, before,
       {{"AREA.NEW", ""}},
       header({"AREA"}, {}, {"./"}, "") + stopped(54, "AREA.DIR"),
       54,
       "veskorn: AREA.DIR: Stopping with error 54: AREA.BAD: no bad-list mode: add OVERWRITE or APPEND to the "
       "configuration\n"},
      {"a master list that cannot be opened stops the run; the list before it is not replaced",
       {"MS=AREA", "MS=NOSUCH", "DI=./", "APP", "LOG=RUN.LOG"}, before,
       {{"AREA.NEW", crlf({"A.ZIP a"})}},
       header({"AREA", "NOSUCH"}, {}, {"./"}, "Append") + master_list("AREA.DIR", killed({"B.ZIP"}), 2, 1) +
           stopped(53, "NOSUCH.DIR"),
       53, "veskorn: NOSUCH.DIR: Stopping with error 53: NOSUCH.DIR: file not found\n"},
      // The FMS pass tries a list's opening once more; a second failure
      // is the fatal report, with the real cause.
      {"an FMS list that cannot be opened: the retry, then the fatal report",
       {"FM=NOSUCH", "DI=./", "APP", "LOG=RUN.LOG"}, kSearched, {},
       header({}, {"NOSUCH"}, {"./"}, "Append") + stopped(53, "NOSUCH.DIR"),
       53, "veskorn: Error 53 at pgm-ctr: 229: NOSUCH.DIR: file not found\n"},
      {"an FMS list without a mode: the retry, then the fatal report for 54, not 55",
       {"FM=AREA", "DI=./", "LOG=RUN.LOG"}, before, {{"AREA.NEW", ""}},
       header({}, {"AREA"}, {"./"}, "") + stopped(54, "AREA.DIR"),
       54,
       "veskorn: Error 54 at pgm-ctr: 201: AREA.BAD: no bad-list mode: add OVERWRITE or APPEND to the "
       "configuration\n"},
      // Ten file lines of eleven would go: the loss guard stops the run
      // before the first replacement.
      {"a list that would lose most of its entries stops the run with 79", master_config("OVE"),
       with_searched({{"AREA.DIR", crlf(Lines{"A.ZIP a"} + ten_gone)}, {"AREA.BAD", crlf({"OLD.ZIP old"})}}),
       {{"AREA.NEW", crlf({"A.ZIP a"})}},
       master_header("Overwrite") + master_list("AREA.DIR", killed(ten_killed), 11, 1) + stopped(79, "AREA.DIR"),
       79, "veskorn: AREA.DIR: Stopping with error 79: AREA.DIR: would lose 10 of its 11 file lines, more than "
           "LOSS=50 %; nothing replaced: check the DI= and DRV= lines, or allow it with LOSS=100\n"},
      {"LOSS=100 lets it lose them", master_config("OVE", {"LOSS=100"}),
       with_searched({{"AREA.DIR", crlf(Lines{"A.ZIP a"} + ten_gone)}, {"AREA.BAD", crlf({"OLD.ZIP old"})}}),
       {{"AREA.DIR", crlf({"A.ZIP a"})}, {"AREA.BAD", crlf(ten_gone)}},
       master_header("Overwrite") + master_list("AREA.DIR", killed(ten_killed), 11, 1) + summary({"AREA"}, 1)},
  };
  expect_boards(boards);
}

TEST(RunInMemory, SafeModeReplacesNothing) {
  const Files before = with_searched({{"AREA.DIR", crlf({"A.ZIP a", "B.ZIP b"})},
                                      {"UP.DIR", crlf({"B.ZIP b", " b 1", "C.ZIP c"})},
                                      {"AREA.BAD", crlf({"OLD.ZIP old"})}});
  const Lines config = {"SAFE", "MS=AREA", "FM=UP", "DI=./", "LOG=RUN.LOG"};
  const Lines log_start = header({"AREA"}, {"UP"}, {"./"}, "");
  std::vector<Board> boards = {
      // A safe run's new bad lists take the old ones' place at its end.
      {"overwrite", config + Lines{"OVE"}, before,
       {{"AREA.NEW", crlf({"A.ZIP a"})}, {"AREA.BAD", crlf({"B.ZIP b"})}, {"UP.NEW", crlf({"C.ZIP c"})},
        {"UP.BAD", crlf({"B.ZIP b", " b 1"})}},
       header({"AREA"}, {"UP"}, {"./"}, "Overwrite") + master_list("AREA.DIR", killed({"B.ZIP"}), 2, 1) +
           fms_list("UP.DIR", killed({"B.ZIP"}), 2, 1) + summary({}, 2)},
      {"append", config + Lines{"APP"}, before,
       {{"AREA.NEW", crlf({"A.ZIP a"})}, {"AREA.BAD", crlf({"OLD.ZIP old", "B.ZIP b"})}, {"UP.NEW", crlf({"C.ZIP c"})},
        {"UP.BAD", crlf({"B.ZIP b", " b 1"})}},
       header({"AREA"}, {"UP"}, {"./"}, "Append") + master_list("AREA.DIR", killed({"B.ZIP"}), 2, 1) +
           fms_list("UP.DIR", killed({"B.ZIP"}), 2, 1) + summary({}, 2)},
  };
  expect_boards(boards);
}

// RESTORE: an entry of the bad list whose file is back returns at the end
// of its list, unless the list already names its file; it leaves the bad
// list once the list is replaced.
TEST(RunInMemory, RestoreBringsAnEntryBack) {
  const Files master = with_searched({{"AREA.DIR", crlf({"A.ZIP a", "GONE.ZIP g"})},
                                      {"AREA.BAD", crlf({"OLD.ZIP old", " about c", "C.ZIP back", "A.ZIP listed already"})}});
  const Files fms = with_searched({{"AREA.DIR", crlf({"A.ZIP a", " a 1", "GONE.ZIP g"})},
                                   {"AREA.BAD", crlf({" head", "C.ZIP back", " c 1", "OLD.ZIP old"})}});
  const Lines restored_c = restored({"C.ZIP"});
  std::vector<Board> boards = {
      {"master list, append", master_config("APP", {"RESTORE"}), master,
       {{"AREA.DIR", crlf({"A.ZIP a", " about c", "C.ZIP back"})},
        {"AREA.BAD", crlf({"OLD.ZIP old", "A.ZIP listed already", "GONE.ZIP g"})}},
       master_header("Append") + master_list("AREA.DIR", killed({"GONE.ZIP"}) + restored_c, 3, 2) +
           summary({"AREA"}, 2)},
      // Overwrite mode keeps only what the bad list still needs: this run's lines.
      {"master list, overwrite", master_config("OVE", {"RESTORE"}), master,
       {{"AREA.DIR", crlf({"A.ZIP a", " about c", "C.ZIP back"})}, {"AREA.BAD", crlf({"GONE.ZIP g"})}},
       master_header("Overwrite") + master_list("AREA.DIR", killed({"GONE.ZIP"}) + restored_c, 3, 2) +
           summary({"AREA"}, 2)},
      {"FMS list, append", fms_config("APP", {"RESTORE"}), fms,
       {{"AREA.DIR", crlf({"A.ZIP a", " a 1", "C.ZIP back", " c 1"})},
        {"AREA.BAD", crlf({" head", "OLD.ZIP old", "GONE.ZIP g"})}},
       fms_header("Append") + fms_list("AREA.DIR", killed({"GONE.ZIP"}) + restored_c, 3, 2) + summary({"AREA"}, 2)},
      // Restored entries go before the lines after the last file line that
      // HEADINGS keeps, and before the end-mark tail.
      {"master list with HEADINGS and an end mark", master_config("APP", {"RESTORE", "HEADINGS"}),
       with_searched({{"AREA.DIR", crlf({"A.ZIP a", " tail"}) + "\x1a rest"}, {"AREA.BAD", crlf({"C.ZIP back"})}}),
       {{"AREA.DIR", crlf({"A.ZIP a", "C.ZIP back", " tail"}) + "\x1a rest"}, {"AREA.BAD", ""}},
       master_header("Append") + master_list("AREA.DIR", restored_c, 2, 2) + summary({"AREA"}, 2)},
      // The bad list's entries are compared with the list's names, and with
      // each other, in any letter case; an entry of 20 lines returns, one of
      // 21 would stop the next run and stays where it is.
      {"each name returns once, and no entry of more than 20 lines", master_config("APP", {"RESTORE"}),
       with_searched({{"AREA.DIR", crlf({"A.ZIP a"})}, {"TWENTY.ZIP", "x"}, {"LONG.ZIP", "x"},
                      {"AREA.BAD", crlf(Lines{"a.zip another case", "c.zip first", "C.ZIP second"} +
                                        continuation(19, "t") + Lines{"TWENTY.ZIP twenty"} +
                                        continuation(20, "long") + Lines{"LONG.ZIP long"})}}),
       {{"AREA.DIR", crlf(Lines{"A.ZIP a", "c.zip first"} + continuation(19, "t") + Lines{"TWENTY.ZIP twenty"})},
        {"AREA.BAD", crlf(Lines{"a.zip another case", "C.ZIP second"} + continuation(20, "long") +
                          Lines{"LONG.ZIP long"})}},
       master_header("Append") + master_list("AREA.DIR", restored({"c.zip", "TWENTY.ZIP"}), 3, 3) +
           summary({"AREA"}, 3)},
      // In safe mode the list is not replaced: the bad list keeps the entry.
      {"safe mode", master_config("APP", {"RESTORE", "SAFE"}), master,
       {{"AREA.NEW", crlf({"A.ZIP a", " about c", "C.ZIP back"})},
        {"AREA.BAD", crlf({"OLD.ZIP old", " about c", "C.ZIP back", "A.ZIP listed already", "GONE.ZIP g"})}},
       master_header("Append") + master_list("AREA.DIR", killed({"GONE.ZIP"}) + restored_c, 3, 2) + summary({}, 2)},
  };
  expect_boards(boards);
}

// Real lists from public board archives, as master lists and as FMS lists,
// with every other file they name present: the run in this process and the
// built program's run leave the same files, log and ending, and neither
// loses a line. A list that names a file with a wildcard is left out: which
// file such a name finds first is the directory's order, which the memory
// environment (sorted) and a real directory (its own) do not share.
TEST(RunInMemory, RealListsGoTheSameWayInMemoryAndOnDisk) {
  namespace fs = std::filesystem;
  for (const std::string& dir : testing::corpus_dirs()) {
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
      if (!e.is_regular_file() || e.path().extension() == ".md") continue;
      const std::string text = testing::read_file(e.path().string());
      const Lines lines = testing::text_lines(text);
      auto names_a_wildcard = [](const std::string& line) {
        return !line.empty() && line[0] != ' ' && line.substr(0, line.find(' ')).find_first_of("*?") != std::string::npos;
      };
      if (std::any_of(lines.begin(), lines.end(), names_a_wildcard)) continue;
      for (const char* kind : {"MS=", "FM="}) {
        SCOPED_TRACE(std::string(kind) + " " + e.path().filename().string());
        Board b{"a real list", {std::string(kind) + "AREA", "DI=./", "APP", "LOG=RUN.LOG", "LOSS=100"}, {}, {}, {}};
        b.before["AREA.DIR"] = text;
        b.before["AREA.BAD"] = crlf({"OLD.ZIP from the last run"});
        bool present = false;
        for (const std::string& line : lines) {
          if (line.empty() || line[0] == ' ') continue;
          const std::string name = line.substr(0, line.find(' '));
          if (name[0] == '.' || name.size() > 255 || name.find_first_of(std::string("/\0", 2)) != std::string::npos ||
              name == "AREA.DIR" || name == "AREA.BAD" || name == "AREA.NEW" || name == kConfig || name == kLog) {
            continue;
          }
          if ((present = !present)) b.before.emplace(name, "x");
        }
        const Outcome memory = run_in_memory(b);
        const Outcome disk = run_on_disk(b);
        EXPECT_EQ(memory.status, disk.status);
        EXPECT_EQ(memory.err, disk.err);
        expect_same_files(memory, disk);
        if (disk.status == 0) {
          for (const std::string& line : testing::lines_lost(lines,
                                                             {disk.files.at("AREA.DIR"), disk.files.at("AREA.BAD")})) {
            ADD_FAILURE() << "lost: \"" << line << "\"";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace veskorn
