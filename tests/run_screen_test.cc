// What whole runs of the built program leave on a real 80x25 terminal
// (tmux): the found entry groups of a master list, a group that scrolls the
// banner away, an FMS entry that wraps its display window, quiet mode, and
// the Stopper's lines. The expected rows are built here from the layout:
// each text goes where the run puts it and covers only its own cells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/lines.h"
#include "support/temp_dir.h"
#include "support/tmux.h"
#include "support/whole_run.h"

namespace veskorn {
namespace {

using testing::crlf;
using testing::TempDir;
using testing::TmuxRun;
using testing::Lines;
using testing::operator+;

#define SKIP_WITHOUT_TMUX()                                                          \
  do {                                                                               \
    if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";         \
    if (::access(VESKORN_BINARY, X_OK) != 0) GTEST_SKIP() << "veskorn is not built"; \
  } while (0)

// 25 rows of 80 cells, written the way the run writes them.
class ExpectedScreen {
 public:
  ExpectedScreen() : rows_(25, std::string(80, ' ')) {
    put(2, "       VESKORN", 18);
    put(3, "       Version 1.00, 31 March 1995", 18);
    put(4, "       Cleans BBS file description lists", 18);
    put(5, "       of the entries of missing files.", 18);
  }
  // Text that fits on its row, from `col` on; the cells after it keep theirs.
  void put(int row, const std::string& text, int col = 1) {
    ASSERT_LE(col - 1 + text.size(), 80u) << text;
    rows_[static_cast<size_t>(row - 1)].replace(static_cast<size_t>(col - 1), text.size(), text);
  }
  void blank(int row) { rows_[static_cast<size_t>(row - 1)] = std::string(80, ' '); }
  // Rows 2 to 24 move up a row; row 24 comes in blank; row 25 stays.
  void scroll() {
    rows_.erase(rows_.begin());
    rows_.insert(rows_.begin() + 23, std::string(80, ' '));
  }
  Lines rows() const {
    Lines out;
    for (std::string row : rows_) {
      while (!row.empty() && row.back() == ' ') row.pop_back();
      out.push_back(row);
    }
    return out;
  }

 private:
  Lines rows_;
};

TmuxRun run_on_terminal(const TempDir& dir) { return testing::run_in_tmux({VESKORN_BINARY}, dir.path()); }

std::string dump(const Lines& rows) {
  std::string text;
  for (size_t i = 0; i < rows.size(); ++i) text += std::to_string(i + 1) + "|" + rows[i] + "\n";
  return text;
}

// Standard error goes to a file, not the terminal: a run that stops says so
// there too (`err`).
void expect_screen(const TmuxRun& run, const ExpectedScreen& expected, int cursor_row, int cursor_col,
                   const std::string& err = "") {
  ASSERT_TRUE(run.ran) << run.problem;
  const Lines want = expected.rows();
  for (size_t r = 0; r < 25; ++r) {
    EXPECT_EQ(run.rows[r], want[r]) << "row " << r + 1 << "\nscreen:\n" << dump(run.rows) << "expected:\n" << dump(want);
  }
  EXPECT_EQ(run.cursor_row, cursor_row);
  EXPECT_EQ(run.cursor_col, cursor_col);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, err);
}

long beeps(const TmuxRun& run) { return std::count(run.sent.begin(), run.sent.end(), '\x07'); }

const std::string kConfigLine = "Opening VESKORN.CFG for configuration info.";

// 14 continuation lines, one of them longer than a row, then the file line:
// a group of 15 lines.
Lines fifteen_line_group() {
  Lines group;
  for (int i = 1; i <= 14; ++i) {
    group.push_back(i == 3 ? " " + std::string(90, 'x') : " line " + std::to_string(i) + " of the big group");
  }
  group.push_back("BIG.ZIP fifteen-line group");
  return group;
}

// Rows 7 to 21: the group of 15 bottom-up, each line cut to 79 characters.
void put_group_bottom_up(ExpectedScreen& screen, const Lines& group) {
  int row = 7;
  for (auto line = group.rbegin(); line != group.rend(); ++line) screen.put(row++, line->substr(0, 79));
}

TEST(RunScreen, MasterListEndingWithAFoundGroupOfOneLine) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  dir.write("M.DIR", crlf(fifteen_line_group() + Lines{"GONE.ZIP gone", "ONE.ZIP single"}));
  dir.write("files/BIG.ZIP", "x");
  dir.write("files/ONE.ZIP", "x");
  dir.write("VESKORN.CFG", crlf({"MS=M", "DI=files/", "OVE"}));
  const TmuxRun run = run_on_terminal(dir);
  ASSERT_EQ(run.status, 0) << run.err;

  // Rows 6 to 23 were blanked once the list was open. The group of 15 stood
  // in rows 7 to 21; the group of one covers row 7 as far as it goes and the
  // fill blanks rows 8 to 21; row 22 counts, row 23 notes the missing file.
  ExpectedScreen want;
  want.put(7, "BIG.ZIP fifteen-line group");
  want.put(7, "ONE.ZIP single");
  want.put(22, "Checked  3  Files in M.DIR...   ");
  want.put(23, "GONE.ZIP Not found!            ");
  expect_screen(run, want, 22, 1);
  EXPECT_EQ(beeps(run), 2) << "one before the list is opened, one for the missing file";
}

TEST(RunScreen, QuietMasterListEndingWithAFoundGroupOfFifteenLines) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const Lines group = fifteen_line_group();
  dir.write("M.DIR", crlf(Lines{"ONE.ZIP single", "GONE.ZIP gone"} + group));
  dir.write("files/BIG.ZIP", "x");
  dir.write("files/ONE.ZIP", "x");
  dir.write("VESKORN.CFG", crlf({"MS=M", "DI=files/", "OVE", "QUIET"}));
  const TmuxRun run = run_on_terminal(dir);
  ASSERT_EQ(run.status, 0) << run.err;

  // No "Opening" line for the list and no blanking: what the configuration
  // line leaves on row 7 shows beyond the shorter group lines over it. The
  // "Successfully opened" line on row 9 went under the group of one's fill.
  ExpectedScreen want;
  want.put(7, kConfigLine);
  want.put(7, "ONE.ZIP single");
  put_group_bottom_up(want, group);
  want.put(22, "Checked  3  Files in M.DIR...   ");
  expect_screen(run, want, 22, 1);
  EXPECT_EQ(beeps(run), 0);
}

// Each found group leaves rows 7 to 21 as if all fifteen were written: a
// shorter group after a longer one blanks the longer one's rows, also quiet.
TEST(RunScreen, QuietMasterListAShorterGroupBlanksTheLongerOnesRows) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  dir.write("M.DIR", crlf({" c1 first", " c2 second", "THREE.ZIP three", "GONE.ZIP gone", "ONE.ZIP one"}));
  dir.write("files/THREE.ZIP", "x");
  dir.write("files/ONE.ZIP", "x");
  dir.write("VESKORN.CFG", crlf({"MS=M", "DI=files/", "OVE", "QUIET"}));
  const TmuxRun run = run_on_terminal(dir);
  ASSERT_EQ(run.status, 0) << run.err;

  ExpectedScreen want;
  want.put(7, kConfigLine);
  want.put(7, "THREE.ZIP three");
  // The group of one over the group of three: its line covers only its own
  // cells of row 7, and rows 8 to 21 are blank.
  want.put(7, "ONE.ZIP one");
  for (int row = 8; row <= 21; ++row) want.put(row, std::string(79, ' '));
  want.put(22, "Checked  3  Files in M.DIR...   ");
  expect_screen(run, want, 22, 1);
}

TEST(RunScreen, FoundGroupOfEighteenLinesScrollsTheBannerUp) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  Lines group;
  for (int i = 1; i <= 17; ++i) group.push_back(" c" + std::to_string(i));
  group.push_back("TALL.ZIP x");
  dir.write("M.DIR", crlf(group));
  dir.write("files/TALL.ZIP", "x");
  dir.write("VESKORN.CFG", crlf({"MS=M", "DI=files/", "OVE", "QUIET"}));
  const TmuxRun run = run_on_terminal(dir);
  ASSERT_EQ(run.status, 0) << run.err;

  // The group runs from row 7 to row 24; the line end after its last line
  // scrolls rows 1 to 24 up by one. The short lines cover only the start of
  // what was below them.
  ExpectedScreen want;
  want.put(7, kConfigLine);
  want.put(9, "Successfully opened M.DIR");
  want.put(22, "Checked  1  Files in M.DIR...   ");
  int row = 7;
  for (auto line = group.rbegin(); line != group.rend(); ++line) want.put(row++, *line);
  want.scroll();
  expect_screen(run, want, 24, 1);
  EXPECT_EQ(run.rows[0], std::string(17, ' ') + "       VESKORN") << "the banner's first row is gone";
}

TEST(RunScreen, FmsEntryWithMoreThanThirteenContinuationLinesWrapsToRowSeven) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  Lines entry = {"LONG.ZIP first entry"};
  for (int i = 1; i <= 16; ++i) entry.push_back(" cont " + std::to_string(i));
  dir.write("F.DIR", crlf(entry));
  dir.write("files/LONG.ZIP", "x");
  dir.write("VESKORN.CFG", crlf({"FM=F", "DI=files/", "OVE"}));
  const TmuxRun run = run_on_terminal(dir);
  ASSERT_EQ(run.status, 0) << run.err;

  // Rows 6 to 23 were blanked at the list's start. The file line stands on
  // row 7, the continuation lines on rows 8 to 20, and from the 14th on they
  // are shown from row 7 again, over the lines shown before.
  ExpectedScreen want;
  for (int i = 0; i < 17; ++i) want.put(7 + i % 14, entry[static_cast<size_t>(i)]);
  want.put(21, "LONG.ZIP");
  want.put(22, "Checked  1  Files in F.DIR...   ");
  expect_screen(run, want, 10, 1);
  EXPECT_EQ(run.rows[6], " cont 14 first entry");
  EXPECT_EQ(beeps(run), 1);
}

// Continuation lines before the first file line of an FMS list are shown
// one a row like any other, from the display row: row 7 in the first FMS
// list of the run, and where the list before left it in the next one.
TEST(RunScreen, FmsLinesBeforeTheFirstFileLineAreShownFromTheDisplayRow) {
  SKIP_WITHOUT_TMUX();
  struct Case {
    const char* what;
    Lines first;   // an FMS list before, or none
    int from_row;  // where the headings of the list of headings are shown
  };
  const Case cases[] = {
      {"the first FMS list of the run", {}, 7},
      {"after an FMS list that left the display row at 10", {"A.ZIP here", " a 1", " a 2"}, 10},
  };
  const Lines headings = {" --- Uploads of the week ---", " (sorted by date)", " ---"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("H.DIR", crlf(headings));
    dir.write("files/A.ZIP", "x");
    Lines config = {"FM=H", "DI=files/", "OVE"};
    if (!c.first.empty()) {
      dir.write("A.DIR", crlf(c.first));
      config.insert(config.begin(), "FM=A");
    }
    dir.write("VESKORN.CFG", crlf(config));
    const TmuxRun run = run_on_terminal(dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.read("H.DIR"), crlf(headings)) << "the headings stay in the list";

    // Rows 6 to 23 were blanked at the list's start.
    ExpectedScreen want;
    for (size_t i = 0; i < headings.size(); ++i) want.put(c.from_row + static_cast<int>(i), headings[i]);
    expect_screen(run, want, c.from_row + static_cast<int>(headings.size()), 1);
  }
}

TEST(RunScreen, StopperShowsTheListNameAndTheErrorAtTheCursor) {
  SKIP_WITHOUT_TMUX();
  struct Case {
    const char* name;
    Lines config;
    std::string list;  // the master list's content, if there is one
    Lines stopper_rows;
    int first_row;     // where the Stopper's lines start
    int status;
    long beeps;
    std::string err;   // the line on standard error, which is a file
  };
  Lines too_long;
  for (int i = 1; i <= 21; ++i) too_long.push_back(" c" + std::to_string(i));
  const Case cases[] = {
      {"a missing master list", {"MS=NOPE", "OVE"}, "", {"Opening NOPE.DIR", "NOPE.DIR", "Stopping with error  53 "}, 8,
       53, 1, "veskorn: NOPE.DIR: Stopping with error 53: NOPE.DIR: file not found\n"},
      {"a 21st line of an entry group, quiet", {"MS=M", "DI=files/", "OVE", "QUIET"}, crlf(too_long),
       {"", "Successfully opened M.DIR", "M.DIR", "Stopping with error  9 "}, 8, 9, 0,
       "veskorn: M.DIR: Stopping with error 9: M.DIR: an entry group of more than 20 lines\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.list.empty()) dir.write("M.DIR", c.list);
    dir.write("VESKORN.CFG", crlf(c.config));
    const TmuxRun run = run_on_terminal(dir);
    EXPECT_EQ(run.status, c.status);
    ExpectedScreen want;
    want.put(7, kConfigLine);
    int row = c.first_row;
    for (const std::string& line : c.stopper_rows) want.put(row++, line);
    expect_screen(run, want, row, 1, c.err);
    EXPECT_EQ(beeps(run), c.beeps);
  }
}

TEST(RunScreen, FatalReportAfterTheRetryOfAMissingFmsList) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  dir.write("VESKORN.CFG", crlf({"FM=NOPE", "OVE", "QUIET"}));
  const TmuxRun run = run_on_terminal(dir);
  ASSERT_TRUE(run.ran) << run.problem;
  EXPECT_EQ(run.status, 53);
  // The report starts a row below the cursor, which the configuration line
  // left on row 8; quiet mode shows no "Opening" line and sounds no beep.
  ASSERT_TRUE(std::regex_match(run.rows[8], std::regex("Error 53 at pgm-ctr: [0-9]+"))) << dump(run.rows);
  ExpectedScreen want;
  want.put(7, kConfigLine);
  want.put(9, run.rows[8]);
  expect_screen(run, want, 9, static_cast<int>(run.rows[8].size()) + 1,
                "veskorn: " + run.rows[8] + ": NOPE.DIR: file not found\n");
  EXPECT_EQ(beeps(run), 0);
}

}  // namespace
}  // namespace veskorn
