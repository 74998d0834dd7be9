// Runs a program on a pseudo-terminal that is its controlling terminal (raw,
// so that every byte it sends arrives unchanged) and keeps every byte it
// sends there; optionally sends it a signal once it has run a while, or lets
// a test watch the run, stop reading the terminal and read it again.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace veskorn::testing {

struct PtyRun {
  bool ran = false;
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // every byte the program sent to the terminal
  size_t output_at_signal = 0;  // how much of it had come when the signal was sent
  bool signalled = false;
  double ended_s = 0;  // when the end was seen, from the start
  std::string other_terminal;  // what came on the second terminal (stderr_other_terminal)
};

// What a watch of a run sees and may change.
struct PtyWatch {
  pid_t pid = -1;                       // the program
  const std::string* output = nullptr;  // every byte it sent so far
  double elapsed_s = 0;                 // since the start
  // Set to false, the terminal is not read: its buffer fills, and then the
  // program's writes find no room. Whatever is left is read at the end.
  bool reading = true;
};

struct PtyOptions {
  int rows = 25;
  int cols = 80;
  int signal = 0;            // sent once, when ...
  size_t signal_after = 0;   // ... this many bytes have come (0: at once)
  int signal_after_bells = 0;  // ... and this many bells
  double timeout_s = 60;     // the program is killed after this long
  // Called after every read, and every 10 ms or so when nothing comes.
  std::function<void(PtyWatch&)> watch;
  // The program runs in a process group of its own in the terminal's
  // foreground, below a small parent in the terminal's session, as under a
  // shell with job control. Only then does SIGTSTP stop it: the system drops
  // a stop signal sent to a group without a parent in its session (that of
  // a session leader started on a pseudo-terminal, for one).
  bool own_process_group = false;
  // With own_process_group: the program's group is left in the background,
  // as a job started with "&".
  bool background = false;
  // Standard error: the terminal (the default), a file of this path
  // ("2>file"), or with stderr_other_terminal a second pseudo-terminal.
  std::string stderr_path;
  bool stderr_other_terminal = false;
};

// Whether the process is stopped (by SIGTSTP, SIGSTOP ...).
bool process_stopped(pid_t pid);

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
