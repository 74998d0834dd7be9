// The console as a user meets it: the built program in an 80x25 tmux
// terminal, the screen read back at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "console/terminal.h"
#include "support/pty_run.h"
#include "support/temp_dir.h"
#include "support/tmux.h"

namespace veskorn {
namespace {

using testing::TempDir;
using testing::TmuxRun;

TmuxRun run_veskorn(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {VESKORN_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::run_in_tmux(argv, cwd);
}

#define SKIP_WITHOUT_TMUX()                                                          \
  do {                                                                               \
    if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";         \
    if (::access(VESKORN_BINARY, X_OK) != 0) GTEST_SKIP() << "veskorn is not built"; \
  } while (0)

std::string screen_dump(const TmuxRun& run) {
  std::string dump = run.problem + "\n";
  for (size_t i = 0; i < run.rows.size(); ++i) dump += std::to_string(i + 1) + "|" + run.rows[i] + "\n";
  return dump;
}

// Control bytes sent to the terminal other than those of the program's own
// sequences (cursor positioning, clear, attribute reset, cursor hide/show)
// and the BEL of a beep.
std::vector<std::string> stray_controls(const std::string& sent) {
  static const std::regex own("\x1b\\[(\\?25[lh]|[0-9]*(;[0-9]+)?H|2J|0?m)");
  std::vector<std::string> stray;
  for (size_t i = 0; i < sent.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(sent[i]);
    if (b == 0x1b) {
      std::smatch m;
      const std::string rest = sent.substr(i, 16);
      if (std::regex_search(rest, m, own, std::regex_constants::match_continuous)) {
        i += static_cast<size_t>(m.length()) - 1;
        continue;
      }
    }
    if (b == 0x07) continue;
    if (b < 0x20 || b == 0x7f) stray.push_back("byte " + std::to_string(b) + " at " + std::to_string(i));
  }
  return stray;
}

// Rows 1 to 5: the banner texts in columns 18 to 61, the first all spaces.
void expect_banner(const TmuxRun& run) {
  EXPECT_EQ(run.rows[0], "");
  EXPECT_EQ(run.rows[1], std::string(17, ' ') + "       VESKORN");
  EXPECT_EQ(run.rows[2], std::string(17, ' ') + "       Version 1.00, 31 March 1995");
  for (int r = 4; r <= 5; ++r) {
    const std::string& row = run.rows[static_cast<size_t>(r - 1)];
    EXPECT_FALSE(row.empty()) << "row " << r;
    EXPECT_GE(row.find_first_not_of(' '), 17u) << "row " << r;
    EXPECT_LE(row.size(), 61u) << "row " << r;
  }
  EXPECT_EQ(run.rows[5], "");
}

TEST(ConsoleEndToEnd, MissingConfigurationShowsTheFatalReportBelowTheOpeningLine) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  const TmuxRun run = run_veskorn({"NOPE.CFG"}, dir.path());
  ASSERT_TRUE(run.ran) << run.problem;
  EXPECT_EQ(run.status, 53);
  expect_banner(run);
  EXPECT_EQ(run.rows[6], "Opening NOPE.CFG for configuration info.") << screen_dump(run);
  EXPECT_EQ(run.rows[7], "") << screen_dump(run);
  EXPECT_TRUE(std::regex_match(run.rows[8], std::regex("Error 53 at pgm-ctr: [0-9]+"))) << screen_dump(run);
  for (size_t r = 9; r < 25; ++r) EXPECT_EQ(run.rows[r], "") << "row " << r + 1 << screen_dump(run);
  // The cursor is shown right after the report's last digit.
  EXPECT_EQ(run.cursor_row, 9);
  EXPECT_EQ(run.cursor_col, static_cast<int>(run.rows[8].size()) + 1);
  EXPECT_EQ(run.out, "") << "nothing goes to standard output";
  // Standard error is a file, not the terminal: the report goes there too.
  EXPECT_EQ(run.err, "veskorn: " + run.rows[8] + ": NOPE.CFG: file not found\n");
}

TEST(ConsoleEndToEnd, EmptyConfigurationShowsTheBannerAndTheOpeningLine) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  dir.write("VESKORN.CFG", "");
  const TmuxRun run = run_veskorn({}, dir.path());
  ASSERT_TRUE(run.ran) << run.problem;
  EXPECT_EQ(run.status, 0);
  expect_banner(run);
  EXPECT_EQ(run.rows[6], "Opening VESKORN.CFG for configuration info.") << screen_dump(run);
  for (size_t r = 7; r < 25; ++r) EXPECT_EQ(run.rows[r], "") << "row " << r + 1 << screen_dump(run);
  EXPECT_EQ(run.cursor_row, 8);
  EXPECT_EQ(run.cursor_col, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(ConsoleEndToEnd, ControlBytesInTheConfigurationNameShowAsTheirGlyphs) {
  SKIP_WITHOUT_TMUX();
  TempDir dir;
  std::string name = "N";
  std::string shown = "N";
  for (int c = 0x01; c < 0x20; ++c) {
    name += static_cast<char>(c);
    shown += cp437_utf8(static_cast<unsigned char>(c));
  }
  name += "\x1b[2J\x1b[1;1H\x7f" "X";
  shown += std::string(cp437_utf8(0x1b)) + "[2J" + cp437_utf8(0x1b) + "[1;1H" + cp437_utf8(0x7f) + "X";
  const TmuxRun run = run_veskorn({name}, dir.path());
  ASSERT_TRUE(run.ran) << run.problem;
  EXPECT_EQ(run.status, 53);
  // Had any byte acted as a control, the banner or row 7 would be broken.
  expect_banner(run);
  EXPECT_EQ(run.rows[6], "Opening " + shown + " for configuration info.") << screen_dump(run);
  EXPECT_EQ(run.rows[7], "");
  EXPECT_TRUE(std::regex_match(run.rows[8], std::regex("Error 53 at pgm-ctr: [0-9]+"))) << screen_dump(run);
  EXPECT_EQ(run.out, "");
  ASSERT_NE(run.sent.find("VESKORN"), std::string::npos) << "the terminal's bytes were recorded";
  EXPECT_EQ(stray_controls(run.sent), std::vector<std::string>{});
}

// The end of a run through a run error goes to standard error as one line
// whenever standard error is not the terminal drawn on: a file (2>file) or
// another terminal while the screen is drawn, and the terminal itself when
// nothing is drawn there (a run in the background). Drawn on the terminal
// that standard error is, the screen says it alone.
TEST(ConsoleEndToEnd, TheStderrLineWheneverStandardErrorIsNotTheTerminalDrawnOn) {
  enum class Err { kTerminal, kFile, kOtherTerminal };
  struct Case {
    const char* name;
    Err err;
    bool background;
    bool written;
  };
  const Case cases[] = {
      {"standard error on the terminal drawn on", Err::kTerminal, false, false},
      {"standard error to a file", Err::kFile, false, true},
      {"standard error on another terminal", Err::kOtherTerminal, false, true},
      {"a run in the background, standard error on its terminal", Err::kTerminal, true, true},
  };
  struct Stop {
    const char* config;  // the configuration's text, or none
    std::regex line;
  };
  const Stop stops[] = {
      {"MS=NOPE\r\nOVE\r\nQUI\r\n",
       std::regex("veskorn: NOPE\\.DIR: Stopping with error 53: NOPE\\.DIR: file not found\n")},
      {nullptr, std::regex("veskorn: Error 53 at pgm-ctr: [0-9]+: VESKORN\\.CFG: file not found\n")},
  };
  for (const Case& c : cases) {
    for (const Stop& stop : stops) {
      SCOPED_TRACE(std::string(c.name) + (stop.config ? ", the Stopper" : ", the fatal report"));
      TempDir dir;
      if (stop.config != nullptr) dir.write("VESKORN.CFG", stop.config);
      testing::PtyOptions options;
      options.own_process_group = c.background;
      options.background = c.background;
      if (c.err == Err::kFile) options.stderr_path = dir / "err";
      options.stderr_other_terminal = c.err == Err::kOtherTerminal;
      const testing::PtyRun run = testing::run_in_pty({VESKORN_BINARY}, dir.path(), options);
      ASSERT_TRUE(run.ran);
      EXPECT_EQ(run.status, 53);
      std::string line;
      if (c.err == Err::kFile) line = dir.read("err");
      if (c.err == Err::kOtherTerminal) line = run.other_terminal;
      if (c.err == Err::kTerminal) {
        // On the terminal: drawn, the screen; in the background, only the line.
        line = c.background ? run.output : "";
        EXPECT_EQ(run.output.find("veskorn: "), c.background ? 0u : std::string::npos) << run.output;
      }
      if (c.written) {
        EXPECT_TRUE(std::regex_match(line, stop.line)) << line;
      } else {
        EXPECT_EQ(line, "");
      }
      if (!c.background) {
        EXPECT_NE(run.output.find("\x1b[?25l"), std::string::npos) << "the screen was drawn";
        EXPECT_NE(run.output.find(stop.config ? "Stopping with error" : "Error 53"), std::string::npos) << run.output;
      }
    }
  }
}

}  // namespace
}  // namespace veskorn
