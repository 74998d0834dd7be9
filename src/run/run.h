// The run sequence: banner, configuration, log header, master list pass, FMS
// list pass, list replacement and run summary, in that order. The one place
// that knows the order of the stages.
#pragma once

#include "files/env.h"

namespace veskorn {

// Runs veskorn with the process's arguments through `env`; returns the exit
// status: 0 for a normal end, the run error number after the Stopper or the
// fatal report.
int run_program(Env& env, int argc, char** argv);

}  // namespace veskorn
