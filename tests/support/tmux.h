// Runs a program in a detached tmux session of 80x25 and captures what its
// terminal shows at the end: the end-to-end view of the console.
//
// Each run has its own server (its own -L socket), the status line off and
// the window 80x25 before the program starts. The pane runs a small shell
// script that starts the program with standard output and standard error
// sent to files, writes its exit status to a file and then waits silently,
// so that neither a lost exit status nor a "pane is dead" line disturbs the
// screen. The screen and the cursor are captured before the server is
// killed. The bytes sent to the terminal are recorded too (pipe-pane).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace veskorn::testing {

struct TmuxRun {
  bool ran = false;            // false: see `problem`
  std::string problem;         // why there is no result
  int status = -1;             // the program's exit status
  std::vector<std::string> rows;  // the 25 rows as UTF-8 text, trailing spaces removed
  int cursor_row = 0;          // the terminal's cursor, from 1
  int cursor_col = 0;
  std::string out;             // what the program wrote to standard output
  std::string err;             // ... and to standard error
  std::string sent;            // every byte the pane's programs sent to the terminal
};

// Whether tmux can be run here.
bool tmux_available();

// A moment of a run, for a test that acts on it: every 20 ms or so while the
// program runs, and once when it has ended, before the screen is captured.
struct TmuxMoment {
  double elapsed_s = 0;  // since the program was let go
  bool ended = false;
  std::function<void(const std::string& key)> send_keys;  // as typed: "C-s", "C-q" ...
};

// Runs argv (argv[0] a path) in directory cwd; waits at most timeout_s for
// the program to end.
TmuxRun run_in_tmux(const std::vector<std::string>& argv, const std::string& cwd, double timeout_s = 30,
                    const std::function<void(const TmuxMoment&)>& during = {});

}  // namespace veskorn::testing
