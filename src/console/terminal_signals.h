// Signal handling for the run and the terminal that shows it. The handlers
// are installed, blocked and raised through Env's signal calls, which a
// handler may make. Only the handlers' own drawing of the cursor writes to
// the terminal directly: Env's terminal calls are not ones a handler may
// make (a test double keeps what is written), and its clock may be a test's
// clock that never moves.
//
// SIGINT, SIGTERM and SIGHUP: show the terminal's cursor again (at the last
// cursor position noted; from the foreground only), then end the process by
// that signal. While ending signals are held, the signal is remembered and
// acted on when they are released. One ignored when the run starts (nohup)
// stays ignored.
// SIGTSTP: show the cursor, then stop; once continued, the terminal is drawn
// afresh (so is it after SIGCONT of a stop the program could not see).
// SIGTTOU: ignored, so that a write from the background never stops the run.
//
// The terminal is never waited for: its descriptor is non-blocking, and a
// handler gives it a short while at most before it goes on (or ends) without
// it. The rest of a write the terminal took only in part is kept here, so
// that a handler sends it before its own sequence and never cuts one.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string_view>

#include "files/env.h"

namespace veskorn {

// Installs the handlers of a run through `env`, keeping the ones they
// replace; `env` stays in use until they are put back. tty_fd is the
// terminal's descriptor, or -1 when there is none: then only the ending
// signals are handled, and nothing is written.
void install_terminal_signals(Env& env, int tty_fd);
// Puts the replaced handlers back; the handlers write nothing afterwards. An
// ending signal still held is then raised again, under the old handler.
void restore_terminal_signals();
// Notes where the terminal's cursor is shown when a signal ends the run
// (rows and columns from 1).
void note_terminal_cursor(int row, int col);
// Whether the run was stopped and continued since the last call: what the
// terminal shows is not known then.
bool terminal_resumed();

// From now on SIGINT, SIGTERM and SIGHUP are remembered, not acted
// on; for a stretch of work that must not be cut short (a list being
// replaced). Not nested.
void hold_ending_signals();
// Acts on a remembered ending signal now: shows the cursor and ends the
// process by that signal. Without one, the signals act at once again.
void release_ending_signals();

// While one exists, the handlers that write to the terminal wait, so that
// they never see the terminal's output half recorded. Held only around a
// write that does not wait.
class TerminalOutputSection {
 public:
  explicit TerminalOutputSection(Env& env);
  ~TerminalOutputSection();
  TerminalOutputSection(const TerminalOutputSection&) = delete;
  TerminalOutputSection& operator=(const TerminalOutputSection&) = delete;

 private:
  Env& env_;
  sigset_t before_;
};

// The rest of a write the terminal took only in part: sent before anything
// else. Used inside a TerminalOutputSection only.
inline constexpr std::size_t kUnsentCapacity = 32 * 1024;
std::string_view unsent_terminal_output();
// Replaces the rest; false (and nothing kept) when it is longer than
// kUnsentCapacity.
bool keep_unsent_terminal_output(std::string_view rest);
// The first n bytes of the rest were sent.
void drop_unsent_terminal_output(std::size_t n);

}  // namespace veskorn
