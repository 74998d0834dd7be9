// The dry run's warnings, told after everything else: what the
// configuration, as far as it was read, and the lists, as far as they were
// passed, suggest is a mistake.
#pragma once

#include "files/env.h"
#include "files/paths.h"
#include "run/configuration_file.h"
#include "run/dry_report.h"
#include "run/services/config.h"

namespace veskorn {

// `config` is what `configuration` configured, once it was read whole.
void warn_of_mistakes(DryReport& report, Env& env, Paths& paths, const ConfigurationFile& configuration,
                      const RunConfig& config);

}  // namespace veskorn
