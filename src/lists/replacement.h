// The list replacement and the run summary. Each list is replaced by its good
// list in one rename over the list's real file, after the good list has taken
// the list's permissions and both the good and the bad list are on disk: at
// every instant the list exists, old or new.
#pragma once

#include "lists/run_context.h"

namespace veskorn {

// Unless safe mode: every master list, then every FMS list, replaced by its
// good list; a list configured more than once is replaced once. A list that
// changed on disk since its pass opened it is not replaced (run error 70).
void replace_lists(RunContext& run);

// The overall record, the finished record and the last, empty line.
void write_run_summary(RunContext& run);

}  // namespace veskorn
