/*
 * Checks how configuration text becomes a RunConfig and how the configuration's file name is
 * formed from the command line. Most tests pass text to read_config, which writes it to a
 * temporary file, parses it and hands back either the filled configuration or the run error that
 * stopped the reading. The cases are tables of input and expected result, so a new rule usually
 * needs only a new row. The name test stands apart: it builds an argument vector and touches no
 * file.
 */
#include "run/services/config.h"

#include <gtest/gtest.h>

#include "files/run_error.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace veskorn {
namespace {

using testing::TempDir;

// The outcome of one parse. run_error stays 0 when reading ends normally; otherwise config keeps
// its defaults, because the exception comes before the assignment, so its fields say nothing about
// the lines read before the failure.
struct Read {
  RunConfig config;
  int run_error = 0;
  std::string words;
};

// Every call gets its own directory, environment and file table, so no state passes from one case
// to the next. Only RunError is turned into a result; any other exception leaves the function and
// fails the test.
Read read_config(const std::string& content) {
  TempDir dir;
  FaultEnv env;
  Paths paths(env);
  TextFiles files(paths);
  Read r;
  try {
    // Opening sits inside the try as well, so a run error from the open would show up in run_error
    // just like one from the parser. The number 1 is the one the file is opened under.
    files.open(OpenMode::kInput, 1, dir.write("VESKORN.CFG", content));
    r.config = read_configuration(files, paths);
  } catch (const RunError& e) {
    r.run_error = e.number;
    r.words = e.words;
  }
  return r;
}

TEST(Configuration, KeysAreTheFirstThreeCharactersExactly) {
  // Three characters decide, and the rest of the line matters only where a key takes a value:
  // "SAFE MODE OFF" switches safe mode on, and "QUIETLY" counts as quiet. "MS=" adds an empty
  // path, while "MS" lacks the third character and is ignored.
  Read r = read_config(
      "' comment MS=ignored\r\n"
      "MS=C:\\BBS\\AREA1\r\n"
      " MS=leading space\r\n"
      "ms=lower\r\n"
      "Ms=mixed\r\n"
      "MS=\r\n"
      "FM=uploads\r\n"
      "DI=files\\  \r\n"
      "SAFE MODE OFF\r\n"
      "QUIETLY\r\n"
      "OVERWRITE\r\n"
      "APPEND\r\n"
      "LOGC:\\CLEAN.LOG\r\n"
      "MS\r\n"
      "\r\n");
  ASSERT_EQ(r.run_error, 0);
  EXPECT_EQ(r.config.master_paths, (std::vector<std::string>{"C:\\BBS\\AREA1", ""}));
  EXPECT_EQ(r.config.fms_paths, std::vector<std::string>{"uploads"});
  // Trailing spaces belong to the path and are kept.
  EXPECT_EQ(r.config.search_paths, std::vector<std::string>{"files\\  "});
  EXPECT_TRUE(r.config.safe_mode);
  EXPECT_TRUE(r.config.quiet_mode);
  EXPECT_EQ(r.config.bad_list_mode, BadListMode::kAppend);
  // LOG drops the fourth character whatever it is, so "LOGC:\CLEAN.LOG" loses its drive letter.
  EXPECT_EQ(r.config.log, ":\\CLEAN.LOG");
}

TEST(Configuration, LaterLinesReplaceEarlierOnes) {
  struct Case {
    const char* content;
    BadListMode mode;
    const char* log;
  };
  // A later "APP" or "OVE" line overrides the earlier one, and a second LOG line replaces the
  // first name. The 0x1A byte ends the text, so the MS= line behind it adds no master path.
  const Case cases[] = {
      {"OVE\r\nAPP\r\n", BadListMode::kAppend, ""},
      {"APP\r\nOVE\r\n", BadListMode::kOverwrite, ""},
      {"LOG=first.log\r\nLOG second.log\r\n", BadListMode::kNone, "second.log"},
      {"LOG=\r\n", BadListMode::kNone, ""},
      {"", BadListMode::kNone, ""},
      {"\x1aMS=after the end mark\r\n", BadListMode::kNone, ""},
  };
  for (const auto& c : cases) {
    Read r = read_config(c.content);
    EXPECT_EQ(r.run_error, 0) << c.content;
    EXPECT_EQ(r.config.bad_list_mode, c.mode) << c.content;
    EXPECT_EQ(r.config.log, c.log) << c.content;
    EXPECT_TRUE(r.config.master_paths.empty());
  }
}

TEST(Configuration, LineEndsOfEveryKind) {
  for (const char* end : {"\r\n", "\r", "\n"}) {
    Read r = read_config(std::string("MS=a") + end + "FM=b" + end + "DI=c" + end);
    EXPECT_EQ(r.config.master_paths, std::vector<std::string>{"a"});
    EXPECT_EQ(r.config.fms_paths, std::vector<std::string>{"b"});
    EXPECT_EQ(r.config.search_paths, std::vector<std::string>{"c"});
  }
}

TEST(Configuration, FailuresWhileReading) {
  std::string thirty, thirty_one;
  // Thirty lines are the most that fit; the thirty-first DI= line gives run error 9.
  for (int i = 1; i <= 30; ++i) thirty += "DI=dir" + std::to_string(i) + "\\\r\n";
  thirty_one = thirty + "DI=one too many\\\r\n";
  struct Case {
    const char* what;
    std::string content;
    int run_error;
  };
  // A bare "LOG" or "DRV" is an error, unlike a bare "MS", which is skipped. A DRV value fails
  // with 68 when no drive precedes the path and with 76 when the drive has no directory after it.
  const Case cases[] = {
      {"30 search paths", thirty, 0},
      {"31 search paths", thirty_one, 9},
      {"31 master lists", [] {
         std::string s;
         for (int i = 0; i < 31; ++i) s += "MS=x\r\n";
         return s;
       }(), 9},
      {"LOG alone", "LOG\r\n", 5},
      {"DRV alone", "DRV\r\n", 5},
      {"DRV without a drive", "DRV=/srv/dos\r\n", 68},
      {"DRV without a directory", "DRV=C:\r\n", 76},
      {"line over the longest text", std::string(kLongestText + 1, 'x'), 15},
  };
  for (const auto& c : cases) EXPECT_EQ(read_config(c.content).run_error, c.run_error) << c.what;
}

TEST(ConfigurationName, ArgumentsJoinedAndTrimmed) {
  struct Case {
    std::vector<std::string> args;
    const char* name;
  };
  // Arguments are joined with one space and only then stripped of spaces at both ends. A tab is
  // not stripped, and a name that is empty after stripping falls back to VESKORN.CFG.
  const Case cases[] = {
      {{}, "VESKORN.CFG"},
      {{"  night.cfg  "}, "night.cfg"},
      {{"night", "cfg"}, "night cfg"},
      {{"night cfg"}, "night cfg"},
      {{"   "}, "VESKORN.CFG"},
      {{"\tTAB.CFG "}, "\tTAB.CFG"},
  };
  for (const auto& c : cases) {
    // The first entry stands for the program name and is not part of the result. No null pointer
    // closes the vector, so the callee must go by the count. The pointers lead into const strings,
    // so it must not write through them either.
    std::vector<char*> argv{const_cast<char*>("veskorn")};
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(configuration_name(static_cast<int>(argv.size()), argv.data()), c.name);
  }
}

// RESTORE and HEADINGS are switches written out in full: trailing spaces are
// allowed, anything else about the line leaves it ignored.
TEST(Configuration, RestoreAndHeadingsAreWholeWordSwitches) {
  struct Case {
    const char* line;
    bool restore;
    bool headings;
  };
  // "RESCAN" and "RESTORED" show that the three-character rule does not apply here, and "RESTORE"
  // with a tab shows that only spaces may follow.
  const Case cases[] = {
      {"RESTORE", true, false},     {"RESTORE   ", true, false},  {"RESCAN", false, false},
      {"RESTORED", false, false},   {"restore", false, false},    {" RESTORE", false, false},
      {"RESTORE\t", false, false}, {"HEADINGS", false, true},    {"HEADINGS  ", false, true},
      {"HEADING", false, false},    {"Headings", false, false},   {"'RESTORE", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    Read r = read_config("MS=AREA1\r\n" + line + "\r\nAPPEND\r\n");
    ASSERT_EQ(r.run_error, 0);
    EXPECT_EQ(r.config.restore, c.restore);
    EXPECT_EQ(r.config.headings, c.headings);
    EXPECT_EQ(r.config.master_paths, std::vector<std::string>{"AREA1"});
  }
  // Off unless configured.
  Read none = read_config("MS=AREA1\r\nAPPEND\r\n");
  EXPECT_FALSE(none.config.restore);
  EXPECT_FALSE(none.config.headings);
}

// The most a list may lose: "LOSS=" and a whole number from 0 to 100, the
// last such line counting; any other value stops the run before anything.
TEST(Configuration, LossTakesAWholeNumberFromZeroToHundred) {
  struct Case {
    const char* lines;
    int loss;  // -1: run error 5
  };
  // With no LOSS= line the value is 50. Leading zeros do not count towards the size, so a long run
  // of them before 100 is still 100. Spaces may follow the digits but not precede or replace them,
  // and a bad value stops the run even when a good line comes after it.
  const Case cases[] = {
      {"", 50},
      {"LOSS=0", 0},
      {"LOSS=100", 100},
      {"LOSS=37", 37},
      {"LOSS=50   ", 50},
      {"LOSS=007", 7},
      {"LOSS=0000000000000000000100", 100},
      {"LOSS=10\r\nLOSS=90", 90},
      {"LOSS=90\r\nLOSS=10", 10},
      // Not the key: ignored as before.
      {"LOSSY=7", 50},
      {"LOS=7", 50},
      {"loss=7", 50},
      {" LOSS=7", 50},
      {"'LOSS=7", 50},
      {"LOSS=", -1},
      {"LOSS=   ", -1},
      {"LOSS=101", -1},
      {"LOSS=1000", -1},
      {"LOSS=99999999999999999999999", -1},
      {"LOSS=-1", -1},
      {"LOSS=+5", -1},
      {"LOSS= 50", -1},
      {"LOSS=50%", -1},
      {"LOSS=5O", -1},
      {"LOSS=1e2", -1},
      {"LOSS=50.0", -1},
      {"LOSS=50\t", -1},
      {"LOSS=50 x", -1},
      {"LOSS=x\r\nLOSS=50", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // The lines under test stand between two valid ones; the append mode checked below proves that
    // reading went on past them.
    Read r = read_config("MS=AREA1\r\n" + std::string(c.lines) + "\r\nAPPEND\r\n");
    if (c.loss < 0) {
      EXPECT_EQ(r.run_error, kIllegalCall);
      EXPECT_EQ(r.words, "LOSS= takes a whole number from 0 to 100");
    } else {
      ASSERT_EQ(r.run_error, 0);
      EXPECT_EQ(r.config.loss, c.loss);
      EXPECT_EQ(r.config.bad_list_mode, BadListMode::kAppend);
    }
  }
}

}  // namespace
}  // namespace veskorn

namespace veskorn {
namespace {

// What the dry run warns of: every line without effect but empty lines,
// lines of spaces and comments, by its number as read (every kind of line
// end counts one line); a first line behind a byte order mark; LOG lines
// whose dropped fourth character is neither "=" nor a space.
TEST(Configuration, NotesEveryLineWithoutEffect) {
  using Why = RunConfig::Noted::Why;
  struct Case {
    const char* what;
    std::string content;
    std::vector<RunConfig::Noted> noted;
  };
  // Each note holds the reason, the line number and the text. In the mixed case "MS=a" takes
  // number 2 without a note, so "APEND" is 3. A leading byte order mark is cut from the noted
  // text, but the same bytes on a later line stay in it. The end mark's literal is split because
  // the A of "APEND" would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"none", "MS=a\r\n' comment\r\n\r\n   \r\nSAFE MODE OFF\r\nLOG=x\r\nLOG x\r\nRESTORE  \r\n", {}},
      {"typos, with every kind of line end",
       "SFAE\r\nMS=a\nAPEND\rRESTROE\r\n DI=x\r\nMS\r\n\tQUIET\r\n",
       {{Why::kUnknown, 1, "SFAE"},
        {Why::kUnknown, 3, "APEND"},
        {Why::kUnknown, 4, "RESTROE"},
        {Why::kUnknown, 5, " DI=x"},
        {Why::kUnknown, 6, "MS"},
        {Why::kUnknown, 7, "\tQUIET"}}},
      {"known keys in another letter case", "di=x\r\nQuiet\r\nrestore\r\nLog=x\r\n",
       {{Why::kMiscased, 1, "di=x"},
        {Why::kMiscased, 2, "Quiet"},
        {Why::kMiscased, 3, "restore"},
        {Why::kMiscased, 4, "Log=x"}}},
      {"a byte order mark", "\xEF\xBB\xBFMS=a\r\nMS=b\r\n", {{Why::kByteOrderMark, 1, "MS=a"}}},
      {"a byte order mark before a comment", "\xEF\xBB\xBF' note\r\n", {{Why::kByteOrderMark, 1, "' note"}}},
      {"those bytes on a later line", "MS=a\r\n\xEF\xBB\xBFMS=b\r\n", {{Why::kUnknown, 2, "\xEF\xBB\xBFMS=b"}}},
      {"LOG lines", "LOGFILE=x\r\nLOGX\r\nLOG=y\r\nLOG\tz\r\n",
       {{Why::kLogFourth, 1, "LOGFILE=x"}, {Why::kLogFourth, 2, "LOGX"}, {Why::kLogFourth, 4, "LOG\tz"}}},
      {"after the end mark", "SFAE\r\n\x1a" "APEND\r\n", {{Why::kUnknown, 1, "SFAE"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read r = read_config(c.content);
    ASSERT_EQ(r.run_error, 0);
    // This has to be fatal: the loop below indexes both vectors by the expected size.
    ASSERT_EQ(r.config.noted.size(), c.noted.size());
    for (size_t i = 0; i < c.noted.size(); ++i) {
      EXPECT_EQ(r.config.noted[i].why, c.noted[i].why) << i;
      EXPECT_EQ(r.config.noted[i].number, c.noted[i].number) << i;
      EXPECT_EQ(r.config.noted[i].text, c.noted[i].text) << i;
    }
  }
}

}  // namespace
}  // namespace veskorn
