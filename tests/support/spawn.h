// Starting the built program as a cron job would: in a session of its own,
// with no controlling terminal, standard input and output on /dev/null.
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
  // Runs in the child just before the program starts (limits, another user);
  // returning false ends the child with status 125.
  std::function<bool()> in_child;
};

// Starts the program; returns its process id.
pid_t start_veskorn(const Spawn& spawn);

// Waits for a process started so: its exit status, or 128 + the signal that
// ended it.
int wait_status(pid_t pid);

}  // namespace veskorn::testing
