// Starting the built program as a cron job would: in a session of its own,
// with no controlling terminal (or one nobody looks at), standard input and
// output on /dev/null.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>

namespace veskorn::testing {

struct Spawn {
  Spawn(std::string working_dir) : dir(std::move(working_dir)) {}

  std::string dir;                     // the working directory
  std::string config = "veskorn.cfg";  // the one argument
  std::string err_path;                // where standard error goes; empty: /dev/null
  std::string binary;                  // empty: the built program
  // On a terminal of its own, in its foreground, that nobody looks at: the
  // run is drawn, so each beep holds it 0.44 s.
  bool on_terminal = false;
  // Runs in the child just before the program starts (limits, another user);
  // returning false ends the child with status 125.
  std::function<bool()> in_child;
};

// In a child that has just called setsid(): makes a new pseudo-terminal its
// controlling terminal, with the child in its foreground, and leaves a
// process that reads whatever is sent there until the terminal is closed.
// False when there is no pseudo-terminal to be had.
bool take_unwatched_terminal();

// Starts the program; returns its process id.
pid_t start_veskorn(const Spawn& spawn);

// Waits for a process started so: its exit status, or 128 + the signal that
// ended it.
int wait_status(pid_t pid);

}  // namespace veskorn::testing
