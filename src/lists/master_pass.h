// The master list pass: every file line with the continuation lines read
// before it forms an entry group, which goes whole to the good list when the
// file was found and to the bad list when not.
#pragma once

#include "lists/run_context.h"

namespace veskorn {

void master_list_pass(RunContext& run);

}  // namespace veskorn
