// The activity log's start, after the configuration: opened when the
// configuration names one (never one of the configured lists), then its
// header, which names every configured path and the bad lists' mode.
#pragma once

#include "files/env.h"
#include "files/paths.h"
#include "files/text_file.h"
#include "run/services/activity_log.h"
#include "run/services/config.h"

namespace veskorn {

// Nothing when the configuration names no log. `configuration` is the
// configuration file opened, whose owner may own the log.
void start_log(ActivityLog& log, Env& env, Paths& paths, TextFiles& files, const RunConfig& config,
               const FileInfo& configuration);

}  // namespace veskorn
