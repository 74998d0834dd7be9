// Runs a program on a pseudo-terminal that is its controlling terminal (raw,
// so that every byte it sends arrives unchanged) and keeps every byte it
// sends there; optionally sends it a signal once it has run a while.
#pragma once

#include <string>
#include <vector>

namespace veskorn::testing {

struct PtyRun {
  bool ran = false;
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // every byte the program sent to the terminal
  size_t output_at_signal = 0;  // how much of it had come when the signal was sent
  bool signalled = false;
};

struct PtyOptions {
  int rows = 25;
  int cols = 80;
  int signal = 0;            // sent once, when ...
  size_t signal_after = 0;   // ... this many bytes have come (0: at once)
  int signal_after_bells = 0;  // ... and this many bells
  double timeout_s = 60;     // the program is killed after this long
};

PtyRun run_in_pty(const std::vector<std::string>& argv, const std::string& cwd, const PtyOptions& options = {});

// The bytes of terminal output that no sequence of the program's own
// explains: each control byte (below 0x20, 0x7F, and the C1 controls as
// UTF-8) outside the cursor positioning, hiding and showing of the cursor,
// clearing and the attribute reset; BEL counts apart. Returns a description
// of each, with its offset.
struct TerminalBytes {
  std::vector<std::string> stray;
  int bells = 0;
  bool ends_with_cursor_shown = false;
};
TerminalBytes classify_terminal_output(const std::string& out);

}  // namespace veskorn::testing
