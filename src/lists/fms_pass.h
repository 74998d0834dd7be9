// The FMS list pass: each file line decides, by its entry check, whether it
// and the continuation lines after it go to the good list or the bad list.
// The opening of a list is retried once in a run when it fails.
#pragma once

#include "lists/run_context.h"

namespace veskorn {

void fms_list_pass(RunContext& run);

}  // namespace veskorn
