// The end of a run that a run error stopped: the log's last record, the
// Stopper or the fatal report on the screen, the bad list of every list not
// replaced taken back, the line on standard error (unless the screen is seen
// there) and the dry report's STOP line.
#pragma once

#include <string>

#include "console/terminal.h"
#include "files/run_error.h"
#include "lists/run_context.h"

namespace veskorn {

// Ends the run that `e` stopped; returns the exit status, the number of the
// run error reported (one met while ending, if any). `configuration` is the
// configuration's name: the file concerned by a run error that names none,
// before the first list.
int end_stopped_run(RunContext& run, Terminal& terminal, const std::string& configuration, const RunError& e);

}  // namespace veskorn
