// Signal handling for the terminal that shows the run. Signals are process
// state rather than a file, so this is the one place in the program that
// talks to the system without going through Env: a handler can only use
// async-signal-safe calls, and Env's calls are not promised to be.
//
// SIGINT and SIGTERM: show the terminal's cursor again (at the last cursor
// position noted), then end the process by that signal.
// SIGHUP: the terminal is gone; note it, try to show the cursor, carry on.
// SIGTTOU: ignored, so that a write from the background never stops the run.
#pragma once

namespace veskorn {

// Installs the handlers for the terminal on descriptor tty_fd, keeping the
// ones they replace.
void install_terminal_signals(int tty_fd);
// Puts the replaced handlers back; the handlers write nothing afterwards.
void restore_terminal_signals();
// Notes where the terminal's cursor is shown when a signal ends the run
// (rows and columns from 1).
void note_terminal_cursor(int row, int col);
// Whether SIGHUP arrived since the handlers were installed.
bool terminal_hung_up();

}  // namespace veskorn
